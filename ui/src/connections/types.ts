// Saved-connection records exchanged with the core.
export type {
  AuthMethod,
  ConnectionInfo,
  DbKind,
  SaveConnectionRequest,
  SchemaColumn,
  SchemaTable,
} from "../ipc/records";

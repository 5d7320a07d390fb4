// The JSON records the page exchanges with the core.

export type DbKind = 'sqlserver' | 'postgres' | 'mysql' | 'sqlite';
export type AuthMethod = 'sql' | 'aad_interactive';

export interface ConnectionInfo {
  id: string;
  name: string;
  kind: DbKind;
  host: string;
  port: number;
  database: string;
  username: string;
  encrypt: boolean;
  authMethod: AuthMethod;
  tenantId: string;
  clientId: string;
  filePath: string | null;
  color: string | null;
}

export interface SaveConnectionRequest extends Omit<ConnectionInfo, 'id' | 'port'> {
  id?: string;
  port?: number;
  password: string;
}

export interface SchemaColumn {
  name: string;
  data_type: string;
  nullable: boolean;
}

export interface SchemaTable {
  schema: string;
  name: string;
  columns: SchemaColumn[];
}

export interface Snippet {
  id: string;
  abbreviation: string;
  description: string;
  expansion: string;
}

export interface SaveSnippetRequest extends Omit<Snippet, 'id'> {
  id?: string;
}

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
}

/** The text that begins the error of a run the user stopped. */
export const CANCELLED_PREFIX = 'cancelled:';

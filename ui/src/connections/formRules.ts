// Per-engine rules of the connection form: labels, default ports and
// databases, which fields apply, and the request built from the form.
import type { AuthMethod, ConnectionInfo, DbKind, SaveConnectionRequest } from "./types";

export const KIND_LABELS: Record<DbKind, string> = {
  sqlserver: "SQL Server",
  postgres: "PostgreSQL",
  mysql: "MySQL / MariaDB",
  sqlite: "SQLite",
};

export const DEFAULT_PORTS: Record<DbKind, number> = { sqlserver: 1433, postgres: 5432, mysql: 3306, sqlite: 0 };

export const DEFAULT_DATABASES: Record<DbKind, string> = { sqlserver: "", postgres: "postgres", mysql: "", sqlite: "" };

/** The public client id the core uses when the field is blank (kept in step with models.hpp). */
export const DEFAULT_CLIENT_ID = "04b07795-8ddb-461a-bbee-02f9e1bf7b46";

export const AUTH_METHOD_LABELS: Record<AuthMethod, string> = {
  sql: "SQL Server authentication",
  aad_interactive: "Microsoft Entra interactive",
};

export interface FieldVisibility {
  host: boolean;
  port: boolean;
  database: boolean;
  username: boolean;
  password: boolean;
  encrypt: boolean;
  filePath: boolean;
}

export function fieldVisibility(kind: DbKind): FieldVisibility {
  if (kind === "sqlite") {
    return { host: false, port: false, database: false, username: false, password: false, encrypt: false, filePath: true };
  }
  return { host: true, port: true, database: true, username: true, password: true, encrypt: kind === "sqlserver", filePath: false };
}

export function passwordRequiredForNew(kind: DbKind, method: AuthMethod): boolean {
  return kind !== "sqlite" && method !== "aad_interactive";
}

export function isKind(v: unknown): v is DbKind {
  return v === "sqlserver" || v === "postgres" || v === "mysql" || v === "sqlite";
}

/** Whether the dialog edits a saved connection (a duplicate arrives with an empty id). */
export function isEditMode(conn: ConnectionInfo | null | undefined): boolean {
  return !!conn && typeof conn.id === "string" && conn.id.trim() !== "";
}

export interface FormValues {
  name: string;
  kind: DbKind;
  host: string;
  port: string;
  database: string;
  username: string;
  password: string;
  encrypt: boolean;
  authMethod: AuthMethod;
  tenantId: string;
  clientId: string;
  filePath: string;
  color: string | null;
}

/** The values the form starts with for a given connection (or none). */
export function initialFormValues(conn: ConnectionInfo | null | undefined): FormValues {
  const k: DbKind = conn && isKind(conn.kind) ? conn.kind : "sqlserver";
  let port: string;
  if (conn && conn.port !== undefined && conn.port !== null && conn.port !== 0) port = String(conn.port);
  else if (conn || k === "sqlite") port = "";
  else port = String(DEFAULT_PORTS[k]);
  return {
    name: conn?.name ?? "",
    kind: k,
    host: conn?.host ?? "",
    port,
    database: conn ? (conn.database ?? "") : DEFAULT_DATABASES[k],
    username: conn?.username ?? "",
    password: "",
    encrypt: conn?.encrypt ?? false,
    authMethod: conn?.authMethod ?? "sql",
    tenantId: conn?.tenantId ? conn.tenantId : "common",
    clientId: conn?.clientId ? conn.clientId : DEFAULT_CLIENT_ID,
    filePath: conn?.filePath ?? "",
    color: conn?.color ?? null,
  };
}

/** An example host in the form each engine's users write it. */
export function hostPlaceholder(kind: DbKind): string {
  switch (kind) {
    case "sqlserver":
      return "myserver.database.windows.net";
    case "postgres":
      return "postgres.example.com";
    case "mysql":
      return "mysql.example.com";
    case "sqlite":
      return "";
  }
}

export function portPlaceholder(kind: DbKind): string {
  return kind === "sqlite" ? "" : String(DEFAULT_PORTS[kind]);
}

/** Port and database after the type changes; typed values survive. */
export function afterKindChange(
  kind: DbKind,
  port: string,
  portTouched: boolean,
  database: string,
): { port: string; database: string } {
  return {
    port: portTouched ? port : String(DEFAULT_PORTS[kind]),
    database: database.trim() !== "" ? database : DEFAULT_DATABASES[kind],
  };
}

export function buildSaveRequest(values: FormValues, given: ConnectionInfo | null | undefined): SaveConnectionRequest {
  const vis = fieldVisibility(values.kind);
  const req: SaveConnectionRequest = {
    name: values.name,
    kind: values.kind,
    host: values.host,
    database: values.database,
    username: values.username,
    password: values.password,
    encrypt: values.encrypt,
    authMethod: values.kind === "sqlserver" ? values.authMethod : "sql",
    tenantId: values.tenantId,
    clientId: values.clientId,
    color: values.color,
    filePath: vis.filePath && values.filePath !== "" ? values.filePath : null,
  };
  if (given && typeof given.id === "string") req.id = given.id;
  const p = values.port.trim();
  if (vis.port && p !== "") {
    const n = Number(p);
    if (Number.isFinite(n)) req.port = n;
  }
  return req;
}

/** What blocks a save before it is sent, or null. */
export function saveBlocker(values: FormValues, editMode: boolean): string | null {
  if (!editMode && values.password === "" && passwordRequiredForNew(values.kind, values.kind === "sqlserver" ? values.authMethod : "sql")) {
    return "Password is required for a new connection.";
  }
  return null;
}

// Texts built from a saved connection for the status bar, tooltips and menus.
import type { ConnectionInfo, SaveConnectionRequest } from "./types";

export function connectionSummary(c: ConnectionInfo): string {
  return `${c.username}@${c.host}:${c.port}/${c.database}`;
}

export function rowTooltip(c: ConnectionInfo): string {
  if (c.kind === "sqlite") return c.filePath ? c.filePath : c.name;
  return connectionSummary(c);
}

export function shortAddress(c: ConnectionInfo): string {
  return `${c.username}@${c.host}`;
}

/** The status line of a bound tab (no port, as the status bar shows it after a run). */
export function tabStatusText(c: ConnectionInfo): string {
  return `${c.username}@${c.host}/${c.database}`;
}

export function duplicateRequest(c: ConnectionInfo): SaveConnectionRequest {
  return {
    name: `${c.name} (copy)`,
    kind: c.kind,
    host: c.host,
    port: c.port,
    database: c.database,
    username: c.username,
    encrypt: c.encrypt,
    color: c.color,
    filePath: c.filePath,
    password: "",
    // The store fills the sign-in defaults for blank values.
    authMethod: "sql",
    tenantId: "",
    clientId: "",
  };
}

export function deletedToast(name: string, unbound: number): string {
  let t = `Connection "${name}" deleted`;
  if (unbound >= 1) t += ` (${unbound} tab${unbound === 1 ? "" : "s"} unbound)`;
  return t;
}

export function deleteConfirmText(name: string): string {
  return `Delete connection "${name}"?`;
}

export function pickerOptionText(c: ConnectionInfo): string {
  return `${c.name} (${shortAddress(c)})`;
}

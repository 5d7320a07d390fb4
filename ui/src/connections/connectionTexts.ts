// Texts built from a saved connection for the status bar, tooltips and menus.
import type { ConnectionInfo, SaveConnectionRequest } from "./types";
import { connectionSummary, shortAddress } from "../ipc/connectionAddress";

export { connectionSummary, shortAddress } from "../ipc/connectionAddress";

export function rowTooltip(c: ConnectionInfo): string {
  return connectionSummary(c);
}

/** The status line of a bound tab (no port, as the status bar shows it after a run). */
export { connectionStatusText as tabStatusText } from "../ipc/connectionAddress";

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

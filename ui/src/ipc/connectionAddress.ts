// How a saved connection's address reads in the status bar, menus and tooltips.
import type { ConnectionInfo } from './records';

// An SQLite connection has no user, host or port: its file stands where a server's address would.
function sqliteFile(c: ConnectionInfo): string {
  return c.filePath ? c.filePath : c.name;
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1) || path;
}

/** The whole address: "user@host:port/db", or an SQLite connection's file. */
export function connectionSummary(c: ConnectionInfo): string {
  if (c.kind === 'sqlite') return sqliteFile(c);
  return `${c.username}@${c.host}:${c.port}/${c.database}`;
}

/** The address without the port, as the status bar shows it while a connection is in use. */
export function connectionStatusText(c: ConnectionInfo): string {
  if (c.kind === 'sqlite') return sqliteFile(c);
  return `${c.username}@${c.host}/${c.database}`;
}

/** The address in a menu's hint: "user@host", or an SQLite file's name. */
export function shortAddress(c: ConnectionInfo): string {
  if (c.kind === 'sqlite') return fileName(sqliteFile(c));
  return `${c.username}@${c.host}`;
}

// Names derived from paths and tabs: the base name shown for a folder, the
// name a save uses, and whether a file is a SQL file. No DOM here.

/** Strip trailing "/" and "\", then what follows the last "/" or "\" (all of it when there is none). */
export function baseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return cut < 0 ? trimmed : trimmed.slice(cut + 1);
}

/** The part after the last "/" (the tab title and toast rule). */
export function lastSlashPart(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The part after the last "/" or "\" (the open-failure toast rule). */
export function lastSeparatorPart(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function isSqlName(name: string): boolean {
  return name.toLowerCase().endsWith(".sql");
}

const two = (n: number) => String(n).padStart(2, "0");

/** "<connection or query>-YYYY-MM-DD-HHMM.sql" in local time. */
export function defaultSaveName(connectionName: string | null | undefined, now: Date = new Date()): string {
  const stem = connectionName != null ? connectionName.replace(/[^A-Za-z0-9_-]+/g, "-") : "query";
  const date = `${String(now.getFullYear()).padStart(4, "0")}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `${stem}-${date}-${two(now.getHours())}${two(now.getMinutes())}.sql`;
}

/** The name Save and Save As use: the file's own name when the tab has one, else the default. */
export function saveNameFor(filePath: string | null, connectionName: string | null | undefined, now: Date = new Date()): string {
  const own = filePath ? lastSlashPart(filePath) : "";
  return own !== "" ? own : defaultSaveName(connectionName, now);
}

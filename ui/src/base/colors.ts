// Connection colours: the palette of the dialog and the normal form of a stored colour.

export const CONNECTION_COLORS: ReadonlyArray<{ name: string; value: string | null }> = [
  { name: "None", value: null },
  { name: "Red", value: "#e5484d" },
  { name: "Orange", value: "#f76b15" },
  { name: "Green", value: "#30a46c" },
  { name: "Blue", value: "#3e63dd" },
  { name: "Purple", value: "#8e4ec6" },
];

export const DEFAULT_DOT_COLOR = "#589df6";

export function normalizeColor(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  let t = String(value).trim().toLowerCase();
  if (t === "" || t === "none" || t === "null") return null;
  if (!t.startsWith("#")) t = `#${t}`;
  if (/^#[0-9a-f]{3}$/.test(t)) return `#${t[1]}${t[1]}${t[2]}${t[2]}${t[3]}${t[3]}`;
  if (/^#[0-9a-f]{6}$/.test(t)) return t;
  return null;
}

export function tabColor(tab: { connection: { color: string | null } | null }): string | null {
  return tab.connection ? normalizeColor(tab.connection.color) : null;
}

// The query-history document: its entries, limits, parsing, search and the
// texts of the history dialog. No DOM and no commands here.

export const MAX_HISTORY_ENTRIES = 500;
export const MAX_HISTORY_SQL_CHARS = 100_000;
export const MAX_HISTORY_ERROR_CHARS = 1_000;
export const FIRST_LINE_CHARS = 120;

export interface HistoryEntry {
  id: string;
  executedAt: string;
  sql: string;
  truncated: boolean;
  connectionId: string;
  connectionName: string;
  durationMs: number;
  rows: number;
  rowsAffected: number | null;
  error: string | null;
}

export interface HistoryDocument {
  version: 1;
  entries: HistoryEntry[];
}

export interface RunSummary {
  sql: string;
  connectionId: string;
  connectionName: string;
  durationMs: number;
  rows: number;
  rowsAffected: number | null;
  error: string | null;
}

export function buildHistoryEntry(s: RunSummary, now: Date = new Date(), random: () => number = Math.random): HistoryEntry {
  const truncated = s.sql.length > MAX_HISTORY_SQL_CHARS;
  const err = typeof s.error === "string" ? s.error.trim() : "";
  const duration = Number.isFinite(s.durationMs) ? Math.floor(s.durationMs + 0.5) : 0;
  const rows = Number.isFinite(s.rows) ? s.rows : 0;
  return {
    id: `${now.getTime()}-${Math.floor(random() * 1_000_000_000)}`,
    executedAt: now.toISOString(),
    sql: truncated ? s.sql.slice(0, MAX_HISTORY_SQL_CHARS) : s.sql,
    truncated,
    connectionId: s.connectionId,
    connectionName: s.connectionName,
    durationMs: Math.max(0, duration),
    rows: Math.max(0, rows),
    rowsAffected: s.rowsAffected,
    error: err === "" ? null : err.slice(0, MAX_HISTORY_ERROR_CHARS),
  };
}

/** The list with a new entry in front, capped. */
export function prependEntry(entries: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...entries].slice(0, MAX_HISTORY_ENTRIES);
}

export function serializeHistory(entries: readonly HistoryEntry[]): string {
  const doc: HistoryDocument = { version: 1, entries: entries.slice(0, MAX_HISTORY_ENTRIES) };
  return JSON.stringify(doc);
}

function readEntry(v: unknown): HistoryEntry | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const texts = ["id", "executedAt", "sql", "connectionId", "connectionName"];
  if (!texts.every((k) => typeof o[k] === "string")) return null;
  if (typeof o.durationMs !== "number" || typeof o.rows !== "number") return null;
  if (!(typeof o.error === "string" || o.error === null)) return null;
  return {
    id: o.id as string,
    executedAt: o.executedAt as string,
    sql: o.sql as string,
    truncated: o.truncated === true,
    connectionId: o.connectionId as string,
    connectionName: o.connectionName as string,
    durationMs: o.durationMs,
    rows: o.rows,
    rowsAffected: typeof o.rowsAffected === "number" ? o.rowsAffected : null,
    error: o.error as string | null,
  };
}

/** The entries of a stored document, or null when the text is not a valid document. */
export function parseHistoryDocument(text: string | null | undefined): HistoryEntry[] | null {
  if (typeof text !== "string") return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const doc = v as Record<string, unknown>;
  if (doc.version !== 1 || !Array.isArray(doc.entries)) return null;
  const out: HistoryEntry[] = [];
  for (const e of doc.entries.slice(0, MAX_HISTORY_ENTRIES)) {
    const entry = readEntry(e);
    if (entry) out.push(entry);
  }
  return out;
}

export function searchHistory(entries: readonly HistoryEntry[], needle: string): HistoryEntry[] {
  const n = needle.trim().toLowerCase();
  if (n === "") return [...entries];
  return entries.filter((e) => e.sql.toLowerCase().includes(n) || e.connectionName.toLowerCase().includes(n));
}

export function historyFirstLine(sql: string): string {
  const line = sql.split("\n").find((l) => l.trim() !== "");
  if (line === undefined) return "(empty)";
  const t = line.trim();
  return t.length > FIRST_LINE_CHARS ? `${t.slice(0, FIRST_LINE_CHARS - 1)}…` : t;
}

export function historySummary(e: HistoryEntry): string {
  if (e.error !== null) return `✗ failed · ${e.durationMs} ms`;
  let count: string;
  if (e.rows > 0) count = `${e.rows.toLocaleString()} ${e.rows === 1 ? "row" : "rows"}`;
  else if (e.rowsAffected !== null) count = `${e.rowsAffected.toLocaleString()} affected`;
  else count = "ok";
  return `✓ ${count} · ${e.durationMs} ms`;
}

/** The logging moment in the local date-time format, or the raw text when it is not a date. */
export function historyWhen(executedAt: string): string {
  const d = new Date(executedAt);
  return Number.isNaN(d.getTime()) ? executedAt : d.toLocaleString();
}

/**
 * Joins the entries logged before the first read finished with the stored ones:
 * the early entries stay in front, the stored list follows, capped.
 */
export function mergeEarlyEntries(early: readonly HistoryEntry[], stored: readonly HistoryEntry[]): HistoryEntry[] {
  const ids = new Set(early.map((e) => e.id));
  return [...early, ...stored.filter((e) => !ids.has(e.id))].slice(0, MAX_HISTORY_ENTRIES);
}

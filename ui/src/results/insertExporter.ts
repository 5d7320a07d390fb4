// SQL text made from a result: INSERT statements for a table of the user's
// choice, one-column IN-lists, and the literals and names both are built of.
import type { QueryResult } from "./types";

/** The engine whose quoting is used; none quotes like SQL Server. */
export type SqlEngine = "sqlserver" | "postgres" | "mysql" | "sqlite" | null | undefined;

export const INSERT_BATCH_ROWS = 1000;

function isByteList(v: unknown): v is number[] {
  return Array.isArray(v) && v.length > 0 && v.every((e) => typeof e === "number" && Number.isInteger(e) && e >= 0 && e <= 255);
}

function hexBytes(bytes: number[]): string {
  let out = "";
  for (const b of bytes) out += b.toString(16).toUpperCase().padStart(2, "0");
  return out;
}

function quotedText(text: string, engine: SqlEngine): string {
  let body = text.replace(/'/g, "''");
  // MySQL's default SQL mode reads a backslash inside a string as an escape, so
  // 'x\' would not end where it seems to; escape it (and NUL) so the text stays data.
  // Carriage returns are escaped too: command-line clients drop them from script lines.
  if (engine === "mysql") body = body.replace(/\\/g, "\\\\").replace(/\0/g, "\\0").replace(/\r/g, "\\r");
  // SQLite has no escapes; a carriage return is spliced in so the shell keeps it.
  if (engine === "sqlite" && body.includes("\r")) body = body.split("\r").join("' || char(13) || '");
  // Without N the server converts the text to the column's code page and loses
  // what it cannot hold.
  const national = engine === "sqlserver" && /[^\x00-\x7f]/.test(text);
  return `${national ? "N" : ""}'${body}'`;
}

/**
 * A value as a SQL literal: NULL, bare finite numbers, booleans as 1/0 (TRUE/FALSE
 * for PostgreSQL), byte
 * lists as 0x…, JSON values as their text, texts quoted for the engine.
 */
export function sqlLiteral(v: unknown, engine?: SqlEngine): string {
  if (v === null || v === undefined) return "NULL";
  if (typeof v === "number") return Number.isFinite(v) ? String(v) : "NULL";
  // PostgreSQL does not take 1 or 0 for a boolean column.
  if (typeof v === "boolean") return engine === "postgres" ? (v ? "TRUE" : "FALSE") : v ? "1" : "0";
  if (typeof v === "bigint") return v.toString();
  if (isByteList(v)) {
    // 0x… is a binary literal for SQL Server and MySQL only: SQLite reads it as
    // a hex integer and PostgreSQL as 0 followed by an alias, so there a list
    // stays the JSON value it arrived as.
    if (engine !== "postgres" && engine !== "sqlite") return `0x${hexBytes(v)}`;
  }
  const text = typeof v === "object" ? JSON.stringify(v) : String(v);
  return quotedText(text, engine);
}

function quoteOne(part: string, engine: SqlEngine): string {
  if (engine === "mysql") return "`" + part.replace(/`/g, "``") + "`";
  if (engine === "postgres" || engine === "sqlite") return `"${part.replace(/"/g, '""')}"`;
  return `[${part.replace(/]/g, "]]")}]`;
}

/** One name as one quoted identifier, whatever it holds (dots included). */
export function quoteIdentifier(name: string, engine?: SqlEngine): string {
  return quoteOne(name, engine);
}

function splitQualified(name: string): string[] {
  const parts: string[] = [];
  let cur = "";
  let i = 0;
  while (i < name.length) {
    const ch = name[i];
    if (ch === "[" || ch === '"' || ch === "`") {
      const close = ch === "[" ? "]" : ch;
      cur += ch;
      i++;
      while (i < name.length) {
        if (name[i] === close) {
          if (name[i + 1] === close) {
            cur += close + close;
            i += 2;
            continue;
          }
          cur += close;
          i++;
          break;
        }
        cur += name[i++];
      }
      continue;
    }
    if (ch === ".") {
      parts.push(cur);
      cur = "";
      i++;
      continue;
    }
    cur += ch;
    i++;
  }
  parts.push(cur);
  return parts.map((p) => p.trim()).filter((p) => p !== "");
}

function unquote(part: string): string {
  if (part.length >= 2) {
    const first = part[0];
    const last = part[part.length - 1];
    if (first === "[" && last === "]") return part.slice(1, -1).replace(/]]/g, "]");
    if (first === '"' && last === '"') return part.slice(1, -1).replace(/""/g, '"');
    if (first === "`" && last === "`") return part.slice(1, -1).replace(/``/g, "`");
  }
  return part;
}

/** A possibly schema-qualified name, each part quoted for the engine. */
export function quoteQualifiedName(name: string, engine?: SqlEngine): string {
  const parts = splitQualified(name);
  if (parts.length === 0) return quoteOne("?", engine);
  return parts.map((p) => quoteOne(unquote(p), engine)).join(".");
}

/**
 * The INSERT statements of a result, one per run of up to 1000 rows, in order;
 * a result without columns or rows gives the one comment line instead.
 */
export function* insertStatements(result: QueryResult, table = "results", engine?: SqlEngine): Generator<string> {
  const t = quoteQualifiedName(table.trim() === "" ? "results" : table.trim(), engine);
  if (result.columns.length === 0 || result.rows.length === 0) {
    yield `-- No rows to export as INSERT statements (table: ${t}).`;
    return;
  }
  const head = `INSERT INTO ${t} (${result.columns.map((c) => quoteIdentifier(c, engine)).join(", ")}) VALUES\n`;
  const width = result.columns.length;
  for (let start = 0; start < result.rows.length; start += INSERT_BATCH_ROWS) {
    const lines: string[] = [];
    const end = Math.min(result.rows.length, start + INSERT_BATCH_ROWS);
    for (let r = start; r < end; r++) {
      const row = result.rows[r];
      const cells: string[] = new Array(width);
      for (let i = 0; i < width; i++) cells[i] = sqlLiteral(row[i], engine);
      lines.push(`(${cells.join(", ")})`);
    }
    yield head + lines.join(",\n") + ";";
  }
}

/** The statements joined by an empty line, without a line feed at the end. */
export const INSERT_SEPARATOR = "\n\n";

export function buildInserts(result: QueryResult, table = "results", engine?: SqlEngine): string {
  return [...insertStatements(result, table, engine)].join(INSERT_SEPARATOR);
}

export function buildInList(result: QueryResult, column = 0, engine?: SqlEngine): string {
  return `(${result.rows.map((r) => sqlLiteral(r[column], engine)).join(", ")})`;
}

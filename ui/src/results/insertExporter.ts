// SQL text made from a result: INSERT statements for a table of the user's
// choice, one-column IN-lists, and the literals and names both are built of.
import type { QueryResult } from "./types";
import { exactJsonText, ExactNumber } from "../ipc/exactJson";

/** The engine whose quoting is used; none quotes like SQL Server. */
export type SqlEngine = "sqlserver" | "postgres" | "mysql" | "sqlite" | null | undefined;

export const INSERT_BATCH_ROWS = 1000;

/** Builds a text out of literal stretches and character expressions, for one engine. */
interface Splicer {
  /** Whether the character at i must not stand raw in the script. */
  spliced(text: string, i: number): boolean;
  charExpr(code: number): string;
  join(parts: string[]): string;
}

// The sqlite3 shell reads a script line by line as C strings: a NUL ends the line there, and a
// CR before a line feed is dropped, so both are written as char().
const SQLITE_SPLICER: Splicer = {
  spliced: (t, i) => t.charCodeAt(i) === 0 || t.charCodeAt(i) === 13,
  charExpr: (c) => `char(${c})`,
  join: (parts) => parts.join(" || "),
};

// The same for SQL Server's clients, and a line that begins with GO ends their batch: the line
// feed before it is written as CHAR(10) so no such line appears inside a literal.
const GO_LINE = /[ \t]*go(?![A-Za-z0-9_@#$])/iy;

function startsGoLine(text: string, at: number): boolean {
  GO_LINE.lastIndex = at;
  return GO_LINE.test(text);
}

const SQLSERVER_SPLICER: Splicer = {
  spliced: (t, i) => {
    const c = t.charCodeAt(i);
    return c === 0 || c === 13 || (c === 10 && startsGoLine(t, i + 1));
  },
  charExpr: (c) => `CHAR(${c})`,
  join: (parts) => parts.join(" + "),
};

// MySQL reads a backslash in a literal as an escape unless NO_BACKSLASH_ESCAPES is set; a
// literal without backslashes means the same in both modes, so backslashes (and the NUL and CR
// its clients would cut lines at) are written as CHAR() inside CONCAT().
const MYSQL_SPLICER: Splicer = {
  spliced: (t, i) => {
    const c = t.charCodeAt(i);
    return c === 92 || c === 0 || c === 13;
  },
  charExpr: (c) => `CHAR(${c} USING utf8mb4)`,
  join: (parts) => (parts.length === 1 ? parts[0] : `CONCAT(${parts.join(", ")})`),
};

function splicerOf(engine: SqlEngine): Splicer | null {
  if (engine === "sqlite") return SQLITE_SPLICER;
  if (engine === "mysql") return MYSQL_SPLICER;
  if (engine === "postgres") return null;
  return SQLSERVER_SPLICER;
}

function quotedText(text: string, engine: SqlEngine): string {
  // Without N the server converts the text to the column's code page and loses
  // what it cannot hold.
  const prefix = engine === "sqlserver" && /[^\x00-\x7f]/.test(text) ? "N" : "";
  const literal = (piece: string) => `${prefix}'${piece.replace(/'/g, "''")}'`;
  const splicer = splicerOf(engine);
  if (!splicer) return literal(text);
  const parts: string[] = [];
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    if (!splicer.spliced(text, i)) continue;
    if (i > from) parts.push(literal(text.slice(from, i)));
    parts.push(splicer.charExpr(text.charCodeAt(i)));
    from = i + 1;
  }
  if (parts.length === 0) return literal(text);
  if (from < text.length) parts.push(literal(text.slice(from)));
  return splicer.join(parts);
}

const BINARY_TEXT = /^0x(?:[0-9A-Fa-f]{2})*$/;

/** Whether the column holds JSON documents, so every value is written as JSON text. */
function isJsonColumn(engine: SqlEngine, type: string | undefined): boolean {
  return (engine === "postgres" && (type === "json" || type === "jsonb")) || (engine === "mysql" && type === "json");
}

/** A binary cell (the core writes bytes as 0x and hex digits) as the engine's binary literal. */
function binaryLiteral(v: unknown, engine: SqlEngine, type: string | undefined): string | null {
  if (typeof v !== "string" || !BINARY_TEXT.test(v)) return null;
  if (engine === "postgres" && type === "bytea") return `decode('${v.slice(2)}', 'hex')`;
  if (engine === "sqlserver" && (type === "varbinary" || type === "binary" || type === "image")) return v.toUpperCase().replace(/^0X/, "0x");
  return null;
}

/**
 * A value as a SQL literal: NULL, bare finite numbers (digits beyond a double's included),
 * booleans as 1/0 (TRUE/FALSE for PostgreSQL), JSON values as their text, texts quoted for the
 * engine. With the column's engine type: a JSON column's values as JSON text (a scalar too),
 * binary cells as binary literals.
 */
export function sqlLiteral(v: unknown, engine?: SqlEngine, columnType?: string): string {
  if (v === null || v === undefined) return "NULL";
  // The core sends a JSON column's cell as the server's own JSON text; a parsed value (from an
  // older reply) is written back to JSON text.
  if (isJsonColumn(engine, columnType)) return quotedText(typeof v === "string" ? v : exactJsonText(v), engine);
  if (typeof v === "number") return Number.isFinite(v) ? String(v) : "NULL";
  if (v instanceof ExactNumber) return v.text;
  // PostgreSQL does not take 1 or 0 for a boolean column.
  if (typeof v === "boolean") return engine === "postgres" ? (v ? "TRUE" : "FALSE") : v ? "1" : "0";
  if (typeof v === "bigint") return v.toString();
  const binary = columnType ? binaryLiteral(v, engine, columnType) : null;
  if (binary !== null) return binary;
  const text = typeof v === "object" ? exactJsonText(v) : String(v);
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
  const types = result.column_types ?? [];
  for (let start = 0; start < result.rows.length; start += INSERT_BATCH_ROWS) {
    const lines: string[] = [];
    const end = Math.min(result.rows.length, start + INSERT_BATCH_ROWS);
    for (let r = start; r < end; r++) {
      const cells: string[] = new Array(width);
      for (let i = 0; i < width; i++) cells[i] = sqlLiteral(result.rows.cell(r, i), engine, types[i]);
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
  const type = result.column_types?.[column];
  const literals: string[] = new Array(result.rows.length);
  for (let r = 0; r < result.rows.length; r++) literals[r] = sqlLiteral(result.rows.cell(r, column), engine, type);
  return `(${literals.join(", ")})`;
}

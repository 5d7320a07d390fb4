// What Format must never look inside: literals, quoted names, comments the formatter does not
// read as the engine does, dollar bodies, and batch separators.
//
// Before formatting, each literal, quoted name and such comment is swapped for a short stand-in
// the formatter and the clause layout both read as one plain run of the same kind ('…', "…",
// `…`, "-- …", "/* … */"), as long as the original when it fits on one line so that the layout
// measures columns right; afterwards the originals are put back. Batch separators (GO lines,
// MySQL DELIMITER lines and the custom delimiter) cut the text into pieces formatted one by one
// and stay on lines of their own.
import type { DbKind } from "../ipc/records";
import { lexSql, type SqlToken } from "./sqlLexer";

const MARK = "\uE000";
const END = "\uE001";
const PAD = "\uE002";

const STAND_IN =
  /'\uE000(\d+)\uE001\uE002*'|"\uE000(\d+)\uE001\uE002*"|`\uE000(\d+)\uE001\uE002*`|--\uE000(\d+)\uE001\uE002*|\/\*\uE000(\d+)\uE001\*\//g;

export interface Shielded {
  text: string;
  restore(formatted: string): string;
}

function needsShield(t: SqlToken): boolean {
  if (!t.closed) return false; // left for the formatter to reject
  if (t.kind === "string" || t.kind === "ident") return true;
  if (t.kind !== "comment") return false;
  if (t.text.startsWith("--")) return false;
  // "#" comments, and block comments over several lines, nested ones and /*! … */ alike.
  return !t.text.startsWith("/*") || t.text.includes("\n") || t.text.slice(2, -2).includes("/*") || t.text.startsWith("/*!");
}

function standIn(t: SqlToken, id: number, engine: DbKind | null): string {
  const core = MARK + id + END;
  const fill = (open: string, close: string) => {
    const room = t.text.includes("\n") ? 0 : t.text.length - open.length - close.length - core.length;
    return open + core + PAD.repeat(Math.max(0, room)) + close;
  };
  if (t.kind === "string") return fill("'", "'");
  if (t.kind === "ident") return engine === "mysql" ? fill("`", "`") : fill('"', '"');
  if (t.text.startsWith("/*")) return "/*" + core + "*/";
  return fill("--", "");
}

export function shieldOpaque(text: string, engine: DbKind | null): Shielded {
  if (text.includes(MARK)) return { text, restore: (s) => s };
  const originals: string[] = [];
  let out = "";
  let from = 0;
  for (const t of lexSql(text, engine)) {
    if (!needsShield(t)) continue;
    out += text.slice(from, t.start) + standIn(t, originals.length, engine);
    originals.push(t.text);
    from = t.end;
  }
  if (originals.length === 0) return { text, restore: (s) => s };
  out += text.slice(from);
  return {
    text: out,
    restore: (formatted) =>
      formatted.replace(STAND_IN, (whole, ...ids: (string | undefined)[]) => {
        const id = ids.slice(0, 5).find((x) => x !== undefined);
        return id !== undefined && originals[Number(id)] !== undefined ? originals[Number(id)] : whole;
      }),
  };
}

function endsInLineComment(sql: string, engine: DbKind | null): boolean {
  const tokens = lexSql(sql, engine);
  const last = tokens[tokens.length - 1];
  return !!last && last.kind === "comment" && !last.text.startsWith("/*");
}

/**
 * Formats the text piece by piece between batch separators: each GO or DELIMITER line stays
 * on a line of its own, a custom delimiter follows its statement on its last line (on the next
 * line when that ends in a comment, which would swallow it).
 */
export function formatPieces(text: string, engine: DbKind | null, formatPiece: (piece: string) => string): string {
  const cuts = lexSql(text, engine).filter((t) => t.kind === "separator" || t.kind === "delimiter");
  if (cuts.length === 0) return formatPiece(text);
  let out = "";
  let from = 0;
  const addLine = (line: string) => {
    out = out === "" ? line : out + "\n" + line;
  };
  for (const cut of cuts) {
    const piece = text.slice(from, cut.start);
    let formatted: string | null = null;
    if (piece.trim() !== "") {
      formatted = formatPiece(piece);
      addLine(formatted);
    }
    if (cut.kind === "delimiter" && formatted !== null && !endsInLineComment(formatted, engine)) out += " " + cut.text;
    else addLine(cut.text);
    from = cut.end;
  }
  const tail = text.slice(from);
  if (tail.trim() !== "") addLine(formatPiece(tail));
  return out;
}

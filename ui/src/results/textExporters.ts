// Whole-result text writers. Exports take every row in the order received:
// the grid's row limit, sort and filter do not apply.
import type { QueryResult } from "./types";
import { gridText } from "./cellText";
import { exactJsonText } from "../ipc/exactJson";

export type TextFormat = "csv" | "tsv" | "markdown" | "json" | "html";

function csvField(text: string): string {
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function csvLine(result: QueryResult, r: number): string {
  let line = "";
  for (let i = 0; i < result.columns.length; i++) {
    if (i > 0) line += ",";
    line += csvField(result.rows.text(r, i));
  }
  return line;
}

// Every line break a reader splits rows at: CR LF, a lone LF and a lone CR.
const LINE_BREAK = /\r\n|\r|\n/g;

function tsvField(text: string): string {
  return text.replace(/\t/g, " ").replace(LINE_BREAK, " ");
}

function tsvLine(result: QueryResult, r: number): string {
  let line = "";
  for (let i = 0; i < result.columns.length; i++) {
    if (i > 0) line += "\t";
    line += tsvField(result.rows.text(r, i));
  }
  return line;
}

// What changes a table cell's text when rendered: the cell separator, backslash escapes, code
// spans, emphasis and strike-through marks, links, HTML and entities. Each is written
// backslash-escaped, which shows the character itself.
const MARKDOWN_ACTIVE = /[\\`*_~[\]<>&|]/g;

function markdownCell(text: string): string {
  return text.replace(MARKDOWN_ACTIVE, "\\$&").replace(LINE_BREAK, " ");
}

function markdownLine(cells: string[]): string {
  return `| ${cells.join(" | ")} |`;
}

function htmlEscape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/** One row object, indented one level inside the list, as a whole-list stringify would write it. */
function jsonRowText(result: QueryResult, r: number): string {
  // A repeated column name keeps the first one's position and the last one's value. A map keeps
  // every name as data (__proto__ too) and in column order (names that look like numbers too).
  const members = new Map<string, unknown>();
  result.columns.forEach((name, i) => {
    const v = result.rows.cell(r, i);
    members.set(name, v === undefined ? null : v);
  });
  if (members.size === 0) return "  {}";
  const lines: string[] = [];
  for (const [name, v] of members) lines.push(`    ${JSON.stringify(name)}: ${exactJsonText(v, 2).replace(/\n/g, "\n    ")}`);
  return `  {\n${lines.join(",\n")}\n  }`;
}

/**
 * The pieces of one export, in order: a head (may be empty), one text per row (by its number
 * in the result), the separator between consecutive pieces and a tail. Writers that have to
 * stay responsive on big results can render rows in slices from this.
 */
export interface TextLayout {
  head: string[];
  row: (index: number) => string;
  separator: string;
  tail: string[];
}

export function textLayout(result: QueryResult, key: TextFormat, locale?: string): TextLayout {
  switch (key) {
    case "csv":
      return { head: [result.columns.map(csvField).join(",")], row: (r) => csvLine(result, r), separator: "\r\n", tail: [] };
    case "tsv":
      return { head: [result.columns.map(tsvField).join("\t")], row: (r) => tsvLine(result, r), separator: "\n", tail: [] };
    case "markdown":
      return {
        head: [markdownLine(result.columns.map(markdownCell)), markdownLine(result.columns.map(() => "---"))],
        row: (r) => markdownLine(result.columns.map((_, i) => markdownCell(result.rows.text(r, i)))),
        separator: "\n",
        tail: [],
      };
    case "json":
      if (result.rows.length === 0) return { head: ["[]"], row: () => "", separator: "", tail: [] };
      // Each row object indented one level inside the list, as a whole-list
      // stringify with two spaces would write it.
      return {
        head: ["["],
        row: (r) => jsonRowText(result, r) + (r < result.rows.length - 1 ? "," : ""),
        separator: "\n",
        tail: ["]"],
      };
    case "html": {
      const count = result.rows.length.toLocaleString(locale);
      return {
        head: [
          "<!doctype html>",
          `<html><head><meta charset="utf-8"><title>${htmlEscape("Query Results")}</title>`,
          "<style>",
          "body{background:#2b2b2b;color:#a9b7c6;font-family:Menlo,Consolas,monospace;font-size:12px;padding:16px}",
          "table{border-collapse:collapse}th,td{border:1px solid #515151;padding:5px 10px;text-align:left;white-space:pre}",
          "th{background:#3c3f41;color:#bbb}.meta{color:#808080;margin-bottom:12px}",
          "</style></head>",
          `<body><div class="meta">${count} rows</div>`,
          `<table><thead><tr>${result.columns.map((c) => `<th>${htmlEscape(c)}</th>`).join("")}</tr></thead><tbody>`,
        ],
        row: (r) => `<tr>${result.columns.map((_, i) => `<td>${htmlEscape(gridText(result.rows.cell(r, i)))}</td>`).join("")}</tr>`,
        separator: "\n",
        tail: ["</tbody></table></body></html>"],
      };
    }
  }
}

/** The whole export as one text. */
export function formatResult(result: QueryResult, key: TextFormat, locale?: string): string {
  const layout = textLayout(result, key, locale);
  const pieces = [...layout.head];
  for (let r = 0; r < result.rows.length; r++) pieces.push(layout.row(r));
  pieces.push(...layout.tail);
  return pieces.join(layout.separator);
}

export function formatCsv(result: QueryResult): string {
  return formatResult(result, "csv");
}

export function formatTsv(result: QueryResult): string {
  return formatResult(result, "tsv");
}

// Whole-result text writers used by the grid's copy menu. Exports take every
// row in the order received: the grid's row limit, sort and filter do not apply.
import type { QueryResult } from "./types";
import { valueText } from "./cellText";

function csvField(text: string): string {
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function formatCsv(result: QueryResult): string {
  const lines = [result.columns.map(csvField).join(",")];
  for (const row of result.rows) {
    lines.push(result.columns.map((_, i) => csvField(valueText(row[i]))).join(","));
  }
  return lines.join("\r\n");
}

function tsvField(text: string): string {
  return text.replace(/\t/g, " ").replace(/\r?\n/g, " ");
}

export function formatTsv(result: QueryResult): string {
  const lines = [result.columns.map(tsvField).join("\t")];
  for (const row of result.rows) {
    lines.push(result.columns.map((_, i) => tsvField(valueText(row[i]))).join("\t"));
  }
  return lines.join("\n");
}

/** A value as a SQL literal: NULL, bare numbers, booleans as 1/0, texts quoted with '' doubled. */
export function sqlLiteral(v: unknown): string {
  if (v === null || v === undefined) return "NULL";
  if (typeof v === "number") return Number.isFinite(v) ? String(v) : "NULL";
  if (typeof v === "boolean") return v ? "1" : "0";
  const text = typeof v === "object" ? JSON.stringify(v) : String(v);
  return `'${text.replace(/'/g, "''")}'`;
}

export function buildInList(result: QueryResult, column = 0): string {
  return `(${result.rows.map((r) => sqlLiteral(r[column])).join(", ")})`;
}

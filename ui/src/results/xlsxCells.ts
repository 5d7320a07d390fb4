// What goes into the workbook's cells: the spreadsheet's value per result
// cell, the column widths, and the cut of texts longer than one cell holds.
import { valueText } from "./cellText";
import { ExactNumber } from "../ipc/exactJson";

export const CELL_LIMIT = 32767;
export const QUERY_MARKER = "\n-- [Query truncated: Excel cells hold at most 32,767 characters.]";
export const CELL_MARKER = "… [truncated: Excel cells hold at most 32,767 characters]";

/** The first `keep` code units, one fewer when that would split a surrogate pair. */
function head(text: string, keep: number): string {
  const code = text.charCodeAt(keep - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? keep - 1 : keep);
}

/** A text cut so that it, with the marker, fits one cell; shorter texts stay whole. */
export function fitCell(text: string, marker: string): string {
  if (text.length <= CELL_LIMIT) return text;
  return head(text, CELL_LIMIT - marker.length) + marker;
}

export function querySheetText(sql: string): string {
  return fitCell(sql, QUERY_MARKER);
}

export type SheetValue = string | number | boolean | null;

// A decimal text's value as digits and an exponent ("50000.0" and "5e4" both "5e4"), or null.
function decimalKey(text: string): string | null {
  const m = /^(-?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(text);
  if (!m || (m[2] === "" && !m[3])) return null;
  const digits = (m[2] + (m[3] ?? "")).replace(/^0+/, "");
  const trimmed = digits.replace(/0+$/, "");
  if (trimmed === "") return "0";
  const exponent = Number(m[4] ?? 0) - (m[3]?.length ?? 0) + (digits.length - trimmed.length);
  return `${m[1]}${trimmed}e${exponent}`;
}

/** Whether the nearest double has exactly the text's value, so a sheet's number loses nothing. */
function heldByDouble(text: string): boolean {
  const n = Number(text);
  return Number.isFinite(n) && decimalKey(String(n)) === decimalKey(text);
}

/**
 * Empty for a null, numbers and booleans as themselves, everything else as its
 * text (exact decimals, dates and binary stay texts). A text longer than a
 * cell holds would make the file unreadable, so it is cut with a marker.
 */
export function sheetValue(v: unknown): SheetValue {
  if (v === null || v === undefined) return null;
  if (typeof v === "number") return Number.isFinite(v) ? v : String(v);
  if (typeof v === "boolean") return v;
  // A spreadsheet number is a double: a number it holds exactly ("50000.0") stays a number,
  // digits beyond it are kept as the text.
  if (v instanceof ExactNumber) return heldByDouble(v.text) ? Number(v.text) : v.text;
  return fitCell(valueText(v), CELL_MARKER);
}

/**
 * A row as it can cross to the workbook worker: a copy would lose what an `ExactNumber` is, so
 * cells that are objects (exact numbers, JSON values) cross as their sheet values.
 */
export function sheetRow(row: unknown[]): unknown[] {
  let out: unknown[] | null = null;
  for (let i = 0; i < row.length; i++) {
    const v = row[i];
    if (v !== null && typeof v === "object") {
      out ??= row.slice();
      out[i] = sheetValue(v);
    }
  }
  return out ?? row;
}

export function columnWidth(name: string): number {
  return Math.min(50, Math.max(12, name.length + 2));
}

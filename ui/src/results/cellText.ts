// How a cell value reads as text in the grid, the exports and the filter.
import type { Cell } from "./types";
import { exactJsonText, ExactNumber, isNumberValue } from "../ipc/exactJson";

export function valueText(v: Cell, fallback = ""): string {
  if (v === null || v === undefined) return fallback;
  // A number a double would change is kept as its digits; JSON values keep theirs inside.
  if (v instanceof ExactNumber) return v.text;
  if (typeof v === "object") return exactJsonText(v);
  return String(v);
}

export function gridText(v: Cell): string {
  return valueText(v, "NULL");
}

const LINE_BREAKS = /\r\n|\r|\n/g;

/**
 * The text a grid cell draws: one line, its line breaks shown as "↵", so every row keeps the
 * one height the row window assumes. Copies, exports and the filter use the value itself.
 */
export function gridCellText(v: Cell): string {
  return gridText(v).replace(LINE_BREAKS, "↵");
}

export function cellClass(v: Cell): string | null {
  if (v === null || v === undefined) return "cell-null";
  if (isNumberValue(v)) return "cell-num";
  if (typeof v === "boolean") return "cell-bool";
  return null;
}

export function filterRows(rows: Cell[][], needle: string | null | undefined): Cell[][] {
  const n = (needle ?? "").trim().toLowerCase();
  if (n === "") return rows;
  return rows.filter((row) => row.some((c) => gridText(c).toLowerCase().includes(n)));
}

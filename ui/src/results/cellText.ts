// How a cell value reads as text in the grid, the exports and the filter.
import type { Cell } from "./types";
import { cellValueText, isNumberValue } from "../ipc/exactJson";
import { pickRows, type ResultRows } from "../ipc/resultRows";

/** A cell's text in copies, exports and the filter (see `cellValueText`). */
export const valueText = cellValueText;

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

/**
 * The rows with a cell among the first `columnCount` whose grid text holds the needle, as a view
 * of row numbers; without a needle, `rows` itself.
 */
export function filterRows(rows: ResultRows, needle: string | null | undefined, columnCount: number): ResultRows {
  const n = (needle ?? "").trim().toLowerCase();
  if (n === "") return rows;
  const kept: number[] = [];
  for (let r = 0; r < rows.length; r++) {
    for (let c = 0; c < columnCount; c++) {
      if (gridText(rows.cell(r, c)).toLowerCase().includes(n)) {
        kept.push(r);
        break;
      }
    }
  }
  return pickRows(rows, kept);
}

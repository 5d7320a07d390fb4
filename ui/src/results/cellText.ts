// How a cell value reads as text in the grid, the exports and the filter.
import type { Cell } from "./types";

export function valueText(v: Cell, fallback = ""): string {
  if (v === null || v === undefined) return fallback;
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

export function gridText(v: Cell): string {
  return valueText(v, "NULL");
}

export function cellClass(v: Cell): string | null {
  if (v === null || v === undefined) return "cell-null";
  if (typeof v === "number") return "cell-num";
  if (typeof v === "boolean") return "cell-bool";
  return null;
}

export function filterRows(rows: Cell[][], needle: string | null | undefined): Cell[][] {
  const n = (needle ?? "").trim().toLowerCase();
  if (n === "") return rows;
  return rows.filter((row) => row.some((c) => gridText(c).toLowerCase().includes(n)));
}

// Sort order of the grid: nulls last in both directions, numbers numerically,
// everything else by the locale's collation; stable.
import type { Cell } from "./types";
import { exactJsonText, isNumberValue, numberText, ExactNumber } from "../ipc/exactJson";
import { compareNumberTexts } from "./exactDecimal";

export type SortDir = "asc" | "desc";
export interface SortState {
  colIdx: number;
  dir: SortDir;
}

const collator = new Intl.Collator();

type Key = { kind: 0 } | { kind: 1; num: number; text: string; exact: boolean } | { kind: 2; text: string };

function keyOf(v: Cell): Key {
  if (v === null || v === undefined) return { kind: 0 };
  if (isNumberValue(v)) return { kind: 1, num: Number(v), text: numberText(v), exact: v instanceof ExactNumber };
  return { kind: 2, text: typeof v === "object" ? exactJsonText(v) : String(v) };
}

/** Numeric order; numbers a double cannot tell apart are ordered by their digits. */
function compareNumbers(a: { num: number; text: string; exact: boolean }, b: { num: number; text: string; exact: boolean }): number {
  if (a.num < b.num) return -1;
  if (a.num > b.num) return 1;
  return a.exact || b.exact ? compareNumberTexts(a.text, b.text) : 0;
}

export function sortRows(rows: Cell[][], colIdx: number, dir: SortDir): Cell[][] {
  const sign = dir === "desc" ? -1 : 1;
  const keyed = rows.map((row, index) => ({ row, index, key: keyOf(row[colIdx]) }));
  keyed.sort((a, b) => {
    const ka = a.key;
    const kb = b.key;
    let c: number;
    if (ka.kind === 0 || kb.kind === 0) {
      c = ka.kind === 0 && kb.kind === 0 ? 0 : ka.kind === 0 ? 1 : -1;
      return c !== 0 ? c : a.index - b.index;
    }
    if (ka.kind === 1 && kb.kind === 1) c = compareNumbers(ka, kb);
    else c = collator.compare(ka.text, kb.text);
    c *= sign;
    return c !== 0 ? c : a.index - b.index;
  });
  return keyed.map((k) => k.row);
}

/** The header click cycle: another column or none → asc, asc → desc, desc → none. */
export function nextSort(current: SortState | undefined, colIdx: number): SortState | undefined {
  if (!current || current.colIdx !== colIdx) return { colIdx, dir: "asc" };
  if (current.dir === "asc") return { colIdx, dir: "desc" };
  return undefined;
}

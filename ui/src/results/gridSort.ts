// Sort order of the grid: nulls last in both directions, numbers numerically,
// everything else by the locale's collation; stable.
import type { Cell } from "./types";
import { exactJsonText, isNumberValue, numberText, ExactNumber } from "../ipc/exactJson";
import { compareNumberTexts, parseDecimal } from "./exactDecimal";

export type SortDir = "asc" | "desc";
export interface SortState {
  colIdx: number;
  dir: SortDir;
}

const collator = new Intl.Collator();

type Key = { kind: 0 } | { kind: 1; num: number; text: string; exact: boolean } | { kind: 2; text: string };

/**
 * Whether a column's type, as the reply names it, is an exact decimal: the core sends those cells
 * as the server's text ("1.50", "3.00"), which must still sort as numbers.
 */
export function isDecimalType(type: string | undefined): boolean {
  return type !== undefined && /^(numeric|decimal)\b/i.test(type);
}

function decimalTextKey(text: string): Key | null {
  if (parseDecimal(text)) return { kind: 1, num: Number(text), text, exact: true };
  // The server's special values: NaN sorts above every number, as the server orders it.
  if (text === "Infinity" || text === "NaN") return { kind: 1, num: Infinity, text, exact: false };
  if (text === "-Infinity") return { kind: 1, num: -Infinity, text, exact: false };
  return null;
}

function keyOf(v: Cell, decimalText: boolean): Key {
  if (v === null || v === undefined) return { kind: 0 };
  if (decimalText && typeof v === "string") {
    const key = decimalTextKey(v);
    if (key) return key;
  }
  if (isNumberValue(v)) return { kind: 1, num: Number(v), text: numberText(v), exact: v instanceof ExactNumber };
  return { kind: 2, text: typeof v === "object" ? exactJsonText(v) : String(v) };
}

/** Numeric order; numbers a double cannot tell apart are ordered by their digits. */
function compareNumbers(a: { num: number; text: string; exact: boolean }, b: { num: number; text: string; exact: boolean }): number {
  if (a.num < b.num) return -1;
  if (a.num > b.num) return 1;
  return a.exact || b.exact ? compareNumberTexts(a.text, b.text) : 0;
}

/** `decimalText`: the column is an exact decimal type, whose cells are number texts. */
export function sortRows(rows: Cell[][], colIdx: number, dir: SortDir, decimalText = false): Cell[][] {
  const sign = dir === "desc" ? -1 : 1;
  const keyed = rows.map((row, index) => ({ row, index, key: keyOf(row[colIdx], decimalText) }));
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

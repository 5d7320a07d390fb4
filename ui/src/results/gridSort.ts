// Sort order of the grid: nulls last in both directions, numbers numerically,
// everything else by the locale's collation; stable.
import type { Cell } from "./types";
import { exactJsonText, isNumberValue, numberText, ExactNumber } from "../ipc/exactJson";
import { pickRows, type ResultRows } from "../ipc/resultRows";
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
function compareNumbers(aNum: number, aText: string, aExact: boolean, bNum: number, bText: string, bExact: boolean): number {
  if (aNum < bNum) return -1;
  if (aNum > bNum) return 1;
  return aExact || bExact ? compareNumberTexts(aText, bText) : 0;
}

/**
 * The rows in sorted order, as a view of row numbers over `rows`. `decimalText`: the column is
 * an exact decimal type, whose cells are number texts.
 */
export function sortRows(rows: ResultRows, colIdx: number, dir: SortDir, decimalText = false): ResultRows {
  const sign = dir === "desc" ? -1 : 1;
  const n = rows.length;
  // Keys in parallel arrays, one slot per row: a million rows sort without a million key objects.
  const kinds = new Uint8Array(n);
  const nums = new Float64Array(n);
  const exact = new Uint8Array(n);
  const texts: string[] = new Array(n);
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    order[i] = i;
    const key = keyOf(rows.cell(i, colIdx), decimalText);
    kinds[i] = key.kind;
    if (key.kind === 1) {
      nums[i] = key.num;
      texts[i] = key.text;
      exact[i] = key.exact ? 1 : 0;
    } else if (key.kind === 2) {
      texts[i] = key.text;
    }
  }
  order.sort((a, b) => {
    const ka = kinds[a];
    const kb = kinds[b];
    let c: number;
    if (ka === 0 || kb === 0) {
      c = ka === 0 && kb === 0 ? 0 : ka === 0 ? 1 : -1;
      return c !== 0 ? c : a - b;
    }
    if (ka === 1 && kb === 1) {
      c = compareNumbers(nums[a], texts[a], exact[a] === 1, nums[b], texts[b], exact[b] === 1);
    } else c = collator.compare(texts[a], texts[b]);
    c *= sign;
    return c !== 0 ? c : a - b;
  });
  return pickRows(rows, order);
}

/** The header click cycle: another column or none → asc, asc → desc, desc → none. */
export function nextSort(current: SortState | undefined, colIdx: number): SortState | undefined {
  if (!current || current.colIdx !== colIdx) return { colIdx, dir: "asc" };
  if (current.dir === "asc") return { colIdx, dir: "desc" };
  return undefined;
}

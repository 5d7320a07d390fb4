// Sort order of the grid: nulls last in both directions, numbers numerically,
// everything else by the locale's collation; stable.
import type { Cell } from "./types";

export type SortDir = "asc" | "desc";
export interface SortState {
  colIdx: number;
  dir: SortDir;
}

const collator = new Intl.Collator();

type Key = { kind: 0 } | { kind: 1; num: number; text: string } | { kind: 2; text: string };

function keyOf(v: Cell): Key {
  if (v === null || v === undefined) return { kind: 0 };
  if (typeof v === "number") return { kind: 1, num: v, text: String(v) };
  return { kind: 2, text: typeof v === "object" ? JSON.stringify(v) : String(v) };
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
    if (ka.kind === 1 && kb.kind === 1) c = ka.num < kb.num ? -1 : ka.num > kb.num ? 1 : 0;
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

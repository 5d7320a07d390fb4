// Sum, average, count, minimum and maximum of a rectangular grid selection.
import type { Cell } from "./types";

export interface SelectionRect {
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}

export interface SelectionSummary {
  count: number;
  allNumeric: boolean;
  sum: number;
  avg: number;
  min: number;
  max: number;
}

export function computeSelectionStats(rows: Cell[][], rect: SelectionRect): SelectionSummary {
  const rLo = Math.min(rect.r1, rect.r2);
  const rHi = Math.max(rect.r1, rect.r2);
  const cLo = Math.min(rect.c1, rect.c2);
  const cHi = Math.max(rect.c1, rect.c2);
  let count = 0;
  let numeric = true;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  for (let r = rLo; r <= rHi; r++) {
    const row = rows[r];
    for (let c = cLo; c <= cHi; c++) {
      count++;
      const v = row ? row[c] : undefined;
      if (typeof v === "number" && Number.isFinite(v)) {
        sum += v;
        if (v < min) min = v;
        if (v > max) max = v;
      } else {
        numeric = false;
      }
    }
  }
  if (!numeric || count === 0) return { count, allNumeric: false, sum: 0, avg: 0, min: 0, max: 0 };
  return { count, allNumeric: true, sum, avg: sum / count, min, max };
}

const enUS = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

export function statNumberText(x: number): string {
  if (Number.isInteger(x)) return enUS.format(x);
  // Four decimals, halves toward positive infinity, then the shortest form.
  const rounded = Math.round(x * 10_000) / 10_000;
  return String(rounded === 0 ? 0 : rounded);
}

export function selectionStatsText(s: SelectionSummary): string {
  const count = enUS.format(s.count);
  if (!s.allNumeric) return `count ${count}`;
  return [
    `sum ${statNumberText(s.sum)}`,
    `avg ${statNumberText(s.avg)}`,
    `count ${count}`,
    `min ${statNumberText(s.min)}`,
    `max ${statNumberText(s.max)}`,
  ].join(" · ");
}

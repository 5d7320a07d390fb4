// Sum, average, count, minimum and maximum of a rectangular grid selection.
import type { ResultRows } from "../ipc/resultRows";
import { ExactNumber, isNumberValue } from "../ipc/exactJson";
import { addDecimal, compareDecimal, decimalOf, statDecimalText, type Decimal } from "./exactDecimal";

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
  /** The texts of sum, avg, min and max when a cell held digits a double would round. */
  exact?: { sum: string; avg: string; min: string; max: string };
}

export function computeSelectionStats(rows: ResultRows, rect: SelectionRect): SelectionSummary {
  const rLo = Math.min(rect.r1, rect.r2);
  const rHi = Math.max(rect.r1, rect.r2);
  const cLo = Math.min(rect.c1, rect.c2);
  const cHi = Math.max(rect.c1, rect.c2);
  let count = 0;
  let numeric = true;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  let anyExact = false;
  for (let r = rLo; r <= rHi; r++) {
    for (let c = cLo; c <= cHi; c++) {
      count++;
      const v = rows.cell(r, c);
      if (typeof v === "number" && Number.isFinite(v)) {
        sum += v;
        if (v < min) min = v;
        if (v > max) max = v;
      } else if (v instanceof ExactNumber) {
        anyExact = true;
      } else {
        numeric = false;
      }
    }
  }
  if (!numeric || count === 0) return { count, allNumeric: false, sum: 0, avg: 0, min: 0, max: 0 };
  if (anyExact) return exactStats(rows, rLo, rHi, cLo, cHi, count);
  return { count, allNumeric: true, sum, avg: sum / count, min, max };
}

/** The statistics in exact decimals, for a selection holding numbers a double would round. */
function exactStats(rows: ResultRows, rLo: number, rHi: number, cLo: number, cHi: number, count: number): SelectionSummary {
  let sum: Decimal = { m: 0n, e: 0 };
  let min: Decimal | null = null;
  let max: Decimal | null = null;
  for (let r = rLo; r <= rHi; r++) {
    for (let c = cLo; c <= cHi; c++) {
      const v = rows.cell(r, c);
      if (!isNumberValue(v)) continue;
      const d = decimalOf(v);
      sum = addDecimal(sum, d);
      if (min === null || compareDecimal(d, min) < 0) min = d;
      if (max === null || compareDecimal(d, max) > 0) max = d;
    }
  }
  const lo = min ?? sum;
  const hi = max ?? sum;
  const approx = (d: Decimal) => Number(`${d.m}e${d.e}`);
  return {
    count,
    allNumeric: true,
    sum: approx(sum),
    avg: approx(sum) / count,
    min: approx(lo),
    max: approx(hi),
    exact: { sum: statDecimalText(sum), avg: statDecimalText(sum, BigInt(count)), min: statDecimalText(lo), max: statDecimalText(hi) },
  };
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
  if (s.exact) {
    const x = s.exact;
    return [`sum ${x.sum}`, `avg ${x.avg}`, `count ${count}`, `min ${x.min}`, `max ${x.max}`].join(" · ");
  }
  return [
    `sum ${statNumberText(s.sum)}`,
    `avg ${statNumberText(s.avg)}`,
    `count ${count}`,
    `min ${statNumberText(s.min)}`,
    `max ${statNumberText(s.max)}`,
  ].join(" · ");
}

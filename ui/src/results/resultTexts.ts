// Texts of the results toolbar and the status bar that follow from a run.
import type { QueryResult } from "./types";
import { filterRows } from "./cellText";
import { headRows } from "../ipc/resultRows";

const enUS = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

export function localeCount(n: number): string {
  return n.toLocaleString();
}

export function rowsWord(n: number): string {
  return n === 1 ? "row" : "rows";
}

export function sumRowsAffected(sets: QueryResult[]): number | null {
  let total: number | null = null;
  for (const s of sets) {
    if (s.rows_affected !== null && s.rows_affected !== undefined) total = (total ?? 0) + s.rows_affected;
  }
  return total;
}

export function sumRows(sets: QueryResult[]): number {
  return sets.reduce((n, s) => n + s.rows.length, 0);
}

export function resultMetaText(set: QueryResult, index: number, setCount: number): string {
  const prefix = setCount > 1 ? `Result ${index + 1}/${setCount} · ` : "";
  const n = set.rows.length;
  return `${prefix}${localeCount(n)} ${rowsWord(n)} · ${set.duration_ms} ms`;
}

export function resultStatusText(
  set: QueryResult,
  index: number,
  setCount: number,
  filterText: string,
  rowLimit: number,
): string {
  const t = filterText.trim();
  if (t === "") return resultMetaText(set, index, setCount);
  const first = headRows(set.rows, rowLimit);
  const kept = filterRows(first, t, set.columns.length).length;
  return `${localeCount(kept)} of ${localeCount(first.length)} rows match "${t}" · ${set.duration_ms} ms`;
}

export function runSummaryText(rows: number, ms: number): string {
  return `${enUS.format(rows)} ${rowsWord(rows)} · ${enUS.format(Math.round(ms))} ms`;
}

export function rowLimitNotice(limit: number, total: number, filtered: boolean): string {
  const l = localeCount(limit);
  const t = localeCount(total);
  return filtered
    ? `Filter applies to the first ${l} of ${t} rows — exports include all rows.`
    : `Showing first ${l} of ${t} rows — exports include all rows.`;
}

// Comparing the first result set of one statement run on two connections:
// columns on one side only, and rows on one side only, counted as multisets.
import type { QueryResult } from "./types";
import { failureText } from "../ipc/rejectionText";
import { ExactNumber } from "../ipc/exactJson";
import { arrayRows, type ResultRows } from "../ipc/resultRows";

export interface DiffSide {
  connId: string;
  ok: boolean;
  error: string | null;
  result: QueryResult | null;
}

export interface DiffReport {
  columnsA: string[];
  columnsB: string[];
  onlyInAColumns: string[];
  onlyInBColumns: string[];
  columnsMatch: boolean;
  rowsA: number;
  rowsB: number;
  onlyInA: QueryResult;
  onlyInB: QueryResult;
  identical: boolean;
}

export interface DiffRun {
  sideA: DiffSide;
  sideB: DiffSide;
  report: DiffReport | null;
}

export function emptyResult(): QueryResult {
  return { columns: [], rows: arrayRows([]), duration_ms: 0, rows_affected: null, messages: [] };
}

export function canonicalJson(v: unknown): string {
  if (v === null || v === undefined) return "null";
  if (v instanceof ExactNumber) return v.text;
  if (Array.isArray(v)) return `[${v.map(canonicalJson).join(",")}]`;
  if (typeof v === "object") {
    const obj = v as Record<string, unknown>;
    const keys = Object.keys(obj).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(obj[k])}`).join(",")}}`;
  }
  return JSON.stringify(v);
}

export function typedKey(v: unknown): string {
  if (v === null || v === undefined) return "null";
  if (typeof v === "number") return `n:${Number.isNaN(v) ? "NaN" : String(v)}`;
  // Its digits, so numbers a double would merge stay apart and equal ones meet a plain number.
  if (v instanceof ExactNumber) return `n:${v.text}`;
  if (typeof v === "string") return `s:${JSON.stringify(v)}`;
  if (typeof v === "boolean") return `b:${v}`;
  if (typeof v === "object") return `j:${canonicalJson(v)}`;
  return `s:${JSON.stringify(String(v))}`;
}

function cellKey(cell: unknown): string {
  const k = typedKey(cell);
  return `${k.length}:${k}`;
}

export function rowKey(row: readonly unknown[]): string {
  return row.map(cellKey).join(",");
}

/** rowKey of row `r`, read cell by cell: a result's rows are `width` cells each. */
function rowKeyAt(rows: ResultRows, r: number, width: number): string {
  let key = "";
  for (let c = 0; c < width; c++) key += (c > 0 ? "," : "") + cellKey(rows.cell(r, c));
  return key;
}

/**
 * The rows of `a` left once each row of `b` has taken away one equal row, in `a`'s order. They
 * are copied out, so the report keeps neither whole result alive.
 */
export function multisetDifference(a: QueryResult, b: QueryResult): ResultRows {
  const counts = new Map<string, number>();
  const widthB = b.columns.length;
  for (let r = 0; r < b.rows.length; r++) {
    const k = rowKeyAt(b.rows, r, widthB);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  const out: unknown[][] = [];
  const widthA = a.columns.length;
  for (let r = 0; r < a.rows.length; r++) {
    const k = rowKeyAt(a.rows, r, widthA);
    const c = counts.get(k) ?? 0;
    if (c > 0) counts.set(k, c - 1);
    else out.push(a.rows.row(r));
  }
  return arrayRows(out);
}

export function compareResults(a: QueryResult, b: QueryResult): DiffReport {
  const setA = new Set(a.columns);
  const setB = new Set(b.columns);
  const onlyInAColumns = a.columns.filter((c) => !setB.has(c));
  const onlyInBColumns = b.columns.filter((c) => !setA.has(c));
  const columnsMatch = onlyInAColumns.length === 0 && onlyInBColumns.length === 0;
  const onlyA = multisetDifference(a, b);
  const onlyB = multisetDifference(b, a);
  const side = (r: QueryResult, rows: ResultRows): QueryResult => ({
    columns: [...r.columns],
    ...(r.column_types ? { column_types: [...r.column_types] } : {}),
    rows,
    duration_ms: r.duration_ms,
    rows_affected: r.rows_affected,
    messages: [],
  });
  return {
    columnsA: [...a.columns],
    columnsB: [...b.columns],
    onlyInAColumns,
    onlyInBColumns,
    columnsMatch,
    rowsA: a.rows.length,
    rowsB: b.rows.length,
    onlyInA: side(a, onlyA),
    onlyInB: side(b, onlyB),
    identical: columnsMatch && onlyA.length === 0 && onlyB.length === 0,
  };
}

export async function runSide(
  run: (id: string, text: string) => Promise<QueryResult[]>,
  id: string,
  statement: string,
): Promise<DiffSide> {
  try {
    const sets = await run(id, statement);
    return { connId: id, ok: true, error: null, result: sets[0] ?? emptyResult() };
  } catch (err) {
    return { connId: id, ok: false, error: failureText(err), result: null };
  }
}

export async function runDiff(
  run: (id: string, text: string) => Promise<QueryResult[]>,
  a: string,
  b: string,
  statement: string,
): Promise<DiffRun> {
  const [sideA, sideB] = await Promise.all([runSide(run, a, statement), runSide(run, b, statement)]);
  const report = sideA.ok && sideB.ok && sideA.result && sideB.result ? compareResults(sideA.result, sideB.result) : null;
  return { sideA, sideB, report };
}

/** The two preselected ids: the current one when listed, else the first; B the first other. */
export function initialPair(ids: string[], current: string | null): [string, string] {
  const a = current !== null && ids.includes(current) ? current : (ids[0] ?? "");
  const b = ids.find((id) => id !== a) ?? a;
  return [a, b];
}

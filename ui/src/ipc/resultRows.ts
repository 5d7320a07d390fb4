// The rows of a result set, read one cell or one row at a time. Pure: no DOM, no bridge.
//
// Why not an array of arrays: a result of a million rows read as arrays holds tens of millions
// of the engine's objects. Their memory, once the result is replaced, comes back in pages
// scattered among live ones, and the page's process has been seen to run out of the kernel's
// memory mappings that way. A result read from the core keeps its cells as places in the reply's
// text instead (compactRows.ts); sorted and filtered views keep row numbers, not rows.

import { cellValueText } from "./exactJson";

/**
 * One cell: null, a boolean, a text, a number, an `ExactNumber` (a number a double would change,
 * kept as its digits) or a JSON value (object or list, whose numbers follow the same rule).
 */
export type CellValue = unknown;

export interface ResultRows {
  readonly length: number;
  /** The cell at row `r`, column `c`; undefined past the row's end. */
  cell(r: number, c: number): CellValue;
  /**
   * `cellValueText` of the cell (`fallback` for null or past the row's end), made without
   * building the value where the store can: exports read every cell this way.
   */
  text(r: number, c: number, fallback?: string): string;
  /** Row `r` as a new array of its cells. */
  row(r: number): CellValue[];
  /** Every row, first to last, each as a new array. */
  [Symbol.iterator](): Iterator<CellValue[]>;
}

function* iterateRows(rows: ResultRows): Generator<CellValue[]> {
  for (let r = 0; r < rows.length; r++) yield rows.row(r);
}

/** Rows held as arrays: small results, results built in the page, tests. */
class ArrayRows implements ResultRows {
  readonly length: number;
  private readonly cells: readonly (readonly CellValue[])[];

  constructor(cells: readonly (readonly CellValue[])[]) {
    this.cells = cells;
    this.length = cells.length;
  }

  cell(r: number, c: number): CellValue {
    return this.cells[r]?.[c];
  }

  text(r: number, c: number, fallback = ""): string {
    return cellValueText(this.cells[r]?.[c], fallback);
  }

  row(r: number): CellValue[] {
    return [...(this.cells[r] ?? [])];
  }

  [Symbol.iterator](): Iterator<CellValue[]> {
    return iterateRows(this);
  }
}

/** The rows of `base` at the given row numbers, in that order (a sort, a filter, a head). */
class PickedRows implements ResultRows {
  readonly length: number;
  private readonly base: ResultRows;
  private readonly picks: ArrayLike<number>;

  constructor(base: ResultRows, picks: ArrayLike<number>) {
    this.base = base;
    this.picks = picks;
    this.length = picks.length;
  }

  cell(r: number, c: number): CellValue {
    const at = this.picks[r];
    return at === undefined ? undefined : this.base.cell(at, c);
  }

  text(r: number, c: number, fallback = ""): string {
    const at = this.picks[r];
    return at === undefined ? fallback : this.base.text(at, c, fallback);
  }

  row(r: number): CellValue[] {
    const at = this.picks[r];
    return at === undefined ? [] : this.base.row(at);
  }

  [Symbol.iterator](): Iterator<CellValue[]> {
    return iterateRows(this);
  }
}

/** The first `count` rows of `base`. */
class HeadRows implements ResultRows {
  readonly length: number;
  private readonly base: ResultRows;

  constructor(base: ResultRows, count: number) {
    this.base = base;
    this.length = Math.max(0, Math.min(count, base.length));
  }

  cell(r: number, c: number): CellValue {
    return r >= 0 && r < this.length ? this.base.cell(r, c) : undefined;
  }

  text(r: number, c: number, fallback = ""): string {
    return r >= 0 && r < this.length ? this.base.text(r, c, fallback) : fallback;
  }

  row(r: number): CellValue[] {
    return r >= 0 && r < this.length ? this.base.row(r) : [];
  }

  [Symbol.iterator](): Iterator<CellValue[]> {
    return iterateRows(this);
  }
}

export function arrayRows(cells: readonly (readonly CellValue[])[]): ResultRows {
  return new ArrayRows(cells);
}

export function pickRows(base: ResultRows, picks: ArrayLike<number>): ResultRows {
  return new PickedRows(base, picks);
}

export function headRows(base: ResultRows, count: number): ResultRows {
  return count >= base.length ? base : new HeadRows(base, count);
}

/** Rows `start` up to `end` (not included) as arrays, as `Array.prototype.slice` would cut. */
export function sliceRows(rows: ResultRows, start = 0, end = rows.length): CellValue[][] {
  const from = Math.max(0, start < 0 ? rows.length + start : start);
  const to = Math.min(rows.length, end < 0 ? rows.length + end : end);
  const out: CellValue[][] = [];
  for (let r = from; r < to; r++) out.push(rows.row(r));
  return out;
}

/** Whether a value is a row store rather than an array of rows (for replies built in the page). */
export function isResultRows(v: unknown): v is ResultRows {
  return typeof v === "object" && v !== null && !Array.isArray(v) && typeof (v as ResultRows).cell === "function";
}

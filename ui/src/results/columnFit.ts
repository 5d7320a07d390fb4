// Column width rules of the grid and the text measure behind auto-fit.
import type { Cell } from "./types";
import { gridCellText } from "./cellText";
import { isResultRows, sliceRows, type ResultRows } from "../ipc/resultRows";

export const MIN_COLUMN_WIDTH = 16;
export const MAX_AUTOFIT_WIDTH = 600;
// The grid's own font (the page's --mono), so measured texts match drawn ones.
export const MEASURE_FONT = "12px 'JetBrains Mono', Menlo, Consolas, 'DejaVu Sans Mono', monospace";

export function clampColumnWidth(w: number): number {
  if (!Number.isFinite(w)) return MIN_COLUMN_WIDTH;
  return Math.max(MIN_COLUMN_WIDTH, Math.round(w));
}

export function autoFitWidth(w: number): number {
  const m = Number.isFinite(w) ? w : 0;
  return Math.min(MAX_AUTOFIT_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.ceil(m) + 20));
}

let measureCtx: CanvasRenderingContext2D | null | undefined;

function context(): CanvasRenderingContext2D | null {
  if (measureCtx === undefined) {
    try {
      measureCtx = typeof document !== "undefined" ? document.createElement("canvas").getContext("2d") : null;
      if (measureCtx) measureCtx.font = MEASURE_FONT;
    } catch {
      measureCtx = null;
    }
  }
  return measureCtx ?? null;
}

/** The widest drawn text of a column, its header's included; `rows` as arrays or a row store. */
export function measureColumnText(name: string, rows: ResultRows | readonly (readonly Cell[])[], column: number): number {
  const ctx = context();
  const measure = (t: string) => (ctx ? ctx.measureText(t).width : t.length * 7.2);
  let widest = measure(name);
  const count = rows.length;
  const cellOf = isResultRows(rows) ? (r: number) => rows.cell(r, column) : (r: number) => rows[r][column];
  for (let r = 0; r < count; r++) {
    const w = measure(gridCellText(cellOf(r)));
    if (w > widest) widest = w;
  }
  return widest;
}

export interface FirstWidthsInput {
  /** Widths the user set on this result (index 0 is the row-number column); they win. */
  remembered: readonly number[] | undefined;
  /** What each header cell rendered at, the row-number header first. */
  headerWidths: readonly number[];
  columns: readonly string[];
  /** The rows whose texts size the columns along with the headers (see widthSample). */
  rows: Cell[][];
  /** All rows shown: the row-number column fits the last number. */
  rowCount: number;
}

export const WIDTH_SAMPLE_ROWS = 200;

/**
 * The rows a grid's first widths are measured on: the rows drawn first, and an even sample
 * of the other rows shown (the last one among them), so that a jump to the end, where
 * counters and ids are longest, does not find every value cut.
 */
export function widthSample(shown: ResultRows, drawnStart: number, drawnEnd: number, extra = WIDTH_SAMPLE_ROWS): Cell[][] {
  const rows = sliceRows(shown, drawnStart, drawnEnd);
  const rest = shown.length - rows.length;
  if (rest <= 0 || extra <= 0) return rows;
  const step = Math.max(1, rest / extra);
  for (let k = 0; k < Math.min(extra, rest); k++) {
    const i = shown.length - 1 - Math.floor(k * step);
    if (i < drawnStart || i >= drawnEnd) rows.push(shown.row(i));
  }
  return rows;
}

/**
 * The widths a grid starts with: per column the user's own width, or else the wider of its
 * header and the texts of the sampled rows (widthSample), at most MAX_AUTOFIT_WIDTH.
 */
export function firstColumnWidths(input: FirstWidthsInput): number[] {
  const { remembered, headerWidths, columns, rows, rowCount } = input;
  const own = (i: number): number | null => {
    const w = remembered?.[i];
    return typeof w === "number" && Number.isFinite(w) && w > 0 ? Math.round(w) : null;
  };
  const fit = (w: number) => Math.min(MAX_AUTOFIT_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.ceil(Number.isFinite(w) ? w : 0)));
  const widths = headerWidths.map((header, i) => {
    const set = own(i);
    if (set !== null) return set;
    if (i === 0) return fit(Math.max(header, Math.ceil(measureColumnText("#", [[rowCount]], 0)) + 18));
    const name = columns[i - 1] ?? "";
    return fit(Math.max(header, autoFitWidth(measureColumnText(name, rows, i - 1))));
  });
  return widths;
}

// Column width rules of the grid and the text measure behind auto-fit.
import type { Cell } from "./types";
import { gridText } from "./cellText";

export const MIN_COLUMN_WIDTH = 16;
export const MAX_AUTOFIT_WIDTH = 600;
export const MEASURE_FONT = "12px 'JetBrains Mono', Menlo, Consolas, monospace";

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

export function measureColumnText(name: string, rows: Cell[][], column: number): number {
  const ctx = context();
  const measure = (t: string) => (ctx ? ctx.measureText(t).width : t.length * 7.2);
  let widest = measure(name);
  for (const row of rows) {
    const w = measure(gridText(row[column]));
    if (w > widest) widest = w;
  }
  return widest;
}

// The rectangle of a grid selection and its text.
import type { ResultRows } from "../ipc/resultRows";
import type { SelectionRect } from "./selectionStats";

export function bounds(rect: SelectionRect) {
  return {
    rLo: Math.min(rect.r1, rect.r2),
    rHi: Math.max(rect.r1, rect.r2),
    cLo: Math.min(rect.c1, rect.c2),
    cHi: Math.max(rect.c1, rect.c2),
  };
}

/** The selection as tab-separated text, rows top-down; values are not altered, a null is empty. */
export function selectionTsv(shown: ResultRows, rect: SelectionRect): string {
  const { rLo, rHi, cLo, cHi } = bounds(rect);
  const lines: string[] = [];
  for (let r = rLo; r <= rHi; r++) {
    const cells: string[] = [];
    for (let c = cLo; c <= cHi; c++) cells.push(shown.text(r, c));
    lines.push(cells.join("\t"));
  }
  return lines.join("\n");
}

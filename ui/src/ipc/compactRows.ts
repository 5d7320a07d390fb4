// Result rows kept as places in the reply's text. Pure: no DOM, no bridge.
//
// A cell is its kind and the bounds of its token in the text; its value is made when it is read.
// A million rows of ten columns are then the reply's text and typed arrays (9 bytes a cell), not
// tens of millions of the engine's objects (see resultRows.ts for why that matters). The cells'
// arrays come in chunks of a fixed size, so reading a reply never copies them to grow and leaves
// no garbage of their size behind.

import type { CellValue, ResultRows } from "./resultRows";
import { cellValueText, numberFromToken, parseExactJson } from "./exactJson";

/** What a token is; the bounds of a text without escapes leave out its quotes. */
export const CellKind = {
  null: 0,
  true: 1,
  false: 2,
  /** At most 15 digits, no sign of a fraction: always exact as a double. */
  shortWhole: 3,
  number: 4,
  plainText: 5,
  escapedText: 6,
  /** An object or a list, read with `parseExactJson` when asked for. */
  json: 7,
} as const;

const CHUNK_BITS = 16;
const CHUNK_CELLS = 1 << CHUNK_BITS;
const IN_CHUNK = CHUNK_CELLS - 1;

export class CompactRows implements ResultRows {
  readonly length: number;
  private readonly reply: string;
  /** Row r's cells are numbers rowStarts[r] up to rowStarts[r + 1]. */
  private readonly rowStarts: Uint32Array;
  /** Cell k is at [k >>> CHUNK_BITS][k & IN_CHUNK] of each. */
  private readonly starts: Uint32Array[];
  private readonly ends: Uint32Array[];
  private readonly kinds: Uint8Array[];

  constructor(text: string, rowStarts: Uint32Array, starts: Uint32Array[], ends: Uint32Array[], kinds: Uint8Array[]) {
    this.reply = text;
    this.rowStarts = rowStarts;
    this.starts = starts;
    this.ends = ends;
    this.kinds = kinds;
    this.length = rowStarts.length - 1;
  }

  cell(r: number, c: number): CellValue {
    const k = this.place(r, c);
    return k < 0 ? undefined : this.value(k);
  }

  text(r: number, c: number, fallback = ""): string {
    const k = this.place(r, c);
    if (k < 0) return fallback;
    const chunk = k >>> CHUNK_BITS;
    const at = k & IN_CHUNK;
    switch (this.kinds[chunk][at]) {
      case CellKind.null:
        return fallback;
      case CellKind.true:
        return "true";
      case CellKind.false:
        return "false";
      // A number's text is its token: the token is what a double gives back, or it is read as
      // an ExactNumber of that very text.
      case CellKind.shortWhole:
      case CellKind.number:
      case CellKind.plainText:
        return this.reply.slice(this.starts[chunk][at], this.ends[chunk][at]);
      default:
        return cellValueText(this.value(k), fallback);
    }
  }

  /** The cell's number in the stores, or -1 past either end. */
  private place(r: number, c: number): number {
    if (!(r >= 0 && r < this.length) || !(c >= 0)) return -1;
    const k = this.rowStarts[r] + c;
    return k < this.rowStarts[r + 1] ? k : -1;
  }

  row(r: number): CellValue[] {
    if (!(r >= 0 && r < this.length)) return [];
    const out: CellValue[] = [];
    for (let k = this.rowStarts[r], end = this.rowStarts[r + 1]; k < end; k++) out.push(this.value(k));
    return out;
  }

  *[Symbol.iterator](): Iterator<CellValue[]> {
    for (let r = 0; r < this.length; r++) yield this.row(r);
  }

  private value(k: number): CellValue {
    const chunk = k >>> CHUNK_BITS;
    const at = k & IN_CHUNK;
    const s = this.starts[chunk][at];
    const e = this.ends[chunk][at];
    switch (this.kinds[chunk][at]) {
      case CellKind.null:
        return null;
      case CellKind.true:
        return true;
      case CellKind.false:
        return false;
      case CellKind.shortWhole:
        return +this.reply.slice(s, e);
      case CellKind.number:
        return numberFromToken(this.reply.slice(s, e));
      case CellKind.plainText:
        return this.reply.slice(s, e);
      case CellKind.escapedText:
        return JSON.parse(this.reply.slice(s, e)) as string;
      default:
        return parseExactJson(this.reply.slice(s, e));
    }
  }
}

/** The stores of a reply's rows, filled cell by cell. */
export class CompactRowsBuilder {
  private rowStarts = new Uint32Array(1024);
  private rowCount = 0;
  private starts: Uint32Array[] = [];
  private ends: Uint32Array[] = [];
  private kinds: Uint8Array[] = [];
  private cellCount = 0;

  startRow(): void {
    if (this.rowCount + 2 > this.rowStarts.length) {
      const next = new Uint32Array(this.rowStarts.length * 2);
      next.set(this.rowStarts);
      this.rowStarts = next;
    }
    this.rowStarts[this.rowCount++] = this.cellCount;
  }

  addCell(kind: number, start: number, end: number): void {
    const k = this.cellCount;
    const at = k & IN_CHUNK;
    if (at === 0) {
      this.starts.push(new Uint32Array(CHUNK_CELLS));
      this.ends.push(new Uint32Array(CHUNK_CELLS));
      this.kinds.push(new Uint8Array(CHUNK_CELLS));
    }
    const chunk = k >>> CHUNK_BITS;
    this.starts[chunk][at] = start;
    this.ends[chunk][at] = end;
    this.kinds[chunk][at] = kind;
    this.cellCount = k + 1;
  }

  finish(text: string): CompactRows {
    const rowStarts = this.rowStarts.slice(0, this.rowCount + 1);
    rowStarts[this.rowCount] = this.cellCount;
    return new CompactRows(text, rowStarts, this.starts, this.ends, this.kinds);
  }
}

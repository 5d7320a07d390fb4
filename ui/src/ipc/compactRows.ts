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
const FIRST_CHUNK_CELLS = 256;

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
  private rowStarts = new Uint32Array(64);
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
    const chunk = k >>> CHUNK_BITS;
    const at = k & IN_CHUNK;
    if (at === 0) {
      // The first chunk starts small: most results are a few rows.
      const size = chunk === 0 ? FIRST_CHUNK_CELLS : CHUNK_CELLS;
      this.starts.push(new Uint32Array(size));
      this.ends.push(new Uint32Array(size));
      this.kinds.push(new Uint8Array(size));
    } else if (at === this.kinds[chunk].length) {
      this.starts[chunk] = grown(this.starts[chunk]);
      this.ends[chunk] = grown(this.ends[chunk]);
      this.kinds[chunk] = grown(this.kinds[chunk]);
    }
    this.starts[chunk][at] = start;
    this.ends[chunk][at] = end;
    this.kinds[chunk][at] = kind;
    this.cellCount = k + 1;
  }

  finish(text: string): CompactRows {
    const rowStarts = this.rowStarts.slice(0, this.rowCount + 1);
    rowStarts[this.rowCount] = this.cellCount;
    // The last chunk is cut to the cells it holds.
    const last = this.kinds.length - 1;
    const used = this.cellCount - last * CHUNK_CELLS;
    if (last >= 0 && used < this.kinds[last].length) {
      this.starts[last] = this.starts[last].slice(0, used);
      this.ends[last] = this.ends[last].slice(0, used);
      this.kinds[last] = this.kinds[last].slice(0, used);
    }
    return new CompactRows(text, rowStarts, this.starts, this.ends, this.kinds);
  }
}

/** The same chunk twice as long (at most a whole chunk), holding what it held. */
function grown<T extends Uint32Array | Uint8Array>(a: T): T {
  const next = new (a.constructor as new (n: number) => T)(Math.min(CHUNK_CELLS, a.length * 2));
  next.set(a);
  return next;
}

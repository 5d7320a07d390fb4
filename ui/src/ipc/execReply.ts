// Reading the "execute_query" reply with each result's rows kept compact. Pure: no DOM, no bridge.
//
// The reply is {"results": [{..., "rows": [[cell, ...], ...]}, ...], "error": ...}. Every member
// but the rows is read with `parseExactJson`; the rows are checked token by token and kept as
// places in the text (compactRows.ts). Numbers keep their digits as `parseExactJson` keeps them.
// A reply of another shape is read whole with `parseExactJson`; text that is not JSON fails with
// a `SyntaxError` either way.

import { CellKind, CompactRowsBuilder } from "./compactRows";
import { parseExactJson } from "./exactJson";

const NOT_MINE = Symbol("not read here");
type Hook = (key: string) => unknown;

function syntaxError(at: number): SyntaxError {
  return new SyntaxError(`JSON syntax error at position ${at}`);
}

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

function isHex(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
}

class ReplyReader {
  private readonly text: string;
  private i = 0;
  /** The next backslash at or after the last string scanned from (-1: none left, -2: not looked). */
  private nextBackslash = -2;
  private tokenKind = 0;
  private tokenStart = 0;
  private tokenEnd = 0;

  constructor(text: string) {
    this.text = text;
  }

  reply(): unknown {
    if (this.space() !== 123) return parseExactJson(this.text);
    const out = this.object((key) => (key === "results" ? this.resultSets() : NOT_MINE));
    this.space();
    if (this.i !== this.text.length) throw syntaxError(this.i);
    return out;
  }

  /** Back to `at`, to read again what a hook gave up on. */
  private rewind(at: number): void {
    this.i = at;
    this.nextBackslash = -2;
  }

  private space(): number {
    const text = this.text;
    let i = this.i;
    let c = text.charCodeAt(i);
    while (c === 32 || c === 10 || c === 13 || c === 9) c = text.charCodeAt(++i);
    this.i = i;
    return c;
  }

  /** Any value, read with `parseExactJson`. */
  private plainValue(): unknown {
    this.space();
    const start = this.i;
    this.scanToken();
    return parseExactJson(this.text.slice(start, this.i));
  }

  /** An object at `i`; `hook` may read a member's value itself, or give NOT_MINE. */
  private object(hook: Hook): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    this.i++;
    if (this.space() === 125) {
      this.i++;
      return out;
    }
    for (;;) {
      const key = this.key();
      const at = this.i;
      let value = hook(key);
      if (value === NOT_MINE) {
        this.rewind(at);
        value = this.plainValue();
      }
      // A member named __proto__ is data, as JSON.parse makes it.
      if (key === "__proto__") Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
      else out[key] = value;
      if (this.endOfItem(125)) return out;
    }
  }

  /** After an item of a container: true past its `closer`, false past a comma; else not JSON. */
  private endOfItem(closer: number): boolean {
    const c = this.space();
    this.i++;
    if (c === 44) return false;
    if (c === closer) return true;
    throw syntaxError(this.i - 1);
  }

  private key(): string {
    if (this.space() !== 34) throw syntaxError(this.i);
    this.scanString();
    const literal = this.text.slice(this.tokenStart, this.tokenEnd);
    const key = this.tokenKind === CellKind.plainText ? literal : (JSON.parse(literal) as string);
    if (this.space() !== 58) throw syntaxError(this.i);
    this.i++;
    return key;
  }

  private resultSets(): unknown {
    if (this.space() !== 91) return NOT_MINE;
    const sets: unknown[] = [];
    this.i++;
    if (this.space() === 93) {
      this.i++;
      return sets;
    }
    for (;;) {
      if (this.space() === 123) sets.push(this.object((key) => (key === "rows" ? this.rows() : NOT_MINE)));
      else sets.push(this.plainValue());
      if (this.endOfItem(93)) return sets;
    }
  }

  /** A list of rows, each a list of cells; anything else is left to `parseExactJson`. */
  private rows(): unknown {
    if (this.space() !== 91) return NOT_MINE;
    const start = this.i;
    const rows = new CompactRowsBuilder();
    this.i++;
    let c = this.space();
    if (c === 93) {
      this.i++;
      return rows.finish(this.text);
    }
    for (;;) {
      if (c !== 91) {
        this.rewind(start);
        return NOT_MINE;
      }
      rows.startRow();
      this.i++;
      if (this.space() === 93) this.i++;
      else {
        do {
          this.space();
          this.scanToken();
          rows.addCell(this.tokenKind, this.tokenStart, this.tokenEnd);
        } while (!this.endOfItem(93));
      }
      if (this.endOfItem(93)) return rows.finish(this.text);
      c = this.space();
    }
  }

  /** One value at `i` (after white space): its kind and bounds, `i` past it. */
  private scanToken(): void {
    const text = this.text;
    const start = this.i;
    const c = text.charCodeAt(start);
    if (c === 34) return this.scanString();
    if (c === 110 || c === 116 || c === 102) {
      const word = c === 110 ? "null" : c === 116 ? "true" : "false";
      if (!text.startsWith(word, start)) throw syntaxError(start);
      this.token(c === 110 ? CellKind.null : c === 116 ? CellKind.true : CellKind.false, start, start + word.length);
      this.i = start + word.length;
      return;
    }
    if (c === 91 || c === 123) {
      this.skipNested();
      this.token(CellKind.json, start, this.i);
      return;
    }
    this.scanNumber();
  }

  private token(kind: number, start: number, end: number): void {
    this.tokenKind = kind;
    this.tokenStart = start;
    this.tokenEnd = end;
  }

  /** A string at `i`: without escapes its bounds leave out the quotes, with them they hold them. */
  private scanString(): void {
    const text = this.text;
    const open = this.i;
    const start = open + 1;
    let close = text.indexOf('"', start);
    if (close < 0) throw syntaxError(open);
    if (this.nextBackslash !== -1 && this.nextBackslash < start) this.nextBackslash = text.indexOf("\\", start);
    if (this.nextBackslash === -1 || this.nextBackslash > close) {
      this.token(CellKind.plainText, start, close);
      this.i = close + 1;
      return;
    }
    let j = this.nextBackslash;
    for (;;) {
      j = this.escapeEnd(j);
      close = text.indexOf('"', j);
      if (close < 0) throw syntaxError(open);
      const backslash = text.indexOf("\\", j);
      this.nextBackslash = backslash;
      if (backslash === -1 || backslash > close) break;
      j = backslash;
    }
    this.token(CellKind.escapedText, open, close + 1);
    this.i = close + 1;
  }

  /** Checks the escape at `j` (a backslash) and gives the position after it. */
  private escapeEnd(j: number): number {
    const text = this.text;
    const c = text.charCodeAt(j + 1);
    if (c === 117) {
      for (let k = j + 2; k < j + 6; k++) if (!isHex(text.charCodeAt(k))) throw syntaxError(k);
      return j + 6;
    }
    // " \ / b f n r t
    if (c === 34 || c === 92 || c === 47 || c === 98 || c === 102 || c === 110 || c === 114 || c === 116) return j + 2;
    throw syntaxError(j);
  }

  private scanNumber(): void {
    const text = this.text;
    const start = this.i;
    let i = start;
    let c = text.charCodeAt(i);
    if (c === 45) c = text.charCodeAt(++i);
    if (c === 48) c = text.charCodeAt(++i);
    else if (c >= 49 && c <= 57) {
      do c = text.charCodeAt(++i);
      while (isDigit(c));
    } else throw syntaxError(i);
    let whole = true;
    if (c === 46) {
      whole = false;
      if (!isDigit(text.charCodeAt(++i))) throw syntaxError(i);
      do c = text.charCodeAt(++i);
      while (isDigit(c));
    }
    if (c === 101 || c === 69) {
      whole = false;
      c = text.charCodeAt(++i);
      if (c === 43 || c === 45) c = text.charCodeAt(++i);
      if (!isDigit(c)) throw syntaxError(i);
      do c = text.charCodeAt(++i);
      while (isDigit(c));
    }
    const negativeZero = i - start === 2 && text.charCodeAt(start) === 45 && text.charCodeAt(start + 1) === 48;
    this.token(whole && i - start <= 15 && !negativeZero ? CellKind.shortWhole : CellKind.number, start, i);
    this.i = i;
  }

  /** An object or a list at `i`, however deep, without recursion. */
  private skipNested(): void {
    const closers: number[] = [];
    let c = this.text.charCodeAt(this.i);
    for (;;) {
      // At the start of a value: open a container, or pass over a scalar.
      if (c === 91 || c === 123) {
        closers.push(c === 91 ? 93 : 125);
        this.i++;
        c = this.space();
        if (c === closers[closers.length - 1]) {
          this.i++;
          closers.pop();
        } else {
          if (closers[closers.length - 1] === 125) this.memberKey();
          c = this.space();
          continue;
        }
      } else this.scanToken();
      // After a value: a comma or the end of each container that closes here.
      for (;;) {
        if (closers.length === 0) return;
        const next = this.space();
        this.i++;
        const closer = closers[closers.length - 1];
        if (next === 44) {
          if (closer === 125) this.memberKey();
          c = this.space();
          break;
        }
        if (next !== closer) throw syntaxError(this.i - 1);
        closers.pop();
      }
    }
  }

  /** A member's key and its colon, inside an object being passed over. */
  private memberKey(): void {
    if (this.space() !== 34) throw syntaxError(this.i);
    this.scanString();
    if (this.space() !== 58) throw syntaxError(this.i);
    this.i++;
  }
}

/** The reply's value, each result set's rows as `CompactRows`; a `SyntaxError` if not JSON. */
export function parseExecReply(text: string): unknown {
  return new ReplyReader(text).reply();
}

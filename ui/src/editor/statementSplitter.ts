// Cuts editor text into statements at top-level semicolons. Offsets are
// UTF-16 code units, the unit the editor's text model counts in.

export interface StatementSpan {
  start: number;
  end: number;
  text: string;
}

// The Unicode White_Space set, tested per code unit (every member is in the BMP).
export function isBlank(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0x85 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000
  );
}

const DASH = 0x2d;
const SLASH = 0x2f;
const STAR = 0x2a;
const SEMI = 0x3b;

/** Index just after a nested block comment that starts at `i` ("/*"). */
export function skipBlockComment(text: string, i: number): number {
  const n = text.length;
  let depth = 1;
  i += 2;
  while (i < n && depth > 0) {
    const c = text.charCodeAt(i);
    if (c === SLASH && text.charCodeAt(i + 1) === STAR) {
      depth++;
      i += 2;
    } else if (c === STAR && text.charCodeAt(i + 1) === SLASH) {
      depth--;
      i += 2;
    } else {
      i++;
    }
  }
  return i;
}

/** Index just after a quoted run opened at `i`, closed by `close`; a doubled closer is an escape. */
export function skipQuoted(text: string, i: number, close: number): number {
  const n = text.length;
  i++;
  while (i < n) {
    if (text.charCodeAt(i) === close) {
      if (text.charCodeAt(i + 1) === close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i++;
  }
  return n;
}

function closePiece(text: string, from: number, to: number, out: StatementSpan[]): void {
  let s = from;
  let e = to;
  while (s < e && isBlank(text.charCodeAt(s))) s++;
  while (e > s && isBlank(text.charCodeAt(e - 1))) e--;
  if (e > s) out.push({ start: s, end: e, text: text.slice(s, e) });
}

/** The run-side splitter: knows backquoted names and keeps each statement's ";". */
export function splitStatements(text: string): StatementSpan[] {
  const out: StatementSpan[] = [];
  const n = text.length;
  let pieceStart = 0;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === DASH && text.charCodeAt(i + 1) === DASH) {
      const lf = text.indexOf("\n", i + 2);
      i = lf < 0 ? n : lf;
    } else if (c === SLASH && text.charCodeAt(i + 1) === STAR) {
      i = skipBlockComment(text, i);
    } else if (c === 0x27 || c === 0x22 || c === 0x60) {
      i = skipQuoted(text, i, c);
    } else if (c === 0x5b) {
      i = skipQuoted(text, i, 0x5d);
    } else if (c === SEMI) {
      closePiece(text, pieceStart, i + 1, out);
      i++;
      pieceStart = i;
    } else {
      i++;
    }
  }
  closePiece(text, pieceStart, n, out);
  return out;
}

/** Statement texts for per-statement runs; pieces of only semicolons and blanks vanish. */
export function sqliteStatements(text: string): string[] {
  return splitStatements(text)
    .filter((s) => {
      for (let k = 0; k < s.text.length; k++) {
        const c = s.text.charCodeAt(k);
        if (c !== SEMI && !isBlank(c)) return true;
      }
      return false;
    })
    .map((s) => s.text);
}

/** The statement that an offset belongs to; see statementAtCursor. */
export function statementAtOffset(text: string, offset: number): string | null {
  const spans = splitStatements(text);
  if (spans.length === 0) return null;
  for (const s of spans) if (s.start <= offset && offset <= s.end) return s.text;
  for (const s of spans) if (s.start > offset) return s.text;
  return spans[spans.length - 1].text;
}

export interface PositionLike {
  lineNumber: number;
  column: number;
}
export interface TextModelLike {
  getValue(): string;
  getOffsetAt(position: PositionLike): number;
}

export function statementAtCursor(model: TextModelLike, position: PositionLike): string | null {
  return statementAtOffset(model.getValue(), model.getOffsetAt(position));
}

export interface ContextStatement {
  rawStart: number;
  rawEnd: number;
  text: string;
}

function trimBlanks(s: string): string {
  let a = 0;
  let b = s.length;
  while (a < b && isBlank(s.charCodeAt(a))) a++;
  while (b > a && isBlank(s.charCodeAt(b - 1))) b--;
  return s.slice(a, b);
}

/** The completion-side splitter: drops ";", keeps empty pieces; never empty. */
export function splitContextStatements(text: string): ContextStatement[] {
  const out: ContextStatement[] = [];
  const n = text.length;
  let pieceStart = 0;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === DASH && text.charCodeAt(i + 1) === DASH) {
      const lf = text.indexOf("\n", i + 2);
      i = lf < 0 ? n : lf + 1;
    } else if (c === SLASH && text.charCodeAt(i + 1) === STAR) {
      i = skipBlockComment(text, i);
    } else if (c === 0x27 || c === 0x22 || c === 0x60) {
      i = skipQuoted(text, i, c);
    } else if (c === 0x5b) {
      i = skipQuoted(text, i, 0x5d);
    } else if (c === SEMI) {
      out.push({ rawStart: pieceStart, rawEnd: i, text: trimBlanks(text.slice(pieceStart, i)) });
      i++;
      pieceStart = i;
    } else {
      i++;
    }
  }
  out.push({ rawStart: pieceStart, rawEnd: n, text: trimBlanks(text.slice(pieceStart, n)) });
  return out;
}

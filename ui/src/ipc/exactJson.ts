// Reading and writing the core's JSON without losing a digit. Pure: no DOM, no bridge.
//
// A JSON number whose text a double would not give back as written (integers beyond 2^53, a
// decimal's trailing zeros as in 123.4500, an exponent form, -0) is read as an `ExactNumber`
// that carries the text the core sent; every other number stays a plain number, so ordinary
// results cost nothing extra. `exactJsonText` writes both back exactly.

const rawJson = (JSON as unknown as { rawJSON?: (text: string) => unknown }).rawJSON;

/** A number kept as the text the core sent, because a double would change it. */
export class ExactNumber {
  readonly text: string;

  constructor(text: string) {
    this.text = text;
  }

  toString(): string {
    return this.text;
  }

  /** The nearest double, for arithmetic that may be approximate (layout, a plan's cost). */
  valueOf(): number {
    return Number(this.text);
  }

  /** A stray `JSON.stringify` still writes the digits: raw where the engine can, else as text. */
  toJSON(): unknown {
    return rawJson ? rawJson(this.text) : this.text;
  }
}

export function isExactNumber(v: unknown): v is ExactNumber {
  return v instanceof ExactNumber;
}

/** A number cell of either kind: a plain number or an `ExactNumber`. */
export function isNumberValue(v: unknown): v is number | ExactNumber {
  return typeof v === "number" || v instanceof ExactNumber;
}

/** The nearest double of a number of either kind (NaN for anything else). */
export function approxNumber(v: unknown): number {
  if (typeof v === "number") return v;
  if (v instanceof ExactNumber) return Number(v.text);
  return NaN;
}

/** The text of a number of either kind, as the core sent it. */
export function numberText(v: number | ExactNumber): string {
  return typeof v === "number" ? String(v) : v.text;
}

function syntaxError(at: number): SyntaxError {
  return new SyntaxError(`JSON syntax error at position ${at}`);
}

function numberOf(token: string, wholeDigits: boolean, at: number): number | ExactNumber {
  // Up to 15 digits a whole number is always exact and writes back the same way.
  if (wholeDigits && token.length <= 15 && token !== "-0") return +token;
  const n = +token;
  if (n !== n || token === "" || token === "-") throw syntaxError(at);
  return String(n) === token ? n : new ExactNumber(token);
}

/**
 * A cell's text in copies, exports and the filter: `fallback` for null (or a missing cell), a
 * number a double would change as its digits, a JSON value as compact JSON that keeps them.
 */
export function cellValueText(v: unknown, fallback = ""): string {
  if (v === null || v === undefined) return fallback;
  if (v instanceof ExactNumber) return v.text;
  if (typeof v === "object") return exactJsonText(v);
  return String(v);
}

/** A JSON number token, already checked, as `parseExactJson` would read it. */
export function numberFromToken(token: string): number | ExactNumber {
  let whole = true;
  for (let k = 0; k < token.length; k++) {
    const c = token.charCodeAt(k);
    if (c === 46 || c === 101 || c === 69) {
      whole = false;
      break;
    }
  }
  return numberOf(token, whole, 0);
}

function setMember(obj: Record<string, unknown>, key: string, value: unknown): void {
  // A member named __proto__ is data, as JSON.parse makes it, not the object's prototype.
  if (key === "__proto__") Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
  else obj[key] = value;
}

type Frame = unknown[] | Record<string, unknown>;

// A number token only ever follows the start, "[", "," or ":" (and white space). The quick test
// finds the tokens that might not survive a double; the scan checks each such token. A match
// inside a string only sends the text down the slower exact path, which is still right.
const MAYBE_LOSSY = /(?:^|[[,:])[ \t\r\n]*(?:-?\d{16}|-?\d+[.eE]|-0[ \t\r\n]*(?:[,\]}]|$))/;
const NUMBER_TOKEN = /(?:^|[[,:])[ \t\r\n]*(-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?)/g;

/** Whether every number token of the text reads back as written through a double. */
export function numbersSurviveDoubles(text: string): boolean {
  if (!MAYBE_LOSSY.test(text)) return true;
  NUMBER_TOKEN.lastIndex = 0;
  for (let m = NUMBER_TOKEN.exec(text); m !== null; m = NUMBER_TOKEN.exec(text)) {
    const token = m[1];
    if (token.length > 15 || token.charCodeAt(0) === 45 || /[.eE]/.test(token)) {
      if (String(+token) !== token) return false;
    }
  }
  return true;
}

/**
 * `JSON.parse` for the core's replies that keeps every number's digits (see `ExactNumber`).
 * Objects and lists are plain; a member named __proto__ is an own member. Fails with a
 * `SyntaxError` on text that is not JSON. Text whose numbers all survive doubles goes through
 * the engine's own parser.
 */
export function parseExactJson(text: string): unknown {
  if (numbersSurviveDoubles(text)) return JSON.parse(text);
  return parseKeepingDigits(text);
}

function parseKeepingDigits(text: string): unknown {
  const n = text.length;
  let i = 0;
  // Position of the next backslash at or after the last string start (-1: none left).
  let nextBackslash = -2;
  const stack: Frame[] = [];
  const keys: (string | null)[] = [];

  const skipSpace = (): number => {
    let c = text.charCodeAt(i);
    while (c === 32 || c === 10 || c === 13 || c === 9) c = text.charCodeAt(++i);
    return c;
  };

  const readString = (): string => {
    // i is at the opening quote.
    const start = i + 1;
    const close = text.indexOf('"', start);
    if (close < 0) throw syntaxError(i);
    if (nextBackslash !== -1 && nextBackslash < start) nextBackslash = text.indexOf("\\", start);
    if (nextBackslash === -1 || nextBackslash > close) {
      i = close + 1;
      return text.slice(start, close);
    }
    // Escapes: find the real end, then let the engine decode the literal.
    let j = start;
    for (;;) {
      if (j >= n) throw syntaxError(i);
      const c = text.charCodeAt(j);
      if (c === 92) j += 2;
      else if (c === 34) break;
      else j++;
    }
    const literal = text.slice(i, j + 1);
    i = j + 1;
    return JSON.parse(literal) as string;
  };

  const readNumber = (): number | ExactNumber => {
    const start = i;
    let whole = true;
    let c = text.charCodeAt(i);
    if (c === 45) c = text.charCodeAt(++i);
    for (;;) {
      if (c >= 48 && c <= 57) c = text.charCodeAt(++i);
      else if (c === 46 || c === 101 || c === 69 || c === 43 || c === 45) {
        whole = false;
        c = text.charCodeAt(++i);
      } else break;
    }
    if (i === start) throw syntaxError(i);
    return numberOf(text.slice(start, i), whole, start);
  };

  const readWord = (word: string, value: unknown): unknown => {
    if (text.startsWith(word, i)) {
      i += word.length;
      return value;
    }
    throw syntaxError(i);
  };

  const readKey = (): string => {
    if (skipSpace() !== 34) throw syntaxError(i);
    const key = readString();
    if (skipSpace() !== 58) throw syntaxError(i);
    i++;
    return key;
  };

  for (;;) {
    const c = skipSpace();
    let value: unknown;
    if (c === 123) {
      i++;
      if (skipSpace() === 125) {
        i++;
        value = {};
      } else {
        stack.push({});
        keys.push(readKey());
        continue;
      }
    } else if (c === 91) {
      i++;
      if (skipSpace() === 93) {
        i++;
        value = [];
      } else {
        stack.push([]);
        keys.push(null);
        continue;
      }
    } else if (c === 34) value = readString();
    else if (c === 116) value = readWord("true", true);
    else if (c === 102) value = readWord("false", false);
    else if (c === 110) value = readWord("null", null);
    else value = readNumber();

    // Place the value, then close every container that ends here.
    for (;;) {
      const depth = stack.length;
      if (depth === 0) {
        skipSpace();
        if (i !== n) throw syntaxError(i);
        return value;
      }
      const top = stack[depth - 1];
      const key = keys[depth - 1];
      if (key === null) (top as unknown[]).push(value);
      else setMember(top as Record<string, unknown>, key, value);
      const next = skipSpace();
      if (next === 44) {
        i++;
        if (key !== null) keys[depth - 1] = readKey();
        break;
      }
      if ((next === 93 && key === null) || (next === 125 && key !== null)) {
        i++;
        value = stack.pop();
        keys.pop();
        continue;
      }
      throw syntaxError(i);
    }
  }
}

function writeCompact(v: unknown): string {
  if (v === null || v === undefined) return "null";
  switch (typeof v) {
    case "string":
      return JSON.stringify(v);
    case "number":
      return Number.isFinite(v) ? String(v) : "null";
    case "boolean":
      return v ? "true" : "false";
    case "bigint":
      return v.toString();
    case "object":
      break;
    default:
      return "null";
  }
  if (v instanceof ExactNumber) return v.text;
  if (Array.isArray(v)) {
    let out = "[";
    for (let k = 0; k < v.length; k++) out += (k > 0 ? "," : "") + writeCompact(v[k]);
    return out + "]";
  }
  let out = "{";
  let first = true;
  for (const key of Object.keys(v)) {
    const member = (v as Record<string, unknown>)[key];
    if (member === undefined || typeof member === "function") continue;
    out += (first ? "" : ",") + JSON.stringify(key) + ":" + writeCompact(member);
    first = false;
  }
  return out + "}";
}

function writeIndented(v: unknown, step: string, indent: string): string {
  if (v === null || typeof v !== "object" || v instanceof ExactNumber) return writeCompact(v);
  const inner = indent + step;
  const parts: string[] = [];
  if (Array.isArray(v)) {
    for (const item of v) parts.push(inner + writeIndented(item, step, inner));
    return parts.length === 0 ? "[]" : `[\n${parts.join(",\n")}\n${indent}]`;
  }
  for (const key of Object.keys(v)) {
    const member = (v as Record<string, unknown>)[key];
    if (member === undefined || typeof member === "function") continue;
    parts.push(`${inner}${JSON.stringify(key)}: ${writeIndented(member, step, inner)}`);
  }
  return parts.length === 0 ? "{}" : `{\n${parts.join(",\n")}\n${indent}}`;
}

/**
 * `JSON.stringify` that writes an `ExactNumber` as its digits; with an indent, laid out as
 * `JSON.stringify (v, null, indent)` lays it out.
 */
export function exactJsonText(v: unknown, indent = 0): string {
  return indent > 0 ? writeIndented(v, " ".repeat(indent), "") : writeCompact(v);
}

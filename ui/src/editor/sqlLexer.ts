// A small SQL lexer per engine: just enough to know where literals, quoted names, comments,
// dollar bodies and batch separators begin and end, so Format can keep them as written and
// check that its output still reads as the same statement. Whitespace is not a token; a
// batch separator (a GO line, a MySQL DELIMITER line) and a custom delimiter are, because
// moving them onto another line changes what the engine's client runs.
import type { DbKind } from "../ipc/records";

export type TokenKind =
  | "word"
  | "number"
  | "string"
  | "ident" // a quoted name
  | "comment"
  | "op"
  | "separator" // a whole GO or DELIMITER line
  | "delimiter"; // the statement end set by DELIMITER, when it is not ";"

export interface SqlToken {
  kind: TokenKind;
  text: string;
  start: number;
  end: number;
  /** False for a literal, quoted name or comment that runs to the end of the text unclosed. */
  closed: boolean;
}

interface LexRules {
  /** "\" escapes the next character in '…' (and in "…" where that is a string). */
  backslash: boolean;
  doubleQuoteString: boolean;
  backtick: boolean;
  brackets: boolean;
  hashComment: boolean;
  /** "--" opens a comment only when a blank, control character or the end follows. */
  dashNeedsBlank: boolean;
  nestedBlockComments: boolean;
  dollarQuotes: boolean;
  /** E'…' strings take backslash escapes even where plain strings do not. */
  escapeStrings: boolean;
  goLines: boolean;
  delimiterLines: boolean;
  /**
   * Any run of operator characters is one operator (PostgreSQL), so "^-" is not "^" then "-";
   * otherwise operators come from a fixed list.
   */
  operatorRuns: boolean;
  /** Characters that may continue (and, except "$", start) a bare word. */
  word: RegExp;
}

const BASE: LexRules = {
  backslash: false,
  doubleQuoteString: false,
  backtick: false,
  brackets: false,
  hashComment: false,
  dashNeedsBlank: false,
  nestedBlockComments: false,
  dollarQuotes: false,
  escapeStrings: false,
  goLines: false,
  delimiterLines: false,
  operatorRuns: false,
  word: /[\p{L}\p{N}_$@#]/u,
};

const RULES: Record<DbKind, LexRules> = {
  sqlserver: { ...BASE, brackets: true, goLines: true },
  postgres: { ...BASE, nestedBlockComments: true, dollarQuotes: true, escapeStrings: true, operatorRuns: true, word: /[\p{L}\p{N}_$]/u },
  mysql: {
    ...BASE,
    backslash: true,
    doubleQuoteString: true,
    backtick: true,
    hashComment: true,
    dashNeedsBlank: true,
    delimiterLines: true,
    word: /[\p{L}\p{N}_$@]/u,
  },
  sqlite: { ...BASE, backtick: true, brackets: true, word: /[\p{L}\p{N}_$@#:]/u },
};

/** A tab without a connection is edited as T-SQL, so it is lexed as T-SQL too. */
export function lexRulesFor(engine: DbKind | null): LexRules {
  return RULES[engine ?? "sqlserver"];
}

// Longest first: a formatter that puts a blank inside one of these changes the statement.
const OPERATORS = [
  "<=>", "->>", "#>>", "!~*", "::", "<=", ">=", "<>", "!=", "||", "->", "#>", "@>", "<@", "&&", "<<", ">>", ":=",
  "!<", "!>", "**", "~*", "!~", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "?|", "?&", "@@", "=>",
];

// PostgreSQL reads the longest run of these as one operator name. The run stops before a
// comment start inside it, and a run of two or more ending in "+" or "-" gives those back
// (so "=-1" is "=" then "-1") unless it holds one of the characters no SQL operator has.
const PG_OP_CHARS = "~!@#^&|`?+-*/%<>=";
const PG_OWN_OP_CHARS = "~!@#^&|`?%";

function pgOperatorLength(text: string, i: number): number {
  let e = i + 1;
  while (e < text.length && PG_OP_CHARS.includes(text[e])) {
    if ((text[e] === "-" && text[e + 1] === "-") || (text[e] === "/" && text[e + 1] === "*")) break;
    e++;
  }
  let n = e - i;
  if (n > 1 && (text[i + n - 1] === "+" || text[i + n - 1] === "-")) {
    let own = false;
    for (let k = i; k < i + n - 1; k++) if (PG_OWN_OP_CHARS.includes(text[k])) own = true;
    if (!own) {
      do n--;
      while (n > 1 && (text[i + n - 1] === "+" || text[i + n - 1] === "-"));
    }
  }
  return n;
}

const GO_LINE = /[ \t]*GO(?:[ \t]+\d+)?[ \t]*(?=\r?\n|$|--)/iy;
const DELIMITER_LINE = /[ \t]*DELIMITER[ \t]+(\S+)[^\n]*/iy;
const DOLLAR_TAG = /\$(?:[A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*)?\$/y;
const NUMBER = /(?:0[xX][0-9A-Fa-f]+|\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)/y;
const STRING_PREFIX = /(?:[NnEeXxBb]|[Uu]&)'/y;

function atLineStart(text: string, i: number): boolean {
  for (let j = i - 1; j >= 0; j--) {
    const c = text[j];
    if (c === "\n") return true;
    if (c !== " " && c !== "\t" && c !== "\r") return false;
  }
  return true;
}

/** End (exclusive) of a quoted run opened at i by `open`, closed by `close` (doubling escapes it). */
function quotedEnd(text: string, i: number, close: string, backslash: boolean): [number, boolean] {
  let j = i;
  while (j < text.length) {
    const c = text[j];
    if (backslash && c === "\\") {
      j += 2;
      continue;
    }
    if (c === close) {
      if (text[j + 1] === close) {
        j += 2;
        continue;
      }
      return [j + 1, true];
    }
    j++;
  }
  return [text.length, false];
}

function blockCommentEnd(text: string, i: number, nested: boolean): [number, boolean] {
  let depth = 1;
  let j = i + 2;
  while (j < text.length) {
    if (text[j] === "*" && text[j + 1] === "/") {
      depth--;
      j += 2;
      if (depth === 0) return [j, true];
      continue;
    }
    if (nested && text[j] === "/" && text[j + 1] === "*") {
      depth++;
      j += 2;
      continue;
    }
    j++;
  }
  return [text.length, false];
}

function match(re: RegExp, text: string, i: number): RegExpExecArray | null {
  re.lastIndex = i;
  return re.exec(text);
}

export function lexSql(text: string, engine: DbKind | null): SqlToken[] {
  const rules = lexRulesFor(engine);
  const tokens: SqlToken[] = [];
  let delimiter = ";";
  const n = text.length;
  let i = 0;
  const push = (kind: TokenKind, end: number, closed = true) => {
    tokens.push({ kind, text: text.slice(i, end), start: i, end, closed });
    i = end;
  };
  while (i < n) {
    const c = text[i];
    if (c === " " || c === "\t" || c === "\n" || c === "\r" || c === "\f" || c === "\v") {
      i++;
      continue;
    }
    if ((rules.goLines || rules.delimiterLines) && atLineStart(text, i)) {
      if (rules.goLines) {
        const m = match(GO_LINE, text, i);
        if (m) {
          push("separator", i + m[0].trimEnd().length);
          continue;
        }
      }
      if (rules.delimiterLines) {
        const m = match(DELIMITER_LINE, text, i);
        if (m) {
          delimiter = m[1];
          push("separator", i + m[0].trimEnd().length);
          continue;
        }
      }
    }
    if (delimiter !== ";" && text.startsWith(delimiter, i)) {
      push("delimiter", i + delimiter.length);
      continue;
    }
    const next = text[i + 1];
    if (c === "-" && next === "-" && (!rules.dashNeedsBlank || i + 2 >= n || text.charCodeAt(i + 2) <= 32)) {
      const e = text.indexOf("\n", i);
      push("comment", e < 0 ? n : e);
      continue;
    }
    if (c === "#" && rules.hashComment) {
      const e = text.indexOf("\n", i);
      push("comment", e < 0 ? n : e);
      continue;
    }
    if (c === "/" && next === "*") {
      const [e, closed] = blockCommentEnd(text, i, rules.nestedBlockComments);
      push("comment", e, closed);
      continue;
    }
    if (c === "'") {
      const [e, closed] = quotedEnd(text, i + 1, "'", rules.backslash);
      push("string", e, closed);
      continue;
    }
    const prefix = match(STRING_PREFIX, text, i);
    if (prefix && (i === 0 || !rules.word.test(text[i - 1]))) {
      const escapes = rules.backslash || (rules.escapeStrings && (c === "E" || c === "e"));
      const [e, closed] = quotedEnd(text, i + prefix[0].length, "'", escapes);
      push("string", e, closed);
      continue;
    }
    if (c === '"') {
      const [e, closed] = quotedEnd(text, i + 1, '"', rules.doubleQuoteString && rules.backslash);
      push(rules.doubleQuoteString ? "string" : "ident", e, closed);
      continue;
    }
    if (c === "`" && rules.backtick) {
      const [e, closed] = quotedEnd(text, i + 1, "`", false);
      push("ident", e, closed);
      continue;
    }
    if (c === "[" && rules.brackets) {
      const [e, closed] = quotedEnd(text, i + 1, "]", false);
      push("ident", e, closed);
      continue;
    }
    if (c === "$" && rules.dollarQuotes) {
      const tag = match(DOLLAR_TAG, text, i);
      if (tag) {
        const close = text.indexOf(tag[0], i + tag[0].length);
        push("string", close < 0 ? n : close + tag[0].length, close >= 0);
        continue;
      }
    }
    // The client cuts at a custom delimiter before the engine reads a word ("END$$").
    const wordGoesOn = (e: number) => rules.word.test(text[e]) && (delimiter === ";" || !text.startsWith(delimiter, e));
    const num = /[0-9.]/.test(c) ? match(NUMBER, text, i) : null;
    if (num && num[0] !== ".") {
      let e = i + num[0].length;
      while (e < n && wordGoesOn(e)) e++;
      push(e > i + num[0].length ? "word" : "number", e);
      continue;
    }
    if (rules.word.test(c) && !(c === "$" && rules.dollarQuotes && !/\d/.test(next ?? ""))) {
      let e = i + 1;
      while (e < n && wordGoesOn(e)) e++;
      push("word", e);
      continue;
    }
    if (rules.operatorRuns && PG_OP_CHARS.includes(c)) {
      push("op", i + pgOperatorLength(text, i));
      continue;
    }
    const op = OPERATORS.find((o) => text.startsWith(o, i));
    push("op", i + (op ? op.length : 1));
  }
  return tokens;
}

/** The same statement for the engine: line comments may lose trailing blanks, nothing else moves. */
function sameToken(a: SqlToken, b: SqlToken): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === "comment" && !a.text.startsWith("/*")) return a.text.trimEnd() === b.text.trimEnd();
  return a.text === b.text;
}

/**
 * Where `after` stops reading as `before` does (ignoring whitespace): the offset in `before` of
 * the first token that differs (its length when `after` has tokens `before` lacks), or null.
 */
export function firstTokenDifference(before: string, after: string, engine: DbKind | null): number | null {
  const a = lexSql(before, engine);
  const b = lexSql(after, engine);
  const n = Math.min(a.length, b.length);
  for (let k = 0; k < n; k++) if (!sameToken(a[k], b[k])) return a[k].start;
  if (a.length === b.length) return null;
  return a.length > n ? a[n].start : before.length;
}

/**
 * `after` with a blank put back wherever it joins two operators of `before` into one the engine
 * would read differently (a dense layout writes "2 ^ -1" as "2^-1", one operator "^-" on
 * PostgreSQL). Any other difference is left for the caller to find.
 */
export function separateJoinedOperators(before: string, after: string, engine: DbKind | null): string {
  const a = lexSql(before, engine);
  let out = after;
  let from = 0; // tokens before this one already agree
  for (;;) {
    const b = lexSql(out, engine);
    let k = from;
    const n = Math.min(a.length, b.length);
    while (k < n && sameToken(a[k], b[k])) k++;
    if (k >= n) return out;
    const joined = a[k].kind === "op" && b[k].kind === "op" && b[k].text.length > a[k].text.length && b[k].text.startsWith(a[k].text);
    if (!joined) return out;
    const at = b[k].start + a[k].text.length;
    out = out.slice(0, at) + " " + out.slice(at);
    from = k + 1;
  }
}

// What the completion cursor stands in, from the raw editor text alone:
// lexical scans and end-anchored patterns, no parser and no schema.
import { splitContextStatements } from "./statementSplitter";

export { splitContextStatements } from "./statementSplitter";

export type CompletionKind =
  | "none"
  | "member"
  | "table"
  | "column"
  | "statementStart"
  | "keyword"
  | "functionArg"
  | "ddl";

export interface CompletionContext {
  kind: CompletionKind;
  tableRefs: Map<string, string>;
  typedWord: string;
  statement: string;
  beforeCursor: string;
  qualifier?: string;
  qualifierKind?: "tableOrAlias";
}

const RESERVED_ALIAS = new Set(
  (
    "where group order having limit offset join inner left right full cross outer on using union values set by as " +
    "select from top distinct into update delete insert create drop alter truncate and or not in between like is " +
    "null case when then else end asc desc with go"
  ).split(" "),
);

const CONTEXT_KEYWORDS = new Set(
  (
    "SELECT FROM WHERE JOIN LEFT RIGHT INNER FULL OUTER CROSS ON GROUP BY ORDER HAVING AND OR NOT IN BETWEEN LIKE " +
    "IS NULL AS DISTINCT ALL TOP UNION INTERSECT EXCEPT CASE WHEN THEN ELSE END ASC DESC VALUES SET INTO INSERT " +
    "UPDATE DELETE CREATE DROP ALTER TRUNCATE USE GO WITH COUNT SUM AVG MIN MAX TABLE INDEX VIEW DATABASE SCHEMA " +
    "PROCEDURE"
  ).split(" "),
);

const AGGREGATES =
  "count|count_big|sum|avg|min|max|stdev|stdevp|var|varp|string_agg|group_concat|array_agg|json_agg|jsonb_agg|" +
  "bool_and|bool_or|listagg|xmlagg|grouping|grouping_id|checksum_agg|approx_count_distinct|stddev|stddev_pop|" +
  "stddev_samp|variance|var_pop|var_samp|corr|covar_pop|covar_samp|regr_slope|regr_intercept|regr_count|regr_r2|" +
  "regr_avgx|regr_avgy|regr_sxx|regr_syy|regr_sxy";
const AGGREGATE_CALL = new RegExp(`(?<![\\p{L}\\p{N}_$#])(?:${AGGREGATES})\\s*\\(`, "iu");

const CLAUSE_WORDS = new Set([
  "select", "from", "where", "having", "union", "intersect", "except", "limit", "offset", "fetch", "window", "into",
]);

// A name: bracketed, double-quoted, backquoted, or a bare word.
// (A doubled closing character inside a quoted name is part of it.)
const NAME = String.raw`(?:\[(?:[^\]]|\]\])+\]|"(?:[^"]|"")+"|\x60(?:[^\x60]|\x60\x60)+\x60|[\p{L}_][\p{L}\p{N}_$#]*)`;
const BARE_WORD = String.raw`[\p{L}_][\p{L}\p{N}_$#]*`;
const MEMBER_AT_END = new RegExp(String.raw`(${NAME})\.\s*(${BARE_WORD})?$`, "u");
const TRAILING_WORD = new RegExp(`${BARE_WORD}$`, "u");
const DOTTED = String.raw`${NAME}(?:\s*\.\s*${NAME})*`;
const TABLE_REF = new RegExp(String.raw`\b(FROM|JOIN|INTO|UPDATE)\b\s*(${DOTTED})(?:(\s+(?:AS\s+)?)(${NAME}))?`, "giu");
// One more table of a comma list (FROM a x, b y), read on from where the last one ended.
const LISTED_REF = new RegExp(String.raw`\s*,\s*(${DOTTED})(?:(\s+(?:AS\s+)?)(${NAME}))?`, "uy");
const NAME_PART = new RegExp(NAME, "gu");

// Patterns anchored at the end of the text before the cursor only need its tail;
// the limit keeps a keystroke's cost independent of how long the statement is.
const TAIL = 4096;
function tail(s: string): string {
  return s.length > TAIL ? s.slice(s.length - TAIL) : s;
}

const EMPTY: () => CompletionContext = () => ({
  kind: "none",
  tableRefs: new Map(),
  typedWord: "",
  statement: "",
  beforeCursor: "",
});

export function unbracket(name: string): string {
  return name.replace(/[[\]"\x60]/g, "");
}

/** One name without its quotes or brackets; a doubled closing character inside stands for one. */
export function unquoteName(name: string): string {
  const a = name[0];
  const z = name[name.length - 1];
  if (name.length >= 2 && ((a === "[" && z === "]") || (a === '"' && z === '"') || (a === "`" && z === "`"))) {
    return name.slice(1, -1).split(z + z).join(z);
  }
  return name;
}

/** A dotted name as written, its parts unquoted and joined by "." (blanks inside quotes kept). */
function dottedName(dotted: string): string {
  return (dotted.match(NAME_PART) ?? []).map(unquoteName).join(".");
}

const DASH = 0x2d;
const SLASH = 0x2f;
const STAR = 0x2a;

function skipNestedComment(text: string, i: number): number {
  let depth = 1;
  let j = i + 2;
  const n = text.length;
  while (j < n && depth > 0) {
    if (text.charCodeAt(j) === SLASH && text.charCodeAt(j + 1) === STAR) {
      depth++;
      j += 2;
    } else if (text.charCodeAt(j) === STAR && text.charCodeAt(j + 1) === SLASH) {
      depth--;
      j += 2;
    } else j++;
  }
  return j;
}

/** Index of the closing character of the run opened at `i`, or -1 when it stays open. */
function closingIndex(text: string, i: number, close: number): number {
  const n = text.length;
  let j = i + 1;
  while (j < n) {
    if (text.charCodeAt(j) === close) {
      if (text.charCodeAt(j + 1) === close) {
        j += 2;
        continue;
      }
      return j;
    }
    j++;
  }
  return -1;
}

interface OpenRun {
  start: number;
  open: number;
}

/** The first quoted run (single, double or bracket) still open at the offset. */
function openRunAt(text: string, offset: number): OpenRun | null {
  const stop = Math.min(offset, text.length);
  let i = 0;
  while (i < stop) {
    const c = text.charCodeAt(i);
    if (c === DASH && text.charCodeAt(i + 1) === DASH) {
      const lf = text.indexOf("\n", i + 2);
      if (lf < 0) return null;
      i = lf + 1;
    } else if (c === SLASH && text.charCodeAt(i + 1) === STAR) {
      i = skipNestedComment(text, i);
    } else if (c === 0x27 || c === 0x22 || c === 0x5b || c === 0x60) {
      const close = closingIndex(text, i, c === 0x5b ? 0x5d : c);
      if (close < 0 || close >= offset) return { start: i, open: c };
      i = close + 1;
    } else i++;
  }
  return null;
}

export function insideLiteral(text: string, offset: number): boolean {
  return openRunAt(text, offset) !== null;
}

export interface OpenQuotedName {
  start: number;
  partial: string;
  /** The opening character: a double quote, "[" or a backquote. */
  quote: string;
}

export function openQuotedIdentifier(text: string, offset: number): OpenQuotedName | null {
  const run = openRunAt(text, offset);
  if (!run || run.open === 0x27) return null;
  return {
    start: run.start,
    partial: text.slice(run.start + 1, Math.min(offset, text.length)),
    quote: String.fromCharCode(run.open),
  };
}

function isWordChar(ch: string): boolean {
  return /[\p{L}\p{N}_$#]/u.test(ch);
}

export function quotedIdentifierEndingAt(text: string, offset: number): { start: number; end: number } | null {
  if (offset < 1 || offset > text.length) return null;
  const last = text[offset - 1];
  let start = -1;
  if (last === "]") {
    start = text.lastIndexOf("[", offset - 2);
  } else if (last === '"' || last === "`") {
    let j = offset - 2;
    while (j >= 0) {
      if (text[j] === last) {
        if (j > 0 && text[j - 1] === last) {
          j -= 2;
          continue;
        }
        start = j;
        break;
      }
      j--;
    }
  } else return null;
  if (start < 0) return null;
  if (start > 0 && isWordChar(text[start - 1])) return null;
  return { start, end: offset };
}

export function tableReferences(statement: string): Map<string, string> {
  const refs = new Map<string, string>();
  // Records one table and its alias; false when the alias is a reserved word (the next clause).
  const add = (dotted: string, aliasRaw: string | undefined): boolean => {
    const full = dottedName(dotted).toLowerCase();
    const alias = aliasRaw === undefined ? "" : unquoteName(aliasRaw).toLowerCase();
    const reserved = aliasRaw !== undefined && /^[\p{L}_]/u.test(aliasRaw) && RESERVED_ALIAS.has(alias);
    if (full !== "") {
      const parts = full.split(".");
      refs.set(parts[parts.length - 1], full);
      if (alias !== "" && !reserved) refs.set(alias, full);
    }
    return !reserved;
  };
  TABLE_REF.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = TABLE_REF.exec(statement)) !== null) {
    const aliasRaw = m[4];
    // A reserved word after the name is the next clause (perhaps the next
    // FROM/JOIN), not an alias: scan on from there so it is not lost.
    let end = m.index + m[0].length;
    if (!add(m[2], aliasRaw)) end -= aliasRaw!.length + m[3].length;
    TABLE_REF.lastIndex = end;
    if (m[1].toUpperCase() !== "FROM" && m[1].toUpperCase() !== "UPDATE") continue;
    // A comma list: every table of it is in scope.
    for (;;) {
      LISTED_REF.lastIndex = end;
      const l = LISTED_REF.exec(statement);
      if (!l) break;
      end = l.index + l[0].length;
      if (!add(l[1], l[3])) {
        end -= l[3].length + l[2].length;
        TABLE_REF.lastIndex = end;
        break;
      }
      TABLE_REF.lastIndex = end;
    }
  }
  return refs;
}

// ---------------------------------------------------------------------------
// Tokens for the GROUP BY helpers.

interface Word {
  word: string;
  lower: string;
  start: number;
  end: number;
  depth: number;
}
interface Tokens {
  words: Word[];
  commas: { offset: number; depth: number }[];
  blanked: string;
}

function isWordStart(c: string): boolean {
  return /[\p{L}_]/u.test(c);
}

export function tokenizeSql(text: string): Tokens {
  const words: Word[] = [];
  const commas: { offset: number; depth: number }[] = [];
  const out: string[] = [];
  const n = text.length;
  let depth = 0;
  let i = 0;
  let copied = 0;
  const blank = (from: number, to: number) => {
    out.push(text.slice(copied, from));
    out.push(text.slice(from, to).replace(/[^\n]/g, " "));
    copied = to;
  };
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === DASH && text.charCodeAt(i + 1) === DASH) {
      let j = text.indexOf("\n", i + 2);
      if (j < 0) j = n;
      blank(i, j);
      i = j;
    } else if (c === SLASH && text.charCodeAt(i + 1) === STAR) {
      const j = skipNestedComment(text, i);
      blank(i, j);
      i = j;
    } else if (c === 0x27) {
      const close = closingIndex(text, i, 0x27);
      const j = close < 0 ? n : close;
      blank(i + 1, j);
      i = close < 0 ? n : close + 1;
    } else if (c === 0x22 || c === 0x60 || c === 0x5b) {
      const close = closingIndex(text, i, c === 0x5b ? 0x5d : c);
      i = close < 0 ? n : close + 1;
    } else if (c === 0x28) {
      depth++;
      i++;
    } else if (c === 0x29) {
      if (depth > 0) depth--;
      i++;
    } else if (c === 0x2c) {
      commas.push({ offset: i, depth });
      i++;
    } else if (isWordStart(text[i])) {
      let j = i + 1;
      while (j < n && isWordChar(text[j])) j++;
      const word = text.slice(i, j);
      words.push({ word, lower: word.toLowerCase(), start: i, end: j, depth });
      i = j;
    } else i++;
  }
  out.push(text.slice(copied));
  return { words, commas, blanked: out.join("") };
}

/** One line: comments dropped, quoted runs kept, each run of blanks or comments one space between pieces. */
export function compactExpression(text: string): string {
  let out = "";
  let pendingSpace = false;
  const n = text.length;
  let i = 0;
  const emit = (s: string) => {
    if (pendingSpace && out.length > 0) out += " ";
    pendingSpace = false;
    out += s;
  };
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === DASH && text.charCodeAt(i + 1) === DASH) {
      const j = text.indexOf("\n", i + 2);
      i = j < 0 ? n : j;
      pendingSpace = true;
    } else if (c === SLASH && text.charCodeAt(i + 1) === STAR) {
      i = skipNestedComment(text, i);
      pendingSpace = true;
    } else if (c === 0x27 || c === 0x22 || c === 0x60 || c === 0x5b) {
      const close = closingIndex(text, i, c === 0x5b ? 0x5d : c);
      const j = close < 0 ? n : close + 1;
      emit(text.slice(i, j));
      i = j;
    } else if (/\s/u.test(text[i])) {
      pendingSpace = true;
      i++;
    } else {
      emit(text[i]);
      i++;
    }
  }
  return out;
}

export function splitTopLevelCommas(text: string): string[] {
  const { commas } = tokenizeSql(text);
  const out: string[] = [];
  let from = 0;
  for (const c of commas) {
    if (c.depth !== 0) continue;
    out.push(text.slice(from, c.offset));
    from = c.offset + 1;
  }
  out.push(text.slice(from));
  return out;
}

interface ClauseMark {
  name: string;
  start: number;
  end: number;
}

function clauseMarks(words: Word[]): ClauseMark[] {
  const top = words.filter((w) => w.depth === 0);
  const marks: ClauseMark[] = [];
  for (let k = 0; k < top.length; k++) {
    const w = top[k];
    const next = top[k + 1];
    if ((w.lower === "group" || w.lower === "order") && next?.lower === "by") {
      marks.push({ name: w.lower === "group" ? "GROUP BY" : "ORDER BY", start: w.start, end: next.end });
      k++;
    } else if (CLAUSE_WORDS.has(w.lower)) {
      marks.push({ name: w.word.toUpperCase(), start: w.start, end: w.end });
    }
  }
  return marks;
}

export function endsInGroupBy(text: string): boolean {
  const marks = clauseMarks(tokenizeSql(text).words);
  return marks.length > 0 && marks[marks.length - 1].name === "GROUP BY";
}

const ANY_NAME = String.raw`(?:\[[^\]]*\]|"[^"]*"|\x60[^\x60]*\x60|[\p{L}_][\p{L}\p{N}_$#]*)`;
const AFTER_AS = new RegExp(String.raw`^\s*${ANY_NAME}\s*$`, "u");
const TRAILING_NAME = new RegExp(String.raw`\s+(${ANY_NAME})$`, "u");
const OPERAND_WORDS = new Set(["and", "or", "not", "between", "like", "in", "is", "when", "then", "else"]);

export function stripAlias(expression: string): string {
  const { words } = tokenizeSql(expression);
  const top = words.filter((w) => w.depth === 0);
  const lastAs = [...top].reverse().find((w) => w.lower === "as");
  if (lastAs) {
    const rest = expression.slice(lastAs.end);
    if (AFTER_AS.test(rest)) {
      const before = expression.slice(0, lastAs.start).trim();
      if (before !== "") return before;
    }
  }
  const m = TRAILING_NAME.exec(expression);
  if (!m) return expression;
  const name = m[1];
  const nameStart = expression.length - name.length;
  if (!/^[[\x60"]/.test(name)) {
    const lastTop = top[top.length - 1];
    if (!lastTop || lastTop.start !== nameStart) return expression;
    if (RESERVED_ALIAS.has(name.toLowerCase())) return expression;
  }
  const before = expression.slice(0, m.index).trim();
  if (before === "" || !/[)\]"'\x60\p{L}\p{N}_$#.]$/u.test(before)) return expression;
  const beforeTop = top.filter((w) => w.end <= m.index);
  const lastBefore = beforeTop[beforeTop.length - 1];
  if (lastBefore && OPERAND_WORDS.has(lastBefore.lower)) return expression;
  return before;
}

function isGroupable(blanked: string): boolean {
  const t = blanked.trim();
  if (t === "" || t === "*" || /\.\*$/.test(t)) return false;
  if (/^'\s*'$/.test(t)) return false;
  if (/^\d+(?:\.\d*)?$/.test(t)) return false;
  if (/^null$/i.test(t)) return false;
  if (/^(?:date|time|timestamp)\s*'\s*'$/i.test(t)) return false;
  if (AGGREGATE_CALL.test(t)) return false;
  if (/\bover\s*\(/i.test(t) || /\bwithin\s+group\s*\(/i.test(t)) return false;
  return true;
}

const SELECT_PREFIX =
  /\s*(?:(?:distinct|all)\b)?\s*(?:top\s*(?:\d+|\(\s*\d+\s*\))(?:\s*percent\b)?(?:\s*with\s+ties\b)?)?/iy;

export function selectListExpressions(statement: string): string[] {
  const tokens = tokenizeSql(statement);
  const select = tokens.words.find((w) => w.depth === 0 && w.lower === "select");
  if (!select) return [];
  SELECT_PREFIX.lastIndex = select.end;
  const pm = SELECT_PREFIX.exec(statement);
  const from = select.end + (pm ? pm[0].length : 0);
  const fromWord = tokens.words.find((w) => w.depth === 0 && w.lower === "from" && w.start >= from);
  const to = fromWord ? fromWord.start : statement.length;
  if (to <= from) return [];
  const pieces: string[] = [];
  let at = from;
  for (const c of tokens.commas) {
    if (c.depth !== 0 || c.offset < from || c.offset >= to) continue;
    pieces.push(statement.slice(at, c.offset));
    at = c.offset + 1;
  }
  pieces.push(statement.slice(at, to));
  const seen = new Set<string>();
  const out: string[] = [];
  for (const piece of pieces) {
    const expr = stripAlias(compactExpression(piece));
    if (expr === "" || !isGroupable(tokenizeSql(expr).blanked)) continue;
    const key = expr.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(expr);
  }
  return out;
}

export function groupByItems(statement: string): Set<string> {
  const tokens = tokenizeSql(statement);
  const marks = clauseMarks(tokens.words);
  let idx = -1;
  for (let k = marks.length - 1; k >= 0; k--) {
    if (marks[k].name === "GROUP BY") {
      idx = k;
      break;
    }
  }
  const items = new Set<string>();
  if (idx < 0) return items;
  const from = marks[idx].end;
  const to = idx + 1 < marks.length ? marks[idx + 1].start : statement.length;
  let at = from;
  const pieces: string[] = [];
  for (const c of tokens.commas) {
    if (c.depth !== 0 || c.offset < from || c.offset >= to) continue;
    pieces.push(statement.slice(at, c.offset));
    at = c.offset + 1;
  }
  pieces.push(statement.slice(at, to));
  for (const piece of pieces) {
    const item = compactExpression(piece).replace(/\s+(?:asc|desc)$/i, "").toLowerCase();
    if (item !== "") items.add(item);
  }
  return items;
}

// ---------------------------------------------------------------------------

const OPEN_AGGREGATE = /(?<![\p{L}\p{N}_$#])(?:count|sum|avg|min|max)\s*\([^()]*$/iu;
const DDL_TABLE = /(?:DROP|ALTER)\s+TABLE$/i;
const DDL_CREATE = /(?:^|\s)CREATE(?:\s+TABLE)?$/i;
const UPPER_WORD = /[A-Z_][A-Z0-9_$#]*/g;
const COLUMN_WORDS = new Set(["SELECT", "WHERE", "ON", "AND", "OR", "HAVING", "SET", "BY"]);

// The stem ends right after a table reference (a name after FROM, JOIN, UPDATE or INTO, or
// after a comma of a FROM list, with an optional alias): what follows is an alias or a clause.
const AFTER_TABLE = new RegExp(String.raw`(?:\b(?:FROM|JOIN|UPDATE|INTO)|(,))\s*${DOTTED}(?:\s+(?:AS\s+)?(${NAME}))?$`, "iu");
// Inside a FROM list: the last FROM with no clause word, join or parenthesis after it.
const IN_FROM_LIST =
  /\bFROM\b(?:(?!\b(?:WHERE|GROUP|ORDER|HAVING|UNION|INTERSECT|EXCEPT|SELECT|JOIN|ON|LIMIT|OFFSET|FETCH|WINDOW|SET|VALUES|INTO)\b)[^;()])*$/iu;

function afterTableReference(stem: string): boolean {
  const m = AFTER_TABLE.exec(stem);
  if (!m) return false;
  if (m[2] !== undefined && /^[\p{L}_]/u.test(m[2]) && RESERVED_ALIAS.has(m[2].toLowerCase())) return false;
  return m[1] === undefined || IN_FROM_LIST.test(stem.slice(0, m.index));
}

/** The text before the cursor, less the word being typed, ends right after a table reference. */
export function followsTableReference(beforeCursor: string): boolean {
  const text = tail(beforeCursor);
  const trailing = TRAILING_WORD.exec(text)?.[0] ?? "";
  return afterTableReference(text.slice(0, text.length - trailing.length).replace(/[\s;]+$/u, ""));
}

function kindOfWorking(working: string, before: string, statement: string, refs: Map<string, string>): CompletionKind {
  const stem = working.replace(/[\s;]+$/u, "");
  if (stem === "") return before.length > TAIL ? "keyword" : "statementStart";
  if (OPEN_AGGREGATE.test(working)) return "functionArg";
  if (DDL_TABLE.test(stem) || DDL_CREATE.test(stem)) return "ddl";
  const upper = stem.toUpperCase();
  let last = "";
  UPPER_WORD.lastIndex = 0;
  for (let m = UPPER_WORD.exec(upper); m !== null; m = UPPER_WORD.exec(upper)) last = m[0];
  if (last === "FROM" || last === "JOIN" || last === "INTO") return "table";
  if ((last === "UPDATE" || last === "DELETE") && /^\s*(?:UPDATE|DELETE)\b/i.test(statement)) return "table";
  if (/,\s*$/u.test(working) && IN_FROM_LIST.test(stem)) return "table";
  if (afterTableReference(stem)) return "keyword";
  if (COLUMN_WORDS.has(last) || /,\s*$/u.test(working) || (last !== "" && refs.has(last.toLowerCase()))) return "column";
  return "keyword";
}

export function contextKindOf(before: string, statement: string, refs: Map<string, string>): CompletionKind {
  const text = tail(before);
  const trailing = TRAILING_WORD.exec(text)?.[0] ?? "";
  const withoutTrailing = text.slice(0, text.length - trailing.length);
  if (trailing === "" || !CONTEXT_KEYWORDS.has(trailing.toUpperCase())) {
    return kindOfWorking(withoutTrailing, before, statement, refs);
  }
  // A word that is also a keyword (use, order, set) where a table name goes is the start of
  // a table's name (users, orders, settings), not the keyword.
  if (kindOfWorking(withoutTrailing, before, statement, refs) === "table") return "table";
  return kindOfWorking(text, before, statement, refs);
}

export function analyzeContext(text: string, offset: number): CompletionContext {
  if (offset < 0) return EMPTY();
  const at = Math.min(offset, text.length);
  const statements = splitContextStatements(text);
  const stmt = statements.find((s) => s.rawStart <= at && at <= s.rawEnd) ?? statements[statements.length - 1];
  const tableRefs = tableReferences(stmt.text);
  const beforeCursor = text.slice(stmt.rawStart, at);
  const base = { tableRefs, statement: stmt.text, beforeCursor };

  const quoted = openQuotedIdentifier(text, at);
  if (quoted) {
    const lead = tail(text.slice(Math.max(stmt.rawStart, 0), quoted.start));
    const m = MEMBER_AT_END.exec(lead);
    if (m) {
      return { ...base, kind: "member", typedWord: quoted.partial, qualifier: unquoteName(m[1]), qualifierKind: "tableOrAlias" };
    }
    return { ...base, kind: "table", typedWord: quoted.partial };
  }
  if (insideLiteral(text, at)) return EMPTY();

  const m = MEMBER_AT_END.exec(tail(beforeCursor));
  if (m) {
    return { ...base, kind: "member", typedWord: m[2] ?? "", qualifier: unquoteName(m[1]), qualifierKind: "tableOrAlias" };
  }
  const typedWord = TRAILING_WORD.exec(tail(beforeCursor))?.[0] ?? "";
  return { ...base, kind: contextKindOf(beforeCursor, stmt.text, tableRefs), typedWord };
}

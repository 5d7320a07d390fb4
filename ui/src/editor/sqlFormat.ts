// Format SQL: the SQL formatter pretty-prints in the engine's dialect, then
// our clause layout packs its one-item-per-line output into a denser form.
// Pure (no editor, no DOM), so both passes are tested on real output.
import { formatDialect, mysql, postgresql, sql, sqlite, transactsql, type DialectOptions, type SqlLanguage } from "sql-formatter";
import type { DbKind } from "../ipc/records";
import { formatPieces, shieldOpaque } from "./sqlOpaque";

export const LAYOUT_WIDTH = 145;

const DIALECTS: Record<DbKind, SqlLanguage> = {
  sqlserver: "tsql",
  postgres: "postgresql",
  mysql: "mysql",
  sqlite: "sqlite",
};

export function formatterDialect(engine: DbKind | null): SqlLanguage {
  return engine ? DIALECTS[engine] : "sql";
}

// The formatter's dialects, only the five used: each dialect builds its keyword
// tables as the formatter's module loads, and the others would only slow the workers' start.
const DIALECT_OPTIONS: Record<DbKind, DialectOptions> = { sqlserver: transactsql, postgres: postgresql, mysql, sqlite };

/**
 * Throws whatever the formatter throws on SQL it cannot read. Literals, quoted names, comments
 * the formatter does not know as the engine writes them, dollar bodies and batch separators
 * are kept exactly as written (see sqlOpaque.ts).
 */
export function formatSql(text: string, engine: DbKind | null): string {
  return formatPieces(text, engine, (piece) => {
    const shielded = shieldOpaque(piece, engine);
    return shielded.restore(formatShielded(shielded.text, engine));
  });
}

/** Both passes on text whose opaque runs are already shielded (derived tables recurse here). */
function formatShielded(text: string, engine: DbKind | null): string {
  const pretty = formatDialect(text, {
    dialect: engine ? DIALECT_OPTIONS[engine] : sql,
    denseOperators: true,
    linesBetweenQueries: 1,
    tabWidth: 2,
  });
  return layoutClauses(pretty, engine);
}

// ---------------------------------------------------------------------------
// Scanning helpers shared by the layouts.

const CLAUSE_KEYWORDS = [
  "select", "from", "where", "group by", "order by", "having", "limit", "offset", "fetch", "window", "qualify",
  "union", "intersect", "except",
];
const JOIN_START = /^(?:(?:INNER|LEFT|RIGHT|FULL|CROSS)\s+(?:JOIN|APPLY)|JOIN|OUTER\s+APPLY)\b/i;
const WORD_CHAR = /[\p{L}\p{N}_$#]/u;

export function hasComment(text: string): boolean {
  return text.includes("--") || text.includes("/*");
}

function clauseKeywordOf(line: string): string | null {
  const t = line.trim().toLowerCase();
  for (const k of CLAUSE_KEYWORDS) {
    if (t === k) return k;
    if (t.startsWith(k)) {
      const next = t[k.length];
      if (next === "(" || /\s/.test(next)) return k;
    }
  }
  return null;
}

function indentOf(line: string): number {
  return line.length - line.trimStart().length;
}

function isBlankLine(line: string): boolean {
  return line.trim() === "";
}

/** End (exclusive) of the quoted run that starts at i: ', ", ` with doubling, [ ] with "]]". */
function quotedRunEnd(text: string, i: number): number {
  const open = text[i];
  const close = open === "[" ? "]" : open;
  let j = i + 1;
  while (j < text.length) {
    if (text[j] === close) {
      if (text[j + 1] === close) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    j++;
  }
  return text.length;
}

function isQuoteOpen(c: string): boolean {
  return c === "'" || c === '"' || c === "`" || c === "[";
}

/** One expression with its blanks tightened; quoted runs and comments are kept as written. */
export function tightenSpacing(text: string): string {
  let out = "";
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (c === "-" && text[i + 1] === "-") {
      let j = text.indexOf("\n", i);
      if (j < 0) j = n;
      out += text.slice(i, j);
      i = j;
    } else if (c === "/" && text[i + 1] === "*") {
      const e = text.indexOf("*/", i + 2);
      const j = e < 0 ? n : e + 2;
      out += text.slice(i, j);
      i = j;
    } else if (isQuoteOpen(c)) {
      const j = quotedRunEnd(text, i);
      out += text.slice(i, j);
      i = j;
    } else if (/[ \t\n\r\f]/.test(c)) {
      let j = i;
      while (j < n && /[ \t\n\r\f]/.test(text[j])) j++;
      const next = text[j];
      if (!(j >= n || next === ")" || next === "," || out === "" || out.endsWith("("))) out += " ";
      i = j;
    } else if (c === "(") {
      const trimmed = out.replace(/ +$/, "");
      const last = trimmed[trimmed.length - 1];
      if (last !== undefined && (WORD_CHAR.test(last) || last === "]" || last === '"' || last === "`")) {
        const word = /[\p{L}\p{N}_$#]+$/u.exec(trimmed)?.[0]?.toUpperCase() ?? "";
        out = trimmed + (/^(?:IN|NOT|EXISTS|ANY|ALL|SOME|AND|OR)$/.test(word) ? " (" : "(");
      } else {
        out += "(";
      }
      i++;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

/** Cut at the separator where the parenthesis depth outside quoted runs is 0. */
export function splitTopLevel(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let from = 0;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (isQuoteOpen(c)) {
      i = quotedRunEnd(text, i);
      continue;
    }
    if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (depth === 0 && text.startsWith(separator, i)) {
      parts.push(text.slice(from, i));
      from = i + separator.length;
      i = from;
      continue;
    }
    i++;
  }
  parts.push(text.slice(from));
  return parts;
}

export function splitAlias(item: string): { expr: string; keyword: string; alias: string } | null {
  let depth = 0;
  let i = 0;
  while (i < item.length) {
    const c = item[i];
    if (isQuoteOpen(c)) {
      i = quotedRunEnd(item, i);
      continue;
    }
    if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (
      depth === 0 &&
      (c === "a" || c === "A") &&
      (item[i + 1] === "s" || item[i + 1] === "S") &&
      !(i > 0 && WORD_CHAR.test(item[i - 1])) &&
      !(i + 2 < item.length && WORD_CHAR.test(item[i + 2]))
    ) {
      return { expr: item.slice(0, i).trimEnd(), keyword: item.slice(i, i + 2), alias: item.slice(i + 2).trimStart() };
    }
    i++;
  }
  return null;
}

/** Parenthesis balance of one line outside quoted runs, line comments and block comments. */
function lineBalance(line: string): number {
  let bal = 0;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === "-" && line[i + 1] === "-") break;
    if (c === "/" && line[i + 1] === "*") {
      const e = line.indexOf("*/", i + 2);
      if (e < 0) break;
      i = e + 2;
      continue;
    }
    if (isQuoteOpen(c)) {
      i = quotedRunEnd(line, i);
      continue;
    }
    if (c === "(") bal++;
    else if (c === ")") bal--;
    i++;
  }
  return bal;
}

/** Whether a folded line fits where it will stand: its index among the current lines, and their smallest indentation. */
type Fits = (folded: string, start: number, minIndent: number) => boolean;

/**
 * End of the parenthesised group that starts at each line, or -1: the first later line after
 * which the depth is back to the start's depth, provided some line in between started deeper
 * and the depth never fell below it. The depths after each line fall into a chain of strict
 * minima looked up from the right, so each start is one binary search.
 */
function groupEnds(depth: number[], after: number[]): number[] {
  const n = depth.length;
  const ends = new Array<number>(n).fill(-1);
  const chain: number[] = []; // indices after s, nearest last, `after` strictly falling towards the bottom
  for (let s = n - 1; s >= 0; s--) {
    if (s + 1 < n) {
      while (chain.length > 0 && after[chain[chain.length - 1]] >= after[s + 1]) chain.pop();
      chain.push(s + 1);
    }
    const ds = depth[s];
    if (after[s] < ds || chain.length === 0) continue;
    // The nearest index of the chain whose `after` is at most ds: the first such line after s.
    let lo = 0;
    let hi = chain.length - 1;
    if (after[chain[0]] > ds) continue;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (after[chain[mid]] <= ds) lo = mid;
      else hi = mid - 1;
    }
    const e = chain[lo];
    if (after[e] === ds && (e >= s + 2 || after[s] > ds)) ends[s] = e;
  }
  return ends;
}

function nonBlankCount(line: string): number {
  let k = 0;
  for (let i = 0; i < line.length; i++) if (line.charCodeAt(i) > 32) k++;
  return k;
}

/**
 * Folds parenthesised groups onto one line, innermost first, while they fit. One pass: a
 * group is tried when its last line is reached, after every group inside it; of two groups
 * that end on the same line the shorter goes first. `maxWidth` bounds the folded text (the
 * tightened text keeps every non-blank character), so a group far too wide costs nothing.
 */
export function foldParenGroups(input: string[], fits: Fits, maxWidth = Infinity): string[] {
  const n = input.length;
  const depth: number[] = [];
  const after: number[] = [];
  let d = 0;
  for (const l of input) {
    depth.push(d);
    d += lineBalance(l);
    after.push(d);
  }
  const ends = groupEnds(depth, after);
  const startsAt: number[][] = Array.from({ length: n }, () => []);
  for (let s = n - 1; s >= 0; s--) if (ends[s] >= 0) startsAt[ends[s]].push(s);

  const lines: string[] = [];
  const origin: number[] = [];
  const at = new Array<number>(n).fill(-1);
  const blanks = [0]; // non-blank characters of lines[0..k-1]
  const comments = [0];
  const indents = new Map<number, number>();
  const countIndent = (line: string, by: number) => {
    const k = indentOf(line);
    indents.set(k, (indents.get(k) ?? 0) + by);
  };
  const minIndent = () => {
    let m = Infinity;
    for (const [k, c] of indents) if (c > 0 && k < m) m = k;
    return m;
  };
  const push = (line: string, from: number) => {
    at[from] = lines.length;
    lines.push(line);
    origin.push(from);
    blanks.push(blanks[blanks.length - 1] + nonBlankCount(line));
    comments.push(comments[comments.length - 1] + (hasComment(line) ? 1 : 0));
  };
  for (const l of input) countIndent(l, 1);

  for (let e = 0; e < n; e++) {
    push(input[e], e);
    for (const s of startsAt[e]) {
      const p = at[s];
      if (p < 0 || origin[p] !== s) continue; // folded into a group before it
      const end = lines.length;
      if (comments[end] - comments[p] > 0) continue;
      if (blanks[end] - blanks[p] > maxWidth) continue;
      const group = lines.slice(p);
      const joined = tightenSpacing(group.map((l) => l.trim()).join(" "));
      const paren = joined.indexOf("(");
      if (paren >= 0 && /\bSELECT\b/i.test(joined.slice(paren + 1))) continue;
      const line = lines[p].slice(0, indentOf(lines[p])) + joined;
      if (!fits(line, p, minIndent())) continue;
      for (const g of group.slice(1)) countIndent(g, -1);
      lines.length = p;
      origin.length = p;
      blanks.length = p + 1;
      comments.length = p + 1;
      push(line, s);
      break; // the other group ending here, if any, no longer exists
    }
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Blocks and per-clause layouts. Layouts return lines relative to the head's
// indentation; the caller puts that indentation back.

type Block =
  | { type: "blank" }
  | { type: "pass"; lines: string[] }
  | { type: "clause"; keyword: string; head: string; indent: number; body: string[] };

function blocksOf(lines: string[]): Block[] {
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlankLine(line)) {
      blocks.push({ type: "blank" });
      i++;
      continue;
    }
    const keyword = clauseKeywordOf(line);
    if (keyword) {
      const indent = indentOf(line);
      const body: string[] = [];
      i++;
      while (i < lines.length && !isBlankLine(lines[i]) && indentOf(lines[i]) > indent) body.push(lines[i++]);
      blocks.push({ type: "clause", keyword, head: line, indent, body });
      continue;
    }
    const pass: string[] = [];
    while (i < lines.length && !isBlankLine(lines[i]) && !clauseKeywordOf(lines[i])) pass.push(lines[i++]);
    blocks.push({ type: "pass", lines: pass });
  }
  return blocks;
}

/** Body lines as written, made relative to the head's indentation. */
function relative(body: string[], indent: number): string[] {
  return body.map((l) => l.slice(Math.min(indent, indentOf(l))));
}

function layoutSelect(head: string, body: string[], indent: number): string[] {
  if (body.length === 0) return [head];
  const pieces = splitTopLevel(body.join("\n"), ",").map((p) => p.trim());
  // An empty item ("SELECT a, b, FROM t") is a fault of the text: keep it for the engine to report.
  if (pieces.some((p) => p === "")) return [head, ...relative(body, indent)];
  const items = pieces.map(tightenSpacing);
  const split = items.map(splitAlias);
  const width = Math.max(0, ...split.map((s) => (s ? s.expr.length : 0)));
  const pad = " ".repeat(head.length + 1);
  return items.map((item, k) => {
    const s = split[k];
    const text = s ? `${s.expr.padEnd(width)} ${s.keyword} ${s.alias}` : item;
    const comma = k < items.length - 1 ? "," : "";
    return (k === 0 ? head + " " : pad) + text + comma;
  });
}

function layoutWhere(head: string, body: string[]): string[] {
  const lines = body.filter((l) => !isBlankLine(l));
  if (lines.length === 0) return [head];
  const base = head.length + 1;
  const level = (line: string, minIndent: number) => Math.max(0, Math.floor((indentOf(line) - minIndent) / 2 + 0.5));
  const minIndentOf = (ls: string[]) => Math.min(...ls.map(indentOf));
  const folded = foldParenGroups(
    lines,
    (line, start, minIndent) => {
      const col = start === 0 ? base : base + 4 * level(line, minIndent);
      return col + line.trim().length <= LAYOUT_WIDTH;
    },
    LAYOUT_WIDTH,
  );
  const minIndent = minIndentOf(folded);
  return folded.map((l, k) =>
    k === 0 ? `${head} ${tightenSpacing(l.trim())}` : " ".repeat(base + 4 * level(l, minIndent)) + tightenSpacing(l.trim()),
  );
}

function joinedClause(head: string, body: string[]): string {
  const parts = [head, ...body.map((l) => l.trim()).filter((l) => l !== "")];
  return tightenSpacing(parts.join(" "));
}

/** Cuts a line before a top-level OUTER APPLY or CROSS APPLY that follows a blank (one cut at most). */
function splitApply(line: string): string[] {
  let depth = 0;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (isQuoteOpen(c)) {
      i = quotedRunEnd(line, i);
      continue;
    }
    if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (depth === 0 && i > 0 && /\s/.test(line[i - 1]) && /^(?:OUTER|CROSS)\s+APPLY\b/i.test(line.slice(i))) {
      const before = line.slice(0, i).trim();
      if (before !== "") return [before, line.slice(i).trim()];
    }
    i++;
  }
  return [line];
}

/** Depth and open-quote state carried over a piece, outside quoted runs. */
function carry(piece: string, state: { depth: number; quote: string | null }): void {
  for (let i = 0; i < piece.length; i++) {
    const c = piece[i];
    if (state.quote) {
      const close = state.quote === "[" ? "]" : state.quote;
      if (c === close) {
        if (piece[i + 1] === close) i++;
        else state.quote = null;
      }
      continue;
    }
    if (isQuoteOpen(c)) state.quote = c;
    else if (c === "(") state.depth++;
    else if (c === ")") state.depth = Math.max(0, state.depth - 1);
  }
}

function groupJoins(body: string[]): string[][] {
  const groups: string[][] = [];
  const state = { depth: 0, quote: null as string | null };
  for (const raw of body) {
    if (isBlankLine(raw)) continue;
    for (const piece of splitApply(raw.trim())) {
      if (JOIN_START.test(piece) && state.depth === 0 && state.quote === null) groups.push([piece]);
      else if (groups.length === 0) groups.push([piece]);
      else groups[groups.length - 1].push(piece);
      carry(piece, state);
    }
  }
  return groups;
}

function layoutDerivedTable(head: string, inner: string, suffix: string, engine: DbKind | null): string[] | null {
  let formatted: string;
  try {
    formatted = formatShielded(inner, engine);
  } catch {
    return null;
  }
  const lines = formatted.split("\n").filter((l) => !isBlankLine(l));
  if (lines.length === 0) return null;
  const pad = " ".repeat(head.length + 2);
  return [
    `${head} (${lines[0]}`,
    ...lines.slice(1).map((l) => pad + l),
    pad + ")" + (suffix !== "" ? " " + suffix : ""),
  ];
}

const CALL_OPEN = /^([^\s(]+)\s*\($/;
const APPLY_CALL = /^([^\s(]+)\s*\((.*)\)(?:\s+([^\s()]+))?$/s;

function layoutJoin(group: string[], engine: DbKind | null): string[] {
  const lines = group.map((l) => l.trim()).filter((l) => l !== "");
  if (lines.some(hasComment)) return lines;
  const m = JOIN_START.exec(lines[0]);
  if (!m) return lines;
  const keyword = m[0];
  const rest = lines[0].slice(keyword.length).trim();
  const last = lines[lines.length - 1];
  if (lines.length > 1 && (rest === "" || rest === "(")) {
    if (!last.startsWith(")")) return lines;
    const from = rest === "" && lines[1] === "(" ? 2 : 1;
    const out = layoutDerivedTable(keyword, lines.slice(from, -1).join("\n"), last.slice(1).trim(), engine);
    return out ?? lines;
  }
  const call = CALL_OPEN.exec(rest);
  if (lines.length > 1 && call) {
    if (!last.startsWith(")")) return lines;
    const args = lines.slice(1, -1).filter((l) => l !== "");
    if (args.some((a) => a.includes("(") || a.includes(")"))) return lines;
    const list = tightenSpacing(args.map((a) => a.replace(/,$/, "")).join(", "));
    const suffix = last.slice(1).trim();
    return callLayout(keyword, call[1], list, suffix);
  }
  if (lines.length > 1) return foldParenGroups(lines, (l) => l.length <= LAYOUT_WIDTH, LAYOUT_WIDTH);
  const line = tightenSpacing(lines[0]);
  if (/APPLY$/i.test(keyword) && line.length > LAYOUT_WIDTH) {
    const a = APPLY_CALL.exec(tightenSpacing(rest));
    if (a) {
      const list = tightenSpacing(
        splitTopLevel(a[2], ",")
          .map((x) => x.trim())
          .join(", "),
      );
      return callLayout(keyword, a[1], list, a[3] ?? "", true);
    }
  }
  return [line];
}

function callLayout(keyword: string, name: string, args: string, suffix: string, forceLines = false): string[] {
  const one = `${keyword} ${name}(${args})` + (suffix !== "" ? " " + suffix : "");
  if (!forceLines && one.length <= LAYOUT_WIDTH) return [one];
  return [`${keyword} ${name}(`, "    " + args, ")" + (suffix !== "" ? " " + suffix : "")];
}

function layoutFrom(head: string, body: string[], engine: DbKind | null): string[] {
  const groups = groupJoins(body);
  if (groups.length === 0) return [head];
  const out: string[] = [];
  let joins = groups;
  if (!JOIN_START.test(groups[0][0])) {
    const source = groups[0];
    joins = groups.slice(1);
    if (source.length === 1) {
      out.push(`${head} ${tightenSpacing(source[0])}`);
    } else {
      const derived =
        source[0] === "(" && source[source.length - 1].startsWith(")") && !source.some(hasComment)
          ? layoutDerivedTable(head, source.slice(1, -1).join("\n"), source[source.length - 1].slice(1).trim(), engine)
          : null;
      if (derived) out.push(...derived);
      else out.push(`${head} ${source[0]}`, ...source.slice(1));
    }
  } else {
    out.push(head);
  }
  for (const g of joins) out.push(...layoutJoin(g, engine));
  return out;
}

export function layoutClauses(text: string, engine: DbKind | null): string {
  const blocks = blocksOf(text.split("\n"));
  const out: string[] = [];
  for (let b = 0; b < blocks.length; b++) {
    const block = blocks[b];
    if (block.type === "blank") {
      out.push("");
      continue;
    }
    if (block.type === "pass") {
      out.push(...block.lines);
      continue;
    }
    const head = block.head.trim();
    const prefix = " ".repeat(block.indent);
    let lines: string[];
    const bodyComment = block.body.some(hasComment);
    if (hasComment(head) || (bodyComment && block.keyword !== "from" && block.keyword !== "where")) {
      lines = [head, ...relative(block.body, block.indent)];
    } else if (block.keyword === "select") {
      lines = layoutSelect(head, block.body, block.indent);
    } else if (block.keyword === "from") {
      lines = layoutFrom(head, block.body, engine);
    } else if (block.keyword === "where") {
      lines = layoutWhere(head, block.body);
    } else if (block.keyword === "order by") {
      let merged = [head, ...block.body.map((l) => l.trim())].join(" ");
      for (const follower of ["offset", "fetch"]) {
        const next = blocks[b + 1];
        if (!next || next.type !== "clause" || next.keyword !== follower) break;
        if (hasComment(next.head) || next.body.some(hasComment)) break;
        merged += " " + [next.head.trim(), ...next.body.map((l) => l.trim())].join(" ");
        b++;
      }
      lines = [tightenSpacing(merged)];
    } else {
      lines = block.body.length === 0 ? [head] : [joinedClause(head, block.body)];
    }
    for (const l of lines) out.push(isBlankLine(l) ? "" : prefix + l);
  }
  return out.join("\n");
}

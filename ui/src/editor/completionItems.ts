// Completion candidates from a context, the active tab's schema, routines and
// engine, and their ranking. Pure: the providers turn these into editor items.
import type { DbKind, SchemaColumn, SchemaTable, Snippet } from "../ipc/records";
import {
  catalogueFunctionsFor,
  functionDetail,
  functionDocumentation,
  functionInsertText,
  insertsBareName,
  type FunctionCatalogEntry,
} from "./functionCatalog";
import type { Routine } from "./completionContext";
import {
  endsInGroupBy,
  followsTableReference,
  groupByItems,
  insideLiteral,
  selectListExpressions,
  type CompletionContext,
} from "./sqlContextAnalyzer";

export type CandidateKind = "table" | "column" | "keyword" | "function";

export interface CompletionCandidate {
  label: string;
  detail: string;
  /** Markdown; built on first read, so unseen items of a large schema cost nothing. */
  readonly documentation: string;
  kind: CandidateKind;
  insertText: string;
  insertTextRules?: "snippet";
  sortText: string;
  matchTier: number;
  kindPri: number;
}

export interface CompletionOptions {
  dbKind: DbKind | null;
  routines: Routine[] | null;
}

const PLAIN_IDENTIFIER = /^[\p{L}_$#][\p{L}\p{N}_$#]*$/u;

export function completionIdentifier(name: string, engine: DbKind | null): string {
  // PostgreSQL folds a bare name to lower case: a name with capitals only keeps them quoted.
  if (PLAIN_IDENTIFIER.test(name) && !(engine === "postgres" && /[A-Z]/.test(name))) return name;
  if (engine === "mysql") return "`" + name.replace(/`/g, "``") + "`";
  return '"' + name.replace(/"/g, '""') + '"';
}

type CandidateFields = Omit<CompletionCandidate, "documentation" | "sortText" | "matchTier">;

// A class, not an object literal with a getter: a large schema makes thousands of these per
// list, and a literal with an accessor is built (and read) on the engine's slow path.
class LazyCandidate implements CompletionCandidate {
  label: string;
  detail: string;
  kind: CandidateKind;
  insertText: string;
  insertTextRules?: "snippet";
  kindPri: number;
  sortText = "";
  matchTier = 1;
  private doc: string | null = null;

  constructor(fields: CandidateFields, private readonly makeDoc: () => string) {
    this.label = fields.label;
    this.detail = fields.detail;
    this.kind = fields.kind;
    this.insertText = fields.insertText;
    if (fields.insertTextRules !== undefined) this.insertTextRules = fields.insertTextRules;
    this.kindPri = fields.kindPri;
  }

  get documentation(): string {
    if (this.doc === null) this.doc = this.makeDoc();
    return this.doc;
  }
}

function candidate(fields: CandidateFields, doc: () => string): CompletionCandidate {
  return new LazyCandidate(fields, doc);
}

// An SQLite table has no schema: its name stands alone, with no empty part before a dot.
function qualifiedName(t: SchemaTable): string {
  return t.schema === "" ? t.name : `${t.schema}.${t.name}`;
}

function tableDoc(t: SchemaTable): string {
  const n = t.columns.length;
  const lines = t.columns.map((c) => `${c.name} \`${c.data_type}\`${c.nullable ? "" : " NOT NULL"}`);
  return `**${qualifiedName(t)}** (${n} column${n === 1 ? "" : "s"})\n\n${lines.join("\n")}`;
}

export function tableItem(t: SchemaTable, pri: number, engine: DbKind | null): CompletionCandidate {
  return candidate(
    {
      label: t.name,
      detail: `${t.schema === "" ? "" : `${t.schema} · `}table (${t.columns.length} ${t.columns.length === 1 ? "col" : "cols"})`,
      kind: "table",
      insertText: completionIdentifier(t.name, engine),
      kindPri: pri,
    },
    () => tableDoc(t),
  );
}

export function columnItem(t: SchemaTable, c: SchemaColumn, pri: number, engine: DbKind | null): CompletionCandidate {
  return candidate(
    {
      label: c.name,
      detail: `${qualifiedName(t)} · ${c.data_type}${c.nullable ? " NULL" : " NOT NULL"}`,
      kind: "column",
      insertText: completionIdentifier(c.name, engine),
      kindPri: pri,
    },
    () => `**${qualifiedName(t)}.${c.name}**\n\nType: \`${c.data_type}\` — ${c.nullable ? "nullable" : "NOT NULL"}`,
  );
}

export function routineItem(r: Routine, pri: number, engine: DbKind | null): CompletionCandidate {
  return candidate(
    {
      label: r.name,
      detail: `${r.schema} · ${r.routineKind}`,
      kind: "function",
      insertText: completionIdentifier(r.name, engine),
      kindPri: pri,
    },
    () => `**${r.schema}.${r.name}**\n\n${r.routineKind === "procedure" ? "Stored procedure" : "User-defined function"}`,
  );
}

export function functionItem(e: FunctionCatalogEntry, pri: number): CompletionCandidate {
  const bare = insertsBareName(e);
  return candidate(
    {
      label: e.name,
      detail: functionDetail(e),
      kind: "function",
      insertText: functionInsertText(e),
      ...(bare ? {} : { insertTextRules: "snippet" as const }),
      kindPri: pri,
    },
    () => functionDocumentation(e),
  );
}

function keywordItem(label: string, detail: string, doc: string, pri: number): CompletionCandidate {
  return candidate({ label, detail, kind: "keyword", insertText: label, kindPri: pri }, () => doc);
}

const STATEMENT_KEYWORDS: [string, string, string][] = [
  ["SELECT", "query data", "**SELECT** — query data from tables."],
  ["INSERT", "insert rows", "**INSERT** — insert rows into a table."],
  ["UPDATE", "update rows", "**UPDATE** — update rows in a table."],
  ["DELETE", "delete rows", "**DELETE** — delete rows from a table."],
  ["WITH", "common table expression", "**WITH** — define a common table expression."],
  ["CREATE", "create object", "**CREATE** — create a database object."],
  ["DROP", "drop object", "**DROP** — drop a database object."],
  ["ALTER", "alter object", "**ALTER** — alter a database object."],
  ["TRUNCATE", "truncate table", "**TRUNCATE** — remove all rows from a table."],
  ["USE", "change database", "**USE** — change the current database."],
  ["GO", "batch separator", "**GO** — batch separator."],
];

const CLAUSE_KEYWORDS = [
  "SELECT", "FROM", "WHERE", "JOIN", "LEFT JOIN", "INNER JOIN", "RIGHT JOIN", "FULL OUTER JOIN", "CROSS JOIN", "ON",
  "GROUP BY", "ORDER BY", "HAVING", "AND", "OR", "NOT", "IN", "BETWEEN", "LIKE", "IS", "NULL", "AS", "DISTINCT", "ALL",
  "TOP", "UNION", "UNION ALL", "INTERSECT", "EXCEPT", "CASE", "WHEN", "THEN", "ELSE", "END", "ASC", "DESC", "VALUES",
  "SET",
];

// What can come right after a table reference; there these rank before the other keywords, so
// "FROM orders WH" offers WHERE ahead of WHEN.
const AFTER_TABLE_KEYWORDS = new Set([
  "WHERE", "JOIN", "LEFT JOIN", "INNER JOIN", "RIGHT JOIN", "FULL OUTER JOIN", "CROSS JOIN", "ON", "GROUP BY",
  "ORDER BY", "HAVING", "AS", "UNION", "UNION ALL", "INTERSECT", "EXCEPT", "SET", "VALUES",
]);

const CREATE_OBJECTS: [string, string][] = [
  ["TABLE", "**CREATE TABLE** — create a new table."],
  ["INDEX", "**CREATE INDEX** — create an index on a table."],
  ["VIEW", "**CREATE VIEW** — create a view."],
  ["DATABASE", "**CREATE DATABASE** — create a database."],
  ["SCHEMA", "**CREATE SCHEMA** — create a schema."],
  ["PROCEDURE", "**CREATE PROCEDURE** — create a stored procedure."],
];

interface TableIndex {
  byFull: Map<string, SchemaTable>;
  byName: Map<string, SchemaTable>;
}
// Per schema list: a keystroke looks its references up without walking thousands of tables.
const tableIndexes = new WeakMap<SchemaTable[], TableIndex>();

function tableIndex(schema: SchemaTable[]): TableIndex {
  let index = tableIndexes.get(schema);
  if (!index) {
    index = { byFull: new Map(), byName: new Map() };
    for (const t of schema) {
      const full = `${t.schema}.${t.name}`.toLowerCase();
      const name = t.name.toLowerCase();
      if (!index.byFull.has(full)) index.byFull.set(full, t);
      if (!index.byName.has(name)) index.byName.set(name, t);
    }
    tableIndexes.set(schema, index);
  }
  return index;
}

/** The table a full name (schema.name or name) names, compared without case (the first one listed). */
function findTable(schema: SchemaTable[], full: string): SchemaTable | undefined {
  const f = full.toLowerCase();
  const index = tableIndex(schema);
  // A quoted name may itself hold a dot: a schema.name pair first, then the whole as a name.
  if (f.includes(".")) return index.byFull.get(f) ?? index.byName.get(f) ?? index.byFull.get(f.split(".").slice(-2).join("."));
  return index.byName.get(f);
}

function tablesInScope(ctx: CompletionContext, schema: SchemaTable[]): SchemaTable[] {
  const out: SchemaTable[] = [];
  for (const full of ctx.tableRefs.values()) {
    const t = findTable(schema, full);
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

export function completionCandidates(
  ctx: CompletionContext,
  schema: SchemaTable[] | null,
  engine: DbKind | null,
  routines: Routine[] | null,
): CompletionCandidate[] {
  const tables = schema ?? [];
  const hasSchema = tables.length > 0;
  const routineList = routines ?? [];
  const hasRoutines = routineList.length > 0;
  const out: CompletionCandidate[] = [];
  const addTables = (list: SchemaTable[], pri: number) => {
    for (const t of list) out.push(tableItem(t, pri, engine));
  };
  const addColumns = (list: SchemaTable[], pri: number) => {
    // Only the first column of a name survives the de-duplication below: across thousands of
    // tables most names repeat, so the others are never built.
    const named = new Set<string>();
    for (const t of list) {
      for (const c of t.columns) {
        const key = c.name.toLowerCase();
        if (named.has(key)) continue;
        named.add(key);
        out.push(columnItem(t, c, pri, engine));
      }
    }
  };
  const addRoutines = (pri: number, ofSchema?: string) => {
    if (!hasRoutines) return;
    for (const r of routineList) {
      if (ofSchema === undefined || r.schema.toLowerCase() === ofSchema) out.push(routineItem(r, pri, engine));
    }
  };
  const addFunctions = (pri: number) => {
    for (const e of catalogueFunctionsFor(engine)) out.push(functionItem(e, pri));
  };

  switch (ctx.kind) {
    case "none":
      break;
    case "member": {
      const q = ctx.qualifier;
      if (!q || (!hasSchema && !hasRoutines)) break;
      const ql = q.toLowerCase();
      const isSchema =
        tables.some((t) => t.schema.toLowerCase() === ql) || routineList.some((r) => r.schema.toLowerCase() === ql);
      if (isSchema) {
        addTables(tables.filter((t) => t.schema.toLowerCase() === ql), 0);
        addRoutines(0, ql);
        break;
      }
      const entry = ctx.tableRefs.get(ql);
      let table = findTable(tables, entry ?? ql);
      if (!table && entry === undefined) table = tables.find((t) => t.name.toLowerCase() === ql);
      if (table) addColumns([table], 0);
      break;
    }
    case "table":
      if (hasSchema) addTables(tables, 0);
      break;
    case "column": {
      if (endsInGroupBy(ctx.beforeCursor)) {
        const g = groupByItems(ctx.statement);
        const e = selectListExpressions(ctx.statement).filter((x) => !g.has(x.toLowerCase()));
        if (e.length >= 2) {
          const label = e.join(", ");
          out.push(
            candidate(
              {
                label,
                detail: g.size > 0 ? "GROUP BY — remaining SELECT expressions" : "GROUP BY — all SELECT expressions",
                kind: "column",
                insertText: label,
                kindPri: -2,
              },
              () =>
                `**${label}** — the whole GROUP BY list from this statement's SELECT list (aliases stripped, aggregates excluded). One accept inserts all ${e.length} expressions at once.`,
            ),
          );
        }
        e.forEach((x, k) =>
          out.push(
            candidate(
              { label: x, detail: "from SELECT list", kind: "column", insertText: x, kindPri: -1 + k * 0.001 },
              () => `**${x}** — from this statement's SELECT list, alias stripped. Ready to group by.`,
            ),
          ),
        );
      }
      if (hasSchema) {
        const scope = tablesInScope(ctx, tables);
        if (scope.length > 0) {
          addColumns(scope, 0);
          addTables(scope, 1);
        } else {
          addColumns(tables, 5);
          addTables(tables, 6);
        }
      }
      addFunctions(2);
      addRoutines(2);
      break;
    }
    case "statementStart":
      for (const [l, d, doc] of STATEMENT_KEYWORDS) out.push(keywordItem(l, d, doc, 0));
      break;
    case "keyword": {
      const afterTable = followsTableReference(ctx.beforeCursor);
      for (const k of CLAUSE_KEYWORDS) {
        out.push(keywordItem(k, "keyword", `**${k}**`, afterTable && !AFTER_TABLE_KEYWORDS.has(k) ? 0.5 : 0));
      }
      if (hasSchema) addTables(tables, 1);
      addFunctions(2);
      addRoutines(2);
      break;
    }
    case "functionArg":
      if (hasSchema) {
        const scope = tablesInScope(ctx, tables);
        if (scope.length > 0) addColumns(scope, 0);
        else addColumns(tables, 5);
      }
      addFunctions(1);
      addRoutines(1);
      break;
    case "ddl":
      if (/\b(?:DROP|ALTER)\s+TABLE\b/i.test(ctx.statement)) {
        if (hasSchema) addTables(tables, 0);
      } else {
        for (const [l, doc] of CREATE_OBJECTS) out.push(keywordItem(l, "create object", doc, 0));
      }
      break;
  }

  const seen = new Set<string>();
  return out.filter((c) => {
    if (c.label === "") return false;
    const key = c.kind + "\u0000" + c.label.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const CLOSING: Record<string, string> = { '"': '"', "[": "]", "`": "`" };

/**
 * What a name suggestion inserts when the user has opened a quoted name (`"My`, `[My`,
 * `` `My ``): the name in that same quote, and a filter text that starts with the quote, as the
 * text the suggestion replaces does. Keywords and function snippets are left as they are.
 */
export function quotedSuggestion(c: CompletionCandidate, quote: string): { insertText: string; filterText: string } {
  const close = CLOSING[quote];
  if (close === undefined || c.insertTextRules === "snippet" || c.kind === "keyword") {
    return { insertText: c.insertText, filterText: c.label };
  }
  return { insertText: quote + c.label.split(close).join(close + close) + close, filterText: quote + c.label };
}

const collator = new Intl.Collator();
const byPriorityThenLabel = (a: CompletionCandidate, b: CompletionCandidate) =>
  a.kindPri - b.kindPri || collator.compare(a.label, b.label);

function tierOf(l: string, w: string): number {
  return l === w ? 0 : l.startsWith(w) ? 1 : l.includes(w) ? 2 : 3;
}

function matchTier(label: string, w: string): number {
  return w === "" ? 1 : tierOf(label.toLowerCase(), w);
}

// "0001", "0002", …: made once, as a large list is numbered again on every keystroke.
const sortTexts: string[] = [];

function numberSortTexts(sorted: CompletionCandidate[]): CompletionCandidate[] {
  for (let i = sortTexts.length; i < sorted.length; i++) sortTexts.push(String(i + 1).padStart(4, "0"));
  for (let i = 0; i < sorted.length; i++) sorted[i].sortText = sortTexts[i];
  return sorted;
}

/** Sorts by match tier, then priority, then label, and numbers the sort texts. */
export function rankCandidates(list: CompletionCandidate[], typedWord: string): CompletionCandidate[] {
  const w = typedWord.toLowerCase();
  for (const c of list) c.matchTier = matchTier(c.label, w);
  return numberSortTexts([...list].sort((a, b) => a.matchTier - b.matchTier || byPriorityThenLabel(a, b)));
}

/**
 * The same order for a list already sorted by priority and label: one pass
 * into the four tiers, so a keystroke costs no sort however large the schema.
 */
function rankPresorted(ordered: CompletionCandidate[], lowerLabels: string[], typedWord: string): CompletionCandidate[] {
  const w = typedWord.toLowerCase();
  if (w === "") {
    for (const c of ordered) c.matchTier = 1;
    return numberSortTexts([...ordered]);
  }
  const tiers: CompletionCandidate[][] = [[], [], [], []];
  for (let i = 0; i < ordered.length; i++) {
    const c = ordered[i];
    c.matchTier = tierOf(lowerLabels[i], w);
    tiers[c.matchTier].push(c);
  }
  return numberSortTexts(tiers[0].concat(tiers[1], tiers[2], tiers[3]));
}

// Between the joined labels: a typed word never holds it, so no match runs from one label into
// the next.
const LABEL_SEPARATOR = "\u0000";

/** The lower-case labels of a sorted list joined, and where each one starts in the joined text. */
interface LabelSearch {
  joined: string;
  /** starts[i] is where label i starts; starts[n] is one past the end. */
  starts: Int32Array;
}

function labelSearch(lowerLabels: string[]): LabelSearch {
  const starts = new Int32Array(lowerLabels.length + 1);
  let at = 0;
  for (let i = 0; i < lowerLabels.length; i++) {
    starts[i] = at;
    at += lowerLabels[i].length + 1;
  }
  starts[lowerLabels.length] = at;
  return { joined: lowerLabels.join(LABEL_SEPARATOR), starts };
}

/** The label that holds position `at` of the joined text: the last one starting at or before it. */
function labelAt(starts: Int32Array, at: number): number {
  let lo = 0;
  let hi = starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Marks of the labels that hold the typed word, kept between keystrokes: a list of thousands
// would otherwise cost a new array of its length on each one.
let matched = new Uint32Array(0);
let matchRound = 0;

/**
 * The first `limit` candidates in the order rankPresorted gives, with the same tiers and sort
 * texts; only those are touched. The labels that hold the typed word are found by searching the
 * joined labels, so a keystroke costs what matches and what is shown, not the whole list: the
 * editor is handed a few hundred of a large schema's thousands, and a per-candidate pass over
 * all of them on each keystroke (with its arrays to collect) was what made typing against a
 * large schema slower than against a small one.
 */
function rankTop(sorted: SortedCandidates, typedWord: string, limit: number): CompletionCandidate[] {
  const { list, lowerLabels, search } = sorted;
  const w = typedWord.toLowerCase();
  const top: CompletionCandidate[] = [];
  if (w === "") {
    for (let i = 0; i < list.length && top.length < limit; i++) {
      list[i].matchTier = 1;
      top.push(list[i]);
    }
    return numberSortTexts(top);
  }
  if (w.includes(LABEL_SEPARATOR)) return rankPresorted(list, lowerLabels, typedWord).slice(0, limit);
  const { joined, starts } = search;
  if (matched.length < list.length) matched = new Uint32Array(list.length);
  if (++matchRound === 0xffffffff) {
    matched.fill(0);
    matchRound = 1;
  }
  // Tiers 0 (the label is the word), 1 (starts with it) and 2 (holds it), each in list order.
  const tiers: number[][] = [[], [], []];
  for (let from = 0; ; ) {
    const at = joined.indexOf(w, from);
    if (at < 0) break;
    const i = labelAt(starts, at);
    tiers[at !== starts[i] ? 2 : lowerLabels[i].length === w.length ? 0 : 1].push(i);
    matched[i] = matchRound;
    from = starts[i + 1];
  }
  for (let t = 0; t < 3; t++) {
    for (const i of tiers[t]) {
      if (top.length >= limit) return numberSortTexts(top);
      list[i].matchTier = t;
      top.push(list[i]);
    }
  }
  for (let i = 0; i < list.length && top.length < limit; i++) {
    if (matched[i] === matchRound) continue;
    list[i].matchTier = 3;
    top.push(list[i]);
  }
  return numberSortTexts(top);
}

interface CompletionMemo {
  key: string;
  schema: SchemaTable[] | null;
  routines: Routine[] | null;
  dbKind: DbKind | null;
  /** The unranked candidates, sorted by priority and label. */
  ranked: CompletionCandidate[];
  /** Their labels in lower case, made once per list. */
  lowerLabels: string[];
  search: LabelSearch;
}
let memo: CompletionMemo | null = null;

/**
 * What the candidates depend on. Beyond the engine and the lists, a table or
 * keyword request depends on nothing in the statement, so typing on after
 * FROM reuses the candidates; the other kinds depend on the statement's
 * references (and GROUP BY lists), so their key holds the statement.
 */
function statementFree(ctx: CompletionContext, schema: SchemaTable[] | null): boolean {
  if (ctx.kind === "table" || ctx.kind === "keyword" || ctx.kind === "statementStart" || ctx.kind === "none") return true;
  // A column or argument request with no table of the schema in scope (the SELECT list typed
  // before FROM) offers every column of every table: the same list whatever the statement says.
  if (ctx.kind !== "column" && ctx.kind !== "functionArg") return false;
  if (ctx.kind === "column" && endsInGroupBy(ctx.beforeCursor)) return false;
  return schema === null || schema.length === 0 || tablesInScope(ctx, schema).length === 0;
}

// Statement-free candidate lists stay with their schema list, so coming back
// to FROM after a column request does not rebuild the items of every table.
interface SortedCandidates {
  /** Sorted by priority and label. */
  list: CompletionCandidate[];
  lowerLabels: string[];
  search: LabelSearch;
}
const statementFreeLists = new WeakMap<object, Map<string, SortedCandidates & { routines: Routine[] | null }>>();
const NO_SCHEMA = {};

export function memoKey(ctx: CompletionContext, engine: DbKind | null, schema: SchemaTable[] | null = null): string {
  if (statementFree(ctx, schema)) {
    // Right after a table the keywords rank differently (see AFTER_TABLE_KEYWORDS).
    const kind = ctx.kind === "keyword" && followsTableReference(ctx.beforeCursor) ? "keyword after table" : ctx.kind;
    return [kind, engine ?? ""].join("|");
  }
  let refs = "";
  for (const [k, v] of ctx.tableRefs) refs += `${k}=${v};`;
  let key = [ctx.kind, ctx.qualifier ?? "", ctx.qualifierKind ?? "", engine ?? "", refs, ctx.statement].join("|");
  if (endsInGroupBy(ctx.beforeCursor)) key += "|gb:" + [...groupByItems(ctx.statement)].join("");
  return key;
}

function buildSorted(ctx: CompletionContext, schema: SchemaTable[] | null, options: CompletionOptions): SortedCandidates {
  const list = completionCandidates(ctx, schema, options.dbKind, options.routines).sort(byPriorityThenLabel);
  const lowerLabels = list.map((c) => c.label.toLowerCase());
  return { list, lowerLabels, search: labelSearch(lowerLabels) };
}

/** The statement-free list kept with its schema list, built when it is not there yet. */
function statementFreeList(
  ctx: CompletionContext,
  key: string,
  schema: SchemaTable[] | null,
  options: CompletionOptions,
): SortedCandidates {
  const owner = schema ?? NO_SCHEMA;
  let lists = statementFreeLists.get(owner);
  if (!lists) statementFreeLists.set(owner, (lists = new Map()));
  const hit = lists.get(key);
  if (hit && hit.routines === options.routines) return hit;
  const built = buildSorted(ctx, schema, options);
  lists.set(key, { routines: options.routines, ...built });
  return built;
}

/**
 * Builds and keeps the list a statement-free request (`ctx`) would need, so the first keystroke
 * that asks for it does not pay for the items of every table (thousands in a large schema).
 * Returns false when `ctx` depends on its statement (nothing is kept).
 */
export function prepareCandidates(ctx: CompletionContext, schema: SchemaTable[] | null, options: CompletionOptions): boolean {
  if (!statementFree(ctx, schema)) return false;
  statementFreeList(ctx, memoKey(ctx, options.dbKind, schema), schema, options);
  return true;
}

/** The candidates of a context, sorted by priority and label: kept while the request's key and lists stay. */
function memoised(ctx: CompletionContext, schema: SchemaTable[] | null, options: CompletionOptions): CompletionMemo {
  const free = statementFree(ctx, schema);
  const key = memoKey(ctx, options.dbKind, schema);
  if (
    !memo ||
    memo.key !== key ||
    memo.schema !== schema ||
    memo.routines !== options.routines ||
    memo.dbKind !== options.dbKind
  ) {
    const built = free ? statementFreeList(ctx, key, schema, options) : buildSorted(ctx, schema, options);
    memo = {
      key,
      schema,
      routines: options.routines,
      dbKind: options.dbKind,
      ranked: built.list,
      lowerLabels: built.lowerLabels,
      search: built.search,
    };
  }
  return memo;
}

export function rankedCandidates(
  ctx: CompletionContext,
  schema: SchemaTable[] | null,
  options: CompletionOptions,
): CompletionCandidate[] {
  const m = memoised(ctx, schema, options);
  return rankPresorted(m.ranked, m.lowerLabels, ctx.typedWord);
}

/**
 * The first `limit` of what rankedCandidates ranks (the same order, tiers and sort texts), and
 * how many it ranks in all.
 */
export function topRankedCandidates(
  ctx: CompletionContext,
  schema: SchemaTable[] | null,
  options: CompletionOptions,
  limit: number,
): { top: CompletionCandidate[]; total: number } {
  const m = memoised(ctx, schema, options);
  const sorted = { list: m.ranked, lowerLabels: m.lowerLabels, search: m.search };
  return { top: rankTop(sorted, ctx.typedWord, limit), total: m.ranked.length };
}

// ---------------------------------------------------------------------------
// Snippets

export interface SnippetSuggestion {
  label: string;
  detail: string;
  documentation: string;
  insertText: string;
  filterText: string;
  sortText: string;
  /** Start offset of the typed word in the line, 0-based. */
  wordStart: number;
}

const SNIPPET_WORD = /[A-Za-z_][A-Za-z0-9_#$]*$/;

/** Snippets whose abbreviation starts with the word before the cursor; none inside a literal. */
export function snippetSuggestions(
  snippets: readonly Snippet[],
  text: string,
  offset: number,
  lineBeforeCursor: string,
): SnippetSuggestion[] {
  if (insideLiteral(text, offset)) return [];
  const m = SNIPPET_WORD.exec(lineBeforeCursor);
  if (!m) return [];
  const word = m[0].toLowerCase();
  const out: SnippetSuggestion[] = [];
  for (const s of snippets) {
    const abbr = s.abbreviation.toLowerCase();
    if (!abbr.startsWith(word)) continue;
    out.push({
      label: s.abbreviation,
      detail: s.description === "" ? "snippet" : s.description,
      documentation: "```sql\n" + s.expansion + "\n```",
      insertText: s.expansion,
      filterText: s.abbreviation,
      sortText: abbr === word ? "0" : "1",
      wordStart: m.index,
    });
  }
  return out;
}

/**
 * Documentation carries names and texts from the database and the user's
 * snippets: it is rendered as untrusted Markdown, so no HTML and no command links.
 */
export function untrustedMarkdown(value: string): { value: string; isTrusted: false; supportHtml: false } {
  return { value, isTrusted: false, supportHtml: false };
}

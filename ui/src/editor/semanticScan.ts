// What the semantic highlighter decorates in one statement: known columns of
// the tables it references, and names called with "(" on a later line.
// Pure; offsets are relative to the statement text.
import type { DbKind, SchemaTable } from "../ipc/records";
import { allIdentifiers, splitDottedName, unquoteIdentifier } from "./sqlIdentifiers";

export interface ScopeTable {
  schema: string | null;
  table: string;
  columns: Set<string>;
}

export interface SemanticScope {
  tables: ScopeTable[];
  aliasToTable: Map<string, ScopeTable>;
  definedNames: Set<string>;
}

export interface SemanticHit {
  start: number;
  end: number;
  className: "semantic-column" | "semantic-function";
}

/** Comments and single-quoted literals turned into blanks of the same length. */
export function blankNonCode(text: string): string {
  return text.replace(/--[^\n]*|\/\*[\s\S]*?\*\/|'(?:[^']|'')*'/g, (m) => m.replace(/[^\n]/g, " "));
}

const NAME = String.raw`(?:\[[^\]]*\]|"[^"]*"|\x60[^\x60]*\x60|[\p{L}_@#][\p{L}\p{N}_@#$]*)`;
const PLAIN_WORD = /^[\p{L}_@#$][\p{L}\p{N}_@#$]*$/u;

const patternCache = new WeakMap<Set<string>, RegExp>();

function scopePattern(reserved: Set<string>): RegExp {
  let re = patternCache.get(reserved);
  if (!re) {
    const words = [...reserved]
      .filter((w) => PLAIN_WORD.test(w))
      .map((w) => w.replace(/[$]/g, "\\$"))
      .sort((a, b) => b.length - a.length)
      .join("|");
    const notReserved = words === "" ? "" : `(?!(?:${words})(?![\\p{L}\\p{N}_@#$]))`;
    re = new RegExp(
      String.raw`((?:FROM|JOIN|UPDATE)\s+)(${NAME}(?:\s*\.\s*${NAME}){0,2})(?:\s+(?:AS\s+)?${notReserved}(${NAME}))?`,
      "giu",
    );
    patternCache.set(reserved, re);
  }
  return re;
}

// Per schema list, its tables by lower-case name (in list order): every FROM and JOIN of every
// statement looks its table up, and a walk of thousands of tables each time made a statement's
// scan cost milliseconds.
const tablesByName = new WeakMap<SchemaTable[], Map<string, SchemaTable[]>>();

function tablesNamed(schema: SchemaTable[], lowerName: string): SchemaTable[] {
  let index = tablesByName.get(schema);
  if (!index) {
    index = new Map();
    for (const t of schema) {
      const key = t.name.toLowerCase();
      const list = index.get(key);
      if (list) list.push(t);
      else index.set(key, [t]);
    }
    tablesByName.set(schema, index);
  }
  return index.get(lowerName) ?? [];
}

export function statementScope(
  text: string,
  schema: SchemaTable[],
  engine: DbKind,
  reserved: Set<string>,
): SemanticScope {
  const scope: SemanticScope = { tables: [], aliasToTable: new Map(), definedNames: new Set() };
  const re = scopePattern(reserved);
  re.lastIndex = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    const nameEnd = m.index + m[1].length + m[2].length;
    if (/^\s*\(/.test(text.slice(nameEnd, nameEnd + 256))) {
      // A call such as FROM dbo.tvf(1): not a table. Scan on from the name so a following JOIN is seen.
      re.lastIndex = nameEnd;
      continue;
    }
    const parts = splitDottedName(m[2]).map((p) => unquoteIdentifier(p, engine));
    const table = parts[parts.length - 1] ?? "";
    const schemaPart = parts.length >= 2 ? parts[parts.length - 2] : null;
    const tl = table.toLowerCase();
    const sl = schemaPart?.toLowerCase() ?? null;
    const found = tablesNamed(schema, tl).find((t) => sl === null || t.schema.toLowerCase() === sl);
    const entry: ScopeTable = {
      schema: schemaPart,
      table,
      columns: new Set(found ? found.columns.map((c) => c.name.toLowerCase()) : []),
    };
    scope.tables.push(entry);
    scope.definedNames.add(tl);
    if (!scope.aliasToTable.has(tl)) scope.aliasToTable.set(tl, entry);
    if (m[3] !== undefined) {
      const alias = unquoteIdentifier(m[3], engine).toLowerCase();
      if (alias !== "" && !reserved.has(alias.toUpperCase())) {
        scope.aliasToTable.set(alias, entry);
        scope.definedNames.add(alias);
      }
    }
  }
  for (const m of text.matchAll(/\bAS\s+([\p{L}_@#][\p{L}\p{N}_@#$]*)/giu)) scope.definedNames.add(m[1].toLowerCase());
  return scope;
}

const CALL_SAME_OR_NEXT = /^\s*\(/;
const CALL_ON_LATER_LINE = /^[ \t]*(?:\r?\n[ \t]*)+\(/;

/** Column and function hits of one statement (its text as written; blanking happens here). */
export function semanticHits(
  statement: string,
  schema: SchemaTable[],
  engine: DbKind,
  reserved: Set<string>,
): SemanticHit[] {
  const text = blankNonCode(statement);
  const scope = statementScope(text, schema, engine, reserved);
  const hits: SemanticHit[] = [];
  const ids = allIdentifiers(text).filter((id) => !reserved.has(id.text.toUpperCase()));
  const anyColumn = (c: string) => scope.tables.some((t) => t.columns.has(c));
  for (const id of ids) {
    const rest = text.slice(id.end, id.end + 256);
    if (CALL_SAME_OR_NEXT.test(rest)) continue;
    const parts = splitDottedName(id.text).map((p) => unquoteIdentifier(p, engine));
    const candidate = (parts[parts.length - 1] ?? "").toLowerCase();
    if (parts.length >= 2) {
      const t = scope.aliasToTable.get(parts[parts.length - 2].toLowerCase());
      if (t && t.columns.has(candidate)) hits.push({ start: id.start, end: id.end, className: "semantic-column" });
    } else if (!scope.definedNames.has(candidate) && anyColumn(candidate)) {
      hits.push({ start: id.start, end: id.end, className: "semantic-column" });
    }
  }
  for (const id of ids) {
    if (!CALL_ON_LATER_LINE.test(text.slice(id.end, id.end + 256))) continue;
    const parts = splitDottedName(id.text);
    if (parts.length >= 2) {
      hits.push({ start: id.start, end: id.end, className: "semantic-function" });
      continue;
    }
    const lower = unquoteIdentifier(parts[0] ?? "", engine).toLowerCase();
    if (scope.definedNames.has(lower) || anyColumn(lower)) continue;
    if (/(?:FROM|JOIN)\s*$/i.test(text.slice(Math.max(0, id.start - 64), id.start))) continue;
    hits.push({ start: id.start, end: id.end, className: "semantic-function" });
  }
  return hits;
}

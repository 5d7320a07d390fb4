// The four per-engine SQL languages, built on the editor's basic sql, mysql
// and pgsql grammars. Grammar building is pure so it can be checked without
// an editor; registration needs the editor's languages API.
import { catalogueFunctionNames, type DbKind } from "./functionCatalog";

export const languageIds: Record<DbKind, string> = {
  sqlserver: "pellith-tsql",
  mysql: "pellith-mysql",
  postgres: "pellith-pgsql",
  sqlite: "pellith-sqlite",
};

export const ENGINE_ORDER: DbKind[] = ["sqlserver", "mysql", "postgres", "sqlite"];

export const completionLanguages = ["sql", ...ENGINE_ORDER.map((k) => languageIds[k])];

export function languageIdFor(kind: DbKind | null | undefined): string {
  return kind ? languageIds[kind] : languageIds.sqlserver;
}

export const DATA_TYPES: Record<DbKind, string[]> = {
  sqlserver: [
    "BIGINT", "BINARY", "BIT", "CHAR", "DATE", "DATETIME", "DATETIME2", "DATETIMEOFFSET", "DECIMAL",
    "FLOAT", "GEOGRAPHY", "GEOMETRY", "HIERARCHYID", "IMAGE", "INT", "MONEY", "NCHAR", "NTEXT",
    "NUMERIC", "NVARCHAR", "REAL", "ROWVERSION", "SMALLDATETIME", "SMALLINT", "SMALLMONEY",
    "SQL_VARIANT", "TEXT", "TIME", "TIMESTAMP", "TINYINT", "UNIQUEIDENTIFIER", "VARBINARY", "VARCHAR", "XML",
  ],
  mysql: [
    "BIGINT", "BINARY", "BIT", "BLOB", "BOOL", "BOOLEAN", "CHAR", "DATE", "DATETIME", "DEC", "DECIMAL",
    "DOUBLE", "ENUM", "FLOAT", "INT", "INTEGER", "JSON", "LONGBLOB", "LONGTEXT", "MEDIUMBLOB",
    "MEDIUMINT", "MEDIUMTEXT", "NUMERIC", "REAL", "SET", "SMALLINT", "TEXT", "TIME", "TIMESTAMP",
    "TINYBLOB", "TINYINT", "TINYTEXT", "VARBINARY", "VARCHAR", "YEAR",
  ],
  postgres: [
    "BIGINT", "BIGSERIAL", "BIT", "BOOLEAN", "BOX", "BYTEA", "CHAR", "CIDR", "DATE", "DOUBLE", "FLOAT",
    "INET", "INT", "INTEGER", "INTERVAL", "JSON", "JSONB", "LINE", "LSEG", "MACADDR", "MONEY", "NUMERIC",
    "PATH", "POINT", "POLYGON", "REAL", "SERIAL", "SMALLINT", "SMALLSERIAL", "TEXT", "TIME", "TIMESTAMP",
    "TIMESTAMPTZ", "TIMETZ", "UUID", "VARCHAR", "XML",
  ],
  sqlite: ["BLOB", "INTEGER", "NUMERIC", "REAL", "TEXT"],
};

// A Monarch rule is an array [regex, action, next?] or an object such as { include }.
type Rule = unknown;
export interface MonarchGrammar {
  keywords?: string[];
  operators?: string[];
  builtinFunctions?: string[];
  builtinVariables?: string[];
  types?: string[];
  tokenizer: Record<string, Rule[]>;
  [key: string]: unknown;
}

const WORD = /^[A-Za-z_@#$][\w@#$]*$/;

export const FUNCTION_CALL_PATTERN = /(?:[A-Za-z_@#$][\w@#$]*\.)*[A-Za-z_@#$][\w@#$]*(?=\s*\()/;

function functionCallRule(): Rule {
  return [
    FUNCTION_CALL_PATTERN,
    {
      cases: {
        "@builtinVariables": "predefined",
        "@builtinFunctions": "predefined",
        "@types": "type",
        "@keywords": "keyword",
        "@default": "predefined",
      },
    },
  ];
}

const EXTRA_RULES: Record<DbKind, Rule[]> = {
  sqlserver: [],
  mysql: [],
  postgres: [[/::/, "operator"]],
  sqlite: [],
};

function isWordRule(rule: Rule): boolean {
  if (!Array.isArray(rule)) return false;
  const action = rule[1] as { cases?: Record<string, string> } | undefined;
  return !!action && typeof action === "object" && !!action.cases && "@keywords" in action.cases;
}

function withTypesCase(rule: unknown[]): unknown[] {
  const action = rule[1] as { cases: Record<string, string> } & Record<string, unknown>;
  const cases: Record<string, string> = {};
  for (const [k, v] of Object.entries(action.cases)) {
    if (k === "@keywords") cases["@types"] = "type";
    cases[k] = v;
  }
  const copy = [...rule];
  copy[1] = { ...action, cases };
  return copy;
}

export function buildGrammar(kind: DbKind, base: MonarchGrammar): MonarchGrammar {
  const extraFunctions = kind === "sqlserver" ? catalogueFunctionNames() : [];
  const wordOperators = (base.operators ?? []).filter((op) => WORD.test(op)).map((op) => op.toUpperCase());
  const wordOperatorSet = new Set(wordOperators);

  const taken = new Set<string>();
  const builtinFunctions: string[] = [];
  for (const f of [...(base.builtinFunctions ?? []), ...extraFunctions]) {
    const u = f.toUpperCase();
    if (taken.has(u) || wordOperatorSet.has(u)) continue;
    taken.add(u);
    builtinFunctions.push(f);
  }

  const keywords = [...(base.keywords ?? [])];
  const keywordSet = new Set(keywords.map((k) => k.toUpperCase()));
  for (const op of wordOperators) {
    if (!keywordSet.has(op)) {
      keywordSet.add(op);
      keywords.push(op);
    }
  }

  const tokenizer: Record<string, Rule[]> = {};
  for (const [state, rules] of Object.entries(base.tokenizer)) tokenizer[state] = [...rules];
  const root = tokenizer.root ?? (tokenizer.root = []);
  const inserted = [functionCallRule(), ...EXTRA_RULES[kind]];
  const at = root.findIndex(isWordRule);
  if (at >= 0) {
    root[at] = withTypesCase(root[at] as unknown[]);
    root.splice(at, 0, ...inserted);
  } else {
    root.push(...inserted);
  }

  return {
    ...base,
    builtinFunctions,
    keywords,
    operators: [],
    types: [...DATA_TYPES[kind]],
    tokenizer,
  };
}

export function reservedWordsOf(grammar: MonarchGrammar): Set<string> {
  const out = new Set<string>();
  for (const list of [grammar.keywords, grammar.builtinFunctions, grammar.types, grammar.builtinVariables]) {
    for (const w of list ?? []) out.add(w.toUpperCase());
  }
  return out;
}

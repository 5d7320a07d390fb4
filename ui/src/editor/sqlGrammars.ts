// The editor's basic sql, mysql and pgsql grammars (plain data) behind the four engine
// languages, and the reserved words of each. No editor API here, so the page's first
// chunk can read reserved words without loading the editor.
import { conf as sqlConf, language as sqlBase } from "monaco-editor/esm/vs/basic-languages/sql/sql.js";
import { conf as mysqlConf, language as mysqlBase } from "monaco-editor/esm/vs/basic-languages/mysql/mysql.js";
import { conf as pgsqlConf, language as pgsqlBase } from "monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js";
import type { DbKind } from "../ipc/records";
import type { monaco } from "./monaco";
import { buildGrammar, reservedWordsOf, type MonarchGrammar } from "./sqlLanguages";

type Conf = monaco.languages.LanguageConfiguration;

export const GRAMMAR_BASES: Record<DbKind, { grammar: MonarchGrammar; conf: Conf }> = {
  sqlserver: { grammar: sqlBase as unknown as MonarchGrammar, conf: sqlConf },
  mysql: { grammar: mysqlBase as unknown as MonarchGrammar, conf: mysqlConf },
  postgres: { grammar: pgsqlBase as unknown as MonarchGrammar, conf: pgsqlConf },
  sqlite: { grammar: sqlBase as unknown as MonarchGrammar, conf: sqlConf },
};

const reservedCache = new Map<DbKind, Set<string>>();

/** Upper-case keywords, functions, types and variables of an engine's language. */
export function reservedWords(kind: DbKind): Set<string> {
  let words = reservedCache.get(kind);
  if (!words) {
    words = reservedWordsOf(buildGrammar(kind, GRAMMAR_BASES[kind].grammar));
    reservedCache.set(kind, words);
  }
  return words;
}

// Registers the four per-engine SQL languages with the editor, once.
import { conf as sqlConf, language as sqlBase } from "monaco-editor/esm/vs/basic-languages/sql/sql.js";
import { conf as mysqlConf, language as mysqlBase } from "monaco-editor/esm/vs/basic-languages/mysql/mysql.js";
import { conf as pgsqlConf, language as pgsqlBase } from "monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js";
import type { DbKind } from "../ipc/records";
import { monaco } from "./monaco";
import { buildGrammar, ENGINE_ORDER, languageIds, reservedWordsOf, type MonarchGrammar } from "./sqlLanguages";

type Conf = monaco.languages.LanguageConfiguration;

const BASES: Record<DbKind, { grammar: MonarchGrammar; conf: Conf }> = {
  sqlserver: { grammar: sqlBase as unknown as MonarchGrammar, conf: sqlConf },
  mysql: { grammar: mysqlBase as unknown as MonarchGrammar, conf: mysqlConf },
  postgres: { grammar: pgsqlBase as unknown as MonarchGrammar, conf: pgsqlConf },
  sqlite: { grammar: sqlBase as unknown as MonarchGrammar, conf: sqlConf },
};

let registered = false;
const reservedCache = new Map<DbKind, Set<string>>();

export function registerSqlLanguages(): void {
  if (registered) return;
  registered = true;
  for (const kind of ENGINE_ORDER) {
    const id = languageIds[kind];
    monaco.languages.register({ id });
    monaco.languages.setMonarchTokensProvider(
      id,
      buildGrammar(kind, BASES[kind].grammar) as unknown as monaco.languages.IMonarchLanguage,
    );
    monaco.languages.setLanguageConfiguration(id, BASES[kind].conf);
  }
}

/** Upper-case keywords, functions, types and variables of an engine's language. */
export function reservedWords(kind: DbKind): Set<string> {
  let words = reservedCache.get(kind);
  if (!words) {
    words = reservedWordsOf(buildGrammar(kind, BASES[kind].grammar));
    reservedCache.set(kind, words);
  }
  return words;
}

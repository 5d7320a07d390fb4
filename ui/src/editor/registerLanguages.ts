// Registers the four per-engine SQL languages with the editor, once (part of the editor's chunk).
import { monaco } from "./monaco";
import { buildGrammar, ENGINE_ORDER, languageIds } from "./sqlLanguages";
import { GRAMMAR_BASES } from "./sqlGrammars";

let registered = false;

export function registerSqlLanguages(): void {
  if (registered) return;
  registered = true;
  for (const kind of ENGINE_ORDER) {
    const id = languageIds[kind];
    monaco.languages.register({ id });
    monaco.languages.setMonarchTokensProvider(
      id,
      buildGrammar(kind, GRAMMAR_BASES[kind].grammar) as unknown as monaco.languages.IMonarchLanguage,
    );
    monaco.languages.setLanguageConfiguration(id, GRAMMAR_BASES[kind].conf);
  }
}
export { reservedWords } from "./sqlGrammars";

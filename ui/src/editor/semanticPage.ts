// The page's one semantic highlighter, on the active tab and the editor (part of the
// editor's chunk: it makes the editor's ranges and reads the grammars' reserved words).
// The rest of the page reaches it through semanticRefresh.ts.
import { page } from "../state";
import { monaco } from "./monaco";
import { reservedWords } from "./registerLanguages";
import { SemanticHighlighter } from "./semanticHighlighter";
import { semanticRefresh } from "./semanticRefresh";
import "./semantic.css";

function setEmptySchemaIndicator(flag: boolean): void {
  const btn = document.getElementById("schema-btn");
  if (btn) {
    btn.classList.toggle("schema-missing", flag);
    btn.title = flag ? "Schema not loaded — click to retry loading it" : "Refresh schema for the active connection";
  }
  if (flag) console.debug("[semantic] connected tab has no schema; purple columns disabled until it loads");
}

export const semanticHighlighter = new SemanticHighlighter({
  getTab: () => page.tabManager?.active() ?? null,
  getModel: () => page.editorInstance?.getModel() ?? null,
  getReserved: reservedWords,
  makeRange: (a, b, c, d) => new monaco.Range(a, b, c, d),
  setEmptySchemaIndicator,
});

/** Hands the page's schedule and clear entries to this highlighter (once the editor has arrived). */
export function installSemanticHighlighting(): void {
  semanticRefresh.schedule = () => semanticHighlighter.schedule();
  semanticRefresh.clear = () => semanticHighlighter.clear();
}

// The page's one semantic highlighter, on the active tab and the editor.
import { page } from "../state";
import { monaco } from "./monaco";
import { reservedWords } from "./registerLanguages";
import { SemanticHighlighter } from "./semanticHighlighter";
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

export function scheduleSemanticRefresh(): void {
  semanticHighlighter.schedule();
}

export function clearSemanticHighlighting(): void {
  semanticHighlighter.clear();
}

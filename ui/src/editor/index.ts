// The editor area: the one code editor, the four SQL languages, the tab
// manager, statement splitting and the function catalogue. The editor itself
// (its API and instance) is a chunk of its own, loaded after the page has
// painted: nothing exported here loads it, and everything that needs it waits
// through editorReady / whenEditorReady (see editorReady.ts).
import type { Editor } from "./editorReady";
import { editorHooks } from "./editorHooks";

export type { Editor, EditorRuntime, Monaco } from "./editorReady";
export { editorReady, editorRuntime, whenEditorReady } from "./editorReady";
export { loadEditor, loadEditorOnFirstInput } from "./editorLoader";
export { showTextStandIn, hideTextStandIn } from "./textStandIn";
export { editorMenuItems, type EditorMenuActions } from "./editorMenu";
export { TabManager, type QueryTab } from "./tabManager";
// Reserved words (reservedWords) come with the grammar data in the editor's chunk:
// import them from "./sqlGrammars" inside the editor area.
export { languageIdFor, languageIds, completionLanguages } from "./sqlLanguages";
export { splitStatements, sqliteStatements, statementAtCursor, splitContextStatements } from "./statementSplitter";
export {
  tsqlFunctionCatalog,
  catalogueFunctionsFor,
  catalogueFunctionNames,
  functionInsertText,
  functionDetail,
  functionDocumentation,
} from "./functionCatalog";
export { completionContext, routineSource, type Routine } from "./completionContext";
export { editorHooks } from "./editorHooks";
export { onRunRequest, requestRun } from "./runRequest";
export { applyTheme, currentTheme, applyCurrentTheme, applySettingsToEditor, type ThemeEditorApi, type ApplyThemeTarget } from "./themeApply";

// Completion, formatting, schema refresh and semantic highlighting arrive
// with their own modules; until then these keep the shell's calls harmless.
export function registerSnippetCompletion(): void {}

export function formatEditorSql(editor: Editor): void {
  editorHooks.formatEditorSql(editor);
}

export async function refreshActiveSchema(): Promise<void> {}

export function clearSemanticHighlighting(): void {}

export function scheduleSemanticRefresh(): void {}

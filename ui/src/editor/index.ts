// The editor area: the one code editor, the four SQL languages, the tab
// manager, statement splitting and the function catalogue. The editor itself
// (its API and instance) is a chunk of its own, loaded after the page has
// painted: nothing exported here loads it, and everything that needs it waits
// through editorReady / whenEditorReady (see editorReady.ts).
import { ipcClient } from "../ipc/client";
import { editorHooks } from "./editorHooks";
import { routineSource } from "./completionContext";
import { formatEditorSql, prepareFormat } from "./formatAction";
import { whenEditorReady } from "./editorReady";
import { RoutineCatalog } from "./routineCatalog";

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

// SQL assistance: completion, formatting, go to definition, semantic
// highlighting and schema refresh. The editor set-up and the tab manager
// reach them through the hooks and the routine source, set here once. The
// completion providers and the semantic highlighter need the editor's API as
// they load, and only the editor starts go to definition, so they come with the
// editor's chunk (sqlAssist.ts, started by editorRuntime.ts); the formatter is
// loaded in its workers at idle once the editor is up.
editorHooks.formatEditorSql = formatEditorSql;
// The format workers start once the editor is up and the page is idle, not at the first Format.
whenEditorReady(() => {
  if (typeof requestIdleCallback === "function") requestIdleCallback(prepareFormat, { timeout: 5000 });
  else setTimeout(prepareFormat, 2000);
});

const routineCatalog = new RoutineCatalog((id, sql) => ipcClient.executeQuery(id, sql));
routineSource.cached = (id) => routineCatalog.cachedRoutines(id) ?? undefined;
routineSource.load = (id, kind) => routineCatalog.loadRoutineList(id, kind);
routineSource.invalidate = (id) => routineCatalog.invalidateRoutines(id);

export { formatEditorSql } from "./formatAction";
export { refreshActiveSchema } from "./schemaRefresh";
export { scheduleSemanticRefresh, clearSemanticHighlighting } from "./semanticRefresh";

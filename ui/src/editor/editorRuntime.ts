// The entry of the editor's chunk: the editor's API and everything only it needs (worker,
// language registration, the editor instance). The page's first chunk never imports this
// module statically; editorLoader loads it when the page first needs it.
//
// A feature that needs the editor's API while its own module loads (for example one that
// adds editor contributions) is imported from here, so it arrives with the editor; a feature
// of the first chunk registers with whenEditorReady (editorReady.ts) instead.
import { monaco } from "./monaco";
import { ensureEditor } from "./editorSetup";
import { installEditorWorker } from "./editorWorker";
import { registerSqlLanguages } from "./registerLanguages";
import { applyCurrentTheme, type ThemeEditorApi } from "./themeApply";
import { installSqlAssist } from "./sqlAssist";
import type { EditorRuntime } from "./editorReady";

/** Installs the worker, the languages, the theme and the SQL assistance, and creates the page's one editor. */
export function startEditor(): EditorRuntime {
  installEditorWorker();
  registerSqlLanguages();
  applyCurrentTheme(monaco.editor as unknown as ThemeEditorApi);
  installSqlAssist();
  return { monaco, editor: ensureEditor() };
}

// The page's one code editor (part of the editor's chunk): created when the chunk arrives,
// kept for the page's life.
import { page } from "../state";
import { byId } from "../base/dom";
import { showContextMenu } from "../base/menus";
import { editorMenuItems } from "./editorMenu";
import { applyCurrentTheme, currentTheme, type ThemeEditorApi } from "./themeApply";
import { getSetting } from "../base/settings";
import { monaco } from "./monaco";
import { installEditorWorker } from "./editorWorker";
import { registerSqlLanguages } from "./registerLanguages";
import { languageIdFor } from "./sqlLanguages";
import { RUN_HINT } from "./tabManager";
import { editorHooks } from "./editorHooks";
import { requestRun } from "./runRequest";

export { editorMenuItems, type EditorMenuActions } from "./editorMenu";
type Editor = monaco.editor.IStandaloneCodeEditor;

export function bindRunKeys(editor: Editor, run: () => void): void {
  editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () => run());
  editor.addCommand(monaco.KeyMod.Alt | monaco.KeyCode.Enter, () => run());
  // The Run button promises F5; the page-wide F5 skips text fields, so the editor binds it itself.
  editor.addCommand(monaco.KeyCode.F5, () => run());
}

export function createEditor(container: HTMLElement): Editor {
  installEditorWorker();
  applyCurrentTheme(monaco.editor as unknown as ThemeEditorApi);
  registerSqlLanguages();
  editorHooks.registerSchemaCompletion();
  const editor = monaco.editor.create(container, {
    value: `${RUN_HINT}\nSELECT 1;\n`,
    language: languageIdFor(null),
    theme: currentTheme().id,
    fontFamily: "'JetBrains Mono', Menlo, Consolas, monospace",
    fontSize: getSetting("fontSize"),
    minimap: { enabled: false },
    // As layers of their own, the text and the margin sit tens of thousands of pixels up in a
    // long script, and every keystroke there cost the web view a frame of 40-55 ms (20 ms with
    // them drawn in the editor's own layer).
    disableLayerHinting: true,
    scrollBeyondLastLine: false,
    renderLineHighlight: "all",
    padding: { top: 10 },
    automaticLayout: true,
    suggestOnTriggerCharacters: true,
    quickSuggestions: true,
    contextmenu: false,
    tabCompletion: "onlySnippets",
    multiCursorModifier: "ctrlCmd",
    tabSize: 2,
    insertSpaces: true,
  });
  editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyMod.Alt | monaco.KeyCode.KeyL, () => {
    editorHooks.formatEditorSql(editor);
  });
  return editor;
}

function runAction(editor: Editor, id: string): void {
  const action = editor.getAction(id);
  if (action) void action.run();
}

export function ensureEditor(): Editor {
  if (page.editorInstance) return page.editorInstance;
  const editor = createEditor(byId("editor-container"));
  page.editorInstance = editor;

  bindRunKeys(editor, requestRun);
  editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => {
    if (page.editorInstance) editorHooks.saveActiveTab();
  });
  editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyO, () => editorHooks.openFileFromInput());
  editor.onMouseDown((e) => {
    const ev = e.event;
    if ((ev.ctrlKey || ev.metaKey) && e.target.position) {
      ev.preventDefault();
      editorHooks.goToDefinition(e.target.position);
    }
  });
  editor.onContextMenu((e) => {
    e.event.preventDefault();
    const sel = editor.getSelection();
    const hasSelection = !!sel && !sel.isEmpty();
    showContextMenu(
      e.event.posx,
      e.event.posy,
      editorMenuItems(hasSelection, {
        run: requestRun,
        gotoDefinition: () => {
          const pos = editor.getPosition();
          if (pos) editorHooks.goToDefinition(pos);
        },
        cut: () => runAction(editor, "editor.action.clipboardCutAction"),
        copy: () => runAction(editor, "editor.action.clipboardCopyAction"),
        paste: () => runAction(editor, "editor.action.clipboardPasteAction"),
        selectAll: () => runAction(editor, "editor.action.selectAll"),
      }),
    );
  });
  return editor;
}

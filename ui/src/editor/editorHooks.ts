// Operations of other page areas that the editor starts. They are looked up
// at call time, so the editor module does not load those areas itself and
// the areas that arrive later replace their entry here.
import type { monaco } from "./monaco";

type Editor = monaco.editor.IStandaloneCodeEditor;

export const editorHooks: {
  goToDefinition: (position: monaco.IPosition) => void;
  formatEditorSql: (editor: Editor) => void;
  registerSchemaCompletion: () => void;
  /** The workspace's file actions behind the editor's Ctrl+S and Ctrl+O (set at boot). */
  saveActiveTab: () => void;
  openFileFromInput: () => void;
} = {
  goToDefinition: () => {},
  formatEditorSql: () => {},
  registerSchemaCompletion: () => {},
  saveActiveTab: () => {},
  openFileFromInput: () => {},
};

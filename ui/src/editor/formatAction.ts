// Format SQL in the editor: the selection, or the whole text, as one edit.
import { showToast } from "../base/toast";
import type { monaco } from "./monaco";
import { getCompletionEngine } from "./completionContext";
import { formatSql } from "./sqlFormat";

export const FORMAT_FAILED_TEXT = "Couldn't format that SQL — leaving it untouched.";

export function formatEditorSql(editor: monaco.editor.IStandaloneCodeEditor): void {
  const model = editor.getModel();
  if (!model) return;
  const selection = editor.getSelection();
  const range = selection && !selection.isEmpty() ? selection : model.getFullModelRange();
  const text = model.getValueInRange(range);
  if (text.trim() === "") return;
  let formatted: string;
  try {
    formatted = formatSql(text, getCompletionEngine());
  } catch {
    showToast(FORMAT_FAILED_TEXT);
    return;
  }
  if (formatted === text) return;
  // One undo step of its own: without the stops it would merge with the typing before it.
  // A read-only definition tab refuses the edit by itself.
  editor.pushUndoStop();
  editor.executeEdits("sql-format", [{ range, text: formatted, forceMoveMarkers: true }]);
  editor.pushUndoStop();
}

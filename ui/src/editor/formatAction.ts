// Format SQL in the editor: the selection, or the whole text, as one edit.
// The formatter is large and only Format uses it, so it is loaded when Format is first
// used (its own chunk), not with the page or the editor.
import { showToast } from "../base/toast";
import type { monaco } from "./monaco";
import { getCompletionEngine } from "./completionContext";
import type { formatSql as FormatSql } from "./sqlFormat";

export const FORMAT_FAILED_TEXT = "Couldn't format that SQL — leaving it untouched.";

type Editor = monaco.editor.IStandaloneCodeEditor;

let formatter: Promise<typeof FormatSql> | null = null;

function loadFormatter(): Promise<typeof FormatSql> {
  formatter ??= import("./sqlFormat").then(
    (chunk) => chunk.formatSql,
    (err: unknown) => {
      // A failed load may be tried again at the next Format.
      formatter = null;
      throw err;
    },
  );
  return formatter;
}

/**
 * Formats once the formatter has arrived (at once after the first time). The selection and
 * text are read then, so what is formatted is what the editor holds at that moment.
 */
export function formatEditorSql(editor: Editor): Promise<void> {
  return loadFormatter().then(
    (formatSql) => formatNow(editor, formatSql),
    (err: unknown) => {
      console.error("the SQL formatter failed to load:", err);
      showToast(FORMAT_FAILED_TEXT);
    },
  );
}

function formatNow(editor: Editor, formatSql: typeof FormatSql): void {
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

// Format SQL in the editor: the selection, or the whole text, as one edit.
// The formatting runs in a worker of its own (the formatter is large and a long script takes
// a while), so the page keeps painting; only when no worker can be started does it run in the
// page, loaded at the first Format. A result that would not read as the same SQL is never
// applied (formatChecked.ts).
import { showToast } from "../base/toast";
import type { DbKind } from "../ipc/records";
import type { monaco } from "./monaco";
import { getCompletionEngine } from "./completionContext";
import type { FormatOutcome } from "./formatChecked";

export const FORMAT_FAILED_TEXT = "Couldn't format that SQL — leaving it untouched.";
export const FORMAT_STALE_TEXT = "Format left the text unchanged: it was edited while it was being formatted.";
export function formatChangedMeaningText(line: number): string {
  return `Format left the text unchanged: the formatted SQL would not read the same from line ${line} on.`;
}

/** A format that has not answered by then is given up (and its worker replaced). */
const FORMAT_TIMEOUT_MS = 30_000;

type Editor = monaco.editor.IStandaloneCodeEditor;

interface Pending {
  text: string;
  engine: DbKind | null;
  resolve: (outcome: FormatOutcome) => void;
}

let worker: Worker | null | undefined; // undefined: not started yet; null: none can be started
let nextId = 1;
const pending = new Map<number, Pending>();

let inPage: Promise<typeof import("./formatChecked")> | null = null;

function formatInPage(text: string, engine: DbKind | null): Promise<FormatOutcome> {
  inPage ??= import("./formatChecked").catch((err: unknown) => {
    // A failed load may be tried again at the next Format.
    inPage = null;
    throw err;
  });
  return inPage.then(
    (chunk) => chunk.formatChecked(text, engine),
    (err: unknown) => {
      console.error("the SQL formatter failed to load:", err);
      return { kind: "failed" } as const;
    },
  );
}

function dropWorker(w: Worker): void {
  w.terminate();
  if (worker === w) worker = undefined;
}

function formatWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === "undefined") return (worker = null);
  let w: Worker;
  try {
    w = new Worker(new URL("./formatWorker.ts", import.meta.url), { type: "module" });
  } catch (err) {
    console.error("the format worker could not be started:", err);
    return (worker = null);
  }
  w.onmessage = (event: MessageEvent<{ id: number; outcome: FormatOutcome }>) => {
    const p = pending.get(event.data.id);
    pending.delete(event.data.id);
    p?.resolve(event.data.outcome);
  };
  w.onerror = (event) => {
    console.error("the format worker failed:", event.message);
    dropWorker(w);
    worker = null; // from now on in the page
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) void formatInPage(p.text, p.engine).then(p.resolve);
  };
  return (worker = w);
}

function formatOffPage(text: string, engine: DbKind | null): Promise<FormatOutcome> {
  const w = formatWorker();
  if (!w) return formatInPage(text, engine);
  const id = nextId++;
  return new Promise<FormatOutcome>((resolve) => {
    const timer = setTimeout(() => {
      if (!pending.delete(id)) return;
      console.error("the format worker did not answer in time");
      dropWorker(w);
      for (const p of pending.values()) p.resolve({ kind: "failed" });
      pending.clear();
      resolve({ kind: "failed" });
    }, FORMAT_TIMEOUT_MS);
    pending.set(id, {
      text,
      engine,
      resolve: (outcome) => {
        clearTimeout(timer);
        resolve(outcome);
      },
    });
    w.postMessage({ id, text, engine });
  });
}

/**
 * Formats the selection, or the whole text, as the editor holds it now. The result is applied
 * only when the text has not been edited (nor the tab switched) in the meantime.
 */
export async function formatEditorSql(editor: Editor): Promise<void> {
  const model = editor.getModel();
  if (!model) return;
  const selection = editor.getSelection();
  const range = selection && !selection.isEmpty() ? selection : model.getFullModelRange();
  const text = model.getValueInRange(range);
  if (text.trim() === "") return;
  const version = model.getAlternativeVersionId();
  const outcome = await formatOffPage(text, getCompletionEngine());
  if (outcome.kind === "failed") {
    showToast(FORMAT_FAILED_TEXT);
    return;
  }
  if (outcome.kind === "changed-meaning") {
    showToast(formatChangedMeaningText(range.startLineNumber + outcome.line - 1));
    return;
  }
  if (outcome.text === text) return;
  if (editor.getModel() !== model || model.isDisposed() || model.getAlternativeVersionId() !== version) {
    showToast(FORMAT_STALE_TEXT);
    return;
  }
  // One undo step of its own: without the stops it would merge with the typing before it.
  // A read-only definition tab refuses the edit by itself.
  editor.pushUndoStop();
  editor.executeEdits("sql-format", [{ range, text: outcome.text, forceMoveMarkers: true }]);
  editor.pushUndoStop();
}

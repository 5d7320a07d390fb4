// Format SQL in the editor: the selection, or the whole text, as one edit.
// The formatting runs in workers of its own (the formatter is large and a long script takes
// a while, so it is cut into parts done side by side), and the page keeps painting; only when
// no worker can be started does it run in the page, loaded at the first Format. A result that would not read as the same SQL is never
// applied (formatChecked.ts).
import { showToast } from "../base/toast";
import type { DbKind } from "../ipc/records";
import type { monaco } from "./monaco";
import { getCompletionEngine } from "./completionContext";
import type { FormatOutcome } from "./formatChecked";
import { splitScript } from "./formatSplit";
import { changedSpan } from "./textDiff";

export const FORMAT_FAILED_TEXT = "Couldn't format that SQL — leaving it untouched.";
export const FORMAT_STALE_TEXT = "Format left the text unchanged: it was edited while it was being formatted.";
export function formatChangedMeaningText(line: number): string {
  return `Format left the text unchanged: the formatted SQL would not read the same from line ${line} on.`;
}

/** A format that has not answered by then is given up (and the workers replaced); a loaded machine can take seconds. */
const FORMAT_TIMEOUT_MS = 90_000;

type Editor = monaco.editor.IStandaloneCodeEditor;

interface Pending {
  text: string;
  engine: DbKind | null;
  /** A warm-up nobody waits for: never formatted in the page. */
  warmUp: boolean;
  resolve: (outcome: FormatOutcome) => void;
}

let workers: Worker[] | null | undefined; // undefined: not started yet; null: none can be started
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

/** Ends every worker; what they still owed is formatted in the page, or given up. */
function dropWorkers(list: Worker[], next: null | undefined, owed: "in-page" | "failed"): void {
  for (const w of list) w.terminate();
  if (workers === list) workers = next;
  const waiting = [...pending.values()];
  pending.clear();
  for (const p of waiting) {
    if (owed === "in-page" && !p.warmUp) void formatInPage(p.text, p.engine).then(p.resolve);
    else p.resolve({ kind: "failed" });
  }
}

function startWorkers(): Worker[] | null {
  if (workers !== undefined) return workers;
  if (typeof Worker === "undefined") return (workers = null);
  // A long script is cut into parts done side by side; leave a core to the page.
  const size = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
  const list: Worker[] = [];
  try {
    for (let k = 0; k < size; k++) list.push(new Worker(new URL("./formatWorker.ts", import.meta.url), { type: "module" }));
  } catch (err) {
    console.error("the format worker could not be started:", err);
    for (const w of list) w.terminate();
    return (workers = null);
  }
  for (const w of list) {
    w.onmessage = (event: MessageEvent<{ id: number; outcome: FormatOutcome }>) => {
      const p = pending.get(event.data.id);
      pending.delete(event.data.id);
      p?.resolve(event.data.outcome);
    };
    w.onerror = (event) => {
      console.error("the format worker failed:", event.message);
      dropWorkers(list, null, "in-page"); // from now on in the page
    };
  }
  return (workers = list);
}

function askWorker(list: Worker[], w: Worker, text: string, engine: DbKind | null, warmUp = false): Promise<FormatOutcome> {
  const id = nextId++;
  return new Promise<FormatOutcome>((resolve) => {
    const timer = setTimeout(() => {
      if (!pending.has(id)) return;
      console.error("the format worker did not answer in time");
      dropWorkers(list, undefined, "failed"); // fresh workers at the next Format
    }, FORMAT_TIMEOUT_MS);
    pending.set(id, {
      text,
      engine,
      warmUp,
      resolve: (outcome) => {
        clearTimeout(timer);
        resolve(outcome);
      },
    });
    w.postMessage({ id, text, engine });
  });
}

async function formatOffPage(text: string, engine: DbKind | null): Promise<FormatOutcome> {
  const list = startWorkers();
  if (!list) return formatInPage(text, engine);
  const parts = splitScript(text, engine, list.length);
  const outcomes = await Promise.all(parts.map((p, k) => askWorker(list, list[k % list.length], p.text, engine)));
  const formatted: string[] = [];
  for (let k = 0; k < outcomes.length; k++) {
    const o = outcomes[k];
    if (o.kind === "failed") return o;
    if (o.kind === "changed-meaning") return { kind: "changed-meaning", line: parts[k].firstLine + o.line };
    formatted.push(o.text);
  }
  return { kind: "formatted", text: formatted.join("\n\n") };
}

// A few statements each worker formats as it starts, so the formatter's load and the first
// runs of its code (slow until the engine has compiled them) are over before the first Format.
const WARM_UP_SQL = Array.from(
  { length: 20 },
  (_, i) =>
    `select a.c01, count(*) as n from t${i} a join u b on b.c01 = a.c01 where a.c02 > ${i} and (b.c03 in (1, 2) or b.c04 is null)` +
    ` and exists (select 1 from v x where x.c03 = a.c03) group by a.c01 having count(*) > 1 order by a.c01 desc limit 10;`,
).join("\n");

/** Starts the format workers ahead of the first Format (at idle once the editor is up). */
export function prepareFormat(): void {
  const list = startWorkers();
  if (!list) return;
  for (const w of list) void askWorker(list, w, WARM_UP_SQL, getCompletionEngine(), true);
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
  // Timing marks for the Format benchmark; they cost nothing.
  performance.mark("dunmarrow:format-start");
  const outcome = await formatOffPage(text, getCompletionEngine());
  performance.mark("dunmarrow:format-formatted");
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
  // Only the span that changed is replaced: the editor retokenizes and redecorates that much,
  // and what Format left as it was keeps its decorations and markers.
  const span = changedSpan(text, outcome.text);
  const base = model.getOffsetAt(range.getStartPosition());
  const from = model.getPositionAt(base + span.start);
  const to = model.getPositionAt(base + span.end);
  const changed = { startLineNumber: from.lineNumber, startColumn: from.column, endLineNumber: to.lineNumber, endColumn: to.column };
  editor.pushUndoStop();
  editor.executeEdits("sql-format", [{ range: changed, text: span.text, forceMoveMarkers: true }]);
  editor.pushUndoStop();
  performance.mark("dunmarrow:format-applied");
}

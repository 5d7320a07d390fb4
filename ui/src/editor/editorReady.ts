// The seam between the page and its code editor, which arrives as a chunk of its own after
// the shell has booted and painted (editorLoader). Nothing here loads the editor: this module
// and everything the first chunk imports name the editor's API by type only.
//
// A feature that needs the editor registers with `whenEditorReady(cb)`: `cb` runs once, with
// the editor's API (`monaco`) and the page's one editor instance, as soon as both exist (at
// once when they already do). Callbacks run in the order they were registered, after the
// editor's languages and theme are installed and the open tabs hold real editor models.
// `editorReady` is the same moment as a promise.
import type { monaco as MonacoApi } from "./monaco";

export type Monaco = typeof MonacoApi;
export type Editor = MonacoApi.editor.IStandaloneCodeEditor;

export interface EditorRuntime {
  /** The editor's API (editor.api plus the contributions the page uses). */
  monaco: Monaco;
  /** The page's one editor instance, created in #editor-container. */
  editor: Editor;
}

type ReadyCallback = (runtime: EditorRuntime) => void;

let current: EditorRuntime | null = null;
let pending: ReadyCallback[] = [];
let resolveReady!: (runtime: EditorRuntime) => void;

/** Resolves once with the editor runtime when it has arrived. */
export const editorReady: Promise<EditorRuntime> = new Promise((resolve) => {
  resolveReady = resolve;
});

/** The editor runtime, or null while its chunk has not arrived. */
export function editorRuntime(): EditorRuntime | null {
  return current;
}

/** Runs `cb` with the editor runtime once it exists (at once when it already does). */
export function whenEditorReady(cb: ReadyCallback): void {
  if (current) {
    runSafely(cb, current);
    return;
  }
  pending.push(cb);
}

function runSafely(cb: ReadyCallback, runtime: EditorRuntime): void {
  try {
    cb(runtime);
  } catch (err) {
    // One feature failing to register must not keep the others (or the editor) away.
    console.error("editor feature failed to register:", err);
  }
}

/** Called once by the loader when the editor has arrived; runs the waiting callbacks. */
export function announceEditorRuntime(runtime: EditorRuntime): void {
  if (current) return;
  current = runtime;
  const waiting = pending;
  pending = [];
  for (const cb of waiting) runSafely(cb, runtime);
  resolveReady(runtime);
}

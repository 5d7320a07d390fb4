// Loads the editor's chunk once, when it is first needed: the page boots and paints without
// it, and whatever needs the editor before it has arrived waits for it (tabs hold stand-in models, the editor's
// place shows the active tab's text in a plain field that takes keystrokes).
import { page } from "../state";
import { announceEditorRuntime, editorRuntime, type EditorRuntime } from "./editorReady";
import { takeTextStandIn } from "./textStandIn";

let loading: Promise<EditorRuntime> | null = null;

/** Starts loading the editor (once); resolves with its runtime when it has arrived. */
export function loadEditor(): Promise<EditorRuntime> {
  const ready = editorRuntime();
  if (ready) return Promise.resolve(ready);
  loading ??= import("./editorRuntime").then(
    (chunk) => {
      const runtime = chunk.startEditor();
      // The tabs opened meanwhile move onto real models, the typed text and the caret with them.
      const standIn = takeTextStandIn();
      page.tabManager?.adoptEditorModels(runtime.monaco);
      const active = page.tabManager?.active();
      if (active) {
        runtime.editor.setModel(active.model);
        if (standIn) {
          runtime.editor.setPosition(active.model.getPositionAt(standIn.offset));
          if (standIn.focused) runtime.editor.focus();
        }
      }
      announceEditorRuntime(runtime);
      return runtime;
    },
    (err: unknown) => {
      // A failed load may be tried again (the next tab, Run or a reload).
      loading = null;
      throw err;
    },
  );
  return loading;
}

/**
 * Starts loading the editor at the user's first key or click anywhere on the page, so the
 * first tab rarely waits for it, while a page left alone never loads it.
 */
export function loadEditorOnFirstInput(): void {
  const events = ["pointerdown", "keydown"] as const;
  const start = () => {
    for (const e of events) document.removeEventListener(e, start, true);
    void loadEditor().catch((err: unknown) => console.error("the editor failed to load:", err));
  };
  for (const e of events) document.addEventListener(e, start, true);
}

// The editor's one background worker, bundled as its own module asset
// (assets/editor.worker-<hash>.js) and started for every label the editor asks for.

interface EditorEnvironment {
  getWorker(workerId: string, label: string): Worker;
}

let installed = false;

export function installEditorWorker(): void {
  if (installed) return;
  installed = true;
  (self as unknown as { MonacoEnvironment: EditorEnvironment }).MonacoEnvironment = {
    getWorker: () =>
      new Worker(new URL("monaco-editor/esm/vs/editor/editor.worker.js", import.meta.url), { type: "module" }),
  };
}

// The editor's run keys and its "Run selection/statement" menu item raise a
// run request; the results area subscribes at boot and runs it. The editor
// so never loads the results area, which itself builds on the editor.

type RunListener = () => void;

const listeners = new Set<RunListener>();

/** Subscribes to run requests; returns a function that ends the subscription. */
export function onRunRequest(listener: RunListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Asks every subscriber to run the active tab's statement. */
export function requestRun(): void {
  for (const listener of [...listeners]) listener();
}

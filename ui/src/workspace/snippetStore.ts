// The page's copy of the snippet list, replaced whole by every reload. The
// editor's snippet completion reads it through `snippetCache`.
import { ipcClient } from "../ipc/client";
import type { Snippet } from "../ipc/records";

let cache: Snippet[] = [];
const listeners = new Set<(list: readonly Snippet[]) => void>();

export function snippetCache(): readonly Snippet[] {
  return cache;
}

/** Called with the new list after every successful reload; answers the unsubscribe. */
export function onSnippetsChanged(listener: (list: readonly Snippet[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export async function reloadSnippets(): Promise<void> {
  let list: Snippet[];
  try {
    list = await ipcClient.listSnippets();
  } catch (err) {
    console.error("failed to load snippets", err);
    return;
  }
  cache = Array.isArray(list) ? list : [];
  for (const listener of listeners) {
    try {
      listener(cache);
    } catch (err) {
      console.error(err);
    }
  }
}

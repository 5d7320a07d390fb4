// The page's copy of the snippet list, `page.snippetCache`, replaced whole by
// every reload. The editor's snippet completion reads it from the page record.
import { ipcClient } from "../ipc/client";
import type { Snippet } from "../ipc/records";
import { page } from "../state";

export function snippetCache(): readonly Snippet[] {
  return page.snippetCache;
}

export async function reloadSnippets(): Promise<void> {
  let list: Snippet[];
  try {
    list = await ipcClient.listSnippets();
  } catch (err) {
    console.error("failed to load snippets", err);
    return;
  }
  page.snippetCache = Array.isArray(list) ? list : [];
}

// The in-memory query history and its document in "history.json": read once
// per page life, rewritten whole after each logged run through one queue.
import { invoke } from "../ipc/bridge";
import {
  buildHistoryEntry,
  mergeEarlyEntries,
  parseHistoryDocument,
  prependEntry,
  serializeHistory,
  type HistoryEntry,
  type RunSummary,
} from "./historyDoc";

let entries: HistoryEntry[] = [];
let loadStarted = false;
let loaded = false;
// Runs logged before the first read finished; merged in front of the stored list.
let early: HistoryEntry[] = [];
let queue: Promise<unknown> = Promise.resolve();

export function historyEntries(): HistoryEntry[] {
  return entries;
}

function enqueueWrite(): void {
  const state = serializeHistory(entries);
  queue = queue.then(
    () => invoke("write_history", { state }).catch(() => undefined),
    () => undefined,
  );
}

export async function loadHistory(): Promise<void> {
  if (loadStarted) return;
  loadStarted = true;
  let stored: HistoryEntry[] = [];
  try {
    const text = await invoke<string | null>("read_history");
    stored = parseHistoryDocument(text) ?? [];
  } catch {
    stored = [];
  }
  loaded = true;
  if (early.length > 0) {
    entries = mergeEarlyEntries(early, stored);
    early = [];
    enqueueWrite();
  } else {
    entries = stored;
  }
}

export function logHistoryEntry(summary: RunSummary): void {
  try {
    const entry = buildHistoryEntry(summary);
    entries = prependEntry(entries, entry);
    if (loaded) {
      enqueueWrite();
    } else {
      // Writing now would replace the stored history with this short list.
      early = prependEntry(early, entry);
      void loadHistory();
    }
  } catch {
    // Logging never disturbs the run that asked for it.
  }
}

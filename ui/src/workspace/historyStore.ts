// The in-memory query history and its document in "history.json": read once
// per page life, rewritten whole after each logged run through one queue.
// A document that could not be read is never written over: until a read
// succeeds, new entries stay in memory only.
import { invoke } from "../ipc/bridge";
import { UnreadableDocument } from "./unreadableDocument";
import {
  buildHistoryEntry,
  mergeEarlyEntries,
  parseHistoryDocument,
  prependEntry,
  serializeHistory,
  type HistoryEntry,
  type RunSummary,
} from "./historyDoc";

export const HISTORY_UNREADABLE_TEXT =
  "Query history could not be read; new runs are kept for this session only";

let entries: HistoryEntry[] = [];
let loadStarted = false;
let loaded = false;
let reading: Promise<void> | null = null;
const unreadable = new UnreadableDocument();
// Runs logged while no read has succeeded yet; merged in front of the stored list.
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

/** The stored entries; null when the command failed or the text is not a document of ours. */
async function readStored(): Promise<HistoryEntry[] | null> {
  try {
    const text = await invoke<string | null>("read_history");
    // No file yet: an empty history that may be written.
    if (text === null || text === undefined) return [];
    return parseHistoryDocument(text);
  } catch {
    return null;
  }
}

function readDocument(): Promise<void> {
  reading ??= (async () => {
    const stored = await readStored();
    reading = null;
    if (stored === null) {
      // Writing now would replace a document we could not read (or one of a newer program).
      entries = [...early];
      unreadable.refuse(HISTORY_UNREADABLE_TEXT);
      return;
    }
    loaded = true;
    if (early.length > 0) {
      entries = mergeEarlyEntries(early, stored);
      early = [];
      enqueueWrite();
    } else {
      entries = stored;
    }
  })();
  return reading;
}

export async function loadHistory(): Promise<void> {
  if (loadStarted) return;
  loadStarted = true;
  await readDocument();
}

export function logHistoryEntry(summary: RunSummary): void {
  try {
    const entry = buildHistoryEntry(summary);
    entries = prependEntry(entries, entry);
    if (loaded) {
      enqueueWrite();
    } else {
      // Writing now would replace the stored history with this short list; the entry waits
      // for a read that succeeds (the first one, or a new try after a failed one).
      early = prependEntry(early, entry);
      if (!loadStarted) void loadHistory();
      else void readDocument();
    }
  } catch {
    // Logging never disturbs the run that asked for it.
  }
}

// Autosave and restore of the open editor tabs through "session.json": a save
// shortly after each change, written whole through one queue, and a restore at
// boot that reopens files and reconnects connections.
import { page } from "../state";
import { invoke } from "../ipc/bridge";
import { ipcClient } from "../ipc/client";
import type { ConnectionInfo } from "../ipc/records";
import { showToast } from "../base/toast";
import {
  buildSessionDocument,
  fileTabText,
  parseSessionDocument,
  planRestore,
  serialQueue,
  serializeSession,
  type SessionDocument,
  type TabSnapshot,
} from "./sessionDoc";
import { lastSlashPart } from "./fileNames";

// A save waits for a pause of half a second in the changes, but never more than
// 800 ms after the first change it carries: a user typing without a pause, and
// killed, loses at most the last second of it.
export const AUTOSAVE_QUIET_MS = 500;
export const AUTOSAVE_MAX_WAIT_MS = 800;

let timer: ReturnType<typeof setTimeout> | null = null;
let firstPendingAt = 0;
let restoring = false;
// The restore's own tab changes schedule nothing; a change the user makes while
// a restore runs (a slow connection, a sign-in) is saved once it ends.
let applying = false;
let changedWhileRestoring = false;
const sessionQueue = serialQueue();
// The newest document not yet handed to the core; a write that has not started
// yet sends whatever is newest then, so slow writes never pile up.
let pendingState: string | null = null;

export function scheduleSessionSave(): void {
  if (restoring) {
    if (!applying) changedWhileRestoring = true;
    return;
  }
  const now = Date.now();
  if (timer === null) firstPendingAt = now;
  else clearTimeout(timer);
  const due = Math.min(now + AUTOSAVE_QUIET_MS, firstPendingAt + AUTOSAVE_MAX_WAIT_MS);
  timer = setTimeout(() => void saveSession(), Math.max(0, due - now));
}

/** Writes the document of the current tabs now. */
export function saveSession(): Promise<void> {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  const manager = page.tabManager;
  if (!manager || restoring) return Promise.resolve();
  const tabs = manager.all().filter((t) => !t.transient);
  const active = manager.active();
  const index = active ? tabs.findIndex((t) => t.id === active.id) : -1;
  const snapshots: TabSnapshot[] = tabs.map((t) => ({
    filePath: t.filePath,
    content: t.model.getValue(),
    connectionId: t.connection?.id ?? null,
    dirty: t.dirty,
  }));
  return storeSessionDocument(snapshots, Math.max(0, index));
}

/** Writes a save that is still waiting for its timer, as the page goes away. */
export function flushSessionSave(): void {
  if (timer !== null) void saveSession();
}

export function storeSessionDocument(snapshots: readonly TabSnapshot[], activeIndex: number): Promise<void> {
  const waiting = pendingState !== null;
  pendingState = serializeSession(buildSessionDocument(snapshots, activeIndex));
  if (waiting) return Promise.resolve();
  return sessionQueue(() => {
    const state = pendingState;
    pendingState = null;
    return state === null ? Promise.resolve(null) : invoke("write_session", { state });
  }).then(
    () => undefined,
    () => undefined,
  );
}

export async function loadSessionDocument(): Promise<SessionDocument | null> {
  try {
    return parseSessionDocument(await invoke<string | null>("read_session"));
  } catch {
    return null;
  }
}

async function savedConnections(): Promise<ConnectionInfo[]> {
  try {
    return await ipcClient.listConnections();
  } catch {
    return [];
  }
}

/** Runs one of the restore's own tab changes. */
function own<T>(change: () => T): T {
  applying = true;
  try {
    return change();
  } finally {
    applying = false;
  }
}

export async function restoreSession(): Promise<void> {
  restoring = true;
  changedWhileRestoring = false;
  try {
    const doc = await loadSessionDocument();
    if (!doc || doc.tabs.length === 0) return;
    const connections = await savedConnections();
    const plan = planRestore(
      doc,
      connections.map((c) => c.id),
    );
    const manager = page.tabManager;
    const restored: string[] = [];
    for (const planned of plan.tabs) {
      let tabId: string;
      // A cut snapshot is not the whole text: a tab showing it is marked dirty.
      let dirty = planned.truncated;
      const path = planned.filePath;
      if (planned.kind === "file" && path !== null) {
        try {
          const disk = await ipcClient.readTextFile(path);
          const chosen = fileTabText(planned, disk);
          tabId = own(() => manager.openFileTab(path, chosen.text).id);
          // The file's own text is whole, cut snapshot or not.
          dirty = chosen.dirty;
        } catch {
          tabId = own(() => manager.restoreScratchTab(planned.snapshot).id);
          showToast("File not found, restored as scratch: " + lastSlashPart(path));
        }
      } else {
        tabId = own(() => manager.restoreScratchTab(planned.snapshot).id);
      }
      const connection = planned.connectionId ? connections.find((c) => c.id === planned.connectionId) : undefined;
      if (connection) {
        try {
          const schema = await ipcClient.openConnection(connection.id);
          own(() => manager.assignConnection(tabId, connection, schema));
        } catch {
          // The tab stays without its connection; the user can pick one.
        }
      }
      if (dirty) own(() => manager.markDirty(tabId));
      restored.push(tabId);
    }
    const focus = restored[Math.min(plan.activeIndex, restored.length - 1)];
    if (focus) own(() => manager.focusTab(focus));
  } finally {
    restoring = false;
    if (changedWhileRestoring) scheduleSessionSave();
  }
}

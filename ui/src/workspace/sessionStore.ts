// Autosave and restore of the open editor tabs through "session.json": a save
// shortly after each change, each document written whole through one queue (long
// texts beside it), and a restore at boot that reopens files and reconnects connections.
import { page } from "../state";
import { invoke } from "../ipc/bridge";
import { ipcClient } from "../ipc/client";
import type { ConnectionInfo } from "../ipc/records";
import { showToast } from "../base/toast";
import {
  buildSessionDocument,
  exceedsByteLimit,
  fileTabText,
  parseSessionDocument,
  planRestore,
  serialQueue,
  serializeSession,
  textEditBetween,
  applyTextEdit,
  type SessionDocument,
  type TabSnapshot,
  type TextEdit,
} from "./sessionDoc";
import { lastSlashPart } from "./fileNames";
import { fileStamp, sameFileContent, setFileStamp } from "./fileStamps";
import { UnreadableDocument } from "./unreadableDocument";
import { toWellFormed } from "./wellFormed";
import { failureText } from "../ipc/rejectionText";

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
// The newest document not yet handed to the core, with the names of the texts kept
// beside it; a write that has not started yet sends whatever is newest then, so slow
// writes never pile up.
let pending: { state: string; names: string[] } | null = null;

// Texts too long for the document are kept whole in files beside it, one per text,
// named here. A name stands for one text that never changes (`base`); the document names it
// with the edit that turns it into the tab's text now, so typing into a long text writes only
// the small document. Once that edit grows large the text is written anew under a new name, on
// its own (`ownWrite`), while the documents saved meanwhile go on naming the old one; the first
// document after it is stored names the new one. `written` says whether a write has stored the
// text; `version` and `edit` are the model's version last compared with it, and the edit found.
// A text belongs to a tab, not to its model: a tab gets a new model when the editor arrives.
interface KeptText {
  name: string;
  tab: string;
  model: object;
  base: string;
  written: boolean;
  ownWrite: boolean;
  version: number | undefined;
  edit: TextEdit | null;
}
let keptTexts: KeptText[] = [];
const namePrefix = `t${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
let nameCounter = 0;

// A "session.json" that could not be read is moved aside before anything is written.
const unreadable = new UnreadableDocument();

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
    ...tabText(t.id, t.model),
    connectionId: t.connection?.id ?? null,
    dirty: t.dirty,
    stamp: t.filePath ? fileStamp(t.id) : null,
  }));
  return storeSessionDocument(snapshots, Math.max(0, index));
}

type TabModel = { getValue(): string; getVersionId?: () => number };

// Once an edit inserts more than this (in UTF-16 code units), the text is written anew on its
// own, and later edits are made against that.
export const MAX_TEXT_EDIT = 65_536;

type Stored = { content: string; textRef: string | null; textEdit: TextEdit | null };

/** The newest text kept for this tab that a document may name now. */
function usableKeptText(tab: string): KeptText | undefined {
  for (let i = keptTexts.length - 1; i >= 0; i--) {
    const k = keptTexts[i];
    if (k.tab === tab && !(k.ownWrite && !k.written)) return k;
  }
  return undefined;
}

function newTextName(): string {
  nameCounter += 1;
  return `${namePrefix}-${nameCounter}`;
}

/** The tab's text for the document, or the name it is kept under beside it when it is too long. */
function tabText(tab: string, model: TabModel): Stored {
  const version = typeof model.getVersionId === "function" ? model.getVersionId() : undefined;
  const kept = usableKeptText(tab);
  // A version stands for a text only within one model.
  if (kept && kept.model === model && version !== undefined && kept.version === version) return { content: "", textRef: kept.name, textEdit: kept.edit };
  // What the core can store: an unpaired surrogate would make it refuse the whole document.
  // A long text is made so only where it differs from its stored text, which already is: the
  // parts they share are the same code units, and an edit never splits a pair.
  const raw = model.getValue();
  if (!exceedsByteLimit(raw)) return { content: toWellFormed(raw).text, textRef: null, textEdit: null };
  if (kept) {
    const found = textEditBetween(kept.base, raw);
    const edit = found && { ...found, insert: toWellFormed(found.insert).text };
    const small = edit === null || edit.insert.length <= MAX_TEXT_EDIT;
    // A stored text is named with its long edit too, until the text written anew is stored.
    if (small || kept.written) {
      kept.model = model;
      kept.version = version;
      kept.edit = edit;
      if (!small && !keptTexts.some((k) => k.tab === tab && k.ownWrite && !k.written)) writeOnItsOwn(tab, model, toWellFormed(raw).text, version);
      return { content: "", textRef: kept.name, textEdit: edit };
    }
  }
  // Nothing stored to name yet: the text goes with the document, before it.
  const name = newTextName();
  keptTexts.push({ name, tab, model, base: toWellFormed(raw).text, written: false, ownWrite: false, version, edit: null });
  return { content: "", textRef: name, textEdit: null };
}

/** Writes a text anew outside the documents' queue; the next save names it once it is stored. */
function writeOnItsOwn(tab: string, model: TabModel, text: string, version: number | undefined): void {
  const entry: KeptText = { name: newTextName(), tab, model, base: text, written: false, ownWrite: true, version, edit: null };
  keptTexts.push(entry);
  invoke("write_session_text", { name: entry.name, text }).then(
    () => {
      entry.written = true;
      scheduleSessionSave();
    },
    // The documents go on naming the stored text with its edit; a later save tries again.
    () => {
      keptTexts = keptTexts.filter((k) => k !== entry);
    },
  );
}

/** A restored tab's text is kept under `name` as `base` (and `edit`): saves need not send it again. */
function adoptKeptText(tab: string, model: TabModel, name: string, base: string, edit: TextEdit | null): void {
  const version = typeof model.getVersionId === "function" ? model.getVersionId() : undefined;
  keptTexts.push({ name, tab, model, base, written: true, ownWrite: false, version, edit });
}

/** Writes a save that is still waiting for its timer, as the page goes away. */
export function flushSessionSave(): void {
  if (timer !== null) void saveSession();
}

export function storeSessionDocument(snapshots: readonly TabSnapshot[], activeIndex: number): Promise<void> {
  const doc = buildSessionDocument(snapshots, activeIndex);
  const names = doc.tabs.flatMap((t) => (t.textRef ? [t.textRef] : []));
  // Texts no document will name again need not be held or sent; a text written on its own is
  // for a tab whose text this document names.
  const named = keptTexts.filter((k) => names.includes(k.name));
  keptTexts = keptTexts.filter((k) => names.includes(k.name) || (k.ownWrite && named.some((n) => n.tab === k.tab)));
  const waiting = pending !== null;
  pending = { state: serializeSession(doc), names };
  if (waiting || !unreadable.writable) return Promise.resolve();
  return sessionQueue(() => writePending()).then(
    () => undefined,
    () => undefined,
  );
}

async function writePending(): Promise<void> {
  const next = pending;
  pending = null;
  if (next === null) return;
  const sending = keptTexts.filter((k) => !k.written && next.names.includes(k.name));
  const texts: Record<string, string> = {};
  for (const k of sending) texts[k.name] = k.base;
  const keep = next.names.filter((n) => !(n in texts));
  // Written on their own, stored or not yet: not named by this document, and not to be removed.
  const spare = keptTexts.filter((k) => k.ownWrite && !next.names.includes(k.name)).map((k) => k.name);
  try {
    await invoke("write_session", writeArgs(next.state, texts, keep, spare));
  } catch (err) {
    // A text the core no longer has (removed by hand) is sent again by the next save.
    const before = keptTexts.length;
    keptTexts = keptTexts.filter((k) => !k.written);
    if (keptTexts.length < before) scheduleSessionSave();
    throw err;
  }
  for (const k of sending) k.written = true;
  // Only the texts this document names or spares are still on disk.
  keptTexts = keptTexts.filter((k) => !k.written || next.names.includes(k.name) || spare.includes(k.name));
}

function writeArgs(state: string, texts: Record<string, string>, keep: string[], spare: string[]): Record<string, unknown> {
  if (Object.keys(texts).length === 0 && keep.length === 0 && spare.length === 0) return { state };
  return spare.length === 0 ? { state, texts, keep } : { state, texts, keep, spare };
}

export const SESSION_SET_ASIDE_TEXT = (copy: string) =>
  `The saved tabs could not be read; the document was kept as ${copy} and a new one started`;
export const SESSION_UNREADABLE_TEXT = (reason: string) =>
  `The saved tabs could not be read (${reason}); open tabs are not saved in this session`;

/**
 * The stored document. One that cannot be read, or comes from a newer version, is moved
 * aside first (once, with a toast) so that the next save starts a new one without losing it.
 */
async function readStoredDocument(): Promise<SessionDocument | null> {
  let text: string | null;
  try {
    text = await invoke<string | null>("read_session");
  } catch (err) {
    await setAside(failureText(err));
    return null;
  }
  if (text === null || text === undefined || text === "") return null;
  const doc = parseSessionDocument(text);
  if (doc === null) await setAside("not a document of this version");
  return doc;
}

async function setAside(reason: string): Promise<void> {
  try {
    const copy = await invoke<string | null>("keep_unreadable_session");
    if (copy) unreadable.tellOnce(SESSION_SET_ASIDE_TEXT(copy));
  } catch (err) {
    unreadable.refuse(SESSION_UNREADABLE_TEXT(reason + "; " + failureText(err)));
  }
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
    const doc = await readStoredDocument();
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
      let snapshot = planned.snapshot;
      let truncated = planned.truncated;
      let base: string | null = null;
      if (planned.textRef !== null) {
        base = await keptText(planned.textRef);
        const whole = base === null ? null : applyTextEdit(base, planned.textEdit);
        if (whole === null) {
          // Only the file (or nothing, or an older version) is left of a text kept beside the document.
          truncated = true;
          if (base !== null) snapshot = base;
          if (planned.kind === "scratch") showToast("A saved tab's text could not be read: " + planned.textRef);
        } else {
          snapshot = whole;
        }
      }
      const entry = { ...planned, snapshot, truncated };
      // A cut snapshot is not the whole text: a tab showing it is marked dirty.
      let dirty = truncated || (planned.kind === "scratch" && planned.dirty === true);
      const path = planned.filePath;
      let adoptName: string | null = planned.textRef !== null && !truncated ? planned.textRef : null;
      if (planned.kind === "file" && path !== null) {
        try {
          const disk = await ipcClient.openTextFile(path);
          const chosen = fileTabText(entry, disk.text);
          tabId = own(() => manager.openFileTab(path, chosen.text).id);
          // The file's own text is whole, cut snapshot or not.
          dirty = chosen.dirty;
          if (!chosen.dirty) adoptName = null;
          // Unsaved edits were made to the file as it was then; a save must not write over a
          // newer file unseen.
          const base = chosen.dirty && planned.stamp !== null ? planned.stamp : disk.stamp;
          setFileStamp(tabId, base);
          if (chosen.dirty && planned.stamp !== null && !sameFileContent(planned.stamp, disk.stamp)) {
            showToast(`${lastSlashPart(path)} was changed on disk after your unsaved edits; Save will ask before writing over it`);
          }
          if (chosen.cutEdits && entry.snapshot === "") {
            showToast(`The unsaved edits of ${lastSlashPart(path)} could not be read; the file's text is shown`);
          } else if (chosen.cutEdits) {
            // Never in the file's tab, and never saved to it: the cut edits get a tab of their own.
            const cut = own(() => manager.restoreScratchTab(entry.snapshot).id);
            own(() => manager.markDirty(cut));
            showToast(`Only part of the unsaved edits of ${lastSlashPart(path)} was kept; it is in a scratch tab`);
            own(() => manager.focusTab(tabId));
          }
        } catch {
          tabId = own(() => manager.restoreScratchTab(entry.snapshot).id);
          dirty = true;
          showToast("File not found, restored as scratch: " + lastSlashPart(path));
        }
      } else {
        tabId = own(() => manager.restoreScratchTab(entry.snapshot).id);
      }
      const restoredTab = manager.all().find((t) => t.id === tabId);
      if (adoptName !== null && base !== null && restoredTab && restoredTab.model.getValue() === entry.snapshot) {
        adoptKeptText(tabId, restoredTab.model, adoptName, base, planned.textEdit);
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

/** A tab's whole text kept beside the document; null when it is gone or cannot be read. */
async function keptText(name: string): Promise<string | null> {
  try {
    return await invoke<string | null>("read_session_text", { name });
  } catch {
    return null;
  }
}

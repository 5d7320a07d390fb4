// The editor-state document in "session.json": its limits, how open tabs
// become the document, how a stored text is read back, and the plan of a
// restore. No DOM and no commands here.
import { commonEnds } from "../base/commonEnds";

export const SESSION_VERSION = 1;
export const MAX_SESSION_TABS = 50;
export const MAX_TAB_CONTENT_BYTES = 1_048_576;

export interface SessionTab {
  filePath: string | null;
  content: string;
  connectionId: string | null;
  truncated: boolean;
  /**
   * The tab held edits not yet written to its file. Documents written before
   * this key existed lack it; they read as `null` (unknown).
   */
  dirty: boolean | null;
  /**
   * A text over the limit is not in the document: it is kept whole beside it under this name
   * (`read_session_text`), and `content` is empty. Absent for texts kept in the document.
   */
  textRef?: string;
  /**
   * With `textRef`: the changes made since that text was written, so that typing into a long
   * text does not write it whole again at every save. The tab's text is the kept text with
   * `cut` UTF-16 code units from `at` replaced by `insert`.
   */
  textEdit?: TextEdit;
  /** The file's stamp when the tab last read or wrote it (file tabs only; absent when unknown). */
  stamp?: string;
}

/** One replacement in a text, in UTF-16 code units. */
export interface TextEdit {
  at: number;
  cut: number;
  insert: string;
}

export interface SessionDocument {
  version: 1;
  savedAt: string;
  tabs: SessionTab[];
  activeIndex: number;
}

/** What the page hands over for one open tab. */
export interface TabSnapshot {
  filePath: string | null;
  content: string;
  connectionId?: string | null;
  dirty?: boolean;
  /** The text is kept beside the document under this name; `content` is then not stored. */
  textRef?: string | null;
  /** With `textRef`: how the tab's text differs from the text kept under that name. */
  textEdit?: TextEdit | null;
  stamp?: string | null;
}

export interface RestoreTab {
  kind: "file" | "scratch";
  filePath: string | null;
  snapshot: string;
  connectionId: string | null;
  truncated: boolean;
  dirty: boolean | null;
  textRef: string | null;
  textEdit: TextEdit | null;
  stamp: string | null;
}

export interface RestorePlan {
  tabs: RestoreTab[];
  activeIndex: number;
}

const encoder = new TextEncoder();
// Non-fatal: a character split by the cut becomes one U+FFFD.
const decoder = new TextDecoder("utf-8");

/** The text cut to at most `limit` bytes of UTF-8, and whether it was cut. */
export function cutToByteLimit(text: string, limit: number = MAX_TAB_CONTENT_BYTES): { text: string; truncated: boolean } {
  // Every UTF-16 code unit takes at most 3 bytes, so short texts need no encoding.
  if (text.length * 3 <= limit) return { text, truncated: false };
  const bytes = encoder.encode(text);
  if (bytes.length <= limit) return { text, truncated: false };
  // Counted as cut whenever bytes were dropped: a text whose last character
  // alone is split keeps its length in code units yet has lost that character.
  return { text: decoder.decode(bytes.subarray(0, limit)), truncated: true };
}

/** Begins with "/", with a letter, ":" and "/" or "\", or with "\\". */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[/\\]/.test(path) || path.startsWith("\\\\");
}

function clampIndex(index: number, count: number): number {
  if (count <= 0) return 0;
  return Math.min(Math.max(0, index), count - 1);
}

export function buildSessionDocument(snapshots: readonly TabSnapshot[], activeIndex: number, now: Date = new Date()): SessionDocument {
  const tabs = snapshots.slice(0, MAX_SESSION_TABS).map((s): SessionTab => {
    const { text, truncated } = s.textRef ? { text: "", truncated: false } : cutToByteLimit(s.content);
    const tab: SessionTab = {
      filePath: s.filePath ? s.filePath : null,
      content: text,
      connectionId: s.connectionId ?? null,
      truncated,
      dirty: s.dirty === true,
    };
    if (s.textRef) tab.textRef = s.textRef;
    if (s.textRef && s.textEdit) tab.textEdit = s.textEdit;
    if (s.stamp && s.filePath) tab.stamp = s.stamp;
    return tab;
  });
  const index = Number.isFinite(activeIndex) ? Math.floor(activeIndex) : 0;
  return { version: 1, savedAt: now.toISOString(), tabs, activeIndex: clampIndex(index, tabs.length) };
}

export function serializeSession(doc: SessionDocument): string {
  return JSON.stringify(doc);
}

/** The names the core accepts for a text kept beside the document. */
export const TEXT_NAME = /^[A-Za-z0-9_-]{1,64}$/;

const isTextOrNull = (v: unknown): v is string | null => v === null || typeof v === "string";

/** The stored text as a document, or null when it is absent, broken or of another version. */
export function parseSessionDocument(text: string | null | undefined): SessionDocument | null {
  if (typeof text !== "string" || text === "") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (v.version !== SESSION_VERSION || !Array.isArray(v.tabs)) return null;
  const tabs: SessionTab[] = [];
  for (const raw of v.tabs.slice(0, MAX_SESSION_TABS)) {
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) continue;
    const t = raw as Record<string, unknown>;
    if (!("filePath" in t) || !isTextOrNull(t.filePath)) continue;
    if (typeof t.content !== "string") continue;
    if (!("connectionId" in t) || !isTextOrNull(t.connectionId)) continue;
    const tab: SessionTab = {
      filePath: t.filePath === "" ? null : t.filePath,
      content: t.content,
      connectionId: t.connectionId,
      truncated: t.truncated === true,
      dirty: typeof t.dirty === "boolean" ? t.dirty : null,
    };
    if (typeof t.textRef === "string" && TEXT_NAME.test(t.textRef)) {
      tab.textRef = t.textRef;
      if ("textEdit" in t) {
        const edit = readTextEdit(t.textEdit);
        // Without its edit the kept text is an older version: shown, but never as the whole text.
        if (edit) tab.textEdit = edit;
        else tab.truncated = true;
      }
    }
    if (typeof t.stamp === "string" && t.stamp !== "") tab.stamp = t.stamp;
    tabs.push(tab);
  }
  const raw = v.activeIndex;
  const index = typeof raw === "number" && Number.isFinite(raw) ? Math.max(0, Math.floor(raw)) : 0;
  return {
    version: 1,
    savedAt: typeof v.savedAt === "string" ? v.savedAt : "",
    tabs,
    activeIndex: clampIndex(index, tabs.length),
  };
}

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;

function readTextEdit(value: unknown): TextEdit | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const e = value as Record<string, unknown>;
  if (!isCount(e.at) || !isCount(e.cut) || typeof e.insert !== "string") return null;
  return { at: e.at, cut: e.cut, insert: e.insert };
}

/** `base` with the edit made, or null when the edit does not fit it (not the text it was made against). */
export function applyTextEdit(base: string, edit: TextEdit | null): string | null {
  if (edit === null) return base;
  if (edit.at + edit.cut > base.length) return null;
  return base.slice(0, edit.at) + edit.insert + base.slice(edit.at + edit.cut);
}

/**
 * The one replacement that turns `base` into `text` (their common start and end kept), or null
 * when they are equal. A surrogate pair is never split between kept and replaced parts.
 */
export function textEditBetween(base: string, text: string): TextEdit | null {
  if (base === text) return null;
  const { head, tail } = commonEnds(base, text);
  return { at: head, cut: base.length - head - tail, insert: text.slice(head, text.length - tail) };
}

export function planRestore(doc: SessionDocument, connectionIds: Iterable<string>): RestorePlan {
  const known = new Set(connectionIds);
  return {
    tabs: doc.tabs.map((t): RestoreTab => {
      const file = t.filePath !== null && isAbsolutePath(t.filePath);
      return {
        kind: file ? "file" : "scratch",
        filePath: file ? t.filePath : null,
        snapshot: t.content,
        connectionId: t.connectionId !== null && known.has(t.connectionId) ? t.connectionId : null,
        truncated: t.truncated,
        dirty: t.dirty,
        textRef: t.textRef ?? null,
        textEdit: t.textEdit ?? null,
        stamp: file ? (t.stamp ?? null) : null,
      };
    }),
    activeIndex: doc.activeIndex,
  };
}

/**
 * Which text a restored file tab shows. The file's current text, unless the tab held unsaved
 * edits: then the saved snapshot, so the edits survive a restart or a crash. A document that
 * does not say whether the tab was dirty keeps the snapshot whenever it differs from the file,
 * which loses nothing. A cut snapshot (written by an older version, which cut long texts) never
 * stands for the file: the tab shows the file, and `cutEdits` says the cut edits need a tab of
 * their own.
 */
export function fileTabText(tab: RestoreTab, diskText: string): { text: string; dirty: boolean; cutEdits: boolean } {
  if (tab.snapshot === diskText || tab.dirty === false) return { text: diskText, dirty: false, cutEdits: false };
  if (tab.truncated) return { text: diskText, dirty: false, cutEdits: true };
  return { text: tab.snapshot, dirty: true, cutEdits: false };
}

/** The UTF-8 length of a text over `limit` bytes, without encoding texts that cannot be. */
export function exceedsByteLimit(text: string, limit: number = MAX_TAB_CONTENT_BYTES): boolean {
  if (text.length * 3 <= limit) return false;
  if (text.length > limit) return true;
  return encoder.encode(text).length > limit;
}

/**
 * A queue function: each task starts after the previous one settled, success
 * or failure, and the call answers the task's own result.
 */
export function serialQueue(): <T>(task: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(task: () => Promise<T>): Promise<T> => {
    const result = tail.then(task, task);
    tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  };
}

// Open, Save and Save As of the active tab. Text crosses to disk only through
// the core's file commands (its write replaces the file atomically).
import { page, type PageState } from "../state";
import { ipcClient } from "../ipc/client";
import { saveDialog } from "../ipc/dialogs";
import { failureText } from "../ipc/rejectionText";
import { showToast } from "../base/toast";
import { choiceDialog } from "../base/choiceDialog";
import { fileStamp, setFileStamp } from "./fileStamps";
import { toWellFormed } from "./wellFormed";
import { isAbsolutePath } from "./sessionDoc";
import { lastSeparatorPart, lastSlashPart, saveNameFor } from "./fileNames";

type QueryTab = NonNullable<ReturnType<PageState["tabManager"]["active"]>>;

const DOWNLOAD_URL_LIFETIME_MS = 5000;
const OPEN_INPUT_ID = "open-file-input";

function saveName(tab: QueryTab): string {
  return saveNameFor(tab.filePath, tab.connection?.name ?? null);
}

function download(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

const CHANGED_ON_DISK = (name: string) =>
  `${name} was changed by another program since it was opened or last saved. Overwrite those changes with this tab's text, or reload the file?`;
const GONE_FROM_DISK = (name: string) =>
  `${name} was removed or replaced by another program since it was opened or last saved. Write this tab's text there anyway?`;

function savedText(name: string, replaced: number): string {
  if (replaced === 0) return "Saved " + name;
  const what = replaced === 1 ? "1 unpaired surrogate character was" : `${replaced} unpaired surrogate characters were`;
  return `Saved ${name}; ${what} written as U+FFFD`;
}

/**
 * Writes `text` to `path` for the tab, but never over changes another program made to the file
 * since the tab last read or wrote it (`expect`, the stamp then; empty when the user already
 * chose this file, as in Save As): those are shown first, to overwrite, reload or cancel.
 */
async function writeTo(tab: QueryTab, path: string, text: string, expect: string): Promise<boolean> {
  const name = lastSlashPart(path);
  // What the core can store: an unpaired surrogate (pasted) becomes U+FFFD.
  const clean = toWellFormed(text);
  let reply: { written: boolean; stamp: string | null };
  try {
    reply = await ipcClient.saveTextFile(path, clean.text, expect);
  } catch (err) {
    showToast("Save failed: " + failureText(err));
    return false;
  }
  if (!reply.written) {
    const gone = reply.stamp === null;
    const answer = await choiceDialog<"overwrite" | "reload" | "cancel">(
      gone ? GONE_FROM_DISK(name) : CHANGED_ON_DISK(name),
      [
        { value: "overwrite", label: "Overwrite", kind: "danger" },
        ...(gone ? [] : [{ value: "reload" as const, label: "Reload" }]),
        { value: "cancel", label: "Cancel" },
      ],
      "cancel",
    );
    if (answer === "overwrite") return writeTo(tab, path, text, reply.stamp ?? "");
    if (answer === "reload") await reloadTab(tab, path);
    return false;
  }
  setFileStamp(tab.id, reply.stamp);
  page.tabManager.markSaved(tab.id, path);
  // Typing that arrived while the write ran is not in the file.
  if (!tab.model.isDisposed() && tab.model.getValue() !== text) page.tabManager.markDirty(tab.id);
  showToast(savedText(name, clean.replaced));
  return true;
}

/** Replaces the tab's text by the file's (as one edit the user can undo) and marks it clean. */
async function reloadTab(tab: QueryTab, path: string): Promise<void> {
  let file: { text: string; stamp: string };
  try {
    file = await ipcClient.openTextFile(path);
  } catch (err) {
    showToast("Could not reload " + lastSeparatorPart(path) + ": " + failureText(err));
    return;
  }
  if (tab.model.isDisposed()) return;
  const model = tab.model as QueryTab["model"] & { pushEditOperations?: unknown };
  if (typeof model.pushEditOperations === "function") {
    tab.model.pushEditOperations([], [{ range: tab.model.getFullModelRange(), text: file.text }], () => null);
  } else {
    tab.model.setValue(file.text);
  }
  setFileStamp(tab.id, file.stamp);
  page.tabManager.markSaved(tab.id, path);
  showToast("Reloaded " + lastSlashPart(path));
}

/** Save of one tab (the active one for the Save button and key; any tab when it closes). */
export async function saveTab(tab: QueryTab): Promise<boolean> {
  const text = tab.model.getValue();
  const name = saveName(tab);
  const path = tab.filePath;
  if (path && !isAbsolutePath(path)) return saveTabAs(tab);
  if (path) return writeTo(tab, path, text, fileStamp(tab.id) ?? "");
  download(toWellFormed(text).text, name);
  page.tabManager.markSaved(tab.id, "");
  showToast("Downloaded " + name + " — use Open to load it back");
  return true;
}

export async function saveActiveTab(): Promise<boolean> {
  const tab = page.tabManager.active();
  if (!tab) return false;
  return saveTab(tab);
}

async function saveTabAs(tab: QueryTab): Promise<boolean> {
  const text = tab.model.getValue();
  let chosen: string | null;
  try {
    chosen = await saveDialog({ defaultPath: saveName(tab), filters: [{ name: "SQL", extensions: ["sql"] }] });
  } catch (err) {
    showToast("Save As failed: " + failureText(err));
    return false;
  }
  if (!chosen) return false;
  // The picker itself asked before choosing an existing file.
  return writeTo(tab, chosen, text, "");
}

export async function saveActiveTabAs(): Promise<boolean> {
  const tab = page.tabManager.active();
  if (!tab) return false;
  return saveTabAs(tab);
}

export async function openFileByPath(path: string): Promise<void> {
  // An open tab keeps its own (perhaps unsaved) text: focus it without reading the file.
  const open = page.tabManager.all().find((t) => t.filePath === path);
  if (open) {
    page.tabManager.focusTab(open.id);
    return;
  }
  let file: { text: string; stamp: string };
  try {
    file = await ipcClient.openTextFile(path);
  } catch (err) {
    showToast("Could not open " + lastSeparatorPart(path) + ": " + failureText(err));
    return;
  }
  const tab = page.tabManager.openFileTab(path, file.text);
  if (fileStamp(tab.id) === null) setFileStamp(tab.id, file.stamp);
}

export function openFileFromInput(): void {
  // A picker the user cancelled leaves its input behind; only one is kept.
  document.getElementById(OPEN_INPUT_ID)?.remove();
  const input = document.createElement("input");
  input.id = OPEN_INPUT_ID;
  input.type = "file";
  input.accept = ".sql,text/plain";
  input.style.display = "none";
  input.addEventListener("change", () => {
    const file = input.files?.[0];
    input.remove();
    if (!file) return;
    file.text().then(
      (text) => {
        page.tabManager.openFileTab(file.name, text);
        showToast("Opened " + file.name);
      },
      () => showToast("Could not read " + file.name),
    );
  });
  document.body.appendChild(input);
  input.click();
}

// Open, Save and Save As of the active tab. Text crosses to disk only through
// the core's file commands (its write replaces the file atomically).
import { page, type PageState } from "../state";
import { ipcClient } from "../ipc/client";
import { saveDialog } from "../ipc/dialogs";
import { failureText } from "../ipc/rejectionText";
import { showToast } from "../base/toast";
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

async function writeTo(tab: QueryTab, path: string, text: string): Promise<boolean> {
  try {
    await ipcClient.writeTextFile(path, text);
  } catch (err) {
    showToast("Save failed: " + failureText(err));
    return false;
  }
  page.tabManager.markSaved(tab.id, path);
  // Typing that arrived while the write ran is not in the file.
  if (!tab.model.isDisposed() && tab.model.getValue() !== text) page.tabManager.markDirty(tab.id);
  showToast("Saved " + lastSlashPart(path));
  return true;
}

export async function saveActiveTab(): Promise<boolean> {
  const tab = page.tabManager.active();
  if (!tab) return false;
  const text = tab.model.getValue();
  const name = saveName(tab);
  const path = tab.filePath;
  if (path && !isAbsolutePath(path)) return saveActiveTabAs();
  if (path) return writeTo(tab, path, text);
  download(text, name);
  page.tabManager.markSaved(tab.id, "");
  showToast("Downloaded " + name + " — use Open to load it back");
  return true;
}

export async function saveActiveTabAs(): Promise<boolean> {
  const tab = page.tabManager.active();
  if (!tab) return false;
  const text = tab.model.getValue();
  let chosen: string | null;
  try {
    chosen = await saveDialog({ defaultPath: saveName(tab), filters: [{ name: "SQL", extensions: ["sql"] }] });
  } catch (err) {
    showToast("Save As failed: " + failureText(err));
    return false;
  }
  if (!chosen) return false;
  return writeTo(tab, chosen, text);
}

export async function openFileByPath(path: string): Promise<void> {
  // An open tab keeps its own (perhaps unsaved) text: focus it without reading the file.
  const open = page.tabManager.all().find((t) => t.filePath === path);
  if (open) {
    page.tabManager.focusTab(open.id);
    return;
  }
  let text: string;
  try {
    text = await ipcClient.readTextFile(path);
  } catch (err) {
    showToast("Could not open " + lastSeparatorPart(path) + ": " + failureText(err));
    return;
  }
  page.tabManager.openFileTab(path, text);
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

// The snippets dialog: the list of the user's snippets and the form that adds
// or edits one. Validation and order are the core's; its texts are shown as is.
import { ipcClient } from "../ipc/client";
import type { SaveSnippetRequest, Snippet } from "../ipc/records";
import { failureText } from "../ipc/rejectionText";
import { byId, makeElement } from "../base/dom";
import { getSetting } from "../base/settings";
import { showToast } from "../base/toast";
import { confirmDialog } from "../base/confirmDialog";
import { reloadSnippets, snippetCache } from "./snippetStore";
import "./snippets.css";

let editingId: string | null = null;

function showView(form: boolean): void {
  byId("snippet-list-view").hidden = form;
  byId("snippet-form-view").hidden = !form;
}

export function snippetDeleteConfirmText(abbreviation: string): string {
  return `Delete snippet "${abbreviation}"?`;
}

async function deleteSnippet(s: Snippet): Promise<void> {
  if (getSetting("confirmDelete") && !(await confirmDialog(snippetDeleteConfirmText(s.abbreviation), "Delete"))) return;
  try {
    await ipcClient.deleteSnippet(s.id);
  } catch (err) {
    showToast("Delete failed: " + failureText(err));
    return;
  }
  await reloadSnippets();
  renderSnippetList();
  showToast(`Snippet "${s.abbreviation}" deleted`);
}

function rowButton(text: string, title: string, onClick: () => void, cls?: string): HTMLButtonElement {
  const b = makeElement("button", cls, text);
  b.type = "button";
  b.title = title;
  b.addEventListener("click", onClick);
  return b;
}

export function renderSnippetList(): void {
  const list = byId("snippet-list");
  list.replaceChildren();
  const snippets = snippetCache();
  if (snippets.length === 0) {
    const empty = makeElement("div", "sidebar-empty", "No snippets yet.");
    empty.append(document.createElement("br"), "Click ", makeElement("b", undefined, "+ Add snippet"), " to create your first abbreviation.");
    list.appendChild(empty);
    return;
  }
  for (const s of snippets) {
    const row = makeElement("div", "snippet-row");
    row.dataset.id = s.id;
    const desc = makeElement("span", "snippet-desc", s.description === "" ? "(no description)" : s.description);
    desc.title = s.expansion;
    row.append(
      makeElement("code", "snippet-abbr", s.abbreviation),
      desc,
      rowButton("Edit", "Edit snippet", () => openForm(s)),
      rowButton("×", "Delete snippet", () => void deleteSnippet(s), "danger"),
    );
    list.appendChild(row);
  }
}

function openForm(s: Snippet | null): void {
  editingId = s ? s.id : null;
  showView(true);
  byId("snippet-form-title").textContent = s ? "Edit snippet" : "New snippet";
  byId<HTMLInputElement>("snippet-abbr").value = s?.abbreviation ?? "";
  byId<HTMLInputElement>("snippet-desc").value = s?.description ?? "";
  byId<HTMLTextAreaElement>("snippet-expansion").value = s?.expansion ?? "";
  byId("snippet-error").textContent = "";
  byId("snippet-abbr").focus();
}

async function saveForm(): Promise<void> {
  const req: SaveSnippetRequest = {
    abbreviation: byId<HTMLInputElement>("snippet-abbr").value,
    description: byId<HTMLInputElement>("snippet-desc").value,
    expansion: byId<HTMLTextAreaElement>("snippet-expansion").value,
  };
  if (editingId !== null) req.id = editingId;
  let saved: Snippet;
  try {
    saved = await ipcClient.saveSnippet(req);
  } catch (err) {
    byId("snippet-error").textContent = failureText(err);
    return;
  }
  await reloadSnippets();
  renderSnippetList();
  showView(false);
  showToast(`Snippet "${saved.abbreviation}" saved — type it in the editor and press Tab`);
}

export async function openSnippetsDialog(): Promise<void> {
  const dialog = byId<HTMLDialogElement>("snippets-dialog");
  await reloadSnippets();
  renderSnippetList();
  showView(false);
  // Each opening replaces the previous handlers.
  byId("snippet-add").onclick = () => openForm(null);
  byId("snippet-close").onclick = () => dialog.close();
  byId("snippet-cancel").onclick = () => {
    showView(false);
    renderSnippetList();
  };
  byId<HTMLFormElement>("snippet-form").onsubmit = (e) => {
    e.preventDefault();
    void saveForm();
  };
  if (!dialog.open) dialog.showModal();
}

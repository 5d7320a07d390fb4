// The sidebar's connection list with its row buttons and right-click menu,
// the connect flow that binds a connection to a tab, the "+ New" drop-down
// and the scratch tab's connection picker.
import { page } from "../state";
import { ipcClient } from "../ipc/client";
import { failureText } from "../ipc/rejectionText";
import { makeElement, maybeById } from "../base/dom";
import { showContextMenu, showDropdownMenu, type ContextMenuItem } from "../base/menus";
import { getSetting } from "../base/settings";
import { setStatus } from "../base/status";
import { showToast } from "../base/toast";
import { scheduleSemanticRefresh } from "../editor";
import type { ConnectionInfo } from "./types";
import { DEFAULT_DOT_COLOR, normalizeColor } from "../base/colors";
import { KIND_LABELS } from "./formRules";
import {
  connectionSummary,
  deleteConfirmText,
  deletedToast,
  duplicateRequest,
  pickerOptionText,
  rowTooltip,
  shortAddress,
} from "./connectionTexts";
import { openConnectionDialog } from "./connectionDialog";
import { confirmDialog } from "../base/confirmDialog";
import { countText } from "../base/counts";

export interface ConnectionMenuActions {
  openTab(c: ConnectionInfo): void;
  edit(c: ConnectionInfo): void;
  duplicate(c: ConnectionInfo): void;
  remove(c: ConnectionInfo): void;
}

export function connectionMenuItems(c: ConnectionInfo, a: ConnectionMenuActions): ContextMenuItem[] {
  return [
    { label: "New query tab", action: () => a.openTab(c) },
    { label: "Edit connection", action: () => a.edit(c) },
    { label: "Duplicate connection", action: () => a.duplicate(c) },
    { separator: true },
    { label: "Delete connection", action: () => a.remove(c) },
  ];
}

function rowButton(text: string, tip: string, onClick: () => void): HTMLButtonElement {
  const b = makeElement("button", "conn-del", text);
  b.type = "button";
  b.title = tip;
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    onClick();
  });
  b.addEventListener("dblclick", (e) => e.stopPropagation());
  return b;
}

export async function renderConnectionList(
  container: HTMLElement,
  onOpen: (c: ConnectionInfo) => void,
  onChange: () => void,
): Promise<void> {
  container.replaceChildren();
  let list: ConnectionInfo[];
  try {
    list = await ipcClient.listConnections();
  } catch (err) {
    // The failure is set as text, so it needs no escaping to show as written.
    const note = makeElement("div", "sidebar-empty");
    note.append("Could not load connections:", document.createElement("br"), failureText(err));
    container.replaceChildren(note);
    return;
  }
  container.replaceChildren();
  if (list.length === 0) {
    const note = makeElement("div", "sidebar-empty");
    note.append("No connections yet.", document.createElement("br"), "Click ", makeElement("b", undefined, "+"), " above to add your first database.");
    container.appendChild(note);
    return;
  }
  for (const c of list) {
    const row = makeElement("div", "conn-item");
    row.title = rowTooltip(c);
    row.dataset.connId = c.id;
    const dot = makeElement("span", "tab-dot");
    dot.style.background = normalizeColor(c.color) ?? DEFAULT_DOT_COLOR;
    row.append(
      dot,
      makeElement("span", "conn-name", c.name),
      makeElement("span", "conn-kind", KIND_LABELS[c.kind] ?? c.kind),
      rowButton("✎", "Edit connection", () => {
        void openConnectionDialog(c).then((saved) => {
          if (saved) onChange();
        });
      }),
      rowButton("×", "Delete connection", () => void removeConnection(c)),
    );
    // Only the main button opens; a right-click is the row's menu.
    row.addEventListener("click", (e) => {
      if (e.button === 0) onOpen(c);
    });
    row.addEventListener("dblclick", (e) => {
      if (e.button === 0) onOpen(c);
    });
    container.appendChild(row);
  }
}

export async function reloadConnectionList(): Promise<void> {
  const list = maybeById("connection-list");
  if (list) {
    await renderConnectionList(list, (c) => void connectAndOpenTab(c), () => void reloadConnectionList());
  }
  try {
    page.connectionCache = await ipcClient.listConnections();
  } catch {
    page.connectionCache = [];
  }
}

export function wireConnectionMenu(container: HTMLElement): void {
  container.addEventListener("contextmenu", (e) => {
    const row = (e.target as Element | null)?.closest?.(".conn-item");
    if (!row || !container.contains(row)) return;
    e.preventDefault();
    const index = Array.from(container.querySelectorAll(".conn-item")).indexOf(row);
    const c = page.connectionCache[index];
    if (!c) return;
    showContextMenu(
      e.clientX,
      e.clientY,
      connectionMenuItems(c, {
        openTab: (x) => void connectInNewTab(x),
        edit: (x) => void editConnection(x),
        duplicate: (x) => void duplicateConnection(x),
        remove: (x) => void removeConnection(x),
      }),
    );
  });
}

export async function editConnection(c: ConnectionInfo): Promise<void> {
  const saved = await openConnectionDialog(c);
  if (saved) await reloadConnectionList();
}

export async function duplicateConnection(c: ConnectionInfo): Promise<void> {
  if (c.kind === "sqlite") {
    try {
      const saved = await ipcClient.saveConnection(duplicateRequest(c));
      await reloadConnectionList();
      showToast(`Duplicated as "${saved.name}"`);
    } catch (err) {
      showToast(`Duplicate failed: ${failureText(err)}`);
    }
    return;
  }
  showToast("The saved password can't be duplicated — type it in the dialog.");
  const saved = await openConnectionDialog({ ...c, id: "" });
  if (saved) {
    await reloadConnectionList();
    showToast(`Duplicated as "${saved.name}"`);
  }
}

export async function removeConnection(c: ConnectionInfo): Promise<void> {
  // Deleting also removes the saved password, so ask first unless the user turned that off.
  if (getSetting("confirmDelete") && !(await confirmDialog(deleteConfirmText(c.name), "Delete"))) return;
  await ipcClient.closeConnection(c.id).catch(() => undefined);
  try {
    await ipcClient.deleteConnection(c.id);
  } catch (err) {
    showToast(`Delete failed: ${failureText(err)}`);
    return;
  }
  const n = page.tabManager ? page.tabManager.unbindConnection(c.id) : 0;
  showToast(deletedToast(c.name, n));
  await reloadConnectionList();
}

async function connectWith(c: ConnectionInfo, inNewTab: boolean): Promise<void> {
  setStatus(`Connecting to ${c.name}…`);
  try {
    const schema = await ipcClient.openConnection(c.id);
    if (inNewTab) page.tabManager.openNewTab(c, schema);
    else page.tabManager.openTab(c, schema);
    setStatus(connectionSummary(c), countText(schema.length, "table"));
  } catch (err) {
    setStatus("Not connected");
    showToast(`Could not open ${c.name}: ${failureText(err)}`);
  }
}

export function connectAndOpenTab(c: ConnectionInfo): Promise<void> {
  return connectWith(c, false);
}

export function connectInNewTab(c: ConnectionInfo): Promise<void> {
  return connectWith(c, true);
}

export async function openNewTabMenu(anchor: HTMLElement): Promise<void> {
  let list: ConnectionInfo[];
  try {
    list = await ipcClient.listConnections();
  } catch (err) {
    showToast(`Could not list connections: ${failureText(err)}`);
    return;
  }
  showDropdownMenu(anchor, [
    { label: "New scratch query", hint: "Open an editor without connecting", fn: () => void page.tabManager.openScratchTab() },
    ...list.map((c) => ({ label: c.name, hint: shortAddress(c), fn: () => void connectInNewTab(c) })),
  ]);
}

export async function updateConnectionPicker(_tab?: unknown): Promise<void> {
  const picker = maybeById<HTMLSelectElement>("conn-picker");
  if (!picker) return;
  const tab = page.tabManager?.active();
  if (!tab || tab.connection) {
    picker.hidden = true;
    return;
  }
  picker.hidden = false;
  let list: ConnectionInfo[];
  try {
    list = await ipcClient.listConnections();
  } catch (err) {
    showToast(`Could not list connections: ${failureText(err)}`);
    return;
  }
  const first = makeElement("option", undefined, list.length === 0 ? "No connections — add one (+ sidebar)" : "Pick a connection…");
  first.value = "";
  const options = [first];
  for (const c of list) {
    const o = makeElement("option", undefined, pickerOptionText(c));
    o.value = c.id;
    options.push(o);
  }
  picker.replaceChildren(...options);
  picker.value = "";
}

export async function applyPickedConnection(): Promise<void> {
  const picker = maybeById<HTMLSelectElement>("conn-picker");
  const tab = page.tabManager?.active();
  if (!picker || !tab || tab.connection || picker.value === "") return;
  const tabId = tab.id;
  const picked = picker.value;
  try {
    const c = (await ipcClient.listConnections()).find((x) => x.id === picked);
    if (!c) return;
    setStatus(`Connecting to ${c.name}…`);
    const schema = await ipcClient.openConnection(c.id);
    page.tabManager.assignConnection(tabId, c, schema);
    scheduleSemanticRefresh();
    setStatus(connectionSummary(c), countText(schema.length, "table"));
    picker.hidden = true;
    showToast(`Connected to ${c.name}`);
  } catch (err) {
    showToast(`Could not open connection: ${failureText(err)}`);
    picker.value = "";
  }
}

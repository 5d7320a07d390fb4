// The history dialog: search the logged runs, expand one, load its SQL.
import { byId, makeElement } from "../base/dom";
import { historyEntries } from "./historyStore";
import { historyFirstLine, historySummary, historyWhen, searchHistory, type HistoryEntry } from "./historyDoc";
import "./history.css";

let expandedId: string | null = null;
let teardown: (() => void) | null = null;

function renderList(onLoad: (sql: string) => void, close: () => void): void {
  const list = byId("history-list");
  const search = byId<HTMLInputElement>("history-search");
  const all = historyEntries();
  const shown = searchHistory(all, search.value);
  list.replaceChildren();
  if (shown.length === 0) {
    const empty = makeElement("div", "sidebar-empty");
    if (all.length === 0) empty.append("No queries logged yet.", document.createElement("br"), "Run a query and it will appear here.");
    else empty.append("No history entries match your search.");
    list.appendChild(empty);
    return;
  }
  for (const e of shown) list.appendChild(renderRow(e, onLoad, close));
  function renderRow(e: HistoryEntry, load: (sql: string) => void, done: () => void): HTMLElement {
    const expanded = e.id === expandedId;
    const row = makeElement("div", "history-row" + (e.error !== null ? " history-error" : "") + (expanded ? " expanded" : ""));
    const head = makeElement("div", "history-head");
    head.append(
      e.error !== null ? makeElement("span", "history-status err", "✗") : makeElement("span", "history-status ok", "✓"),
      makeElement("span", "history-meta", `${historyWhen(e.executedAt)} · ${e.connectionName}`),
      makeElement("span", "history-summary", historySummary(e)),
    );
    const first = makeElement("code", "history-first-line", historyFirstLine(e.sql));
    first.title = "Click to expand";
    row.append(head, first);
    if (expanded) {
      const body = makeElement("div", "history-body");
      body.appendChild(makeElement("pre", undefined, e.sql));
      if (e.truncated) body.appendChild(makeElement("div", "history-note", "…truncated (stored SQL is capped at ~100 KB)"));
      if (e.error !== null) body.appendChild(makeElement("div", "history-error-msg", `Error: ${e.error}`));
      const btn = makeElement("button", "primary", "Load into new tab");
      btn.type = "button";
      btn.addEventListener("click", (ev) => {
        ev.stopPropagation();
        load(e.sql);
        done();
      });
      body.appendChild(btn);
      row.appendChild(body);
    }
    row.addEventListener("click", () => {
      expandedId = expanded ? null : e.id;
      renderList(load, done);
    });
    return row;
  }
}

export function openHistoryDialog(onLoad: (sql: string) => void): void {
  teardown?.();
  const dialog = byId<HTMLDialogElement>("history-dialog");
  const search = byId<HTMLInputElement>("history-search");
  const clear = byId<HTMLButtonElement>("history-clear-search");
  const closeBtn = byId<HTMLButtonElement>("history-close");
  expandedId = null;
  search.value = "";
  const close = () => {
    if (dialog.open) dialog.close();
  };
  const render = () => renderList(onLoad, close);
  const onInput = () => render();
  const onClear = () => {
    search.value = "";
    render();
    search.focus();
  };
  const onClose = () => close();
  const onClosed = () => {
    teardown?.();
  };
  search.addEventListener("input", onInput);
  clear.addEventListener("click", onClear);
  closeBtn.addEventListener("click", onClose);
  dialog.addEventListener("close", onClosed);
  teardown = () => {
    search.removeEventListener("input", onInput);
    clear.removeEventListener("click", onClear);
    closeBtn.removeEventListener("click", onClose);
    dialog.removeEventListener("close", onClosed);
    teardown = null;
  };
  render();
  if (!dialog.open) dialog.showModal();
  search.focus();
}

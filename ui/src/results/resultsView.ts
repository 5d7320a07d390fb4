// The window-wide results: the result tabs, the meta text and the container
// showing one result set's grid or the Messages view.
import { page } from "../state";
import { makeElement, maybeById } from "../base/dom";
import { getRowLimit } from "../base/settings";
import { setStatusRight, setStatusRightBase, statusRightBase } from "../base/status";
import { showContextMenu } from "../base/menus";
import { showToast } from "../base/toast";
import { failureText } from "../ipc/rejectionText";
import type { QueryResult } from "./types";
import { renderGrid, replaceGridContent, type GridSelection } from "./resultsGrid";
import { computeSelectionStats, selectionStatsText } from "./selectionStats";
import { gridMenuItems, hasMessages, allMessages } from "./gridMenu";
import { localeCount, resultStatusText } from "./resultTexts";
import { writeClipboard } from "./clipboard";
import { openInsertDialog } from "./insertDialog";
import { copyResultAs } from "./exportDispatch";

export function currentResult(): QueryResult | null {
  const sets = page.resultSets;
  if (page.activeResultIndex >= sets.length) return null;
  return sets[page.activeResultIndex] ?? null;
}

function statusTextOf(set: QueryResult): string {
  return resultStatusText(set, page.activeResultIndex, page.resultSets.length, page.resultFilterText, getRowLimit());
}

export function renderResultsMeta(set: QueryResult): void {
  const meta = maybeById("results-meta");
  if (!meta) return;
  meta.replaceChildren(makeElement("span", "ok", "✓"), ` ${statusTextOf(set)}`);
}

export function showSelectionStats(sel: GridSelection | null): void {
  if (!sel || !currentResult()) {
    setStatusRight(statusRightBase());
    return;
  }
  setStatusRight(selectionStatsText(computeSelectionStats(sel.rows, sel.rect)));
}

export function renderResultTabs(): void {
  const bar = maybeById("result-tabs");
  if (!bar) return;
  bar.replaceChildren();
  const sets = page.resultSets;
  const m = hasMessages(sets) || page.runErrorText !== null;
  if (sets.length <= 1 && !m) {
    bar.hidden = true;
    return;
  }
  bar.hidden = false;
  sets.forEach((set, i) => {
    const b = makeElement("button", i === page.activeResultIndex ? "result-tab active" : "result-tab", `Result ${i + 1} (${localeCount(set.rows.length)})`);
    b.type = "button";
    b.addEventListener("click", () => {
      page.activeResultIndex = i;
      renderResultTabs();
      renderResults();
    });
    bar.appendChild(b);
  });
  if (m) {
    const b = makeElement("button", page.activeResultIndex === sets.length ? "result-tab active" : "result-tab", "Messages");
    b.type = "button";
    b.addEventListener("click", () => {
      page.activeResultIndex = sets.length;
      renderResultTabs();
      renderResults();
    });
    bar.appendChild(b);
  }
}

export function renderMessagesView(): void {
  const container = maybeById("results-container");
  if (!container) return;
  const block = makeElement("div", "messages-view");
  for (const msg of allMessages(page.resultSets)) block.appendChild(makeElement("div", "msg-line", msg));
  if (page.runErrorText !== null) block.appendChild(makeElement("div", "msg-error", page.runErrorText));
  if (block.childElementCount === 0) block.appendChild(makeElement("div", "msg-line", "No messages."));
  replaceGridContent(container, block);
  const meta = maybeById("results-meta");
  if (page.runErrorText !== null) {
    meta?.replaceChildren(makeElement("span", "err", "✗ failed"));
    setStatusRightBase("✗ failed");
  } else {
    meta?.replaceChildren(makeElement("span", "ok", "✓"), " Messages");
    setStatusRightBase("Messages");
  }
}

export function renderResults(): void {
  const container = maybeById("results-container");
  if (!container) return;
  const sets = page.resultSets;
  if (page.activeResultIndex >= sets.length) {
    if (sets.length > 0 || page.runErrorText !== null) renderMessagesView();
    else replaceGridContent(container);
    return;
  }
  const r = sets[page.activeResultIndex];
  if (!r) {
    replaceGridContent(container);
    return;
  }
  renderGrid(container, r, {
    filter: page.resultFilterText,
    onSelectionChange: showSelectionStats,
    onGridContextMenu: (x, y, ctx) => {
      showContextMenu(
        x,
        y,
        gridMenuItems(ctx.result, { text: ctx.selectionText, column: ctx.selectionColumn }, {
          copyText: (text) => {
            writeClipboard(text).then(
              () => showToast("Copied to clipboard"),
              (err: unknown) => showToast(`Copy failed: ${failureText(err)}`),
            );
          },
          copyInserts: () => openInsertDialog(ctx.result, "copy"),
          // Whole results are written between paints, so a big one does not hold the window.
          copyFormat: (key) => {
            copyResultAs(ctx.result, key).then(
              () => showToast("Copied to clipboard"),
              (err: unknown) => showToast(`Copy failed: ${failureText(err)}`),
            );
          },
        }, page.tabManager?.active()?.connection?.kind),
      );
    },
  });
  renderResultsMeta(r);
  setStatusRightBase(statusTextOf(r));
}

/** Shows a failure without results: the notice in the container and "✗ failed" as meta. */
export function renderRunFailure(message: string): void {
  const container = maybeById("results-container");
  if (container) {
    replaceGridContent(container, makeElement("div", "results-empty results-error", `Error: ${message}`));
  }
  maybeById("results-meta")?.replaceChildren(makeElement("span", "err", "✗ failed"));
}

export function renderCancelledMeta(): void {
  maybeById("results-meta")?.replaceChildren(makeElement("span", "cancelled", "⊘ cancelled"));
}

// @vitest-environment jsdom
// A result the user replaced must become collectable: the results view and the grids keep
// nothing of a result once something else is shown in its place (a new result, the Messages
// view, a failure, the empty view after the last tab closed, a new comparison).
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { page } from "../src/state";
import { renderResults, renderResultTabs, renderRunFailure } from "../src/results/resultsView";
import { getActiveGrid } from "../src/results/resultsGrid";
import { renderDiff, openDiffDialog } from "../src/results/diffDialog";
import { compareResults } from "../src/results/resultDiff";
import type { QueryResult } from "../src/results/types";
import { arrayRows } from "../src/ipc/resultRows";

setFlagsFromString("--expose-gc");
const collect = runInNewContext("gc") as () => void;

function bigResult(tag: string, n = 2000): QueryResult {
  const rows: unknown[][] = [];
  for (let i = 0; i < n; i++) rows.push([i, `${tag} ${i}`, i % 3 === 0 ? null : i / 7]);
  return { columns: ["id", "name", "ratio"], rows: arrayRows(rows), duration_ms: 1, rows_affected: null, messages: [] };
}

/** Whether the referent is gone after full collections, given the page a turn to let go. */
async function collected(ref: WeakRef<object>): Promise<boolean> {
  for (let i = 0; i < 10 && ref.deref() !== undefined; i++) {
    // A WeakRef's target stays alive to the end of the job that last read it.
    await new Promise((resolve) => setTimeout(resolve, 0));
    collect();
  }
  return ref.deref() === undefined;
}

function shell(): void {
  document.body.innerHTML = `
    <span id="status-left"></span><span id="status-right"></span>
    <input id="elsewhere"><span id="results-meta"></span><div id="result-tabs"></div><div id="results-container"></div>
    <dialog id="diff-dialog">
      <select id="diff-conn-a"></select><select id="diff-conn-b"></select>
      <div id="diff-statement"></div><div id="diff-error"></div><div id="diff-hint"></div>
      <button id="diff-run"></button><button id="diff-close"></button>
      <div id="diff-results"></div>
    </dialog>`;
  // jsdom has no modal dialogs; the comparison's opening only needs one that opens.
  const dialog = document.getElementById("diff-dialog") as HTMLDialogElement;
  dialog.showModal = () => dialog.setAttribute("open", "");
}

/** Shows the run's result sets as a run does, and selects a cell of the grid drawn. */
function showRun(sets: QueryResult[]): void {
  page.resultSets = sets;
  page.runErrorText = null;
  page.activeResultIndex = 0;
  renderResultTabs();
  renderResults();
  selectFirstCell(document.getElementById("results-container")!);
}

/** The grid drawn in a container, found by walking: jsdom's selector engine caches what it
 *  visited (a query on the container would keep the old grid's nodes, and so its result). */
function gridIn(container: Element): HTMLElement | null {
  const grid = container.firstElementChild;
  return grid instanceof HTMLElement && grid.classList.contains("grid") ? grid : null;
}

function selectFirstCell(container: HTMLElement): void {
  const body = gridIn(container)?.children[1];
  const row = Array.from(body?.children ?? []).find((r) => !(r as HTMLElement).hidden);
  const cell = row?.children[2];
  expect(cell?.getAttribute("data-c")).toBe("1");
  cell!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
  document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  expect(getActiveGrid()?.selectionText()).not.toBeNull();
  // jsdom's selector engine keeps the last focus event, and with it the grid it focused or
  // left: the focus moves on, as it does when the user turns to the editor for the next run.
  (document.activeElement as HTMLElement).blur();
  document.getElementById("elsewhere")!.focus();
}

/** Selects a cell of the second comparison grid (the rows only in B), holding on to none. */
function selectInSecondDiffGrid(): void {
  const grids = Array.from(document.getElementById("diff-results")!.children)
    .filter((el) => el.className === "diff-section")
    .map((section) => section.children[1] as HTMLElement);
  expect(grids.map((g) => g.className)).toEqual(["diff-grid", "diff-grid"]);
  selectFirstCell(grids[1]);
}

const failure = "no such table: t";

beforeEach(shell);
afterEach(() => {
  page.resultSets = [];
  page.runErrorText = null;
  page.activeResultIndex = 0;
});

describe("a replaced result is collectable", () => {
  const replacements: [string, () => void][] = [
    ["a new run's result", () => showRun([bigResult("new")])],
    ["a failed run", () => {
      page.resultSets = [];
      renderResultTabs();
      renderRunFailure(failure);
    }],
    ["a run that failed after one statement without a result set", () => {
      page.resultSets = [];
      page.runErrorText = failure;
      page.activeResultIndex = 0;
      renderResultTabs();
      renderResults();
    }],
    ["a failed run whose finished statement sent only messages (the Messages view)", () => {
      page.resultSets = [{ columns: [], rows: arrayRows([]), duration_ms: 1, rows_affected: 0, messages: ["done"] }];
      page.runErrorText = failure;
      page.activeResultIndex = 1;
      renderResultTabs();
      renderResults();
    }],
    ["the last tab closed", () => {
      page.resultSets = [];
      page.activeResultIndex = 0;
      renderResultTabs();
      renderResults();
    }],
  ];

  it.each(replacements)("after %s", async (_what, replace) => {
    let old: QueryResult | null = bigResult("old");
    const ref = new WeakRef(old);
    showRun([old]);
    old = null;
    replace();
    expect(await collected(ref)).toBe(true);
  });

  it("leaves no copy of a grid no longer shown", () => {
    showRun([bigResult("old")]);
    renderRunFailure(failure);
    // The selection went with its grid: a copy in the page finds none to write.
    expect(getActiveGrid()).toBeNull();
  });

  it("after a comparison's grids are cleared by opening the comparison again", async () => {
    let a: QueryResult | null = bigResult("a");
    let b: QueryResult | null = bigResult("b");
    let report: ReturnType<typeof compareResults> | null = compareResults(a, b);
    const onlyInB = new WeakRef(report.onlyInB);
    renderDiff({ sideA: { connId: "1", ok: true, error: null, result: a }, sideB: { connId: "2", ok: true, error: null, result: b }, report }, "A", "B");
    selectInSecondDiffGrid();
    a = b = report = null;
    openDiffDialog("SELECT 1", [], null, () => undefined);
    expect(document.getElementById("diff-results")!.childElementCount).toBe(0);
    expect(await collected(onlyInB)).toBe(true);
  });
});

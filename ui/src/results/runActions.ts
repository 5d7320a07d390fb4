// One user run: what Run takes from the editor, the running state and its
// ticker, the execute_query calls, the history entry and the outcome; and Stop.
import { page } from "../state";
import { ipcClient } from "../ipc/client";
import { ExecError, type QueryResult } from "../ipc/execOutcome";
import { failureMessage, failureText } from "../ipc/rejectionText";
import { makeElement, maybeById } from "../base/dom";
import { setStatus, setStatusRight, setStatusRightBase, statusLeftElement } from "../base/status";
import { showToast } from "../base/toast";
import { sqliteStatements, statementAtCursor, isBlank } from "../editor/statementSplitter";
import { onRunRequest } from "../editor/runRequest";
import { loadEditor } from "../editor/editorLoader";
import { markLatest } from "../base/marks";
import { logHistoryEntry } from "../workspace/historyStore";
import { cancelSupported, elapsedText, isCancelledError, isCurrentRun, nextRunGeneration } from "./runTracking";
import { renderCancelledMeta, renderResultTabs, renderResults, renderRunFailure } from "./resultsView";
import { runSummaryText, sumRows, sumRowsAffected } from "./resultTexts";
import { connectionStatusText } from "../ipc/connectionAddress";

let ticker: ReturnType<typeof setInterval> | null = null;

export function stopElapsedTicker(): void {
  if (ticker !== null) {
    clearInterval(ticker);
    ticker = null;
  }
}

export function startElapsedTicker(generation: number, t0: number): void {
  stopElapsedTicker();
  const own = setInterval(() => {
    if (!isCurrentRun(generation)) {
      clearInterval(own);
      if (ticker === own) ticker = null;
      return;
    }
    setStatusRight(`⟳ ${elapsedText(performance.now() - t0)}`);
  }, 100);
  ticker = own;
}

function onlyBlanks(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (!isBlank(text.charCodeAt(i))) return false;
  return true;
}

function button(id: string): HTMLButtonElement | null {
  return maybeById<HTMLButtonElement>(id);
}

/** The failure of one statement among several; carries no results. */
class StatementFailure extends Error {}

export async function runQuery(): Promise<void> {
  const tab = page.tabManager?.active();
  if (!tab) return;
  // Run before the editor has arrived waits for it: the statement is read from the editor.
  const editor = page.editorInstance ?? (await loadEditor()).editor;
  if (page.tabManager.active() !== tab) return;
  const c = tab.connection;
  if (!c) {
    showToast("Pick a connection first (toolbar dropdown)");
    return;
  }
  const model = editor.getModel();
  if (!model) return;
  const sel = editor.getSelection();
  let sql: string | null;
  if (sel && !sel.isEmpty()) sql = model.getValueInRange(sel);
  else {
    const pos = editor.getPosition();
    sql = pos ? statementAtCursor(model, pos) : null;
  }
  if (sql === null || onlyBlanks(sql)) {
    showToast("Nothing to run");
    return;
  }

  // Running state; the previous results stay visible meanwhile.
  const left = statusLeftElement();
  if (left) left.replaceChildren(makeElement("span", "exec-spinner", "⟳"), ` Running on ${c.name}…`);
  setStatusRight("0.0s");
  const runBtn = button("run-btn");
  const stopBtn = button("stop-btn");
  if (runBtn) runBtn.disabled = true;
  if (stopBtn) stopBtn.disabled = !cancelSupported(c.kind);
  page.resultFilterText = "";
  if (page.resultFilterInput) page.resultFilterInput.value = "";

  const t0 = performance.now();
  const g = nextRunGeneration();
  startElapsedTicker(g, t0);

  const statements = c.kind === "sqlite" ? sqliteStatements(sql) : [sql];
  const n = statements.length;
  const collected: QueryResult[] = [];
  try {
    let abandoned = false;
    try {
      for (let i = 0; i < n; i++) {
        if (!isCurrentRun(g)) {
          abandoned = true;
          break;
        }
        try {
          const sets = await ipcClient.executeQuery(c.id, statements[i]);
          // Timing mark for the grid benchmark (reply → first paint); only the latest is kept.
          markLatest("dunmarrow:reply");
          for (const set of sets) collected.push(set);
        } catch (err) {
          if (n > 1) throw new StatementFailure(`Statement ${i + 1} of ${n} failed: ${failureText(err)}`);
          throw err;
        }
      }
    } catch (f) {
      const d = performance.now() - t0;
      logHistoryEntry({ sql, connectionId: c.id, connectionName: c.name, durationMs: d, rows: 0, rowsAffected: null, error: failureText(f) });
      if (!isCurrentRun(g)) return;
      if (isCancelledError(f)) {
        renderCancelledMeta();
        setStatus(`Cancelled on ${c.name}`, `after ${elapsedText(d)}`);
        setStatusRightBase(`⊘ cancelled after ${elapsedText(d)}`);
      } else if (f instanceof ExecError) {
        page.resultSets = f.results;
        page.runErrorText = failureMessage(f);
        page.lastRunSql = sql;
        page.activeResultIndex = f.results.length;
        renderResultTabs();
        renderResults();
        setStatus(`Error on ${c.name}`);
      } else {
        page.resultSets = [];
        page.runErrorText = null;
        page.activeResultIndex = 0;
        renderResultTabs();
        renderRunFailure(failureMessage(f));
        setStatus(`Error on ${c.name}`);
      }
      return;
    }
    if (abandoned) return;

    const d = performance.now() - t0;
    const rows = sumRows(collected);
    logHistoryEntry({ sql, connectionId: c.id, connectionName: c.name, durationMs: d, rows, rowsAffected: sumRowsAffected(collected), error: null });
    if (!isCurrentRun(g)) return;
    page.resultSets = collected;
    page.runErrorText = null;
    page.lastRunSql = sql;
    page.activeResultIndex = 0;
    renderResultTabs();
    renderResults();
    setStatus(connectionStatusText(c));
    setStatusRightBase(runSummaryText(rows, d));
  } finally {
    stopElapsedTicker();
    if (runBtn) runBtn.disabled = false;
    if (stopBtn) stopBtn.disabled = true;
  }
}

export async function cancelRun(): Promise<void> {
  const c = page.tabManager?.active()?.connection;
  if (!c) return;
  const stopBtn = button("stop-btn");
  if (stopBtn) stopBtn.disabled = true;
  setStatus("Cancelling…");
  try {
    await ipcClient.cancelQuery(c.id);
  } catch (err) {
    console.error("cancelQuery failed:", err);
  }
}

/** Runs the active tab's statement whenever the editor asks for a run; subscribed once at boot. */
export function subscribeRunRequests(): () => void {
  return onRunRequest(() => void runQuery());
}

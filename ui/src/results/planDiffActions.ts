// The toolbar actions Show plan and Diff: what they take from the editor and
// how their outcome is reported.
import { page } from "../state";
import { ipcClient } from "../ipc/client";
import { normaliseResult } from "../ipc/execOutcome";
import { failureText } from "../ipc/rejectionText";
import type { ConnectionInfo } from "../ipc/records";
import { maybeById } from "../base/dom";
import { setStatus } from "../base/status";
import { showToast } from "../base/toast";
import { statementAtCursor, isBlank } from "../editor/statementSplitter";
import { fetchPlan, type PlanSet } from "./executionPlan";
import { showPlanDialog } from "./planDialog";
import { openDiffDialog } from "./diffDialog";
import { countText } from "../base/counts";
import { connectionStatusText } from "../ipc/connectionAddress";

function onlyBlanks(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (!isBlank(text.charCodeAt(i))) return false;
  return true;
}

function pick(nothingText: string): { statement: string } | undefined {
  const editor = page.editorInstance;
  const model = editor?.getModel();
  if (!editor || !model) return undefined;
  const sel = editor.getSelection();
  let text: string | null;
  if (sel && !sel.isEmpty()) text = model.getValueInRange(sel);
  else {
    const pos = editor.getPosition();
    text = pos ? statementAtCursor(model, pos) : null;
  }
  if (text === null || onlyBlanks(text)) {
    showToast(nothingText);
    return undefined;
  }
  return { statement: text };
}

export async function showPlan(): Promise<void> {
  const tab = page.tabManager?.active();
  if (!tab || !page.editorInstance) return;
  const c = tab.connection;
  if (!c) {
    showToast("Pick a connection first (toolbar dropdown)");
    return;
  }
  if (c.kind !== "sqlserver" && c.kind !== "postgres") {
    showToast("Execution plans are only supported for SQL Server and PostgreSQL");
    return;
  }
  const picked = pick("Nothing to plan");
  if (!picked) return;
  setStatus(`Fetching estimated plan on ${c.name}…`);
  const btn = maybeById<HTMLButtonElement>("plan-btn");
  if (btn) btn.disabled = true;
  try {
    const run = c.kind === "sqlserver"
      ? async (id: string, text: string): Promise<PlanSet[]> => (await ipcClient.executeQueryRaw(id, text)).map(normaliseResult)
      : (id: string, text: string): Promise<PlanSet[]> => ipcClient.executeQuery(id, text);
    const report = await fetchPlan(run, c.kind, c.id, picked.statement);
    showPlanDialog(report);
    setStatus(connectionStatusText(c), `plan: ${countText(report.operators.length, "operator")}`);
  } catch (err) {
    showToast(`Plan failed: ${failureText(err)}`);
    setStatus(`Error on ${c.name}`);
  } finally {
    if (btn) btn.disabled = false;
  }
}

export async function startDiff(): Promise<void> {
  const tab = page.tabManager?.active();
  if (!tab || !page.editorInstance) return;
  const c = tab.connection;
  if (!c) {
    showToast("Pick a connection first (toolbar dropdown)");
    return;
  }
  const picked = pick("Nothing to compare");
  if (!picked) return;
  let connections: ConnectionInfo[];
  try {
    connections = await ipcClient.listConnections();
  } catch (err) {
    showToast(`Could not list connections: ${failureText(err)}`);
    return;
  }
  if (connections.length < 2) {
    showToast("Diff needs at least two saved connections");
    return;
  }
  openDiffDialog(picked.statement, connections, c.id, setStatus);
}

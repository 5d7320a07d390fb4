// The comparison dialog: two connections, Run diff, then banners, a summary
// and the grids of the rows found on one side only.
import { byId, makeElement } from "../base/dom";
import { statusTexts } from "../base/status";
import { showToast } from "../base/toast";
import { countText } from "../base/counts";
import { ipcClient } from "../ipc/client";
import { failureText } from "../ipc/rejectionText";
import type { ConnectionInfo } from "../ipc/records";
import { planPreview } from "./executionPlan";
import { initialPair, runDiff, type DiffRun } from "./resultDiff";
import { renderGrid, replaceGridContent } from "./resultsGrid";
import "./planDiff.css";
import { connectionStatusText } from "../ipc/connectionAddress";

const count = (n: number) => n.toLocaleString();

export const DIFF_HINT_BEFORE = "Nothing runs until you click Run diff.";
export const DIFF_HINT_AFTER = "Run diff runs the statement again on both connections.";

export function renderDiff(run: DiffRun, nameA: string, nameB: string): void {
  const out = byId("diff-results");
  replaceGridContent(out);
  for (const [label, side, name] of [["A", run.sideA, nameA], ["B", run.sideB, nameB]] as const) {
    if (!side.ok) out.appendChild(makeElement("div", "diff-banner diff-banner-error", `${label} (${name}) failed: ${side.error ?? "unknown error"}`));
  }
  const r = run.report;
  if (!r) return;
  if (!r.columnsMatch) {
    out.appendChild(
      makeElement(
        "div",
        "diff-banner diff-banner-warn",
        `Schema mismatch — columns only in A: ${r.onlyInAColumns.join(", ") || "—"} · columns only in B: ${r.onlyInBColumns.join(", ") || "—"}`,
      ),
    );
  }
  out.appendChild(makeElement("div", "diff-summary", `A (${nameA}): ${countText(r.rowsA, "row")} · B (${nameB}): ${countText(r.rowsB, "row")}`));
  if (r.identical) {
    out.appendChild(makeElement("div", "diff-identical", `✓ Results are identical: ${countText(r.rowsA, "row")}`));
    return;
  }
  for (const [cls, title, only] of [
    ["diff-only-a", `Only in A — ${nameA} (${countText(r.onlyInA.rows.length, "row")})`, r.onlyInA],
    ["diff-only-b", `Only in B — ${nameB} (${countText(r.onlyInB.rows.length, "row")})`, r.onlyInB],
  ] as const) {
    const section = makeElement("div", "diff-section");
    const grid = makeElement("div", "diff-grid");
    section.append(makeElement("div", cls, title), grid);
    out.appendChild(section);
    renderGrid(grid, only, {});
  }
}

function connectionLabel(c: ConnectionInfo): string {
  return `${c.name} (${connectionStatusText(c)})`;
}

export function openDiffDialog(
  statement: string,
  connections: ConnectionInfo[],
  currentId: string | null,
  status: (left: string, right?: string) => void,
): void {
  const dialog = byId<HTMLDialogElement>("diff-dialog");
  const [a, b] = initialPair(connections.map((c) => c.id), currentId);
  const selA = byId<HTMLSelectElement>("diff-conn-a");
  const selB = byId<HTMLSelectElement>("diff-conn-b");
  for (const [sel, chosen] of [[selA, a], [selB, b]] as const) {
    sel.replaceChildren(
      ...connections.map((c) => {
        const opt = makeElement("option", undefined, connectionLabel(c));
        opt.value = c.id;
        return opt;
      }),
    );
    sel.value = chosen;
  }
  byId("diff-statement").textContent = planPreview(statement);
  const error = byId("diff-error");
  const results = byId("diff-results");
  error.replaceChildren();
  replaceGridContent(results);
  const hint = byId("diff-hint");
  hint.textContent = DIFF_HINT_BEFORE;
  // The comparison's status line belongs to the dialog: closing it gives the status bar back.
  const statusBefore = statusTexts();
  let statusShown: { left: string; right: string } | null = null;
  const showStatus = (left: string, right = "") => {
    status(left, right);
    statusShown = statusTexts();
  };
  const runBtn = byId<HTMLButtonElement>("diff-run");
  runBtn.disabled = false;
  runBtn.textContent = "Run diff";
  runBtn.onclick = async () => {
    const idA = selA.value;
    const idB = selB.value;
    if (!idA || !idB) {
      showToast("Pick two connections to compare");
      return;
    }
    if (idA === idB) {
      showToast("Pick two different connections to compare");
      return;
    }
    const nameOf = (id: string) => connections.find((c) => c.id === id)?.name ?? id;
    const nameA = nameOf(idA);
    const nameB = nameOf(idB);
    runBtn.disabled = true;
    runBtn.textContent = "Running…";
    error.replaceChildren();
    replaceGridContent(results);
    showStatus(`Diffing on ${nameA} vs ${nameB}…`);
    try {
      const run = await runDiff(ipcClient.executeQuery, idA, idB, statement);
      renderDiff(run, nameA, nameB);
      const r = run.report;
      const right = r ? (r.identical ? "identical" : `${count(r.onlyInA.rows.length)} only in A · ${count(r.onlyInB.rows.length)} only in B`) : "failed";
      showStatus(`Diff: ${nameA} vs ${nameB}`, right);
    } catch (err) {
      error.textContent = `Diff failed: ${failureText(err)}`;
      showStatus("Diff failed");
    } finally {
      runBtn.disabled = false;
      runBtn.textContent = "Run diff";
      hint.textContent = DIFF_HINT_AFTER;
    }
  };
  byId("diff-close").onclick = () => dialog.close();
  dialog.onclose = () => {
    // A press inside the dialog clears the results grid's selection, which puts the run's own
    // text back on the right only: the left half still names the comparison, so the status
    // bar is still the dialog's. Whatever replaced the left meanwhile is left alone.
    const now = statusTexts();
    if (statusShown && now.left === statusShown.left) {
      status(statusBefore.left, now.right === statusShown.right ? statusBefore.right : now.right);
    }
    statusShown = null;
  };
  if (!dialog.open) dialog.showModal();
}

// The comparison dialog: two connections, Run diff, then banners, a summary
// and the grids of the rows found on one side only.
import { byId, makeElement } from "../base/dom";
import { showToast } from "../base/toast";
import { ipcClient } from "../ipc/client";
import { failureText } from "../ipc/rejectionText";
import type { ConnectionInfo } from "../ipc/records";
import { planPreview } from "./executionPlan";
import { initialPair, runDiff, type DiffRun } from "./resultDiff";
import { renderGrid } from "./resultsGrid";
import "./planDiff.css";

const count = (n: number) => n.toLocaleString();

export function renderDiff(run: DiffRun, nameA: string, nameB: string): void {
  const out = byId("diff-results");
  out.replaceChildren();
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
  out.appendChild(makeElement("div", "diff-summary", `A (${nameA}): ${count(r.rowsA)} rows · B (${nameB}): ${count(r.rowsB)} rows`));
  if (r.identical) {
    out.appendChild(makeElement("div", "diff-identical", `✓ Results are identical: ${count(r.rowsA)} rows`));
    return;
  }
  for (const [cls, title, only] of [
    ["diff-only-a", `Only in A — ${nameA} (${count(r.onlyInA.rows.length)} rows)`, r.onlyInA],
    ["diff-only-b", `Only in B — ${nameB} (${count(r.onlyInB.rows.length)} rows)`, r.onlyInB],
  ] as const) {
    const section = makeElement("div", "diff-section");
    const grid = makeElement("div", "diff-grid");
    section.append(makeElement("div", cls, title), grid);
    out.appendChild(section);
    renderGrid(grid, only, {});
  }
}

function connectionLabel(c: ConnectionInfo): string {
  return `${c.name} (${c.username}@${c.host}/${c.database})`;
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
  results.replaceChildren();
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
    results.replaceChildren();
    status(`Diffing on ${nameA} vs ${nameB}…`);
    try {
      const run = await runDiff(ipcClient.executeQuery, idA, idB, statement);
      renderDiff(run, nameA, nameB);
      const r = run.report;
      const right = r ? (r.identical ? "identical" : `${count(r.onlyInA.rows.length)} only in A · ${count(r.onlyInB.rows.length)} only in B`) : "failed";
      status(`Diff: ${nameA} vs ${nameB}`, right);
    } catch (err) {
      error.textContent = `Diff failed: ${failureText(err)}`;
      status("Diff failed");
    } finally {
      runBtn.disabled = false;
      runBtn.textContent = "Run diff";
    }
  };
  byId("diff-close").onclick = () => dialog.close();
  if (!dialog.open) dialog.showModal();
}

// The dialog of an estimated plan: operators ranked by their own share of
// the cost, with a bar each, and the warnings.
import { byId, makeElement } from "../base/dom";
import { costPctText, type PlanReport } from "./executionPlan";
import "./planDiff.css";
import { countText } from "../base/counts";

export function showPlanDialog(report: PlanReport): void {
  const dialog = byId<HTMLDialogElement>("plan-dialog");
  byId("plan-statement").textContent = report.statement;
  const n = report.operators.length;
  byId("plan-meta").textContent =
    `Estimated total cost ${report.totalCost.toFixed(4)} · ${countText(n, "operator")} · estimated only — the statement was not executed`;
  const list = byId("plan-operators");
  list.replaceChildren();
  if (n === 0) list.appendChild(makeElement("div", "plan-empty", "No operators in this plan."));
  for (const op of report.operators) {
    const block = makeElement("div", op.isTop ? "plan-op plan-op-top" : "plan-op");
    const head = makeElement("div", "plan-op-head");
    head.append(makeElement("span", "plan-op-name", (op.isTop ? "⚠ " : "") + op.name), makeElement("span", "plan-op-cost", costPctText(op.costPct)));
    const bar = makeElement("div", "plan-bar");
    const fill = makeElement("div", "plan-bar-fill");
    fill.style.width = `${Math.min(100, Math.max(0, op.costPct))}%`;
    bar.appendChild(fill);
    const detail: string[] = [];
    if (op.detail) detail.push(op.detail);
    if (op.rows !== null) detail.push(`est. ${op.rows.toLocaleString()} rows`);
    detail.push(`cost ${op.cost.toFixed(4)}`);
    block.append(head, bar, makeElement("div", "plan-op-detail", detail.join(" · ")));
    list.appendChild(block);
  }
  const warnings = byId("plan-warnings");
  warnings.replaceChildren(...report.warnings.map((w) => makeElement("div", "plan-warning", w)));
  warnings.hidden = report.warnings.length === 0;
  byId("plan-close").onclick = () => dialog.close();
  if (!dialog.open) dialog.showModal();
}

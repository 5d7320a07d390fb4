// Estimated plans: the request per engine and the parsers of the SQL Server
// SHOWPLAN_ALL rows and the PostgreSQL EXPLAIN JSON, ranked by own cost.
import type { QueryResult } from "./types";
import { ExactNumber } from "../ipc/exactJson";

export interface PlanRequest {
  setup: string[];
  main: string;
  teardown: string[];
}

export interface PlanOperator {
  name: string;
  detail: string;
  cost: number;
  costPct: number;
  rows: number | null;
  isTop: boolean;
}

export interface PlanNode {
  nodeType: string;
  detail: string;
  totalCost: number;
  rows: number | null;
  children: PlanNode[];
}

export interface PlanReport {
  kind: "sqlserver" | "postgres";
  statement: string;
  totalCost: number;
  operators: PlanOperator[];
  warnings: string[];
}

/** What a plan run gives back; SQL Server raw replies may lack `messages`. */
export type PlanSet = Pick<QueryResult, "columns" | "rows">;

export class PlanUnsupportedError extends Error {
  constructor(kind: string) {
    super(`Execution plans are only supported for SQL Server and PostgreSQL connections (not ${kind}).`);
    this.name = "PlanUnsupportedError";
  }
}

export function planRequest(kind: string, statement: string): PlanRequest | null {
  if (kind === "sqlserver") return { setup: ["SET SHOWPLAN_ALL ON;"], main: statement.trim(), teardown: ["SET SHOWPLAN_ALL OFF;"] };
  if (kind === "postgres") return { setup: [], main: "EXPLAIN (FORMAT JSON)\n" + statement.trim(), teardown: [] };
  return null;
}

export function planPreview(text: string, maximum = 240): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > maximum ? flat.slice(0, maximum - 1) + "…" : flat;
}

export function costPctText(share: number): string {
  const rounded = Math.floor(share * 10 + 0.5 + 1e-9) / 10;
  return `${String(rounded)}%`;
}

function readNumber(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  // A cost the server wrote with trailing zeros (35.50) arrives with its digits kept.
  if (v instanceof ExactNumber) return readNumber(Number(v.text));
  if (typeof v === "string") {
    const m = /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(v);
    if (m) {
      const n = Number(m[0]);
      if (Number.isFinite(n)) return n;
    }
  }
  return null;
}

const num = (v: unknown): number => readNumber(v) ?? 0;

export function objectDetail(argument: string): string {
  const m = /\bOBJECT:\(/i.exec(argument);
  if (!m) return "";
  const start = m.index + m[0].length;
  const end = argument.indexOf(")", start);
  const inner = end < 0 ? argument.slice(start) : argument.slice(start, end);
  const parts = inner
    .split(".")
    .map((p) => p.replace(/^\[/, "").replace(/]$/, "").trim())
    .filter((p) => p !== "");
  if (parts.length === 0) return "";
  if (parts.length >= 3) return `${parts[parts.length - 3]}.${parts[parts.length - 2]}`;
  return parts.join(".");
}

function rank(ops: PlanOperator[]): PlanOperator[] {
  const sorted = ops.map((op, i) => ({ op, i })).sort((a, b) => b.op.costPct - a.op.costPct || a.i - b.i).map((e) => e.op);
  sorted.forEach((op, i) => (op.isTop = i === 0));
  return sorted;
}

function describeSets(sets: PlanSet[]): string {
  if (sets.length === 0) return "no result sets at all";
  return sets
    .map((s, i) => `set ${i + 1}: ${s.rows.length} row(s), columns [${s.columns.length ? s.columns.join(", ") : "(no columns)"}]`)
    .join("; ");
}

interface ShowplanRecord {
  node: number;
  parent: number;
  op: string;
  arg: string;
  rows: number | null;
  cost: number;
  warnings: string | null;
}

export function parseShowplan(statement: string, sets: PlanSet[]): PlanReport {
  const set = sets.find((s) => s.columns.some((c) => c.toLowerCase() === "physicalop"));
  if (!set) {
    const allEmpty = sets.length > 0 && sets.every((s) => s.columns.length === 0 && s.rows.length === 0);
    const hint = allEmpty
      ? " All result sets are empty — this is exactly what SQL Server returns when the statement is executed via sp_executesql instead of a raw TDS batch; the plan fetch must use the raw-batch path (execute_query_raw)."
      : "";
    throw new Error(
      `No execution plan was returned (expected a SHOWPLAN_ALL result set with a PhysicalOp column). Received: ${describeSets(sets)}.${hint}`,
    );
  }
  const col = (name: string) => set.columns.findIndex((c) => c.toLowerCase() === name.toLowerCase());
  const [iNode, iParent, iOp, iArg, iRows, iCost, iWarn] = [
    "NodeId",
    "Parent",
    "PhysicalOp",
    "Argument",
    "EstimateRows",
    "TotalSubtreeCost",
    "Warnings",
  ].map(col);
  const records: ShowplanRecord[] = [];
  // A plan is a few rows: each is read as an array.
  for (const row of set.rows) {
    const op = typeof row[iOp] === "string" ? (row[iOp] as string) : "";
    if (op.trim() === "") continue;
    const warn = iWarn >= 0 && typeof row[iWarn] === "string" ? (row[iWarn] as string).trim() : "";
    records.push({
      node: iNode >= 0 ? num(row[iNode]) : 0,
      parent: iParent >= 0 ? num(row[iParent]) : 0,
      op: op.trim(),
      arg: iArg >= 0 && typeof row[iArg] === "string" ? (row[iArg] as string) : "",
      rows: iRows >= 0 ? readNumber(row[iRows]) : null,
      cost: iCost >= 0 ? num(row[iCost]) : 0,
      warnings: warn === "" ? null : warn,
    });
  }
  if (records.length === 0) throw new Error("The plan result set contained no operator rows.");
  let root = records.find((r) => r.parent === 0);
  if (!root) root = records.reduce((best, r) => (r.cost > best.cost ? r : best), records[0]);
  const total = root.cost;
  const ops: PlanOperator[] = records.map((r) => {
    const childSum = records.filter((c) => c.parent === r.node).reduce((s, c) => s + c.cost, 0);
    const own = Math.max(0, r.cost - childSum);
    return { name: r.op, detail: objectDetail(r.arg), cost: own, costPct: total > 0 ? (own / total) * 100 : 0, rows: r.rows, isTop: false };
  });
  const operators = rank(ops);
  const warnings: string[] = [];
  for (const r of records) {
    if (r.warnings !== null) {
      const w = `Plan warning: ${r.warnings}`;
      if (!warnings.includes(w)) warnings.push(w);
    }
  }
  for (const op of operators) {
    if (/scan$/i.test(op.name) && op.costPct >= 20) {
      warnings.push(
        `High-cost scan (${costPctText(op.costPct)} of estimated cost): ${op.name}${op.detail ? ` on ${op.detail}` : ""} — check whether a narrower index applies.`,
      );
    }
  }
  return { kind: "sqlserver", statement: planPreview(statement), totalCost: total, operators, warnings };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function planNode(v: unknown): PlanNode | null {
  if (!isObject(v)) return null;
  const detail = typeof v["Relation Name"] === "string" ? v["Relation Name"] : typeof v["Index Name"] === "string" ? v["Index Name"] : "";
  const plans = Array.isArray(v["Plans"]) ? v["Plans"] : [];
  return {
    nodeType: typeof v["Node Type"] === "string" ? v["Node Type"] : "Unknown",
    detail,
    totalCost: num(v["Total Cost"]),
    rows: readNumber(v["Plan Rows"]),
    children: plans.map(planNode).filter((n): n is PlanNode => n !== null),
  };
}

export function parsePgPlan(statement: string, sets: PlanSet[]): PlanReport {
  let v: unknown = sets[0]?.rows.cell(0, 0);
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      throw new Error("Could not parse the EXPLAIN JSON output.");
    }
  }
  const first = Array.isArray(v) ? v[0] : v;
  const plan = isObject(first) && "Plan" in first ? first["Plan"] : first;
  const root = planNode(plan);
  if (!root) throw new Error("No execution plan was returned by EXPLAIN.");
  const total = root.totalCost;
  const ops: PlanOperator[] = [];
  const walk = (node: PlanNode) => {
    const own = Math.max(0, node.totalCost - node.children.reduce((s, c) => s + c.totalCost, 0));
    ops.push({ name: node.nodeType, detail: node.detail, cost: own, costPct: total > 0 ? (own / total) * 100 : 0, rows: node.rows, isTop: false });
    node.children.forEach(walk);
  };
  walk(root);
  const operators = rank(ops);
  const warnings = operators
    .filter((op) => op.name.toLowerCase() === "seq scan" && op.costPct >= 20)
    .map(
      (op) =>
        `High-cost sequential scan (${costPctText(op.costPct)} of estimated cost)${op.detail ? ` on ${op.detail}` : ""} — check whether an index applies.`,
    );
  return { kind: "postgres", statement: planPreview(statement), totalCost: total, operators, warnings };
}

/** Runs the request's texts in order; the teardown runs whatever happened before it. */
export async function fetchPlan(
  run: (id: string, text: string) => Promise<PlanSet[]>,
  kind: string,
  id: string,
  statement: string,
): Promise<PlanReport> {
  const r = planRequest(kind, statement);
  if (!r) throw new PlanUnsupportedError(kind);
  try {
    for (const text of r.setup) await run(id, text);
    const sets = await run(id, r.main);
    return kind === "sqlserver" ? parseShowplan(statement, sets) : parsePgPlan(statement, sets);
  } finally {
    for (const text of r.teardown) {
      try {
        await run(id, text);
      } catch {
        // The core drops a session whose option could not be switched back.
      }
    }
  }
}

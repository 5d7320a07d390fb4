// Items of the grid's right-click menu.
import type { QueryResult } from "./types";
import { formatCsv, formatTsv } from "./textExporters";
import { buildInList, type SqlEngine } from "./insertExporter";

export interface ContextMenuItemLike {
  label?: string;
  action?: () => void;
  disabled?: boolean;
  separator?: boolean;
}

export interface GridMenuActions {
  copyText(text: string): void;
  copyInserts(): void;
  /** Copies a whole-result format; without it the text is written at once and copied. */
  copyFormat?(key: "csv" | "tsv"): void;
}

export function gridMenuItems(
  result: QueryResult,
  sel: { text: string | null; column: number | null },
  actions: GridMenuActions,
  engine?: SqlEngine,
): ContextMenuItemLike[] {
  const i = sel.column ?? 0;
  const name = result.columns[i] ?? `column ${i + 1}`;
  return [
    sel.text !== null
      ? { label: "Copy selection (TSV)", action: () => actions.copyText(sel.text as string) }
      : { label: "Copy all (TSV)", action: () => (actions.copyFormat ? actions.copyFormat("tsv") : actions.copyText(formatTsv(result))) },
    { label: "Copy as CSV", action: () => (actions.copyFormat ? actions.copyFormat("csv") : actions.copyText(formatCsv(result))) },
    { label: "Copy as INSERTs…", action: () => actions.copyInserts() },
    {
      label: `Copy as IN-list (${name})`,
      action: () => actions.copyText(buildInList(result, i, engine)),
      disabled: result.rows.length === 0,
    },
    { label: "Copy column headers", action: () => actions.copyText(result.columns.join("\t")) },
  ];
}

export function hasMessages(sets: QueryResult[]): boolean {
  return sets.some((s) => (s.messages?.length ?? 0) > 0);
}

export function allMessages(sets: QueryResult[]): string[] {
  return sets.flatMap((s) => s.messages ?? []);
}

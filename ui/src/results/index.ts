// The results area: the run flow, the window-wide result tabs and the
// virtualised result grid.
import type { QueryResult } from "./types";

export { runQuery, cancelRun, subscribeRunRequests, startElapsedTicker, stopElapsedTicker } from "./runActions";
export { renderResults, renderResultTabs, currentResult, renderMessagesView, showSelectionStats, renderResultsMeta } from "./resultsView";
export { renderGrid, getActiveGrid, selectionTsv, type GridApi, type GridOptions, type GridSelection } from "./resultsGrid";
export { writeClipboard } from "./clipboard";
export { valueText, gridText, cellClass, filterRows } from "./cellText";
export { computeSelectionStats, selectionStatsText } from "./selectionStats";
export { gridMenuItems, hasMessages, allMessages } from "./gridMenu";
export { sumRowsAffected, resultMetaText, resultStatusText, runSummaryText } from "./resultTexts";
export { nextRunGeneration, isCurrentRun, elapsedText, isCancelledError, cancelSupported } from "./runTracking";
export { formatCsv, formatTsv, buildInList } from "./textExporters";
export { resultsHooks } from "./resultsHooks";

// Plans, comparison and the export menus arrive with their own modules;
// until then these keep the shell's calls harmless.
export async function showPlan(): Promise<void> {}

export async function startDiff(): Promise<void> {}

export async function exportResultAsXlsx(_result: QueryResult, _sql: string): Promise<void> {}

export function downloadResultAs(_result: QueryResult, _format: string): void {}

export function openExportMenu(_anchor: HTMLElement): void {}

export function openCopyMenu(_anchor: HTMLElement): void {}

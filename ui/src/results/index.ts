// The results area: the run flow, the window-wide result tabs and the
// virtualised result grid.

export { runQuery, cancelRun, subscribeRunRequests, startElapsedTicker, stopElapsedTicker } from "./runActions";
export { renderResults, renderResultTabs, currentResult, renderMessagesView, showSelectionStats, renderResultsMeta } from "./resultsView";
export { renderGrid, getActiveGrid, selectionTsv, type GridApi, type GridOptions, type GridSelection } from "./resultsGrid";
export { writeClipboard } from "./clipboard";
export { valueText, gridText, cellClass, filterRows } from "./cellText";
export { computeSelectionStats, selectionStatsText } from "./selectionStats";
export { gridMenuItems, hasMessages, allMessages } from "./gridMenu";
export { sumRowsAffected, resultMetaText, resultStatusText, runSummaryText } from "./resultTexts";
export { nextRunGeneration, isCurrentRun, elapsedText, isCancelledError, cancelSupported } from "./runTracking";
export { formatCsv, formatTsv, formatResult } from "./textExporters";
export { buildInList, buildInserts, sqlLiteral, quoteQualifiedName } from "./insertExporter";

export { showPlan, startDiff } from "./planDiffActions";
export { downloadResultAs, downloadText, copyResultAs, exportResultAsXlsx } from "./exportDispatch";
export { openExportMenu, openCopyMenu } from "./exportMenus";
export { openInsertDialog } from "./insertDialog";

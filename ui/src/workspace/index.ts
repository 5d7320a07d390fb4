// The workspace area: the file explorer and file actions, the editor-state
// autosave and restore, the query history and the snippets.

export { FileExplorer, type FileExplorerDeps } from "./fileExplorer";
export { openFileByPath, openFileFromInput, saveActiveTab, saveActiveTabAs, saveTab } from "./fileActions";
export { closeTabAsking } from "./tabClosing";
export { setFileStamp } from "./fileStamps";
export {
  scheduleSessionSave,
  saveSession,
  flushSessionSave,
  restoreSession,
  loadSessionDocument,
  storeSessionDocument,
} from "./sessionStore";
export {
  planRestore,
  serialQueue,
  MAX_SESSION_TABS,
  MAX_TAB_CONTENT_BYTES,
  type SessionDocument,
  type SessionTab,
  type RestorePlan,
  type RestoreTab,
} from "./sessionDoc";
export { defaultSaveName } from "./fileNames";
export { openSnippetsDialog } from "./snippetsDialog";
export { reloadSnippets, snippetCache } from "./snippetStore";
export { loadHistory, logHistoryEntry, historyEntries } from "./historyStore";
export { openHistoryDialog } from "./historyDialog";
export {
  searchHistory,
  historyFirstLine,
  historySummary,
  MAX_HISTORY_ENTRIES,
  MAX_HISTORY_SQL_CHARS,
  MAX_HISTORY_ERROR_CHARS,
  type HistoryEntry,
  type HistoryDocument,
  type RunSummary,
} from "./historyDoc";

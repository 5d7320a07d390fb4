// The workspace area. The query history (its document, store and dialog) is
// here; the file explorer, file actions, editor-state restore and snippets
// arrive with their own modules and keep the shell's calls harmless until then.

import type { DirEntry } from '../ipc';

/** What the page shell gives the file explorer. */
export interface FileExplorerDeps {
  listDir: (path: string) => Promise<DirEntry[]>;
  pickFolder: () => Promise<string | null>;
  openFile: (path: string) => void | Promise<void>;
  copyText: (text: string) => void;
  onError: (message: string) => void;
}

export class FileExplorer {
  readonly element: HTMLElement;

  constructor(readonly deps: FileExplorerDeps) {
    this.element = document.createElement('div');
    this.element.id = 'file-explorer';
    this.element.className = 'file-explorer';
  }

  setActivePath(_path: string | null): void {}
}

export async function openFileByPath(_path: string): Promise<void> {}

export function openFileFromInput(): void {}

export async function saveActiveTab(): Promise<boolean> {
  return false;
}

export async function saveActiveTabAs(): Promise<boolean> {
  return false;
}

export function scheduleSessionSave(): void {}

export async function restoreSession(): Promise<void> {}


export function openSnippetsDialog(): void {}

export async function reloadSnippets(): Promise<void> {}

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

// STUB created by the page shell so the boot compiles and runs. The
// workspace module replaces this file with the real implementation, keeping
// these exported names and signatures (the shell calls them).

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

export async function loadHistory(): Promise<void> {}

/** The history dialog; `onLoad` receives the SQL the user chose to load. */
export function openHistoryDialog(_onLoad: (sql: string) => void): void {}

export function openSnippetsDialog(): void {}

export async function reloadSnippets(): Promise<void> {}

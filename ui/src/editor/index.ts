// STUB created by the page shell so the boot compiles and runs. The editor
// module replaces this file with the real implementation, keeping these
// exported names and signatures (the shell calls them).

import type * as monaco from 'monaco-editor';
import type { ConnectionInfo, DbKind, SchemaTable } from '../ipc';

export type Editor = monaco.editor.IStandaloneCodeEditor;

export interface QueryTab {
  id: string;
  connection: ConnectionInfo | null;
  schema: SchemaTable[];
  routines: unknown[];
  model: monaco.editor.ITextModel;
  filePath: string | null;
  dirty: boolean;
  readOnly: boolean;
  title: string | null;
  transient: boolean;
  languageKind: DbKind | null;
}

/** The one tab manager; created by the boot with the tab bar and the switch and close callbacks. */
export class TabManager {
  tabs: QueryTab[] = [];
  activeId: string | null = null;
  onChanged: () => void = () => {};

  constructor(
    readonly tabBar: HTMLElement,
    readonly onSwitch: (tab: QueryTab | null) => void,
    readonly onClose: (tab: QueryTab) => void,
  ) {}

  active(): QueryTab | null {
    return this.tabs.find((t) => t.id === this.activeId) ?? null;
  }

  all(): QueryTab[] {
    return [...this.tabs];
  }

  markDirty(_tabId: string): void {}

  restoreScratchTab(_text: string): QueryTab | null {
    return null;
  }
}

/** The editor, created on first use inside `editor-container`. */
export function ensureEditor(): Editor | null {
  return null;
}

export function registerSqlLanguages(): void {}

export function registerSnippetCompletion(): void {}

export function formatEditorSql(_editor: Editor): void {}

export async function refreshActiveSchema(): Promise<void> {}

/** Removes the semantic highlighting decorations. */
export function clearSemanticHighlighting(): void {}

/** Schedules a semantic highlighting refresh of the active tab. */
export function scheduleSemanticRefresh(): void {}

// What the shell does when the active tab changes, a tab closes, or any tab changes.

import type { IDisposable } from 'monaco-editor';
import { page } from '../state';
import { ipcClient } from '../ipc';
import { clearSemanticHighlighting, hideTextStandIn, scheduleSemanticRefresh, showTextStandIn, type QueryTab } from '../editor';
import { byId } from '../base/dom';
import { updateConnectionPicker } from '../connections';
import { scheduleSessionSave, setFileStamp } from '../workspace';
import { renderResults, renderResultTabs } from '../results';
import { showWorkbench } from './layout';
import { setStatus } from '../base/status';
import { countText } from '../base/counts';
import { connectionStatusText } from '../ipc/connectionAddress';

let semanticListeners: IDisposable[] = [];

function disposeSemanticListeners(): void {
  for (const l of semanticListeners) l.dispose();
  semanticListeners = [];
}

/** Binds a tab's model to the editor (or, before the editor has arrived, to its stand-in field). */
function bindTab(tab: QueryTab | null, focus: boolean): void {
  const editor = page.editorInstance;
  disposeSemanticListeners();
  page.dirtyListener?.dispose();
  page.dirtyListener = null;
  if (!tab) {
    clearSemanticHighlighting();
    hideTextStandIn();
    return;
  }
  const tabId = tab.id;
  page.dirtyListener = tab.model.onDidChangeContent(() => {
    page.tabManager.markDirty(tabId);
    scheduleSessionSave();
  });
  if (!editor) {
    // The editor is on its way: the tab's text shows in a plain field that keeps what is typed.
    showTextStandIn(byId('editor-container'), tab.model, tab.readOnly);
    return;
  }
  clearSemanticHighlighting();
  editor.setModel(tab.model);
  editor.updateOptions({ readOnly: tab.readOnly });
  if (focus) editor.focus();
  semanticListeners = [
    tab.model.onDidChangeContent(() => scheduleSemanticRefresh()),
    editor.onDidChangeCursorPosition(() => scheduleSemanticRefresh()),
  ];
  scheduleSemanticRefresh();
}

/** Binds the active tab again once the editor has arrived, leaving the focus where it is. */
export function bindActiveTab(): void {
  bindTab(page.tabManager.active(), false);
}

export function onTabSwitch(tab: QueryTab | null): void {
  showWorkbench(tab !== null);
  bindTab(tab, true);

  if (tab?.connection) {
    const c = tab.connection;
    setStatus(connectionStatusText(c), countText(tab.schema.length, 'table'));
  } else if (tab) {
    setStatus('Scratch — no connection', 'Pick a connection in the toolbar to run queries');
  } else {
    setStatus('Not connected');
    page.resultSets = [];
    page.runErrorText = null;
    page.activeResultIndex = 0;
    // Redraw, so a tab opened later does not show the last tab's grid over an empty state.
    renderResultTabs();
    renderResults();
  }
  updateConnectionPicker(tab);
}

/** Closing the last tab bound to a connection closes that connection; a failure is ignored. */
export function onTabClose(tab: QueryTab): void {
  setFileStamp(tab.id, null);
  const id = tab.connection?.id;
  if (!id) return;
  const stillUsed = page.tabManager.all().some((t) => t.id !== tab.id && t.connection?.id === id);
  if (!stillUsed) ipcClient.closeConnection(id).catch(() => undefined);
}

export function onTabsChanged(): void {
  scheduleSessionSave();
  page.fileExplorer.setActivePath(page.tabManager.active()?.filePath ?? null);
}

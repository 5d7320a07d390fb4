import { page } from '../state';
import { reloadConnectionList } from '../connections';
import { applyCurrentTheme, applySettingsToEditor, editorHooks, loadEditorOnFirstInput, TabManager, whenEditorReady } from '../editor';
import { renderResults, runQuery, subscribeRunRequests } from '../results';
import { closeTabAsking, flushSessionSave, loadHistory, openFileFromInput, reloadSnippets, restoreSession, saveActiveTab } from '../workspace';
import { byId } from '../base/dom';
import { buildDomShell } from './domShell';
import { applyResultsPaneHeight, applySidebarLayout, toggleSidebar, watchWindowResize } from './layout';
import { getRowLimit, subscribeSettings } from '../base/settings';
import { openSettingsDialog } from './settingsDialog';
import { installGlobalShortcuts } from './shortcuts';
import { setStatus } from '../base/status';
import { bindActiveTab, onTabClose, onTabSwitch, onTabsChanged } from './tabWiring';
import { announceReloadAfterCrash } from './crashNotice';

/** A start-up load that handles its own failures; anything that still escapes goes to the console. */
function startLoad(name: string, load: () => unknown): void {
  try {
    Promise.resolve(load()).catch((err: unknown) => console.error(name + ' failed:', err));
  } catch (err) {
    console.error(name + ' failed:', err);
  }
}

/** The page's start-up, run once when the script has loaded. */
function applyThemeSafely(): void {
  try {
    applyCurrentTheme();
  } catch (err) {
    // The stylesheet carries the built-in colours, so the page stays usable.
    console.error(err);
  }
}

export function boot(): void {
  applyThemeSafely();
  buildDomShell();
  applySidebarLayout();
  applyResultsPaneHeight();
  watchWindowResize();

  page.tabManager = new TabManager(byId('tabbar'), onTabSwitch, onTabClose);
  page.tabManager.onChanged = onTabsChanged;
  page.tabManager.onCloseRequest = (tabId) => void closeTabAsking(tabId);

  // The areas meet here: the editor's run request runs in the results area, and its
  // save and open keys are the workspace's file actions.
  subscribeRunRequests();
  editorHooks.saveActiveTab = () => void saveActiveTab();
  editorHooks.openFileFromInput = () => openFileFromInput();
  // A save still waiting for its timer is sent as the page goes away (best effort:
  // the autosave already bounds what a sudden end loses).
  window.addEventListener('pagehide', () => flushSessionSave());

  installGlobalShortcuts({
    toggleSidebar,
    runQuery: () => void runQuery(),
    openSettingsDialog,
    closeActiveTab: () => {
      const tab = page.tabManager.active();
      if (tab) void closeTabAsking(tab.id);
    },
  });

  let rowLimit = getRowLimit();
  subscribeSettings((s) => {
    // Without an editor the page's own colours still follow a theme or shade change.
    if (page.editorInstance) applySettingsToEditor(page.editorInstance);
    else applyThemeSafely();
    if (s.rowLimit !== rowLimit) {
      rowLimit = s.rowLimit;
      renderResults();
    }
  });

  startLoad('reloadConnectionList', reloadConnectionList);
  startLoad('restoreSession', restoreSession);
  startLoad('loadHistory', loadHistory);
  startLoad('reloadSnippets', reloadSnippets);

  setStatus('Not connected');
  announceReloadAfterCrash();

  // The editor is a chunk of its own, loaded after the shell has painted: when a tab is first
  // shown (showWorkbench), Run or Open asks for it, or already at the user's first key or
  // click, so a page left idle never pays for it. The active tab is then bound to it as on
  // a switch (without taking the focus).
  whenEditorReady(() => bindActiveTab());
  loadEditorOnFirstInput();
}

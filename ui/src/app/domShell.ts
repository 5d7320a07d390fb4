import { page } from '../state';
import { failureText, ipcClient, openDialog } from '../ipc';
import { openConnectionDialog, reloadConnectionList, wireConnectionMenu, openNewTabMenu, applyPickedConnection } from '../connections';
import { formatEditorSql, loadEditor, refreshActiveSchema } from '../editor';
import {
  cancelRun,
  currentResult,
  downloadResultAs,
  exportResultAsXlsx,
  openCopyMenu,
  openExportMenu,
  renderResults,
  runQuery,
  showPlan,
  startDiff,
  writeClipboard,
} from '../results';
import {
  FileExplorer,
  openFileByPath,
  openFileFromInput,
  openHistoryDialog,
  openSnippetsDialog,
  saveActiveTab,
  saveActiveTabAs,
} from '../workspace';
import { byId, makeElement } from '../base/dom';
import { observeResultsToolbarCompaction, observeTabBarCompaction } from './compaction';
import { wireResultsPaneResizer, wireSidebarResizer } from './layout';
import { showToast } from '../base/toast';
import { openSettingsDialog } from './settingsDialog';
import { wireTabOverflow } from './tabOverflow';

function button(id: string, text: string, title: string, onClick: (el: HTMLButtonElement) => void, className?: string): HTMLButtonElement {
  const el = makeElement('button', className, text);
  el.id = id;
  el.type = 'button';
  el.title = title;
  el.addEventListener('click', () => {
    hideTooltipOf(el);
    onClick(el);
  });
  el.addEventListener('pointerleave', () => restoreTooltipOf(el));
  return el;
}

// A native tooltip is drawn by the window, not the page: shown while its button opens a dialog
// or a menu, it would stay over what opened. The button gives up its title until the pointer
// leaves it, so the window has no tooltip left to show there.
function hideTooltipOf(el: HTMLElement): void {
  if (!el.title) return;
  el.dataset.tooltip = el.title;
  el.removeAttribute('title');
}

function restoreTooltipOf(el: HTMLElement): void {
  const kept = el.dataset.tooltip;
  if (kept === undefined) return;
  delete el.dataset.tooltip;
  if (!el.title) el.title = kept;
}

function div(id: string | null, className?: string): HTMLDivElement {
  const el = makeElement('div', className);
  if (id) el.id = id;
  return el;
}

/** Runs an action started from a control; a failure it lets escape is shown, never lost. */
function run(action: string, work: () => unknown): void {
  try {
    const result = work();
    if (result instanceof Promise) result.catch((err: unknown) => showToast(action + ' failed: ' + failureText(err)));
  } catch (err) {
    showToast(action + ' failed: ' + failureText(err));
  }
}

function buildSidebar(): HTMLElement {
  const sidebar = div('sidebar', 'sidebar');

  const header = div(null, 'sidebar-header');
  header.appendChild(makeElement('div', 'app-title', 'Dunmarrow'));
  header.appendChild(
    button('add-conn', '+', 'Add connection', () =>
      run('Save', async () => {
        const saved = await openConnectionDialog();
        if (!saved) return;
        await reloadConnectionList();
        showToast('Connection "' + saved.name + '" saved');
      }),
    ),
  );
  header.appendChild(
    button('snippets-btn', '✂', 'Manage snippets (type an abbreviation in the editor, press Tab to expand)', () =>
      run('Snippets', () => openSnippetsDialog()),
    ),
  );
  header.appendChild(
    button('history-btn', '🕘', 'Query history — search and reload past statements', () =>
      run('History', () =>
        openHistoryDialog((sql) => {
          page.tabManager.restoreScratchTab(sql);
          showToast('Loaded query from history into a new tab');
        }),
      ),
    ),
  );
  sidebar.appendChild(header);

  const list = div('connection-list', 'connection-list');
  sidebar.appendChild(list);
  wireConnectionMenu(list);

  page.fileExplorer = new FileExplorer({
    listDir: (path) => ipcClient.listDir(path),
    pickFolder: async () => {
      const answer = await openDialog({ directory: true, multiple: false });
      return typeof answer === 'string' ? answer : null;
    },
    openFile: async (path) => {
      // The file's tab waits for the editor if it has not arrived yet.
      void loadEditor();
      await openFileByPath(path);
    },
    copyText: (text) => {
      void writeClipboard(text).catch(() => undefined);
    },
    onError: (message) => showToast(message),
  });
  sidebar.appendChild(page.fileExplorer.element);

  const resizer = div('sidebar-resizer', 'sidebar-resizer');
  resizer.setAttribute('role', 'button');
  resizer.tabIndex = 0;
  const caret = makeElement('span', 'resizer-caret', '›');
  caret.setAttribute('aria-hidden', 'true');
  resizer.appendChild(caret);
  wireSidebarResizer(resizer);
  sidebar.appendChild(resizer);
  return sidebar;
}

function buildTabBar(): HTMLElement {
  const bar = div('tabbar', 'tabbar');
  bar.appendChild(div('tabs', 'tabs'));
  wireTabOverflow(bar);
  bar.appendChild(button('new-tab', '+ New', 'Open a connection in a new tab', (el) => run('New tab', () => openNewTabMenu(el))));
  bar.appendChild(
    button('open-file', '📂 Open', 'Open a SQL file', () =>
      run('Open', () => {
        void loadEditor();
        return openFileFromInput();
      }),
    ),
  );
  bar.appendChild(
    button('save-file', '💾 Save', 'Save the current query (Ctrl+S)', () => {
      if (page.editorInstance) run('Save', () => saveActiveTab());
    }),
  );
  bar.appendChild(
    button('save-file-as', '💾 Save As', 'Save the current query under a new name', () => {
      if (page.editorInstance) run('Save', () => saveActiveTabAs());
    }),
  );
  bar.appendChild(
    button('format-sql', '✨ Format', 'Format SQL (Ctrl+Alt+L)', () => {
      const editor = page.editorInstance;
      if (editor) run('Format', () => formatEditorSql(editor));
    }),
  );
  bar.appendChild(button('settings-btn', '⚙ Settings', 'Settings (Ctrl+,)', () => openSettingsDialog()));
  return bar;
}

function buildResultsToolbar(): HTMLElement {
  const toolbar = div(null, 'results-toolbar');
  toolbar.appendChild(
    button(
      'run-btn',
      '▶ Run',
      'Run (Ctrl+Enter, Alt+Enter or F5). Runs the selection, or the statement at the cursor.',
      () => run('Run', () => runQuery()),
      'primary',
    ),
  );
  const stop = button('stop-btn', '■ Stop', 'Cancel the running query.', () => run('Cancel', () => cancelRun()), 'danger');
  stop.disabled = true;
  toolbar.appendChild(stop);
  toolbar.appendChild(
    button('plan-btn', 'Show plan', 'Show the estimated execution plan (never executes the statement)', () =>
      run('Plan', () => showPlan()),
    ),
  );
  toolbar.appendChild(
    button('diff-btn', 'Diff', 'Run the statement on two connections and compare the results', () => run('Diff', () => startDiff())),
  );

  const picker = makeElement('select', 'conn-picker');
  picker.id = 'conn-picker';
  picker.title = 'Connection for this scratch tab';
  picker.hidden = true;
  picker.addEventListener('change', () => run('Connect', () => applyPickedConnection()));
  toolbar.appendChild(picker);

  const meta = makeElement('span', 'results-meta', 'No query run yet');
  meta.id = 'results-meta';
  toolbar.appendChild(meta);

  const filter = makeElement('input');
  filter.id = 'results-filter';
  filter.type = 'search';
  filter.placeholder = 'Filter rows…';
  filter.title = 'Filter the displayed rows (case-insensitive, all columns). Cleared on the next run.';
  filter.autocomplete = 'off';
  filter.spellcheck = false;
  filter.addEventListener('input', () => {
    page.resultFilterText = filter.value;
    renderResults();
  });
  page.resultFilterInput = filter;
  toolbar.appendChild(filter);

  toolbar.appendChild(makeElement('span', 'toolbar-spacer'));
  toolbar.appendChild(
    button('schema-btn', '⟳ Schema', 'Refresh schema for the active connection', () => run('Schema refresh', () => refreshActiveSchema())),
  );
  toolbar.appendChild(
    button('export-excel-btn', 'Export Excel', 'Export Excel', () => {
      const result = currentResult();
      if (!result) {
        showToast('Run a query first');
        return;
      }
      exportResultAsXlsx(result, page.lastRunSql).catch((err: unknown) =>
        showToast('Excel export failed: ' + failureText(err)),
      );
    }),
  );
  toolbar.appendChild(
    button('export-html-btn', 'Export HTML', 'Export HTML', () => {
      const result = currentResult();
      if (!result) {
        showToast('Run a query first');
        return;
      }
      run('Export', () => downloadResultAs(result, 'html'));
    }),
  );
  toolbar.appendChild(button('export-btn', 'Export ▾', 'Export results in any format', (el) => run('Export', () => openExportMenu(el))));
  toolbar.appendChild(button('copy-btn', 'Copy ▾', 'Copy results', (el) => run('Copy', () => openCopyMenu(el))));
  return toolbar;
}

function buildWorkbench(): HTMLElement {
  const workbench = div(null, 'workbench');

  const empty = div('workbench-empty', 'workbench-empty');
  const notice = div(null, 'workbench-empty-text');
  empty.appendChild(notice);
  notice.append(
    'No query tab open.',
    document.createElement('br'),
    'Press ',
    makeElement('b', undefined, '+ New'),
    ' for a scratch query or a connection,',
    document.createElement('br'),
    'or double-click a connection on the left.',
  );
  workbench.appendChild(empty);

  const main = div('workbench-main', 'workbench');
  main.style.display = 'none';
  const editorPane = div(null, 'editor-pane');
  editorPane.appendChild(div('editor-container', 'editor-container'));
  main.appendChild(editorPane);

  const results = div('results-pane', 'results-pane');
  const resizer = div('results-pane-resizer', 'results-pane-resizer');
  resizer.title = 'Resize the results pane (drag) · reset (double-click)';
  resizer.setAttribute('role', 'separator');
  resizer.setAttribute('aria-orientation', 'vertical');
  resizer.setAttribute('aria-label', 'Resize results pane');
  wireResultsPaneResizer(resizer);
  results.appendChild(resizer);
  results.appendChild(buildResultsToolbar());
  const resultTabs = div('result-tabs', 'result-tabs');
  resultTabs.hidden = true;
  results.appendChild(resultTabs);
  results.appendChild(div('results-container', 'results-container'));
  main.appendChild(results);
  workbench.appendChild(main);
  return workbench;
}

function buildStatusBar(): HTMLElement {
  const bar = div(null, 'statusbar');
  const left = makeElement('span', 'status-left', 'Not connected');
  left.id = 'status-left';
  const right = makeElement('span', 'status-right');
  right.id = 'status-right';
  bar.append(left, makeElement('span', 'sep'), right);
  return bar;
}

/** Builds the page's element tree under `root`, once. */
export function buildDomShell(): void {
  const root = byId('root');
  const app = div(null, 'app');
  app.appendChild(buildSidebar());

  const main = div(null, 'main');
  const tabbar = buildTabBar();
  main.appendChild(tabbar);
  main.appendChild(buildWorkbench());
  main.appendChild(buildStatusBar());
  app.appendChild(main);
  root.appendChild(app);

  observeTabBarCompaction(tabbar);
  const toolbar = root.querySelector<HTMLElement>('.results-toolbar');
  if (toolbar) observeResultsToolbarCompaction(toolbar);
}

import { page } from '../state';
import { ensureEditor } from '../editor';
import { maybeById } from '../base/dom';
import {
  clampResultsPaneHeight,
  clampSidebarWidth,
  movedBeyondThreshold,
  RESULTS_PANE_MIN_HEIGHT,
  SIDEBAR_COLLAPSED_WIDTH,
  SIDEBAR_DEFAULT_WIDTH,
  SIDEBAR_TOGGLE_DELAY_MS,
  type ResultsPaneState,
} from '../base/layoutModel';
import { loadResultsPaneState, saveResultsPaneState, saveSidebarState } from '../base/layoutStore';

export { clampResultsPaneHeight } from '../base/layoutModel';
export { loadSidebarState, saveSidebarState, loadResultsPaneState, saveResultsPaneState } from '../base/layoutStore';

let resultsPaneState: ResultsPaneState = loadResultsPaneState();
let pendingToggle: ReturnType<typeof setTimeout> | null = null;

function cancelPendingToggle(): void {
  if (pendingToggle !== null) {
    clearTimeout(pendingToggle);
    pendingToggle = null;
  }
}

export function applySidebarLayout(): void {
  const sidebar = maybeById('sidebar');
  if (!sidebar) return;
  const { collapsed, width } = page.sidebarState;
  sidebar.style.width = (collapsed ? SIDEBAR_COLLAPSED_WIDTH : clampSidebarWidth(width)) + 'px';
  sidebar.classList.toggle('collapsed', collapsed);
  const resizer = maybeById('sidebar-resizer');
  if (resizer) {
    resizer.title = collapsed
      ? 'Show the connections sidebar'
      : 'Hide the sidebar (click) · resize (drag) · reset width (double-click)';
    resizer.setAttribute('aria-label', collapsed ? 'Show connections sidebar' : 'Hide connections sidebar');
  }
}

export function toggleSidebar(): void {
  page.sidebarState = { ...page.sidebarState, collapsed: !page.sidebarState.collapsed };
  saveSidebarState(page.sidebarState);
  applySidebarLayout();
}

/** Drag to resize, click to toggle (deferred so a double click can cancel it), double click to reset. */
export function wireSidebarResizer(resizer: HTMLElement): void {
  resizer.addEventListener('mousedown', (down) => {
    if (down.button !== 0) return;
    down.preventDefault();
    const startX = down.clientX;
    const startY = down.clientY;
    const startWidth = clampSidebarWidth(page.sidebarState.width);
    let dragging = false;

    const onMove = (e: MouseEvent) => {
      const dx = e.clientX - startX;
      if (!dragging) {
        if (!movedBeyondThreshold(dx, e.clientY - startY)) return;
        dragging = true;
        cancelPendingToggle();
        if (page.sidebarState.collapsed) {
          page.sidebarState = { ...page.sidebarState, collapsed: false };
          applySidebarLayout();
        }
        resizer.classList.add('dragging');
        document.body.classList.add('resizing-x');
      }
      page.sidebarState = { ...page.sidebarState, width: clampSidebarWidth(startWidth + dx) };
      applySidebarLayout();
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      resizer.classList.remove('dragging');
      document.body.classList.remove('resizing-x');
      if (dragging) {
        saveSidebarState(page.sidebarState);
      } else {
        cancelPendingToggle();
        pendingToggle = setTimeout(() => {
          pendingToggle = null;
          toggleSidebar();
        }, SIDEBAR_TOGGLE_DELAY_MS);
      }
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  });

  resizer.addEventListener('dblclick', (e) => {
    e.preventDefault();
    cancelPendingToggle();
    if (page.sidebarState.collapsed) {
      toggleSidebar();
      return;
    }
    page.sidebarState = { ...page.sidebarState, width: SIDEBAR_DEFAULT_WIDTH };
    applySidebarLayout();
    saveSidebarState(page.sidebarState);
  });

  resizer.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      toggleSidebar();
    }
  });
}

function workAreaHeight(): number {
  return maybeById('workbench-main')?.clientHeight ?? 0;
}

export function getResultsPaneState(): ResultsPaneState {
  return { ...resultsPaneState };
}

export function applyResultsPaneHeight(): void {
  const pane = maybeById('results-pane');
  if (!pane) return;
  if (resultsPaneState.height === null) {
    pane.style.removeProperty('flex');
    pane.style.removeProperty('height');
    return;
  }
  const h = clampResultsPaneHeight(resultsPaneState.height, workAreaHeight()) ?? RESULTS_PANE_MIN_HEIGHT;
  pane.style.flex = 'none';
  pane.style.height = h + 'px';
}

export function wireResultsPaneResizer(resizer: HTMLElement): void {
  resizer.addEventListener('mousedown', (down) => {
    if (down.button !== 0) return;
    down.preventDefault();
    const pane = maybeById('results-pane');
    if (!pane) return;
    const startY = down.clientY;
    const startHeight = pane.getBoundingClientRect().height;
    let dragged = false;

    const onMove = (e: MouseEvent) => {
      if (!dragged) {
        dragged = true;
        resizer.classList.add('dragging');
        document.body.classList.add('resizing-y');
      }
      const h = clampResultsPaneHeight(startHeight + (startY - e.clientY), workAreaHeight());
      if (h === null) return;
      resultsPaneState = { height: h };
      pane.style.flex = 'none';
      pane.style.height = h + 'px';
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      resizer.classList.remove('dragging');
      document.body.classList.remove('resizing-y');
      if (dragged) saveResultsPaneState(resultsPaneState);
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  });

  resizer.addEventListener('dblclick', (e) => {
    e.preventDefault();
    resultsPaneState = { height: null };
    saveResultsPaneState(resultsPaneState);
    applyResultsPaneHeight();
  });
}

/** Keeps a set pane height inside a resized window's work area. */
export function watchWindowResize(): void {
  window.addEventListener('resize', () => {
    if (resultsPaneState.height !== null) applyResultsPaneHeight();
  });
}

/** Shows the work area (and creates the editor on first show) or the empty notice. */
export function showWorkbench(shown: boolean): void {
  const empty = maybeById('workbench-empty');
  const main = maybeById('workbench-main');
  if (empty) empty.style.display = shown ? 'none' : 'flex';
  if (main) main.style.display = shown ? 'flex' : 'none';
  if (shown) {
    applyResultsPaneHeight();
    ensureEditor();
  }
}

// The stored layout records (sidebar and results pane) and their clamping. Pure: no DOM.

export interface SidebarState {
  collapsed: boolean;
  width: number;
}

export interface ResultsPaneState {
  height: number | null;
}

export const SIDEBAR_KEY = 'dunmarrow.sidebar.v1';
export const RESULTS_PANE_KEY = 'dunmarrow.resultsPane.v1';

export const SIDEBAR_DEFAULT_WIDTH = 250;
export const SIDEBAR_MIN_WIDTH = 160;
export const SIDEBAR_MAX_WIDTH = 480;
export const SIDEBAR_COLLAPSED_WIDTH = 28;
export const RESULTS_PANE_MIN_HEIGHT = 120;
/** What the editor keeps of the work area when the results pane has a fixed height. */
export const RESULTS_PANE_EDITOR_RESERVE = 240;

export function clampSidebarWidth(width: unknown): number {
  if (typeof width !== 'number' || !Number.isFinite(width)) return SIDEBAR_DEFAULT_WIDTH;
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, Math.round(width)));
}

export function normaliseSidebarState(value: unknown): SidebarState {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return { collapsed: v.collapsed === true, width: clampSidebarWidth(v.width) };
}

export function normaliseResultsPaneState(value: unknown): ResultsPaneState {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const h = v.height;
  if (typeof h !== 'number' || !Number.isFinite(h)) return { height: null };
  return { height: Math.max(RESULTS_PANE_MIN_HEIGHT, Math.round(h)) };
}

/** The shown pane height for a work area; null when either is not a finite number. */
export function clampResultsPaneHeight(height: unknown, workAreaHeight: unknown): number | null {
  if (typeof height !== 'number' || !Number.isFinite(height)) return null;
  if (typeof workAreaHeight !== 'number' || !Number.isFinite(workAreaHeight)) return null;
  const max = Math.max(RESULTS_PANE_MIN_HEIGHT, workAreaHeight - RESULTS_PANE_EDITOR_RESERVE);
  return Math.min(max, Math.max(RESULTS_PANE_MIN_HEIGHT, Math.round(height)));
}

/** The sidebar drag counts as a drag only beyond this distance on either axis. */
export const DRAG_THRESHOLD_PX = 4;
export const SIDEBAR_TOGGLE_DELAY_MS = 220;

export function movedBeyondThreshold(dx: number, dy: number): boolean {
  return Math.max(Math.abs(dx), Math.abs(dy)) > DRAG_THRESHOLD_PX;
}

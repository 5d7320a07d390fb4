// Toolbar compaction: which labels show at which width. Pure: no DOM.

export interface ToolbarItem {
  id: string;
  full: string;
  icon: string;
  title: string;
  minLevel: number;
}

export interface TabBarItem {
  id: string;
  full: string;
  icon: string;
  title: string;
}

export const RESULTS_TOOLBAR_ITEMS: readonly ToolbarItem[] = [
  { id: 'export-excel-btn', full: 'Export Excel', icon: '📊', title: 'Export Excel', minLevel: 1 },
  { id: 'export-html-btn', full: 'Export HTML', icon: '🌐', title: 'Export HTML', minLevel: 1 },
  { id: 'copy-btn', full: 'Copy ▾', icon: '📋 ▾', title: 'Copy results', minLevel: 2 },
  { id: 'export-btn', full: 'Export ▾', icon: '⤓ ▾', title: 'Export results in any format', minLevel: 2 },
  { id: 'schema-btn', full: '⟳ Schema', icon: '⟳', title: 'Refresh schema for the active connection', minLevel: 3 },
  { id: 'diff-btn', full: 'Diff', icon: '⇄', title: 'Run the statement on two connections and compare the results', minLevel: 3 },
  { id: 'plan-btn', full: 'Show plan', icon: '🗺️', title: 'Show the estimated execution plan (never executes the statement)', minLevel: 4 },
];

export const TAB_BAR_ITEMS: readonly TabBarItem[] = [
  { id: 'new-tab', full: '+ New', icon: '+', title: 'Open a connection in a new tab' },
  { id: 'open-file', full: '📂 Open', icon: '📂', title: 'Open a SQL file' },
  { id: 'save-file', full: '💾 Save', icon: '💾', title: 'Save the current query (Ctrl+S)' },
  { id: 'save-file-as', full: '💾 Save As', icon: '💾…', title: 'Save the current query under a new name' },
  { id: 'format-sql', full: '✨ Format', icon: '✨', title: 'Format SQL (Ctrl+Alt+L)' },
  { id: 'settings-btn', full: '⚙ Settings', icon: '⚙', title: 'Settings (Ctrl+,)' },
];

export const COMPACTION_WIDTHS: readonly number[] = [980, 880, 780, 680];
export const MAX_COMPACT_LEVEL = COMPACTION_WIDTHS.length;

/** How many compaction widths the width is strictly below; 0 for a width that is not a positive number. */
export function toolbarCompactLevel(width: number): number {
  if (typeof width !== 'number' || !Number.isFinite(width) || width <= 0) return 0;
  return COMPACTION_WIDTHS.filter((w) => width < w).length;
}

/** A level reduced to its whole part and limited to 0..4 (anything else → 0). */
export function clampCompactLevel(level: number): number {
  if (typeof level !== 'number' || !Number.isFinite(level)) return 0;
  return Math.min(MAX_COMPACT_LEVEL, Math.max(0, Math.trunc(level)));
}

/** The label an item shows at a level. */
export function toolbarLabel(item: ToolbarItem, level: number): string {
  return clampCompactLevel(level) >= item.minLevel ? item.icon : item.full;
}

/** The level classes a toolbar carries at a level ("compact", "compact-1".."compact-N"). */
export function compactClasses(level: number): string[] {
  const l = clampCompactLevel(level);
  if (l === 0) return [];
  const out = ['compact'];
  for (let i = 1; i <= l; i++) out.push('compact-' + i);
  return out;
}

export interface TabBarMeasure {
  barScrollWidth: number;
  barClientWidth: number;
  /** null when there is no tab strip */
  strip: { clientWidth: number; childrenWidth: number } | null;
}

/** Whether the bar overflows (1-pixel tolerance), as checked on entering compact mode. */
export function tabBarOverflows(m: TabBarMeasure): boolean {
  if (m.barScrollWidth - m.barClientWidth > 1) return true;
  return m.strip !== null && m.strip.childrenWidth - m.strip.clientWidth > 1;
}

/** Whether full labels fit again, with an 8-pixel margin that keeps the bar from flipping. */
export function tabBarFitsFull(m: TabBarMeasure): boolean {
  if (m.barScrollWidth - m.barClientWidth > 1) return false;
  if (m.strip === null || m.strip.clientWidth <= 0) return true;
  return m.strip.childrenWidth <= m.strip.clientWidth - 8;
}

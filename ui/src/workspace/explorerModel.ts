// The file explorer's stored state and the order of a folder's entries.
// No DOM here.
import type { DirEntry } from "../ipc/records";

export const FILE_EXPLORER_KEY = "dunmarrow.fileExplorer.v1";

export interface FileExplorerState {
  rootPath: string | null;
  expanded: string[];
  collapsed: boolean;
}

export function defaultExplorerState(): FileExplorerState {
  return { rootPath: null, expanded: [], collapsed: false };
}

/** Whatever was stored, as a state: each field kept only when it has its form. */
export function normaliseExplorerState(stored: unknown): FileExplorerState {
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return defaultExplorerState();
  const v = stored as Record<string, unknown>;
  return {
    rootPath: typeof v.rootPath === "string" && v.rootPath !== "" ? v.rootPath : null,
    expanded: Array.isArray(v.expanded) ? v.expanded.filter((p): p is string => typeof p === "string") : [],
    collapsed: v.collapsed === true,
  };
}

const collator = new Intl.Collator();

/** Folders before files; within each group by lower-case name in the locale's collation. */
export function sortEntries(entries: readonly DirEntry[]): DirEntry[] {
  // Each name is lowered once, not once per comparison: big folders sort many times faster.
  const keyed = entries.map((entry) => ({ entry, key: entry.name.toLowerCase() }));
  keyed.sort((a, b) => {
    if (a.entry.isDir !== b.entry.isDir) return a.entry.isDir ? -1 : 1;
    return collator.compare(a.key, b.key);
  });
  return keyed.map((k) => k.entry);
}

/** One line of the drawn tree: an entry's row, or a note ("Loading…", "(empty)"). */
export type TreeLine =
  | { kind: "entry"; entry: DirEntry; depth: number; isRoot: boolean; expanded: boolean }
  | { kind: "note"; text: string; depth: number };

/**
 * The tree as the lines it shows, top to bottom: the root, and under every expanded folder its
 * cached entries (or "Loading…" while it has none, "(empty)" when it has none at all).
 */
export function flattenTree(
  root: DirEntry,
  expanded: ReadonlySet<string>,
  cache: ReadonlyMap<string, readonly DirEntry[]>,
): TreeLine[] {
  const lines: TreeLine[] = [];
  const rootOpen = expanded.has(root.path);
  lines.push({ kind: "entry", entry: root, depth: 0, isRoot: true, expanded: rootOpen });
  const addChildren = (path: string, depth: number): void => {
    const entries = cache.get(path);
    if (!entries) {
      lines.push({ kind: "note", text: "Loading…", depth });
      return;
    }
    if (entries.length === 0) {
      lines.push({ kind: "note", text: "(empty)", depth });
      return;
    }
    for (const entry of entries) {
      const open = entry.isDir && expanded.has(entry.path);
      lines.push({ kind: "entry", entry, depth, isRoot: false, expanded: open });
      if (open) addChildren(entry.path, depth + 1);
    }
  };
  if (rootOpen) addChildren(root.path, 1);
  return lines;
}

/**
 * Which lines to draw for a scroll box: those in view and `overscan` more on either side.
 * `end` is exclusive.
 */
export function linesInView(
  count: number,
  lineHeight: number,
  scrollTop: number,
  viewHeight: number,
  overscan: number,
): { start: number; end: number } {
  const first = Math.floor(Math.max(0, scrollTop) / lineHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewHeight)) / lineHeight);
  return { start: Math.max(0, Math.min(count, first - overscan)), end: Math.min(count, last + overscan) };
}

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
  // Each name is lowered once, not once per comparison, and the sort moves plain indexes instead
  // of an object made per entry: a folder of tens of thousands of files sorts several times faster.
  const count = entries.length;
  const keys = new Array<string>(count);
  const order = new Array<number>(count);
  for (let i = 0; i < count; i++) {
    keys[i] = entries[i].name.toLowerCase();
    order[i] = i;
  }
  const compare = collator.compare;
  order.sort((a, b) => {
    const aDir = entries[a].isDir;
    if (aDir !== entries[b].isDir) return aDir ? -1 : 1;
    return compare(keys[a], keys[b]);
  });
  return order.map((i) => entries[i]);
}

/** One line of the drawn tree: an entry's row, or a note ("Loading…", "(empty)"). */
export type TreeLine =
  | { kind: "entry"; entry: DirEntry; depth: number; isRoot: boolean; expanded: boolean }
  | { kind: "note"; text: string; depth: number };

/** The tree's lines, read by index; a line is made only when it is asked for. */
export interface TreeLines {
  readonly length: number;
  /** The line at `index`, or undefined outside the tree. */
  at(index: number): TreeLine | undefined;
}

/** A tree without lines (no folder open). */
export const NO_LINES: TreeLines = { length: 0, at: () => undefined };

/** Lines from `start` on: one made line, or a run of a folder's entries that are not open folders. */
type LineBlock =
  | { start: number; line: TreeLine }
  | { start: number; entries: readonly DirEntry[]; from: number; depth: number };

/**
 * The tree as the lines it shows, top to bottom: the root, and under every expanded folder its
 * cached entries (or "Loading…" while it has none, "(empty)" when it has none at all). A folder
 * of tens of thousands of files is one run here, not as many line objects: expanding, folding and
 * redrawing cost the same whatever a folder holds.
 */
export function flattenTree(
  root: DirEntry,
  expanded: ReadonlySet<string>,
  cache: ReadonlyMap<string, readonly DirEntry[]>,
): TreeLines {
  const blocks: LineBlock[] = [];
  let count = 0;
  const single = (line: TreeLine): void => {
    blocks.push({ start: count, line });
    count += 1;
  };
  const run = (entries: readonly DirEntry[], from: number, to: number, depth: number): void => {
    if (to <= from) return;
    blocks.push({ start: count, entries, from, depth });
    count += to - from;
  };
  const rootOpen = expanded.has(root.path);
  single({ kind: "entry", entry: root, depth: 0, isRoot: true, expanded: rootOpen });
  const addChildren = (path: string, depth: number): void => {
    const entries = cache.get(path);
    if (!entries) {
      single({ kind: "note", text: "Loading…", depth });
      return;
    }
    if (entries.length === 0) {
      single({ kind: "note", text: "(empty)", depth });
      return;
    }
    let from = 0;
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i];
      if (!entry.isDir || !expanded.has(entry.path)) continue;
      run(entries, from, i, depth);
      single({ kind: "entry", entry, depth, isRoot: false, expanded: true });
      addChildren(entry.path, depth + 1);
      from = i + 1;
    }
    run(entries, from, entries.length, depth);
  };
  if (rootOpen) addChildren(root.path, 1);
  return {
    length: count,
    at(index: number): TreeLine | undefined {
      if (!Number.isInteger(index) || index < 0 || index >= count) return undefined;
      // The last block starting at or before the index holds it.
      let lo = 0;
      let hi = blocks.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (blocks[mid].start <= index) lo = mid;
        else hi = mid - 1;
      }
      const block = blocks[lo];
      if ("line" in block) return block.line;
      const entry = block.entries[block.from + index - block.start];
      return { kind: "entry", entry, depth: block.depth, isRoot: false, expanded: false };
    },
  };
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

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
  return [...entries].sort((a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    return collator.compare(a.name.toLowerCase(), b.name.toLowerCase());
  });
}

// Titles of the tab strip: fixed title, file name, "Scratch", or the
// connection name numbered among the tabs of that connection.

export interface TitledTab {
  title: string | null;
  filePath: string | null;
  connection: { id: string; name: string } | null;
}

export function tabTitles(tabs: readonly TitledTab[]): string[] {
  const seen = new Map<string, number>();
  return tabs.map((t) => {
    if (t.title) return t.title;
    if (t.filePath) {
      const parts = t.filePath.split("/");
      return parts[parts.length - 1];
    }
    if (!t.connection) return "Scratch";
    const n = (seen.get(t.connection.id) ?? 0) + 1;
    seen.set(t.connection.id, n);
    return n === 1 ? t.connection.name : `${t.connection.name} (${n})`;
  });
}

/** The tab that becomes active after closing the active tab at `index` of `countBefore` tabs. */
export function nextActiveIndex(index: number, countBefore: number): number | null {
  const remaining = countBefore - 1;
  if (remaining <= 0) return null;
  return index < remaining ? index : remaining - 1;
}

/**
 * The open tab that opening the file at `path` focuses, or undefined for a new tab.
 * Only a full path names one file: a bare name from the browser's file input may
 * be another file of that name in another folder.
 */
export function openTabForFile<T extends { filePath: string | null }>(tabs: readonly T[], path: string): T | undefined {
  const full = path.startsWith("/") || /^[A-Za-z]:[/\\]/.test(path) || path.startsWith("\\\\");
  return full ? tabs.find((t) => t.filePath === path) : undefined;
}

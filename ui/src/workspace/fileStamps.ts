// What each file tab's file held when the tab last read or wrote it, as the core's stamp
// ("size:time:hash", opaque but for the comparison below). A save hands it back so the core
// writes only over the file the user saw.

const stamps = new Map<string, string>();

export function fileStamp(tabId: string): string | null {
  return stamps.get(tabId) ?? null;
}

export function setFileStamp(tabId: string, stamp: string | null): void {
  if (stamp) stamps.set(tabId, stamp);
  else stamps.delete(tabId);
}

/** The same size and content hash: a new time alone (a touch) is no change. */
export function sameFileContent(a: string | null, b: string | null): boolean {
  if (!a || !b) return false;
  const pa = a.split(":");
  const pb = b.split(":");
  return pa.length === 3 && pb.length === 3 && pa[0] === pb[0] && pa[2] === pb[2];
}

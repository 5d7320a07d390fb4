// Timing marks that the benchmarks read. Only the latest mark of each name is kept, so the
// page's performance buffer does not grow with every run, filter keystroke or redraw.
export function markLatest(name: string): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks(name);
  performance.mark(name);
}

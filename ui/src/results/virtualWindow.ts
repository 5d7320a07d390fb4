// Which rows of the grid are in the document: the visible ones plus overscan.

export const OVERSCAN = 30;
// The height every grid row draws at (grid.css: 25 px cells, the border inside): the spacer
// rows stand for the rows not drawn at exactly this height.
export const DEFAULT_ROW_HEIGHT = 25;

export interface RowWindow {
  first: number;
  end: number;
}

export function virtualWindow(
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  count: number,
  overscan = OVERSCAN,
): RowWindow {
  if (!(rowHeight > 0) || !(viewHeight > 0) || !(count > 0)) return { first: 0, end: Math.max(0, count) };
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const visible = Math.ceil(viewHeight / rowHeight) + 1;
  const end = Math.min(count, first + visible + 2 * overscan);
  return { first, end };
}

// The drawn window is kept while the visible rows stay this many rows inside it, so a scroll
// changes the document only every few screenfuls' worth of rows instead of on every row.
export const REDRAW_MARGIN = 5;

/** Whether the rows drawn (first … end − 1) still hold the visible rows with the margin around them. */
export function windowStillCovers(
  drawn: RowWindow,
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  count: number,
  margin = REDRAW_MARGIN,
): boolean {
  if (!(rowHeight > 0) || !(viewHeight > 0) || !(count > 0)) return false;
  const top = Math.max(0, Math.floor(scrollTop / rowHeight));
  const bottom = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight));
  const above = top === 0 ? 0 : margin;
  const below = bottom >= count ? 0 : margin;
  return drawn.first <= Math.max(0, top - above) && drawn.end >= Math.min(count, bottom + below) && drawn.end > drawn.first;
}

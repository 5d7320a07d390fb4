// Where the rows of a tall grid sit when the body cannot be as tall as its rows.
//
// WebKit clamps an element's height at 33,554,428 px (about 1.34 million rows of 25 px), so the
// scrolling body stays below a cap and a scroll position stands for a point in the full height
// ("virtual" offset): the first scroll position is the first row, the last one the last row,
// and the positions between are spread evenly over the rows between.

// Below WebKit's clamp with room for the header and the row-limit notice.
export const MAX_BODY_HEIGHT = 33_000_000;

/** The height the scrolling body gets for rows of the given full height. */
export function bodyHeight(fullHeight: number, cap = MAX_BODY_HEIGHT): number {
  if (!(fullHeight > 0)) return 0;
  return Math.min(fullHeight, cap);
}

/**
 * The virtual offset (into the full height) shown at the body's scroll position: the body is
 * `extent` tall, the rows `fullHeight`, and `view` pixels of them are visible at once.
 */
export function virtualTop(scrollTop: number, view: number, fullHeight: number, extent: number): number {
  const top = Math.max(0, scrollTop);
  if (extent >= fullHeight) return top;
  const scrollRange = extent - view;
  const virtualRange = fullHeight - view;
  if (!(scrollRange > 0) || !(virtualRange > 0)) return top;
  return Math.min(top, scrollRange) * (virtualRange / scrollRange);
}

/** The body's scroll position that shows the virtual offset (the inverse of virtualTop). */
export function scrollTopFor(virtual: number, view: number, fullHeight: number, extent: number): number {
  const v = Math.max(0, virtual);
  if (extent >= fullHeight) return v;
  const scrollRange = extent - view;
  const virtualRange = fullHeight - view;
  if (!(scrollRange > 0) || !(virtualRange > 0)) return v;
  return Math.min(v, virtualRange) * (scrollRange / virtualRange);
}

/**
 * Where row `index` is drawn inside the body: the visible part of the body starts at the scroll
 * position, which shows the virtual offset, so a row sits at its distance from that offset.
 */
export function rowOffset(index: number, rowHeight: number, scrollTop: number, virtual: number): number {
  return scrollTop + index * rowHeight - virtual;
}

export interface PoolRange {
  first: number;
  end: number;
}

/** The rows the pool draws: the ones the view shows and `overscan` more on each side. */
export function poolRange(virtual: number, view: number, rowHeight: number, count: number, overscan: number): PoolRange {
  if (!(count > 0) || !(rowHeight > 0)) return { first: 0, end: 0 };
  const top = Math.max(0, Math.floor(virtual / rowHeight));
  const first = Math.max(0, Math.min(count - 1, top) - overscan);
  const end = Math.min(count, top + Math.ceil(Math.max(0, view) / rowHeight) + 1 + overscan);
  return { first, end: Math.max(end, first) };
}

/**
 * How many row elements a pool needs for a view of the given height. Always even: a slot then
 * only ever holds rows of one parity, so refilling it never changes its stripe.
 */
export function poolSize(view: number, rowHeight: number, overscan: number): number {
  if (!(rowHeight > 0)) return 0;
  const size = Math.ceil(Math.max(0, view) / rowHeight) + 2 + 2 * overscan;
  return size % 2 === 0 ? size : size + 1;
}

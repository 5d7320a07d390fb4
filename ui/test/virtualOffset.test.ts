import { describe, expect, it } from "vitest";
import { bodyHeight, MAX_BODY_HEIGHT, poolRange, poolSize, rowOffset, scrollTopFor, virtualTop } from "../src/results/virtualOffset";

const ROW = 25;
const VIEW = 300;

// Where the view's top row and the last row are drawn at a scroll position, relative to the
// visible part of the body (0 = its top edge).
function drawnAt(count: number, scrollTop: number) {
  const full = count * ROW;
  const extent = bodyHeight(full);
  const v = virtualTop(scrollTop, VIEW, full, extent);
  const { first, end } = poolRange(v, VIEW, ROW, count, 6);
  return { extent, v, first, end, lastTop: rowOffset(count - 1, ROW, scrollTop, v) - scrollTop };
}

describe("virtual offset", () => {
  it("is the scroll position itself while the rows fit under the height cap", () => {
    const full = 100_000 * ROW;
    expect(bodyHeight(full)).toBe(full);
    for (const s of [0, 1234, full - VIEW]) {
      expect(virtualTop(s, VIEW, full, full)).toBe(s);
      expect(rowOffset(7, ROW, s, s)).toBe(7 * ROW);
    }
  });

  it("reaches the last row at the last scroll position of a body capped below WebKit's limit", () => {
    for (const count of [1_400_000, 10_000_000, 100_000_000]) {
      const { extent, v, first, end, lastTop } = drawnAt(count, bodyHeight(count * ROW) - VIEW);
      expect(extent).toBe(MAX_BODY_HEIGHT);
      expect(extent).toBeLessThan(33_554_428);
      expect(v).toBeCloseTo(count * ROW - VIEW, 3);
      expect(end).toBe(count);
      expect(first).toBeLessThan(count - VIEW / ROW);
      // The last row ends exactly at the bottom of the view.
      expect(lastTop + ROW).toBeCloseTo(VIEW, 3);
    }
  });

  it("starts at the first row, moves monotonically, and ignores positions past the end", () => {
    const count = 2_000_000;
    expect(drawnAt(count, 0)).toMatchObject({ v: 0, first: 0 });
    let last = -1;
    for (let s = 0; s <= MAX_BODY_HEIGHT; s += 997_001) {
      const v = virtualTop(s, VIEW, count * ROW, MAX_BODY_HEIGHT);
      expect(v).toBeGreaterThan(last);
      last = v;
    }
    // Beyond the scroll range (the notice under the rows) the offset stays at the end.
    expect(virtualTop(MAX_BODY_HEIGHT + 80, VIEW, count * ROW, MAX_BODY_HEIGHT)).toBeCloseTo(count * ROW - VIEW, 3);
  });

  it("maps a virtual offset back to the scroll position that shows it", () => {
    const full = 3_000_000 * ROW;
    for (const v of [0, 25, 1e6, 5e7, full - VIEW]) {
      const s = scrollTopFor(v, VIEW, full, MAX_BODY_HEIGHT);
      expect(s).toBeLessThanOrEqual(MAX_BODY_HEIGHT - VIEW);
      expect(virtualTop(s, VIEW, full, MAX_BODY_HEIGHT)).toBeCloseTo(v, 3);
    }
  });

  it("draws the visible rows within a pool whose size does not grow with the rows", () => {
    const size = poolSize(VIEW, ROW, 6);
    for (const count of [5, 1000, 1_000_000, 50_000_000]) {
      const full = count * ROW;
      const extent = bodyHeight(full);
      for (const s of [0, extent / 3, Math.max(0, extent - VIEW)]) {
        const v = virtualTop(s, VIEW, full, extent);
        const { first, end } = poolRange(v, VIEW, ROW, count, 6);
        expect(end - first).toBeLessThanOrEqual(size);
        const top = Math.floor(v / ROW);
        const bottom = Math.min(count, Math.ceil((v + VIEW) / ROW));
        expect(first).toBeLessThanOrEqual(top);
        expect(end).toBeGreaterThanOrEqual(bottom);
      }
    }
    expect(poolRange(0, VIEW, ROW, 0, 6)).toEqual({ first: 0, end: 0 });
  });
});

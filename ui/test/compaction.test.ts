import { describe, expect, it } from 'vitest';
import {
  clampCompactLevel,
  compactClasses,
  RESULTS_TOOLBAR_ITEMS,
  TAB_BAR_ITEMS,
  tabBarFitsFull,
  tabBarOverflows,
  toolbarCompactLevel,
  toolbarLabel,
} from '../src/app/compactionModel';

describe('toolbarCompactLevel', () => {
  it.each([
    [1000, 0],
    [980, 0],
    [979, 1],
    [880, 1],
    [879, 2],
    [700, 3],
    [680, 3],
    [679, 4],
    [1, 4],
    [0, 0],
    [-5, 0],
    [Number.NaN, 0],
    [Infinity, 0],
  ])('width %d → level %d', (width, level) => {
    expect(toolbarCompactLevel(width)).toBe(level);
  });
});

describe('labels and classes by level', () => {
  const labelsAt = (level: number) => RESULTS_TOOLBAR_ITEMS.map((i) => toolbarLabel(i, level));

  it('switches more buttons to icons at each level', () => {
    expect(labelsAt(0)).toEqual(['Export Excel', 'Export HTML', 'Copy ▾', 'Export ▾', '⟳ Schema', 'Diff', 'Show plan']);
    expect(labelsAt(1)).toEqual(['📊', '🌐', 'Copy ▾', 'Export ▾', '⟳ Schema', 'Diff', 'Show plan']);
    expect(labelsAt(2)).toEqual(['📊', '🌐', '📋 ▾', '⤓ ▾', '⟳ Schema', 'Diff', 'Show plan']);
    expect(labelsAt(3)).toEqual(['📊', '🌐', '📋 ▾', '⤓ ▾', '⟳', '⇄', 'Show plan']);
    expect(labelsAt(4)).toEqual(['📊', '🌐', '📋 ▾', '⤓ ▾', '⟳', '⇄', '🗺️']);
  });

  it('clamps fractional and out-of-range levels', () => {
    expect([clampCompactLevel(2.9), clampCompactLevel(9), clampCompactLevel(-1), clampCompactLevel(Number.NaN)]).toEqual([2, 4, 0, 0]);
    expect(labelsAt(7)).toEqual(labelsAt(4));
  });

  it('names the level classes', () => {
    expect(compactClasses(0)).toEqual([]);
    expect(compactClasses(3)).toEqual(['compact', 'compact-1', 'compact-2', 'compact-3']);
  });
});

describe('tab bar hysteresis', () => {
  const m = (stripClient: number, children: number, barScroll = 800, barClient = 800) => ({
    barScrollWidth: barScroll,
    barClientWidth: barClient,
    strip: { clientWidth: stripClient, childrenWidth: children },
  });

  it('enters compact mode beyond one pixel of overflow', () => {
    expect(tabBarOverflows(m(400, 401))).toBe(false);
    expect(tabBarOverflows(m(400, 402))).toBe(true);
    expect(tabBarOverflows(m(400, 100, 802, 800))).toBe(true);
  });

  it('leaves compact mode only with eight pixels to spare', () => {
    expect(tabBarFitsFull(m(405, 400))).toBe(false);
    expect(tabBarFitsFull(m(408, 400))).toBe(true);
    expect(tabBarFitsFull(m(0, 400))).toBe(true);
    expect(tabBarFitsFull({ barScrollWidth: 800, barClientWidth: 800, strip: null })).toBe(true);
    expect(tabBarFitsFull(m(500, 100, 805, 800))).toBe(false);
  });
});

describe('compact labels', () => {
  it('stay distinguishable: no two buttons of one bar share an icon', () => {
    for (const items of [TAB_BAR_ITEMS, RESULTS_TOOLBAR_ITEMS]) {
      const icons = items.map((i) => i.icon);
      expect(new Set(icons).size).toBe(icons.length);
    }
  });
});

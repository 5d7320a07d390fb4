import { describe, expect, it } from 'vitest';
import {
  clampResultsPaneHeight,
  movedBeyondThreshold,
  normaliseResultsPaneState,
  normaliseSidebarState,
} from '../src/base/layoutModel';
import { contextMenuOffset, dropdownLeft } from '../src/base/menuPlacement';

describe('sidebar record', () => {
  it.each([
    [{ collapsed: 'yes', width: 1000 }, { collapsed: false, width: 480 }],
    [{ collapsed: true, width: 100 }, { collapsed: true, width: 160 }],
    [{ collapsed: 1, width: 300.6 }, { collapsed: false, width: 301 }],
    [{ width: 'wide' }, { collapsed: false, width: 250 }],
    [{ width: Number.NaN }, { collapsed: false, width: 250 }],
    [null, { collapsed: false, width: 250 }],
    ['text', { collapsed: false, width: 250 }],
  ])('%j reads as %j', (stored, expected) => {
    expect(normaliseSidebarState(stored)).toEqual(expected);
  });
});

describe('results pane record and height', () => {
  it.each([
    [{ height: 50 }, { height: 120 }],
    [{ height: 333.4 }, { height: 333 }],
    [{ height: null }, { height: null }],
    [{ height: '300' }, { height: null }],
    [{}, { height: null }],
    [undefined, { height: null }],
  ])('%j reads as %j', (stored, expected) => {
    expect(normaliseResultsPaneState(stored)).toEqual(expected);
  });

  it.each([
    [300, 400, 160],
    [300, 360, 120],
    [500, 300, 120],
    [50, 1000, 120],
    [300.4, 1000, 300],
    [900, 1000, 760],
    [300, 0, 120],
  ])('height %d in a work area of %d shows as %d', (height, area, shown) => {
    expect(clampResultsPaneHeight(height, area)).toBe(shown);
  });

  it('gives null when either value is not a finite number', () => {
    expect(clampResultsPaneHeight(null, 500)).toBeNull();
    expect(clampResultsPaneHeight(300, Number.NaN)).toBeNull();
  });
});

describe('drag threshold', () => {
  it.each([
    [4, 0, false],
    [-4, 4, false],
    [5, 0, true],
    [0, -5, true],
  ])('(%d, %d) is a drag: %s', (dx, dy, drag) => {
    expect(movedBeyondThreshold(dx, dy)).toBe(drag);
  });
});

describe('menu placement', () => {
  it('keeps a context menu inside the window, never past the top-left corner', () => {
    expect([contextMenuOffset(950, 1000, 200), contextMenuOffset(700, 750, 100)]).toEqual([800, 650]);
    expect(contextMenuOffset(100, 150, 200)).toBe(0);
    expect(contextMenuOffset(30, 1000, 200)).toBe(30);
    expect(contextMenuOffset(-10, 1000, 200)).toBe(0);
  });

  it('moves a drop-down left near the right edge', () => {
    expect(dropdownLeft(900, 1000)).toBe(760);
    expect(dropdownLeft(100, 1000)).toBe(100);
  });
});

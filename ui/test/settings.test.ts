import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, normaliseSettings, SETTINGS_KEY } from '../src/base/settingsModel';
import { getSetting, getSettings, resetSettingsForTesting, subscribeSettings, updateSettings } from '../src/base/settings';
import { setStorageForTesting, type KeyValueStorage } from '../src/base/storage';

class MemoryStorage implements KeyValueStorage {
  map = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.map.set(key, value);
  }
}

describe('normaliseSettings', () => {
  it.each([
    ['a malformed record', { themeId: '', fontSize: 12.6, rowLimit: '500', surfaceShade: 'black' },
      { themeId: 'darcula', fontSize: 13, rowLimit: 5000, surfaceShade: 'darker' }],
    ['clamped numbers', { fontSize: 9, rowLimit: 25 }, { fontSize: 10, rowLimit: 100 }],
    ['clamped from above', { fontSize: 99.4, rowLimit: 1e9 }, { fontSize: 20, rowLimit: 100000 }],
    ['rounding', { rowLimit: 149.5, fontSize: 14.49 }, { rowLimit: 150, fontSize: 14 }],
    ['non-finite numbers', { fontSize: Number.NaN, rowLimit: Infinity }, { fontSize: 13, rowLimit: 5000 }],
    ['booleans only as JSON booleans', { keybindingHints: 'false', confirmDelete: 0 }, { keybindingHints: true, confirmDelete: true }],
    ['false booleans kept', { keybindingHints: false, confirmDelete: false }, { keybindingHints: false, confirmDelete: false }],
    ['unknown theme id stays', { themeId: 'solarized' }, { themeId: 'solarized' }],
    ['every shade', { surfaceShade: 'darkest' }, { surfaceShade: 'darkest' }],
  ])('%s', (_name, input, expected) => {
    expect(normaliseSettings(input)).toMatchObject(expected);
  });

  it.each([null, undefined, 42, 'text', [1, 2]])('reads %s as the defaults', (value) => {
    expect(normaliseSettings(value)).toEqual(DEFAULT_SETTINGS);
  });

  it('drops fields that are not settings', () => {
    expect(Object.keys(normaliseSettings({ extra: 1, fontSize: 12 })).sort()).toEqual(
      ['confirmDelete', 'fontSize', 'keybindingHints', 'rowLimit', 'surfaceShade', 'themeId'],
    );
  });
});

describe('settings store', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    setStorageForTesting(storage);
    resetSettingsForTesting();
  });
  afterEach(() => {
    setStorageForTesting(undefined);
    resetSettingsForTesting();
  });

  it('reads the stored record once, normalised', () => {
    storage.map.set(SETTINGS_KEY, JSON.stringify({ fontSize: 16.2, rowLimit: 'x' }));
    expect(getSettings()).toMatchObject({ fontSize: 16, rowLimit: 5000 });
    storage.map.set(SETTINGS_KEY, JSON.stringify({ fontSize: 11 }));
    expect(getSetting('fontSize')).toBe(16);
  });

  it('uses the defaults for unparsable stored text or no storage at all', () => {
    storage.map.set(SETTINGS_KEY, '{not json');
    expect(getSettings()).toEqual(DEFAULT_SETTINGS);
    setStorageForTesting(null);
    resetSettingsForTesting();
    expect(getSettings()).toEqual(DEFAULT_SETTINGS);
    expect(updateSettings({ fontSize: 15 }).fontSize).toBe(15);
  });

  it('normalises an update, stores it and notifies each subscriber once with its own copy', () => {
    const seen: number[][] = [];
    const a: unknown[] = [];
    subscribeSettings((s) => {
      seen.push([1, s.fontSize]);
      a.push(s);
      (s as { fontSize: number }).fontSize = 99; // a subscriber must not change the store
    });
    subscribeSettings((s) => seen.push([2, s.fontSize]));
    const result = updateSettings({ fontSize: 9 });
    expect(result.fontSize).toBe(10);
    expect(seen).toEqual([[1, 10], [2, 10]]);
    expect(JSON.parse(storage.map.get(SETTINGS_KEY)!)).toEqual({ ...DEFAULT_SETTINGS, fontSize: 10 });
    expect(getSetting('fontSize')).toBe(10);
  });

  it('keeps calling subscribers after one throws, and stops calling a removed one', () => {
    const calls: string[] = [];
    subscribeSettings(() => {
      calls.push('first');
      throw new Error('boom');
    });
    const off = subscribeSettings(() => calls.push('second'));
    const origError = console.error;
    console.error = () => {};
    try {
      updateSettings({ rowLimit: 200 });
      off();
      updateSettings({ rowLimit: 300 });
    } finally {
      console.error = origError;
    }
    expect(calls).toEqual(['first', 'second', 'first']);
  });

  it('keeps the change in memory when storage refuses the write', () => {
    storage.failWrites = true;
    expect(updateSettings({ fontSize: 18 }).fontSize).toBe(18);
    expect(getSetting('fontSize')).toBe(18);
  });
});

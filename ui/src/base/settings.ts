// The settings store: one in-memory record, read from local storage once,
// changed only through `updateSettings`, which notifies subscribers.
// No DOM access here.

import { normaliseSettings, SETTINGS_KEY, type Settings } from './settingsModel';
import { readStoredJson, writeStoredJson } from './storage';

export type { Settings, SurfaceShade } from './settingsModel';

export type SettingsListener = (settings: Settings) => void;

let current: Settings | null = null;
const listeners = new Set<SettingsListener>();

function record(): Settings {
  if (current === null) {
    const stored = readStoredJson(SETTINGS_KEY);
    current = normaliseSettings(stored === undefined ? {} : stored);
  }
  return current;
}

/** A copy of the current settings. */
export function getSettings(): Settings {
  return { ...record() };
}

export function getSetting<K extends keyof Settings>(field: K): Settings[K] {
  return record()[field];
}

export function getRowLimit(): number {
  return record().rowLimit;
}

/**
 * Merges the patch over the current record, normalises, stores, then calls
 * every subscriber with its own copy. A subscriber that throws does not keep
 * the others from running.
 */
export function updateSettings(patch: Partial<Settings>): Settings {
  current = normaliseSettings({ ...record(), ...patch });
  writeStoredJson(SETTINGS_KEY, current);
  for (const listener of [...listeners]) {
    try {
      listener({ ...current });
    } catch (err) {
      console.error('settings subscriber failed:', err);
    }
  }
  return { ...current };
}

/** Adds a listener; the returned function removes it. */
export function subscribeSettings(listener: SettingsListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Forgets the in-memory record and every subscriber (tests only). */
export function resetSettingsForTesting(): void {
  current = null;
  listeners.clear();
}

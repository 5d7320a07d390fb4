// Local-storage access that never fails: a missing, unreadable or malformed
// record reads as "nothing stored"; write errors are dropped.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function defaultStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

let storageOverride: KeyValueStorage | null | undefined;

/** Lets tests run the stores over an in-memory storage. */
export function setStorageForTesting(storage: KeyValueStorage | null | undefined): void {
  storageOverride = storage;
}

function storage(): KeyValueStorage | null {
  return storageOverride !== undefined ? storageOverride : defaultStorage();
}

/** The parsed JSON under the key, or undefined when absent, unreadable or not JSON. */
export function readStoredJson(key: string): unknown {
  try {
    const text = storage()?.getItem(key);
    if (text === null || text === undefined) return undefined;
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeStoredJson(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or unavailable: preferences are best effort.
  }
}

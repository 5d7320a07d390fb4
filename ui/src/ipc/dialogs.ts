import { invoke } from './bridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

function frozen<T extends object>(options: T): T {
  const copy = { ...options } as Record<string, unknown>;
  if (Array.isArray(copy.filters)) {
    copy.filters = Object.freeze(
      (copy.filters as DialogFilter[]).map((f) => Object.freeze({ ...f, extensions: Object.freeze([...f.extensions]) })),
    );
  }
  return Object.freeze(copy) as T;
}

/** The native open picker; the chosen path (or paths), or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options: frozen(options) });
}

/** The native save picker; the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options: frozen(options) });
}

import { maybeById } from './dom';

export const TOAST_MS = 2600;

/**
 * Shows one line in the toast. A new message replaces the text at once;
 * each call hides the toast 2600 ms after itself.
 */
export function showToast(text: string): void {
  const el = maybeById('toast');
  if (!el) return;
  el.textContent = text;
  el.classList.add('show');
  setTimeout(() => el.classList.remove('show'), TOAST_MS);
}

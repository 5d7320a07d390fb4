import { maybeById } from './dom';

let rightBase = '';

function setText(id: string, text: string): void {
  const el = maybeById(id);
  if (el) el.textContent = text;
}

/** Sets the status bar's left text and its right text (empty when not given). */
export function setStatus(left: string, right = ''): void {
  setText('status-left', left);
  setText('status-right', right);
}

/** What the status bar shows now, so a dialog that borrowed it can give it back. */
export function statusTexts(): { left: string; right: string } {
  return { left: maybeById('status-left')?.textContent ?? '', right: maybeById('status-right')?.textContent ?? '' };
}

export function setStatusRight(text: string): void {
  setText('status-right', text);
}

/** Remembers the text as the right-hand base (restored when a grid selection clears) and shows it. */
export function setStatusRightBase(text: string): void {
  rightBase = text;
  setText('status-right', text);
}

export function statusRightBase(): string {
  return rightBase;
}

/** The left status element, for callers that put an element there (the run spinner). */
export function statusLeftElement(): HTMLElement | null {
  return maybeById('status-left');
}

// STUB created by the page shell so the boot compiles and runs. The
// connections module replaces this file with the real implementation,
// keeping these exported names and signatures (the shell calls them).

import type { ConnectionInfo } from '../ipc';
import type { QueryTab } from '../editor';

/** The connection dialog; resolves with the saved connection, or null when cancelled. */
export async function openConnectionDialog(_conn?: ConnectionInfo | null): Promise<ConnectionInfo | null> {
  return null;
}

/** Re-renders the sidebar's connection list and refreshes `page.connectionCache`. */
export async function reloadConnectionList(): Promise<void> {}

/** Installs the right-click menu on the connection list container. */
export function wireConnectionMenu(_list: HTMLElement): void {}

/** The "+ New" drop-down under the button. */
export function openNewTabMenu(_anchor: HTMLElement): void {}

/** The scratch tab's connection picker (`conn-picker`) changed. */
export function applyPickedConnection(): void {}

/** Shows or hides the scratch picker for the newly active tab. */
export function updateConnectionPicker(_tab: QueryTab | null): void {}

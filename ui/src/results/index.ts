// STUB created by the page shell so the boot compiles and runs. The results
// module replaces this file with the real implementation, keeping these
// exported names and signatures (the shell calls them).

import type { QueryResult } from '../ipc';

export async function runQuery(): Promise<void> {}

export async function cancelRun(): Promise<void> {}

export async function showPlan(): Promise<void> {}

export async function startDiff(): Promise<void> {}

/** Redraws the results view (grid, messages, meta) from the page state. */
export function renderResults(): void {}

/** Redraws the result tabs from the page state. */
export function renderResultTabs(): void {}

/** The result set shown now, or null. */
export function currentResult(): QueryResult | null {
  return null;
}

export async function exportResultAsXlsx(_result: QueryResult, _sql: string): Promise<void> {}

export function downloadResultAs(_result: QueryResult, _format: string): void {}

export function openExportMenu(_anchor: HTMLElement): void {}

export function openCopyMenu(_anchor: HTMLElement): void {}

/** Writes text to the clipboard; whether it worked. */
export async function writeClipboard(_text: string): Promise<boolean> {
  return false;
}

// Run generations, elapsed-time text and the cancellation test of a run.
import type { DbKind } from "../ipc/records";
import { failureMessage } from "../ipc/rejectionText";

export const CANCELLED_PREFIX = "cancelled:";

let runGeneration = 0;

export function nextRunGeneration(): number {
  runGeneration += 1;
  return runGeneration;
}

export function isCurrentRun(generation: number): boolean {
  return runGeneration === generation;
}

export function elapsedText(ms: number): string {
  if (ms < 60_000) {
    const tenths = Math.floor(ms / 100 + 0.5);
    return `${(tenths / 10).toFixed(1)}s`;
  }
  const s = Math.floor(ms / 1000);
  const m = Math.floor(s / 60);
  const rest = s % 60;
  return `${m}m ${rest < 10 ? "0" : ""}${rest}s`;
}

export function isCancelledError(failure: unknown): boolean {
  return failureMessage(failure).startsWith(CANCELLED_PREFIX);
}

export function cancelSupported(kind: DbKind | null | undefined): boolean {
  return kind !== "sqlite";
}

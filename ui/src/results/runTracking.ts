// Run generations, elapsed-time text and the cancellation test of a run.
import type { DbKind } from "../ipc/records";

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

/** The message of a failure: a command failure's text, or a failure object's message. */
export function failureMessage(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return "";
}

/** The failure as logged and shown: objects get the "Error: " prefix, texts stay as they are. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  return `Error: ${failureMessage(failure)}`;
}

export function isCancelledError(failure: unknown): boolean {
  return failureMessage(failure).startsWith(CANCELLED_PREFIX);
}

export function cancelSupported(kind: DbKind | null | undefined): boolean {
  return kind !== "sqlite";
}

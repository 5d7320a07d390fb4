import { describe, expect, it } from "vitest";
import {
  cancelSupported,
  elapsedText,
  isCancelledError,
  isCurrentRun,
  nextRunGeneration,
} from "../src/results/runTracking";

describe("elapsedText", () => {
  it.each([
    [0, "0.0s"],
    [49, "0.0s"],
    [50, "0.1s"],
    [2_300, "2.3s"],
    [59_949, "59.9s"],
    [59_960, "60.0s"],
    [60_000, "1m 00s"],
    [90_500, "1m 30s"],
    [3_725_000, "62m 05s"],
  ])("%i ms → %s", (ms, text) => expect(elapsedText(ms)).toBe(text));
});

describe("run tracking", () => {
  it("keeps only the newest run current", () => {
    const a = nextRunGeneration();
    expect(isCurrentRun(a)).toBe(true);
    const b = nextRunGeneration();
    expect(isCurrentRun(a)).toBe(false);
    expect(isCurrentRun(b)).toBe(true);
  });

  it("tells a cancelled run by its prefix, for texts and failure objects", () => {
    expect(isCancelledError("cancelled: query cancelled by user")).toBe(true);
    expect(isCancelledError(new Error("cancelled: x"))).toBe(true);
    expect(isCancelledError("Error: cancelled:")).toBe(false);
    expect(isCancelledError(42)).toBe(false);
  });

  it("offers Stop for every engine but SQLite", () => {
    expect(["sqlserver", "postgres", "mysql", "sqlite"].map((k) => cancelSupported(k as never))).toEqual([true, true, true, false]);
  });
});

import { describe, expect, it } from "vitest";
import { changedSpan } from "../src/editor/textDiff";

describe("the span an edit changes", () => {
  it.each([
    ["select 1", "select 1", 8, 8, ""],
    ["select a,b from t", "select a, b from t", 9, 9, " "],
    ["a\nb\nc", "a\nB\nc", 2, 3, "B"],
    ["aaa", "aaaa", 3, 3, "a"],
    ["aaaa", "aa", 2, 4, ""],
    ["", "select 1", 0, 0, "select 1"],
    ["select 1", "", 0, 8, ""],
    ["x;\n\nselect 1;\n\ny;", "x;\n\nSELECT\n  1;\n\ny;", 4, 10, "SELECT\n "],
  ])("%j -> %j", (before, after, start, end, text) => {
    const span = changedSpan(before, after);
    expect(span).toEqual({ start, end, text });
    // Applied to the old text, the span gives the new one.
    expect(before.slice(0, span.start) + span.text + before.slice(span.end)).toBe(after);
  });
});

import { describe, expect, it } from "vitest";
import {
  splitContextStatements,
  splitStatements,
  sqliteStatements,
  statementAtOffset,
  statementAtCursor,
} from "../src/editor/statementSplitter";

const texts = (s: string) => splitStatements(s).map((x) => x.text);

describe("splitStatements", () => {
  it("keeps each statement's semicolon and trims blanks", () => {
    expect(splitStatements("SELECT 1; SELECT 2")).toEqual([
      { start: 0, end: 9, text: "SELECT 1;" },
      { start: 10, end: 18, text: "SELECT 2" },
    ]);
  });

  it.each([
    ["single quotes", "SELECT 'a;b'; SELECT 2", ["SELECT 'a;b';", "SELECT 2"]],
    ["doubled single quote", "SELECT 'it''s;'; x", ["SELECT 'it''s;';", "x"]],
    ["double quotes", 'SELECT "a;""b"; x', ['SELECT "a;""b";', "x"]],
    ["brackets", "SELECT [a;]]b]; x", ["SELECT [a;]]b];", "x"]],
    ["backquotes", "SELECT `a;``b`; x", ["SELECT `a;``b`;", "x"]],
    ["line comment", "SELECT 1 -- a;b\n; x", ["SELECT 1 -- a;b\n;", "x"]],
    ["block comment", "SELECT /* ; */ 1; x", ["SELECT /* ; */ 1;", "x"]],
    ["nested block comment", "SELECT /* a /* b */ ; */ 1; x", ["SELECT /* a /* b */ ; */ 1;", "x"]],
  ])("does not split inside %s", (_name, input, expected) => {
    expect(texts(input)).toEqual(expected);
  });

  it("keeps a lone semicolon as its own span; sqliteStatements drops it", () => {
    expect(texts("a;;b")).toEqual(["a;", ";", "b"]);
    expect(sqliteStatements("a;;b")).toEqual(["a;", "b"]);
    expect(sqliteStatements(" ; ;\n;")).toEqual([]);
  });

  it("gives no spans for empty or blank text (Unicode blanks too)", () => {
    expect(splitStatements("")).toEqual([]);
    expect(splitStatements(" \t\n\u00a0\u2003\u3000")).toEqual([]);
    expect(statementAtOffset("   ", 1)).toBeNull();
  });

  it("lets an unterminated string or block comment swallow the rest", () => {
    expect(texts("SELECT 'abc; SELECT 2; SELECT 3")).toEqual(["SELECT 'abc; SELECT 2; SELECT 3"]);
    expect(texts("SELECT 1 /* ; /* */ ; SELECT 2")).toEqual(["SELECT 1 /* ; /* */ ; SELECT 2"]);
  });

  it("keeps a leading comment with the statement that follows", () => {
    expect(texts("SELECT 1;\n-- next\nSELECT 2;")).toEqual(["SELECT 1;", "-- next\nSELECT 2;"]);
  });

  it("counts offsets in UTF-16 code units", () => {
    const s = "SELECT '😀'; SELECT 2;";
    const spans = splitStatements(s);
    expect(spans[0]).toEqual({ start: 0, end: 12, text: "SELECT '😀';" });
    expect(spans[1].start).toBe(13);
    expect(s.slice(spans[1].start, spans[1].end)).toBe("SELECT 2;");
  });
});

describe("statementAtCursor", () => {
  const text = "SELECT 1;\n\nSELECT 2;\n";
  it.each([
    [0, "SELECT 1;"],
    [9, "SELECT 1;"], // just after the ";"
    [10, "SELECT 2;"], // blank line between: the following statement
    [11, "SELECT 2;"],
    [21, "SELECT 2;"], // after the last statement: the last one
  ])("offset %i → %s", (offset, expected) => {
    expect(statementAtOffset(text, offset)).toBe(expected);
  });

  it("works through a text model's offsets", () => {
    const model = {
      getValue: () => text,
      getOffsetAt: (p: { lineNumber: number; column: number }) =>
        text.split("\n").slice(0, p.lineNumber - 1).reduce((n, l) => n + l.length + 1, 0) + p.column - 1,
    };
    expect(statementAtCursor(model, { lineNumber: 3, column: 3 })).toBe("SELECT 2;");
    expect(statementAtCursor(model, { lineNumber: 1, column: 1 })).toBe("SELECT 1;");
  });
});

describe("splitContextStatements", () => {
  it("drops semicolons, keeps empty pieces and is never empty", () => {
    expect(splitContextStatements("SELECT 1; SELECT 2").map((s) => s.text)).toEqual(["SELECT 1", "SELECT 2"]);
    expect(splitContextStatements("a;;b").map((s) => s.text)).toEqual(["a", "", "b"]);
    expect(splitContextStatements("")).toEqual([{ rawStart: 0, rawEnd: 0, text: "" }]);
    expect(splitContextStatements("a;b")[0]).toEqual({ rawStart: 0, rawEnd: 1, text: "a" });
  });

  it("does not split inside backquotes, brackets or strings", () => {
    expect(splitContextStatements("SELECT `a;b`").length).toBe(1);
    expect(splitContextStatements("SELECT [a;b], 'c;d'").length).toBe(1);
  });
});

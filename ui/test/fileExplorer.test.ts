import { describe, expect, it } from "vitest";
import { baseName, defaultSaveName, isSqlName, lastSeparatorPart, saveNameFor } from "../src/workspace/fileNames";
import { flattenTree, linesInView, normaliseExplorerState, sortEntries } from "../src/workspace/explorerModel";

describe("save names", () => {
  it.each([
    ["Prod SQL", new Date(2024, 2, 5, 9, 7), "Prod-SQL-2024-03-05-0907.sql"],
    [null, new Date(2024, 11, 31, 23, 59), "query-2024-12-31-2359.sql"],
    ["a  b/c:d__e-f", new Date(2025, 0, 1, 0, 0), "a-b-c-d__e-f-2025-01-01-0000.sql"],
    ["Ünïcode ✓", new Date(2025, 0, 1, 0, 5), "-n-code--2025-01-01-0005.sql"],
  ])("connection %s", (name, when, expected) => {
    expect(defaultSaveName(name, when)).toBe(expected);
  });

  it("uses the file's own name, else the default", () => {
    const when = new Date(2024, 2, 5, 9, 7);
    expect(saveNameFor("/home/u/q/report.sql", "Prod", when)).toBe("report.sql");
    expect(saveNameFor("bare.sql", null, when)).toBe("bare.sql");
    expect(saveNameFor("", null, when)).toBe("query-2024-03-05-0907.sql");
    expect(saveNameFor(null, "Prod", when)).toBe("Prod-2024-03-05-0907.sql");
    expect(saveNameFor("/home/u/q/", null, when)).toBe("query-2024-03-05-0907.sql");
  });
});

describe("paths", () => {
  it.each([
    ["/home/u/sql/", "sql"],
    ["/home/u/sql", "sql"],
    ["C:\\Users\\u\\q\\\\", "q"],
    ["plain", "plain"],
    ["/", ""],
  ])("base name of %s", (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it("open-failure name and SQL names", () => {
    expect(lastSeparatorPart("C:\\q\\a.sql")).toBe("a.sql");
    expect(lastSeparatorPart("/q/b.sql")).toBe("b.sql");
    expect(isSqlName("A.SQL")).toBe(true);
    expect(isSqlName("a.sql.bak")).toBe(false);
  });
});

describe("explorer order", () => {
  it("puts folders first and sorts names ignoring case", () => {
    const e = (name: string, isDir = false) => ({ name, path: "/r/" + name, isDir });
    const sorted = sortEntries([e("C.sql"), e("zeta", true), e("b.sql"), e("Alpha", true), e("a.txt"), e(".hidden")]);
    expect(sorted.map((x) => x.name)).toEqual(["Alpha", "zeta", ".hidden", "a.txt", "b.sql", "C.sql"]);
  });
});

describe("explorer order of names beyond ASCII", () => {
  const e = (name: string, isDir = false) => ({ name, path: "/r/" + name, isDir });
  it.each([
    ["accents sort with their letter, not after z", ["zeta.sql", "éclair.sql", "eagle.sql", "Ärger.sql", "b.sql"],
      ["Ärger.sql", "b.sql", "eagle.sql", "éclair.sql", "zeta.sql"]],
    ["case of accented capitals is ignored", ["Été", "ete", "etf"], ["ete", "Été", "etf"]],
    ["folders stay first", ["ö.sql", "Übersicht"], ["Übersicht", "ö.sql"]],
  ])("%s", (_name, names, expected) => {
    const entries = names.map((n) => e(n, n === "Übersicht"));
    expect(sortEntries(entries).map((x) => x.name)).toEqual(expected);
  });
});

describe("explorer lines", () => {
  const dir = (path: string) => ({ name: path.slice(path.lastIndexOf("/") + 1), path, isDir: true });
  const file = (path: string) => ({ name: path.slice(path.lastIndexOf("/") + 1), path, isDir: false });
  const shape = (lines: ReturnType<typeof flattenTree>) =>
    Array.from({ length: lines.length }, (_, i) => lines.at(i)!).map((l) => (l.kind === "note" ? `${l.depth}:${l.text}` : `${l.depth}:${l.entry.name}${l.expanded ? "/" : ""}`));

  it("shows expanded folders' entries under them, with notes for empty and loading folders", () => {
    const cache = new Map([
      ["/r", [dir("/r/a"), dir("/r/b"), dir("/r/c"), file("/r/x.sql")]],
      ["/r/a", [file("/r/a/1.sql")]],
      ["/r/b", []],
    ]);
    const lines = flattenTree(dir("/r"), new Set(["/r", "/r/a", "/r/b", "/r/c"]), cache);
    expect(shape(lines)).toEqual(["0:r/", "1:a/", "2:1.sql", "1:b/", "2:(empty)", "1:c/", "2:Loading…", "1:x.sql"]);
    expect(shape(flattenTree(dir("/r"), new Set(["/r/a"]), cache))).toEqual(["0:r"]);
  });

  it("keeps a folder's entries around an open folder in their order, and has no line outside the tree", () => {
    const cache = new Map([
      ["/r", [dir("/r/a"), dir("/r/b"), dir("/r/c"), file("/r/x.sql"), file("/r/y.sql")]],
      ["/r/b", [dir("/r/b/d"), file("/r/b/1.sql"), file("/r/b/2.sql")]],
      ["/r/b/d", [file("/r/b/d/deep.sql")]],
    ]);
    const lines = flattenTree(dir("/r"), new Set(["/r", "/r/b", "/r/b/d"]), cache);
    expect(shape(lines)).toEqual(["0:r/", "1:a", "1:b/", "2:d/", "3:deep.sql", "2:1.sql", "2:2.sql", "1:c", "1:x.sql", "1:y.sql"]);
    for (const outside of [-1, lines.length, 2.5, Number.NaN]) expect(lines.at(outside)).toBeUndefined();
  });

  it("draws only the lines in view and a margin", () => {
    expect(linesInView(20000, 22, 0, 220, 20)).toEqual({ start: 0, end: 30 });
    expect(linesInView(20000, 22, 22 * 10000, 220, 20)).toEqual({ start: 9980, end: 10030 });
    expect(linesInView(20000, 22, 22 * 19995, 220, 20)).toEqual({ start: 19975, end: 20000 });
    expect(linesInView(5, 22, 0, 0, 20)).toEqual({ start: 0, end: 5 });
  });
});

describe("explorer state", () => {
  it.each([
    ["nothing stored", undefined, { rootPath: null, expanded: [], collapsed: false }],
    ["not an object", "x", { rootPath: null, expanded: [], collapsed: false }],
    ["a list", [1], { rootPath: null, expanded: [], collapsed: false }],
    ["empty root", { rootPath: "", expanded: "no", collapsed: 1 }, { rootPath: null, expanded: [], collapsed: false }],
    [
      "mixed list",
      { rootPath: "/r", expanded: ["/r", 3, null, "/r/a"], collapsed: true },
      { rootPath: "/r", expanded: ["/r", "/r/a"], collapsed: true },
    ],
    ["collapsed only when exactly true", { rootPath: 5, collapsed: "true" }, { rootPath: null, expanded: [], collapsed: false }],
  ])("%s", (_name, stored, expected) => {
    expect(normaliseExplorerState(stored)).toEqual(expected);
  });
});

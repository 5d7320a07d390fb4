import { describe, expect, it } from "vitest";
import { baseName, defaultSaveName, isSqlName, lastSeparatorPart, saveNameFor } from "../src/workspace/fileNames";
import { normaliseExplorerState, sortEntries } from "../src/workspace/explorerModel";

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

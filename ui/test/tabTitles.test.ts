import { describe, expect, it } from "vitest";
import { nextActiveIndex, openTabForFile, tabTitles } from "../src/editor/tabTitles";

const sales = { id: "c1", name: "Sales" };
const bound = (c = sales) => ({ title: null, filePath: null, connection: c });

describe("tab titles", () => {
  it("numbers tabs of one connection in strip order and renumbers after a close", () => {
    const tabs = [bound(), { title: null, filePath: null, connection: null }, bound(), bound()];
    expect(tabTitles(tabs)).toEqual(["Sales", "Scratch", "Sales (2)", "Sales (3)"]);
    expect(tabTitles(tabs.slice(1))).toEqual(["Scratch", "Sales", "Sales (2)"]);
  });

  it("prefers the fixed title, then the file name", () => {
    expect(
      tabTitles([
        { title: "dbo.fn", filePath: "/x/y.sql", connection: sales },
        { title: null, filePath: "/home/me/q/report.sql", connection: sales },
        bound(),
      ]),
    ).toEqual(["dbo.fn", "report.sql", "Sales"]);
  });

  it("activates the right neighbour, else the new last tab, else none", () => {
    expect(nextActiveIndex(1, 3)).toBe(1);
    expect(nextActiveIndex(2, 3)).toBe(1);
    expect(nextActiveIndex(0, 1)).toBeNull();
  });
});

describe("opening a file that may be open", () => {
  const tabs = [{ filePath: "/w/a.sql" }, { filePath: "b.sql" }, { filePath: "C:\\q\\c.sql" }, { filePath: null }];
  it.each([
    ["the same full path focuses its tab", "/w/a.sql", 0],
    ["a Windows path", "C:\\q\\c.sql", 2],
    ["another folder's file of that name opens", "/x/a.sql", undefined],
    ["a bare name from the file input always opens", "b.sql", undefined],
  ])("%s", (_name, path, index) => {
    expect(openTabForFile(tabs, path)).toBe(index === undefined ? undefined : tabs[index]);
  });
});

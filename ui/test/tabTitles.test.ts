import { describe, expect, it } from "vitest";
import { nextActiveIndex, tabTitles } from "../src/editor/tabTitles";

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

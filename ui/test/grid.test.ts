import { describe, expect, it } from "vitest";
import { cellClass, filterRows, gridText, valueText } from "../src/results/cellText";
import { isDecimalType, nextSort, sortRows } from "../src/results/gridSort";
import { computeSelectionStats, selectionStatsText } from "../src/results/selectionStats";
import { autoFitWidth, clampColumnWidth } from "../src/results/columnFit";
import { virtualWindow } from "../src/results/virtualWindow";
import { gridMenuItems } from "../src/results/gridMenu";
import { formatCsv, formatTsv } from "../src/results/textExporters";
import { arrayRows, sliceRows } from "../src/ipc/resultRows";

describe("cell text", () => {
  it("writes values and nulls", () => {
    expect(valueText(null)).toBe("");
    expect(gridText(undefined)).toBe("NULL");
    expect(gridText({ a: [1, "x"] })).toBe('{"a":[1,"x"]}');
    expect(gridText(0.1 + 0.2)).toBe("0.30000000000000004");
    expect(gridText(false)).toBe("false");
    expect([null, 1, true, "x"].map(cellClass)).toEqual(["cell-null", "cell-num", "cell-bool", null]);
  });

  it("filters case-insensitively over all cells, null matching NULL", () => {
    const rows = arrayRows([[1, "Apple"], [2, null], [3, "pear"]]);
    expect(sliceRows(filterRows(rows, "  APP ", 2))).toEqual([[1, "Apple"]]);
    expect(sliceRows(filterRows(rows, "null", 2))).toEqual([[2, null]]);
    expect(filterRows(rows, "   ", 2)).toBe(rows);
    // A sorted view filters in its own order.
    expect(sliceRows(filterRows(sortRows(rows, 0, "desc"), "p", 2))).toEqual([[3, "pear"], [1, "Apple"]]);
  });
});

describe("sortRows", () => {
  const rows = [["b", 2], [null, 1], ["a", null], ["c", 10], [undefined, 3]];
  const sorted = (cells: unknown[][], colIdx: number, dir: "asc" | "desc", decimalText?: boolean) =>
    sliceRows(sortRows(arrayRows(cells), colIdx, dir, decimalText));
  const col = (r: unknown[][], i: number) => r.map((x) => x[i]);

  it("puts nulls last in both directions and compares numbers numerically", () => {
    expect(col(sorted(rows, 1, "asc"), 1)).toEqual([1, 2, 3, 10, null]);
    expect(col(sorted(rows, 1, "desc"), 1)).toEqual([10, 3, 2, 1, null]);
    expect(col(sorted(rows, 0, "desc"), 0)).toEqual(["c", "b", "a", null, undefined]);
  });

  it("is stable and compares a number with a text as texts", () => {
    const mixed = [[10, "a"], [9, "b"], ["abc", "c"], [2, "d"], [9, "e"]];
    expect(sorted(mixed, 0, "asc").map((r) => r[1])).toEqual(["d", "b", "e", "a", "c"]);
    expect(sorted(mixed, 0, "desc").map((r) => r[1])).toEqual(["c", "a", "b", "e", "d"]);
  });

  it("orders an exact decimal column's texts by value, every digit counting", () => {
    const texts = ["100.10", "3.00", "-0.0000000001", "NaN", null, "1.50", "12345678901234567890.13", "0.05",
      "12345678901234567890.12", "-Infinity", "3"];
    const asc = ["-Infinity", "-0.0000000001", "0.05", "1.50", "3.00", "3", "100.10", "12345678901234567890.12",
      "12345678901234567890.13", "NaN", null];
    expect(col(sorted(texts.map((t) => [t]), 0, "asc", true), 0)).toEqual(asc);
    expect(col(sorted(texts.map((t) => [t]), 0, "desc", true), 0)).toEqual(["NaN", "12345678901234567890.13",
      "12345678901234567890.12", "100.10", "3.00", "3", "1.50", "0.05", "-0.0000000001", "-Infinity", null]);
    // Without the column's type the same texts are texts.
    expect(col(sorted([["3.00"], ["100.10"]], 0, "asc"), 0)).toEqual(["100.10", "3.00"]);
  });

  it.each([["numeric", true], ["decimal", true], ["DECIMAL", true], ["decimal(10,2)", true], ["text", false],
    ["numerical_text", false], [undefined, false]] as const)("takes the type %j as an exact decimal: %j", (type, yes) =>
    expect(isDecimalType(type)).toBe(yes));

  it("orders JSON values by their JSON text", () => {
    const j = [[{ b: 1 }], [{ a: 2 }], [[1]]];
    expect(sorted(j, 0, "asc").map((r) => JSON.stringify(r[0]))).toEqual(['[1]', '{"a":2}', '{"b":1}']);
  });

  it("cycles asc → desc → none, and restarts on another column", () => {
    const a = nextSort(undefined, 2);
    expect(a).toEqual({ colIdx: 2, dir: "asc" });
    const b = nextSort(a, 2);
    expect(b).toEqual({ colIdx: 2, dir: "desc" });
    expect(nextSort(b, 2)).toBeUndefined();
    expect(nextSort(b, 1)).toEqual({ colIdx: 1, dir: "asc" });
  });
});

describe("selection statistics", () => {
  const stats = (cells: unknown[]) =>
    selectionStatsText(computeSelectionStats(arrayRows(cells.map((c) => [c])), { r1: cells.length - 1, c1: 0, r2: 0, c2: 0 }));

  it.each([
    [[1, 2], "sum 3 · avg 1.5 · count 2 · min 1 · max 2"],
    [[1, 2, 2], "sum 5 · avg 1.6667 · count 3 · min 1 · max 2"],
    [[1, 2, null], "count 3"],
    [["1.50", "2.25"], "count 2"],
    [[true], "count 1"],
    [[1_000_000, 234_567], "sum 1,234,567 · avg 617283.5 · count 2 · min 234,567 · max 1,000,000"],
    [[0.00005, 0], "sum 0.0001 · avg 0 · count 2 · min 0 · max 0.0001"],
  ])("%j → %s", (cells, text) => expect(stats(cells)).toBe(text));

  it("groups large counts the en-US way", () => {
    const rows = arrayRows(Array.from({ length: 1200 }, () => ["x"]));
    expect(selectionStatsText(computeSelectionStats(rows, { r1: 0, c1: 0, r2: 1199, c2: 0 }))).toBe("count 1,200");
  });
});

describe("column widths and the row window", () => {
  it("clamps and auto-fits", () => {
    expect(clampColumnWidth(NaN)).toBe(16);
    expect(clampColumnWidth(3)).toBe(16);
    expect(clampColumnWidth(120.6)).toBe(121);
    expect(autoFitWidth(1000)).toBe(600);
    expect(autoFitWidth(7.2)).toBe(28);
    expect(autoFitWidth(Infinity)).toBe(20);
  });

  it("keeps the window small whatever the row count", () => {
    expect(virtualWindow(0, 520, 26, 1_000_000)).toEqual({ first: 0, end: 81 });
    const w = virtualWindow(26 * 999_980, 520, 26, 1_000_000);
    expect(w).toEqual({ first: 999_950, end: 1_000_000 });
    expect(virtualWindow(0, 0, 26, 50)).toEqual({ first: 0, end: 50 });
  });
});

describe("grid menu", () => {
  const result = { columns: ["id", "name"], rows: arrayRows([[1, "a,b"], [2, null]]), duration_ms: 1, rows_affected: null, messages: [] };

  it("names the IN-list column and disables it without rows", () => {
    const copied: string[] = [];
    const actions = { copyText: (t: string) => copied.push(t), copyInserts: () => {} };
    const items = gridMenuItems(result, { text: null, column: 1 }, actions);
    expect(items.map((i) => i.label)).toEqual(["Copy all (TSV)", "Copy as CSV", "Copy as INSERTs…", "Copy as IN-list (name)", "Copy column headers"]);
    items[3].action!();
    expect(copied).toEqual(["('a,b', NULL)"]);
    const empty = gridMenuItems({ ...result, rows: arrayRows([]) }, { text: "x", column: null }, actions);
    expect(empty[0].label).toBe("Copy selection (TSV)");
    expect(empty[3]).toMatchObject({ label: "Copy as IN-list (id)", disabled: true });
  });

  it("writes CSV and TSV over all rows", () => {
    expect(formatCsv(result)).toBe('id,name\r\n1,"a,b"\r\n2,');
    expect(formatTsv({ ...result, rows: arrayRows([[1, "a\tb\r\nc"]]) })).toBe("id\tname\n1\ta b c");
  });
});

import { selectionTsv } from "../src/results/gridSelection";

describe("selection text", () => {
  it("lists rows top-down whichever corner the drag started from, values unaltered", () => {
    const rows = arrayRows([[1, "a"], [2, null], [3, "x\ty\nz"], [4, { k: 1 }]]);
    expect(selectionTsv(rows, { r1: 3, c1: 1, r2: 1, c2: 0 })).toBe('2\t\n3\tx\ty\nz\n4\t{"k":1}');
  });
});

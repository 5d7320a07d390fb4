import { describe, expect, it } from "vitest";
import { gridCellText } from "../src/results/cellText";
import { firstColumnWidths, MAX_AUTOFIT_WIDTH, WIDTH_SAMPLE_ROWS, widthSample } from "../src/results/columnFit";
import { DEFAULT_ROW_HEIGHT, virtualWindow, windowStillCovers } from "../src/results/virtualWindow";
import { markLatest } from "../src/base/marks";
import { arrayRows } from "../src/ipc/resultRows";
import gridCss from "../src/results/grid.css?raw";

// Without a DOM the text measure counts 7.2 px a character.
const rowsOf = (n: number, cell: (i: number) => string | number) => Array.from({ length: n }, (_, i) => [cell(i + 1)]);

describe("first column widths", () => {
  it("fit the texts of the first rows drawn when the header is narrower, capped", () => {
    const cases: { name: string; cell: (i: number) => string | number; min: number }[] = [
      { name: "x", cell: (i) => i, min: 2 * 7.2 + 16 },
      { name: "y", cell: (i) => 99_900 + i, min: 5 * 7.2 + 16 },
      { name: "label", cell: (i) => `row ${i}`, min: 6 * 7.2 + 16 },
    ];
    for (const c of cases) {
      const [, w] = firstColumnWidths({ remembered: undefined, headerWidths: [40, 33], columns: [c.name], rows: rowsOf(81, c.cell), rowCount: 100_000 });
      expect(w, c.name).toBeGreaterThanOrEqual(c.min);
    }
    const [, long] = firstColumnWidths({ remembered: undefined, headerWidths: [40, 33], columns: ["t"], rows: [["z".repeat(5000)]], rowCount: 1 });
    expect(long).toBe(MAX_AUTOFIT_WIDTH);
  });

  it("keep a wide header, the user's own widths, and fit the last row number", () => {
    const w = firstColumnWidths({ remembered: [0, 0, 250], headerWidths: [20, 180, 40], columns: ["a long column name", "b"], rows: [[1, 2]], rowCount: 1_000_000 });
    expect(w[1]).toBe(180);
    expect(w[2]).toBe(250);
    expect(w[0]).toBeGreaterThanOrEqual(7 * 7.2 + 18);
  });
});

describe("row height", () => {
  it("is the height the grid's stylesheet draws its cells at", () => {
    for (const rule of [/\.grid \.grid-cell,\s*\.grid \.grid-hcell\s*\{([^}]*)\}/, /\.grid \.grid-head,\s*\.grid \.grid-row\s*\{([^}]*)\}/]) {
      const block = rule.exec(gridCss)?.[1] ?? "";
      expect(Number(/\bheight:\s*(\d+)px/.exec(block)?.[1])).toBe(DEFAULT_ROW_HEIGHT);
      expect(block).toMatch(/box-sizing:\s*border-box/);
    }
  });

  it("holds for values with line breaks: they draw on one line", () => {
    expect(gridCellText("a\nb\r\nc\rd")).toBe("a↵b↵c↵d");
    expect(gridCellText(null)).toBe("NULL");
  });
});

describe("timing marks", () => {
  it("keep only the latest of each name", () => {
    for (let i = 0; i < 24; i++) markLatest("dunmarrow:test-mark");
    expect(performance.getEntriesByName("dunmarrow:test-mark")).toHaveLength(1);
  });
});

describe("width sample", () => {
  it("is the rows drawn plus an even sample of the rest that includes the last row", () => {
    const shown = rowsOf(5000, (i) => i);
    const sample = widthSample(arrayRows(shown), 0, 81);
    expect(sample.slice(0, 81)).toEqual(shown.slice(0, 81));
    expect(sample.length).toBeLessThanOrEqual(81 + WIDTH_SAMPLE_ROWS);
    expect(sample).toContainEqual(shown[4999]);
    const [, w] = firstColumnWidths({ remembered: undefined, headerWidths: [40, 24], columns: ["x"], rows: sample, rowCount: 5000 });
    expect(w).toBeGreaterThanOrEqual(4 * 7.2 + 16);
    expect(widthSample(arrayRows(shown.slice(0, 10)), 0, 10)).toHaveLength(10);
  });
});

describe("keeping the drawn window", () => {
  it("keeps it while the view stays inside with the margin, and not once the view nears its edge", () => {
    const drawn = virtualWindow(0, 300, 25, 5000);
    expect(windowStillCovers(drawn, 0, 300, 25, 5000)).toBe(true);
    expect(windowStillCovers(drawn, 25 * 20, 300, 25, 5000)).toBe(true);
    expect(windowStillCovers(drawn, 25 * 60, 300, 25, 5000)).toBe(false);
    // At the very end no margin is needed below the last row.
    const end = virtualWindow(25 * 5000 - 300, 300, 25, 5000);
    expect(windowStillCovers(end, 25 * 5000 - 300, 300, 25, 5000)).toBe(true);
    expect(windowStillCovers({ first: 0, end: 0 }, 0, 300, 25, 5000)).toBe(false);
  });
});

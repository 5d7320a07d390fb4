import { describe, expect, it } from "vitest";
import { SemanticHighlighter, type SemanticModel, type SemanticTab } from "../src/editor/semanticHighlighter";
import type { ConnectionInfo } from "../src/ipc/records";

function fakeModel(text: string) {
  const calls: { old: string[]; count: number }[] = [];
  let version = 1;
  let next = 0;
  const model: SemanticModel & { calls: typeof calls; edit(t: string): void; ranges: unknown[] } = {
    calls,
    ranges: [],
    edit(t: string) {
      text = t;
      version++;
    },
    getValue: () => text,
    getVersionId: () => version,
    getPositionAt: (offset: number) => {
      const before = text.slice(0, offset).split("\n");
      return { lineNumber: before.length, column: before[before.length - 1].length + 1 };
    },
    deltaDecorations(old, decorations) {
      calls.push({ old, count: decorations.length });
      model.ranges = decorations.map((d) => [d.range, d.options.inlineClassName]);
      return decorations.map(() => `d${next++}`);
    },
  };
  return model;
}

const conn = { id: "c", kind: "sqlite" } as ConnectionInfo;
const schema = [{ schema: "main", name: "orders", columns: [{ name: "total", data_type: "INTEGER", nullable: true }] }];

function highlighter(tab: SemanticTab | null, model: SemanticModel | null, clock?: () => number) {
  const indicator: boolean[] = [];
  const h = new SemanticHighlighter(
    {
      getTab: () => tab,
      getModel: () => model,
      getReserved: () => new Set(["SELECT", "FROM"]),
      makeRange: (startLineNumber, startColumn, endLineNumber, endColumn) => ({ startLineNumber, startColumn, endLineNumber, endColumn }),
      setEmptySchemaIndicator: (f) => indicator.push(f),
    },
    350,
    clock,
  );
  return { h, indicator };
}

describe("SemanticHighlighter", () => {
  it("places decorations over the whole text in one call and replaces them on the next pass", async () => {
    const model = fakeModel("SELECT 1;\nSELECT total\nFROM orders;");
    const { h, indicator } = highlighter({ connection: conn, schema }, model);
    await h.refresh();
    expect(model.ranges).toEqual([[{ startLineNumber: 2, startColumn: 8, endLineNumber: 2, endColumn: 13 }, "semantic-column"]]);
    await h.refresh();
    expect(model.calls).toEqual([
      { old: [], count: 1 },
      { old: ["d0"], count: 1 },
    ]);
    expect(indicator).toEqual([false, false]);
    h.clear();
    expect(model.calls[2]).toEqual({ old: ["d1"], count: 0 });
  });

  it("marks a connected tab without schema and decorates nothing", async () => {
    const model = fakeModel("SELECT total FROM orders");
    const { h, indicator } = highlighter({ connection: conn, schema: [] }, model);
    await h.refresh();
    expect(indicator).toEqual([true]);
    expect(model.calls).toEqual([]);
  });

  it("works in slices and drops a pass whose text changed meanwhile", async () => {
    const text = Array.from({ length: 50 }, () => "SELECT total FROM orders;").join("\n");
    const model = fakeModel(text);
    let t = 0;
    const { h } = highlighter({ connection: conn, schema }, model, () => (t += 10));
    const pass = h.refresh();
    model.edit(text + "\nSELECT 2;");
    await pass;
    expect(model.calls).toEqual([]);
    await h.refresh();
    expect(model.calls).toHaveLength(1);
    expect(model.calls[0].count).toBe(50);
  });

  it("replaces many decorations in batches and still removes them all on clear", async () => {
    const text = Array.from({ length: 900 }, () => "SELECT total FROM orders;").join("\n");
    const model = fakeModel(text);
    const { h } = highlighter({ connection: conn, schema }, model);
    await h.refresh();
    await h.refresh();
    expect(model.calls.map((c) => [c.old.length, c.count])).toEqual([
      [0, 400], [0, 400], [0, 100],
      [400, 400], [400, 400], [100, 100],
    ]);
    h.clear();
    expect(model.calls[6].old).toHaveLength(900);
    expect(new Set(model.calls[6].old).size).toBe(900);
  });
});

import { describe, expect, it } from "vitest";
import {
  SemanticHighlighter,
  type SemanticModel,
  type SemanticRange,
  type SemanticTab,
} from "../src/editor/semanticHighlighter";
import type { ConnectionInfo } from "../src/ipc/records";

function fakeModel(text: string) {
  const calls: { old: string[]; count: number }[] = [];
  let version = 1;
  let next = 0;
  const placed = new Map<string, SemanticRange>();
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
      for (const id of old) placed.delete(id);
      return decorations.map((d) => {
        const id = `d${next++}`;
        placed.set(id, d.range);
        return id;
      });
    },
    // The editor moves decorations along with edits; these tests only edit after them.
    getDecorationRange: (id) => placed.get(id) ?? null,
  };
  return model;
}

const conn = { id: "c", kind: "sqlite" } as ConnectionInfo;
const schema = [{ schema: "main", name: "orders", columns: [{ name: "total", data_type: "INTEGER", nullable: true }] }];

const RESERVED = new Set(["SELECT", "FROM", "WHERE"]);

function highlighter(tab: SemanticTab | null, model: SemanticModel | null, clock?: () => number) {
  const indicator: boolean[] = [];
  const h = new SemanticHighlighter(
    {
      getTab: () => tab,
      getModel: () => model,
      getReserved: () => RESERVED,
      makeRange: (startLineNumber, startColumn, endLineNumber, endColumn) => ({ startLineNumber, startColumn, endLineNumber, endColumn }),
      setEmptySchemaIndicator: (f) => indicator.push(f),
    },
    350,
    clock,
  );
  return { h, indicator };
}

describe("SemanticHighlighter", () => {
  it("places decorations over the whole text in one call, and touches nothing when the text is the same", async () => {
    const model = fakeModel("SELECT 1;\nSELECT total\nFROM orders;");
    const { h, indicator } = highlighter({ connection: conn, schema }, model);
    await h.refresh();
    expect(model.ranges).toEqual([[{ startLineNumber: 2, startColumn: 8, endLineNumber: 2, endColumn: 13 }, "semantic-column"]]);
    await h.refresh();
    expect(model.calls).toEqual([{ old: [], count: 1 }]);
    expect(indicator).toEqual([false, false]);
    h.clear();
    expect(model.calls[1]).toEqual({ old: ["d0"], count: 0 });
  });

  it("redoes only the statements an edit changed; a new schema redoes all", async () => {
    const text = Array.from({ length: 300 }, () => "SELECT total FROM orders;").join("\n");
    const model = fakeModel(text);
    const tab = { connection: conn, schema };
    const { h } = highlighter(tab, model);
    await h.refresh();
    expect(model.calls.map((c) => [c.old.length, c.count])).toEqual([[0, 300]]);
    model.edit(text.slice(0, -1) + " WHERE total > 1;");
    await h.refresh();
    // The last statement's one decoration out, its two in.
    expect(model.calls.slice(1).map((c) => [c.old, c.count])).toEqual([[["d299"], 2]]);
    tab.schema = [...schema];
    await h.refresh();
    expect(model.calls.slice(2).map((c) => [c.old.length, c.count])).toEqual([[301, 301]]);
    h.clear();
    expect(new Set(model.calls[3].old).size).toBe(301);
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
    (h.deps.getTab() as SemanticTab).schema = [...schema];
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

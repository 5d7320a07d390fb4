import { describe, expect, it } from "vitest";
import {
  buildHistoryEntry,
  historyFirstLine,
  historySummary,
  mergeEarlyEntries,
  parseHistoryDocument,
  prependEntry,
  searchHistory,
  serializeHistory,
  type HistoryEntry,
  type RunSummary,
} from "../src/workspace/historyDoc";

const run = (over: Partial<RunSummary> = {}): RunSummary => ({
  sql: "select 1",
  connectionId: "c1",
  connectionName: "Orders DB",
  durationMs: 5,
  rows: 1,
  rowsAffected: null,
  error: null,
  ...over,
});
const entry = (over: Partial<RunSummary> = {}) => buildHistoryEntry(run(over));

describe("history entries", () => {
  it("stamps id and time and applies the limits", () => {
    const e = buildHistoryEntry(run({ sql: "x".repeat(100_001), durationMs: 12.5, error: "  bad  " }), new Date(Date.UTC(2024, 2, 5, 14, 7, 9, 12)), () => 0.5);
    expect(e.id).toBe(`${Date.UTC(2024, 2, 5, 14, 7, 9, 12)}-500000000`);
    expect(e.executedAt).toBe("2024-03-05T14:07:09.012Z");
    expect(e.sql.length).toBe(100_000);
    expect(e.truncated).toBe(true);
    expect(e.durationMs).toBe(13);
    expect(e.error).toBe("bad");
    expect(Object.keys(e)).toEqual(["id", "executedAt", "sql", "truncated", "connectionId", "connectionName", "durationMs", "rows", "rowsAffected", "error"]);
  });

  it("stores a blank failure as null, clamps negatives and cuts long errors", () => {
    expect(entry({ error: " \n " }).error).toBeNull();
    expect(entry({ durationMs: -4, rows: -1 })).toMatchObject({ durationMs: 0, rows: 0 });
    expect(entry({ error: "e".repeat(1500) }).error!.length).toBe(1000);
  });

  it("drops the oldest entry past 500", () => {
    let list: HistoryEntry[] = [];
    for (let i = 0; i < 501; i++) list = prependEntry(list, entry({ sql: `q${i}` }));
    expect(list.length).toBe(500);
    expect(list[0].sql).toBe("q500");
    expect(list[499].sql).toBe("q1");
  });
});

describe("history document", () => {
  it("round-trips and rejects other versions and malformed text", () => {
    const list = [entry(), entry({ error: "x" })];
    expect(parseHistoryDocument(serializeHistory(list))).toEqual(list);
    expect(parseHistoryDocument('{"version":2,"entries":[]}')).toBeNull();
    expect(parseHistoryDocument("not json")).toBeNull();
    expect(parseHistoryDocument('{"version":1,"entries":{}}')).toBeNull();
    expect(parseHistoryDocument(null)).toBeNull();
  });

  it("keeps only well-formed entries and reads loose flags strictly", () => {
    const good = { id: "1", executedAt: "t", sql: "s", connectionId: "c", connectionName: "n", durationMs: 1, rows: 0, error: null, truncated: "yes", rowsAffected: "3" };
    const text = JSON.stringify({ version: 1, entries: [good, { ...good, error: undefined }, { ...good, rows: "1" }, 7] });
    expect(parseHistoryDocument(text)).toEqual([{ ...good, truncated: false, rowsAffected: null }]);
  });

  it("merges runs logged before the first read in front of the stored ones", () => {
    const stored = [entry({ sql: "old" })];
    const early = [entry({ sql: "new" })];
    expect(mergeEarlyEntries(early, stored).map((e) => e.sql)).toEqual(["new", "old"]);
  });
});

describe("history search and texts", () => {
  it("searches SQL and connection name, trimmed and case-insensitive", () => {
    const a = entry({ sql: "select * from orders", connectionName: "Main" });
    const b = entry({ sql: "select 2", connectionName: "Orders DB" });
    const c = entry({ sql: "select 3", connectionName: "Main" });
    expect(searchHistory([a, b, c], "  ORDERS ")).toEqual([a, b]);
    expect(searchHistory([a, b, c], "")).toEqual([a, b, c]);
  });

  it("shows the first non-blank line, cut at 120", () => {
    expect(historyFirstLine("\n   \n  SELECT 1  \nFROM t")).toBe("SELECT 1");
    expect(historyFirstLine(" \n\t")).toBe("(empty)");
    const long = historyFirstLine("x".repeat(130));
    expect(long.length).toBe(120);
    expect(long.endsWith("…")).toBe(true);
  });

  it.each([
    [{ error: "boom", durationMs: 40 }, "✗ failed · 40 ms"],
    [{ rows: 1 }, "✓ 1 row · 5 ms"],
    [{ rows: 0, rowsAffected: 3 }, "✓ 3 affected · 5 ms"],
    [{ rows: 0 }, "✓ ok · 5 ms"],
    [{ rows: 2 }, "✓ 2 rows · 5 ms"],
  ])("summary of %j", (over, text) => expect(historySummary(entry(over as Partial<RunSummary>))).toBe(text));
});

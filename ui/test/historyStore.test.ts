import { afterEach, describe, expect, it, vi } from "vitest";
import { buildHistoryEntry, serializeHistory } from "../src/workspace/historyDoc";

type Call = [string, Record<string, unknown>];

function fakeBridge(stored: string | null, readDelay: Promise<void>) {
  const calls: Call[] = [];
  (globalThis as unknown as { window: unknown }).window = {
    __dunmarrow: {
      async invoke(cmd: string, args: Record<string, unknown> = {}) {
        calls.push([cmd, args]);
        if (cmd === "read_history") {
          await readDelay;
          return stored;
        }
        if (cmd === "write_history") return null;
        throw new Error(`unexpected ${cmd}`);
      },
    },
  };
  return calls;
}

const run = (sql: string) => ({ sql, connectionId: "c", connectionName: "C", durationMs: 1, rows: 1, rowsAffected: null, error: null });

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
  vi.resetModules();
});

describe("history store", () => {
  it("keeps the stored history when a run is logged before the first read has finished", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const stored = serializeHistory([buildHistoryEntry(run("old 1")), buildHistoryEntry(run("old 2"))]);
    const calls = fakeBridge(stored, gate);
    const store = await import("../src/workspace/historyStore");
    const loading = store.loadHistory();
    store.logHistoryEntry(run("early"));
    expect(calls.filter((c) => c[0] === "write_history")).toHaveLength(0);
    release();
    await loading;
    await new Promise((r) => setTimeout(r, 0));
    expect(store.historyEntries().map((e) => e.sql)).toEqual(["early", "old 1", "old 2"]);
    const writes = calls.filter((c) => c[0] === "write_history");
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0][1].state as string).entries.map((e: { sql: string }) => e.sql)).toEqual(["early", "old 1", "old 2"]);
  });

  it("reads once, treats an invalid document as empty and writes after each run in order", async () => {
    const calls = fakeBridge('{"version":2}', Promise.resolve());
    const store = await import("../src/workspace/historyStore");
    await store.loadHistory();
    await store.loadHistory();
    expect(calls.filter((c) => c[0] === "read_history")).toHaveLength(1);
    store.logHistoryEntry(run("a"));
    store.logHistoryEntry(run("b"));
    await new Promise((r) => setTimeout(r, 0));
    const writes = calls.filter((c) => c[0] === "write_history").map((c) => JSON.parse(c[1].state as string).entries.length);
    expect(writes).toEqual([1, 2]);
  });
});

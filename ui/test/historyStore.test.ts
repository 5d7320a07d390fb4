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

  it("reads once when there is no file yet and writes after each run in order", async () => {
    const calls = fakeBridge(null, Promise.resolve());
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

  it("never writes over a document it could not read, keeps new runs in memory and says so once", async () => {
    const stored = serializeHistory([buildHistoryEntry(run("old"))]);
    const cases: { name: string; reply: string | Error }[] = [
      { name: "a newer program's document", reply: stored.replace('"version":1', '"version":2') },
      { name: "a text that is not a document", reply: "{not json" },
      { name: "a failed read", reply: new Error("disk on fire") },
    ];
    for (const c of cases) {
      vi.resetModules();
      const calls: Call[] = [];
      const toasts: string[] = [];
      const toast = { set textContent(t: string) { toasts.push(t); }, classList: { add() {}, remove() {} } };
      (globalThis as unknown as { document: unknown }).document = { getElementById: (id: string) => (id === "toast" ? toast : null) };
      (globalThis as unknown as { window: unknown }).window = {
        __dunmarrow: {
          async invoke(cmd: string, args: Record<string, unknown> = {}) {
            calls.push([cmd, args]);
            if (cmd === "read_history") {
              if (c.reply instanceof Error) throw c.reply;
              return c.reply;
            }
            return null;
          },
        },
      };
      const store = await import("../src/workspace/historyStore");
      await store.loadHistory();
      store.logHistoryEntry(run("new 1"));
      store.logHistoryEntry(run("new 2"));
      await new Promise((r) => setTimeout(r, 0));
      expect(calls.filter((k) => k[0] === "write_history"), c.name).toHaveLength(0);
      expect(store.historyEntries().map((e) => e.sql), c.name).toEqual(["new 2", "new 1"]);
      expect(toasts, c.name).toEqual([store.HISTORY_UNREADABLE_TEXT]);
      // Every new run tries the read again rather than writing blind.
      expect(calls.filter((k) => k[0] === "read_history").length, c.name).toBeGreaterThan(1);
    }
    delete (globalThis as { document?: unknown }).document;
  });

  it("writes again once a read has succeeded, with the stored entries kept", async () => {
    const stored = serializeHistory([buildHistoryEntry(run("old"))]);
    let fail = true;
    const calls: Call[] = [];
    (globalThis as unknown as { window: unknown }).window = {
      __dunmarrow: {
        async invoke(cmd: string, args: Record<string, unknown> = {}) {
          calls.push([cmd, args]);
          if (cmd === "read_history") {
            if (fail) throw new Error("busy");
            return stored;
          }
          return null;
        },
      },
    };
    const store = await import("../src/workspace/historyStore");
    await store.loadHistory();
    store.logHistoryEntry(run("kept"));
    await new Promise((r) => setTimeout(r, 0));
    fail = false;
    store.logHistoryEntry(run("later"));
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    const writes = calls.filter((k) => k[0] === "write_history").map((k) => JSON.parse(k[1].state as string).entries.map((e: { sql: string }) => e.sql));
    expect(writes).toEqual([["later", "kept", "old"]]);
    expect(store.historyEntries().map((e) => e.sql)).toEqual(["later", "kept", "old"]);
  });
});

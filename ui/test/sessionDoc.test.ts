import { describe, expect, it } from "vitest";
import {
  MAX_SESSION_TABS,
  MAX_TAB_CONTENT_BYTES,
  buildSessionDocument,
  cutToByteLimit,
  fileTabText,
  isAbsolutePath,
  parseSessionDocument,
  planRestore,
  serialQueue,
  serializeSession,
  applyTextEdit,
  textEditBetween,
  type RestoreTab,
} from "../src/workspace/sessionDoc";
import { toWellFormed } from "../src/workspace/wellFormed";

const snap = (content: string, extra: Record<string, unknown> = {}) => ({ filePath: null, content, connectionId: null, ...extra });

describe("session document: building", () => {
  it("keeps the first 50 tabs in order and clamps the active index", () => {
    const tabs = Array.from({ length: 51 }, (_, i) => snap(`t${i}`));
    const doc = buildSessionDocument(tabs, 50, new Date("2024-03-05T09:07:00.123Z"));
    expect(doc.tabs).toHaveLength(MAX_SESSION_TABS);
    expect(doc.tabs[49].content).toBe("t49");
    expect(doc.activeIndex).toBe(49);
    expect(doc.savedAt).toBe("2024-03-05T09:07:00.123Z");
    expect(buildSessionDocument([], 3).activeIndex).toBe(0);
    expect(buildSessionDocument([snap("a")], -2).activeIndex).toBe(0);
  });

  it("writes compact JSON with the keys in their order; an empty path is null", () => {
    const doc = buildSessionDocument([{ filePath: "", content: "x", connectionId: "c1", dirty: true }], 0, new Date(0));
    expect(serializeSession(doc)).toBe(
      '{"version":1,"savedAt":"1970-01-01T00:00:00.000Z","tabs":[{"filePath":null,"content":"x","connectionId":"c1","truncated":false,"dirty":true}],"activeIndex":0}',
    );
  });

  it.each([
    ["ASCII at the limit stays whole", "a".repeat(MAX_TAB_CONTENT_BYTES), MAX_TAB_CONTENT_BYTES, false, ""],
    ["one ASCII byte over is cut", "a".repeat(MAX_TAB_CONTENT_BYTES + 1), MAX_TAB_CONTENT_BYTES, true, "a"],
    // 349,525 three-byte characters fill 1,048,575 bytes; the next one is split by the cut.
    ["a split character becomes one U+FFFD", "€".repeat(349_526), 349_526, true, "\uFFFD"],
    ["four-byte characters", "😀".repeat(262_145), 262_144 * 2, true, "😀"],
  ])("%s", (_name, text, length, truncated, tail) => {
    const cut = cutToByteLimit(text);
    expect(cut.truncated).toBe(truncated);
    expect(cut.text.length).toBe(length);
    if (tail) expect(cut.text.endsWith(tail)).toBe(true);
    expect(new TextEncoder().encode(cut.text).length).toBeLessThanOrEqual(MAX_TAB_CONTENT_BYTES + 2);
  });

  it("marks a cut tab truncated in the document", () => {
    const doc = buildSessionDocument([snap("b".repeat(MAX_TAB_CONTENT_BYTES + 1))], 0);
    expect(doc.tabs[0].truncated).toBe(true);
    expect(doc.tabs[0].content.length).toBe(MAX_TAB_CONTENT_BYTES);
  });
});

describe("session document: reading", () => {
  it.each([
    ["null", null],
    ["empty", ""],
    ["broken JSON", '{"version":1,'],
    ["not an object", "[1]"],
    ["version 2", '{"version":2,"tabs":[]}'],
    ["tabs not a list", '{"version":1,"tabs":{}}'],
  ])("%s reads as no document", (_name, text) => {
    expect(parseSessionDocument(text)).toBeNull();
  });

  it("round-trips what it writes", () => {
    const doc = buildSessionDocument([snap("a", { filePath: "/x/a.sql", connectionId: "c", dirty: true }), snap("b")], 1);
    expect(parseSessionDocument(serializeSession(doc))).toEqual(doc);
  });

  it("skips invalid tabs, normalises the kept ones and clamps the index", () => {
    const text = JSON.stringify({
      version: 1,
      savedAt: 5,
      activeIndex: 7.9,
      tabs: [
        { filePath: "", content: "a", connectionId: null, truncated: "yes" },
        { content: "no path key", connectionId: null },
        { filePath: null, content: 3, connectionId: null },
        { filePath: null, content: "no connection key" },
        "text",
        null,
        { filePath: "/f.sql", content: "b", connectionId: "c", truncated: true, dirty: false },
      ],
    });
    const doc = parseSessionDocument(text)!;
    expect(doc.savedAt).toBe("");
    expect(doc.tabs).toEqual([
      { filePath: null, content: "a", connectionId: null, truncated: false, dirty: null },
      { filePath: "/f.sql", content: "b", connectionId: "c", truncated: true, dirty: false },
    ]);
    expect(doc.activeIndex).toBe(1);
    expect(parseSessionDocument('{"version":1,"tabs":[],"activeIndex":"2"}')!.activeIndex).toBe(0);
    expect(parseSessionDocument('{"version":1,"tabs":[{"filePath":null,"content":"","connectionId":null}],"activeIndex":-3}')!.activeIndex).toBe(0);
  });

  it("reads only the first 50 entries", () => {
    const tabs = Array.from({ length: 60 }, (_, i) => ({ filePath: null, content: `t${i}`, connectionId: null }));
    const doc = parseSessionDocument(JSON.stringify({ version: 1, tabs, activeIndex: 55 }))!;
    expect(doc.tabs.map((t) => t.content)).toEqual(tabs.slice(0, 50).map((t) => t.content));
    expect(doc.activeIndex).toBe(49);
  });
});

describe("restore plan", () => {
  it.each([
    ["/home/u/a.sql", true],
    ["C:/q.sql", true],
    ["c:\\q.sql", true],
    ["\\\\server\\share\\q.sql", true],
    ["a.sql", false],
    ["C:q.sql", false],
    ["./a.sql", false],
  ])("%s absolute: %s", (path, absolute) => {
    expect(isAbsolutePath(path)).toBe(absolute);
  });

  it("makes bare names scratch tabs and drops unknown connections", () => {
    const doc = parseSessionDocument(
      JSON.stringify({
        version: 1,
        activeIndex: 2,
        tabs: [
          { filePath: "/w/a.sql", content: "A", connectionId: "gone" },
          { filePath: "b.sql", content: "B", connectionId: "kept", truncated: true },
          { filePath: null, content: "C", connectionId: null },
        ],
      }),
    )!;
    const plan = planRestore(doc, ["kept"]);
    expect(plan.activeIndex).toBe(2);
    expect(plan.tabs).toEqual([
      { kind: "file", filePath: "/w/a.sql", snapshot: "A", connectionId: null, truncated: false, dirty: null, textRef: null, textEdit: null, stamp: null },
      { kind: "scratch", filePath: null, snapshot: "B", connectionId: "kept", truncated: true, dirty: null, textRef: null, textEdit: null, stamp: null },
      { kind: "scratch", filePath: null, snapshot: "C", connectionId: null, truncated: false, dirty: null, textRef: null, textEdit: null, stamp: null },
    ]);
  });

  const fileTab = (snapshot: string, dirty: boolean | null, truncated = false): RestoreTab => ({
    kind: "file",
    filePath: "/w/a.sql",
    snapshot,
    connectionId: null,
    truncated,
    dirty,
    textRef: null,
    textEdit: null,
    stamp: null,
  });

  it.each([
    ["unsaved edits come back dirty", "edited", true, "disk", "edited", true],
    ["a clean tab follows the file", "old", false, "changed outside", "changed outside", false],
    ["unchanged file, clean", "same", true, "same", "same", false],
    ["older document without the flag keeps a differing snapshot", "edited", null, "disk", "edited", true],
    ["older document without the flag, unchanged file", "same", null, "same", "same", false],
  ])("%s", (_name, snapshot, dirty, disk, text, restoredDirty) => {
    expect(fileTabText(fileTab(snapshot, dirty), disk)).toEqual({ text, dirty: restoredDirty, cutEdits: false });
  });

  it.each([
    ["dirty", true],
    ["without the flag", null],
  ])("a cut snapshot (%s) never stands for the file: the file shows, the cut edits go elsewhere", (_n, dirty) => {
    expect(fileTabText(fileTab("cut edi", dirty, true), "whole file text")).toEqual({ text: "whole file text", dirty: false, cutEdits: true });
  });
});

describe("edits of a kept text", () => {
  const long = "SELECT 'é€';\n".repeat(3000);
  const pair = "\u{1F600}";
  it.each([
    ["typing at the end", long, long + " c1k0 c1k1"],
    ["typing at the start", long, "-- head\n" + long],
    ["a change in the middle", long, long.slice(0, 17000) + "X" + long.slice(17005)],
    ["a cut", long, long.slice(0, 100) + long.slice(30000)],
    ["a repeated text grown by one copy", long, long + "SELECT 'é€';\n"],
    ["one emoji replaced by another", "a" + pair + "b", "a\u{1F601}b"],
    ["an emoji added after another", pair, pair + pair],
    ["an emoji added before another", pair + "x", pair + pair + "x"],
    ["everything replaced", "abc", "xyz"],
    ["emptied", long, ""],
  ])("%s: the edit turns the kept text into the new one and never splits a pair", (_name, base, text) => {
    const edit = textEditBetween(base, text)!;
    expect(applyTextEdit(base, edit)).toBe(text);
    expect(toWellFormed(edit.insert).replaced).toBe(0);
    expect(edit.insert.length).toBeLessThanOrEqual(Math.abs(text.length - base.length) + 5);
  });

  it("is null for an equal text, and an edit that does not fit the kept text gives no text", () => {
    expect(textEditBetween(long, long)).toBeNull();
    expect(applyTextEdit("short", { at: 3, cut: 5, insert: "" })).toBeNull();
    expect(applyTextEdit("short", null)).toBe("short");
  });

  it("is read back with the text it belongs to; a broken one marks the tab as not whole", () => {
    const tab = { filePath: null, content: "", connectionId: null, truncated: false, dirty: true, textRef: "t1" };
    const read = (extra: Record<string, unknown>) => parseSessionDocument(JSON.stringify({ version: 1, savedAt: "", activeIndex: 0, tabs: [{ ...tab, ...extra }] }))!.tabs[0];
    expect(read({ textEdit: { at: 4, cut: 0, insert: "x" } })).toMatchObject({ textRef: "t1", textEdit: { at: 4, cut: 0, insert: "x" }, truncated: false });
    expect(read({})).toMatchObject({ textRef: "t1", truncated: false });
    for (const broken of [null, { at: -1, cut: 0, insert: "" }, { at: 0, cut: 1.5, insert: "" }, { at: 0, cut: 0 }, "x"]) {
      expect(read({ textEdit: broken })).toMatchObject({ textRef: "t1", truncated: true });
    }
  });
});

describe("serialQueue", () => {
  it("runs tasks one after another, goes on after a failure and answers each result", async () => {
    const queue = serialQueue();
    const log: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const first = queue(async () => {
      log.push("1 start");
      await gate;
      log.push("1 end");
      return 1;
    });
    const second = queue(async () => {
      log.push("2");
      throw new Error("boom");
    });
    const third = queue(async () => {
      log.push("3");
      return 3;
    });
    await Promise.resolve();
    expect(log).toEqual(["1 start"]);
    release();
    await expect(first).resolves.toBe(1);
    await expect(second).rejects.toThrow("boom");
    await expect(third).resolves.toBe(3);
    expect(log).toEqual(["1 start", "1 end", "2", "3"]);
  });
});

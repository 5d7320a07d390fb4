import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Call = [string, Record<string, unknown>];

interface FakeTab {
  id: string;
  filePath: string | null;
  text: string;
  connection: { id: string } | null;
  dirty: boolean;
  transient: boolean;
  model: { getValue(): string; getVersionId(): number };
}

// A tab manager with the calls the session store makes; every change calls onChanged, as the real one does.
function fakeManager() {
  let n = 0;
  const m = {
    tabs: [] as FakeTab[],
    activeId: null as string | null,
    onChanged: () => {},
    add(fields: Partial<FakeTab>): FakeTab {
      const tab: FakeTab = { id: `tab-${++n}`, filePath: null, text: "", connection: null, dirty: false, transient: false, ...fields } as FakeTab;
      let seen = tab.text;
      let version = 1;
      tab.model = {
        getValue: () => tab.text,
        getVersionId: () => {
          if (tab.text !== seen) {
            seen = tab.text;
            version++;
          }
          return version;
        },
      };
      m.tabs.push(tab);
      m.activeId = tab.id;
      m.onChanged();
      return tab;
    },
    all: () => [...m.tabs],
    active: () => m.tabs.find((t) => t.id === m.activeId) ?? null,
    openFileTab: (path: string, text: string) => m.tabs.find((t) => t.filePath === path) ?? m.add({ filePath: path, text }),
    restoreScratchTab: (text: string) => m.add({ text }),
    assignConnection: (id: string, connection: { id: string }) => {
      m.tabs.find((t) => t.id === id)!.connection = connection;
      m.onChanged();
    },
    markDirty: (id: string) => {
      m.tabs.find((t) => t.id === id)!.dirty = true;
      m.onChanged();
    },
    focusTab: (id: string) => {
      m.activeId = id;
      m.onChanged();
    },
  };
  return m;
}

const stampOf = (text: string) => `${text.length}:1.0:${text.length % 97}`;

function fakeBridge(files: Record<string, string>, stored: string | null, connections: string[] = []) {
  const calls: Call[] = [];
  let writing: Promise<void> | null = null;
  const bridge = {
    stored,
    texts: {} as Record<string, string>,
    connecting: Promise.resolve() as Promise<void>,
    textWrite: Promise.resolve() as Promise<void>,
    release: () => {},
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push([cmd, args]);
      switch (cmd) {
        case "read_session":
          return bridge.stored;
        case "write_session": {
          if (writing) await writing;
          const sent = (args.texts ?? {}) as Record<string, string>;
          const kept = (args.keep ?? []) as string[];
          for (const name of kept) if (!(name in bridge.texts)) throw "write session: the kept tab text " + name + " is missing";
          const spared = ((args.spare ?? []) as string[]).filter((n) => n in bridge.texts);
          bridge.stored = args.state as string;
          bridge.texts = Object.fromEntries([...Object.entries(sent), ...[...kept, ...spared].map((n) => [n, bridge.texts[n]])]);
          return null;
        }
        case "write_session_text":
          await bridge.textWrite;
          bridge.texts[String(args.name)] = String(args.text);
          return null;
        case "list_connections":
          return connections.map((id) => ({ id, name: id }));
        case "open_connection":
          await bridge.connecting;
          if (args.id === "broken") throw "connection refused";
          return [];
        case "read_text_file":
          if (!(String(args.path) in files)) throw "Could not read file: No such file or directory";
          return files[String(args.path)];
        case "open_text_file":
          if (!(String(args.path) in files)) throw "Could not read file: No such file or directory";
          return { text: files[String(args.path)], stamp: stampOf(files[String(args.path)]) };
        case "read_session_text":
          return bridge.texts[String(args.name)] ?? null;
        case "keep_unreadable_session":
          if (bridge.stored === null) return null;
          bridge.stored = null;
          return "session.json.unreadable-20260102T030405Z";
      }
      throw new Error(`unexpected ${cmd}`);
    },
    holdWrites() {
      writing = new Promise<void>((r) => (bridge.release = () => { writing = null; r(); }));
    },
  };
  (globalThis as unknown as { window: unknown }).window = { __dunmarrow: bridge };
  const toast = { textContent: "", classList: { add() {}, remove() {} } };
  (globalThis as unknown as { document: unknown }).document = { getElementById: (id: string) => (id === "toast" ? toast : null) };
  return { calls, bridge, toast };
}

async function load() {
  const store = await import("../src/workspace/sessionStore");
  const { page } = await import("../src/state");
  const manager = fakeManager();
  (page as unknown as { tabManager: unknown }).tabManager = manager;
  manager.onChanged = () => store.scheduleSessionSave();
  return { store, manager };
}

const writes = (calls: Call[]) => calls.filter(([c]) => c === "write_session").map(([, a]) => JSON.parse(a.state as string));

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { window?: unknown }).window;
  delete (globalThis as { document?: unknown }).document;
  vi.resetModules();
});

describe("autosave timing", () => {
  it("saves half a second after the last change, and within 800 ms while changes keep coming", async () => {
    const { calls } = fakeBridge({}, null);
    const { store, manager } = await load();
    const tab = manager.add({ text: "a" });
    await vi.advanceTimersByTimeAsync(499);
    expect(writes(calls)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes(calls)).toHaveLength(1);

    // A change every 100 ms for two seconds: saved every 800 ms, not only at the end.
    for (let i = 0; i < 20; i++) {
      tab.text += "x";
      store.scheduleSessionSave();
      await vi.advanceTimersByTimeAsync(100);
    }
    const during = writes(calls).slice(1);
    expect(during.length).toBe(2);
    expect(during[0].tabs[0].content).toBe("a" + "x".repeat(8));
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes(calls).at(-1).tabs[0].content).toBe("a" + "x".repeat(20));
  });

  it("sends writes one at a time and skips documents overtaken while a write runs", async () => {
    const { calls, bridge } = fakeBridge({}, null);
    const { store, manager } = await load();
    const tab = manager.add({ text: "v1" });
    bridge.holdWrites();
    void store.saveSession();
    await vi.advanceTimersByTimeAsync(0); // v1 is being written
    for (const v of ["v2", "v3", "v4"]) {
      tab.text = v;
      void store.saveSession();
    }
    await vi.advanceTimersByTimeAsync(0);
    bridge.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(writes(calls).map((d) => d.tabs[0].content)).toEqual(["v1", "v4"]);
    expect(JSON.parse(bridge.stored!).tabs[0].content).toBe("v4");
  });

  it("leaves definition tabs out and records which tabs hold unsaved edits", async () => {
    const { calls } = fakeBridge({}, null);
    const { store, manager } = await load();
    manager.add({ text: "file", filePath: "/w/a.sql", dirty: true });
    manager.add({ text: "def", transient: true });
    await store.saveSession();
    const [doc] = writes(calls);
    expect(doc.tabs).toEqual([{ filePath: "/w/a.sql", content: "file", connectionId: null, truncated: false, dirty: true }]);
    expect(doc.activeIndex).toBe(0);
  });
});

describe("restore", () => {
  const doc = (tabs: unknown[], activeIndex = 0) => JSON.stringify({ version: 1, savedAt: "", tabs, activeIndex });

  it("reopens files, keeps unsaved edits, reconnects, and focuses the saved tab without saving", async () => {
    const files = { "/w/clean.sql": "changed on disk", "/w/edited.sql": "disk text" };
    const stored = doc(
      [
        { filePath: "/w/clean.sql", content: "old", connectionId: null, truncated: true, dirty: false },
        { filePath: "/w/edited.sql", content: "my edits", connectionId: "c1", truncated: false, dirty: true },
        { filePath: "/w/gone.sql", content: "kept text", connectionId: "deleted", truncated: false, dirty: true },
        { filePath: "bare.sql", content: "from input", connectionId: "broken", truncated: true },
      ],
      1,
    );
    const { calls } = fakeBridge(files, stored, ["c1", "broken"]);
    const { store, manager } = await load();
    await store.restoreSession();
    expect(manager.tabs.map((t) => [t.filePath, t.text, t.dirty, t.connection?.id ?? null])).toEqual([
      ["/w/clean.sql", "changed on disk", false, null],
      ["/w/edited.sql", "my edits", true, "c1"],
      // The only copy of its text now: closing it asks.
      [null, "kept text", true, null],
      [null, "from input", true, null],
    ]);
    expect(manager.activeId).toBe(manager.tabs[1].id);
    expect(calls.filter(([c]) => c === "open_connection").map(([, a]) => a.id)).toEqual(["c1", "broken"]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes(calls)).toHaveLength(0);
  });

  it("saves a change the user made while the restore waited on a connection", async () => {
    const { calls, bridge } = fakeBridge({}, doc([{ filePath: null, content: "s", connectionId: "c1" }]), ["c1"]);
    let connected!: () => void;
    bridge.connecting = new Promise<void>((r) => (connected = r));
    const { store, manager } = await load();
    const restoring = store.restoreSession();
    // The user opens a tab of their own while the restore waits on the connection.
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.at(-1)![0]).toBe("open_connection");
    manager.add({ text: "typed during restore" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes(calls)).toHaveLength(0);
    connected();
    await restoring;
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes(calls).at(-1).tabs.map((t: { content: string }) => t.content)).toContain("typed during restore");
  });

  it.each([["null", null], ["version 2", '{"version":2,"tabs":[]}'], ["broken", "{"]])("%s restores nothing", async (_n, stored) => {
    fakeBridge({}, stored);
    const { store, manager } = await load();
    await store.restoreSession();
    expect(manager.tabs).toEqual([]);
  });
});

const applyEdit = (base: string, edit: { at: number; cut: number; insert: string } | undefined) =>
  edit ? base.slice(0, edit.at) + edit.insert + base.slice(edit.at + edit.cut) : base;

describe("texts too long for the document", () => {
  const doc = (tabs: unknown[], activeIndex = 0) => JSON.stringify({ version: 1, savedAt: "", tabs, activeIndex });
  // Over 1,048,576 bytes of UTF-8 with a multi-byte character on both sides of the old cut.
  const big = (tag: string) => "é".repeat(400_000) + tag + "x".repeat(700_000) + "€ end";

  it("keeps them whole beside the document, sends each once, carries later typing as an edit, and restores them whole", async () => {
    const { calls, bridge } = fakeBridge({ "/w/mid2.sql": "disk text" }, null);
    const { store, manager } = await load();
    const scratch = manager.add({ text: big("scratch"), dirty: true });
    manager.add({ text: big("file edits"), filePath: "/w/mid2.sql", dirty: true });
    await store.saveSession();
    const first = calls.filter(([c]) => c === "write_session").at(-1)![1];
    const stored = JSON.parse(first.state as string);
    expect(stored.tabs.map((t: { content: string; truncated: boolean }) => [t.content, t.truncated])).toEqual([["", false], ["", false]]);
    expect(Object.values(first.texts as Record<string, string>)).toEqual([big("scratch"), big("file edits")]);
    expect((first.state as string).length).toBeLessThan(1000);

    // Typing into a long text writes only the small document: the typing is an edit of the
    // text kept beside it, which is not sent again.
    scratch.text += " more";
    await store.saveSession();
    const second = calls.filter(([c]) => c === "write_session").at(-1)![1];
    expect(second.texts).toEqual({});
    expect(second.keep).toEqual(stored.tabs.map((t: { textRef: string }) => t.textRef));
    expect((second.state as string).length).toBeLessThan(1000);
    const edited = JSON.parse(second.state as string).tabs[0];
    expect([edited.textRef, edited.textEdit]).toEqual([stored.tabs[0].textRef, { at: big("scratch").length, cut: 0, insert: " more" }]);

    // A restart restores both whole; the file tab keeps its edits and stays dirty.
    vi.resetModules();
    const again = await load();
    await again.store.restoreSession();
    expect(again.manager.tabs.map((t) => [t.filePath, t.text === big("scratch") + " more" || t.text === big("file edits"), t.dirty])).toEqual([
      [null, true, true],
      ["/w/mid2.sql", true, true],
    ]);
    expect(bridge.texts).not.toEqual({});

    // After the restart, typing is still an edit of the same kept text, and nothing long is sent.
    const sentBefore = calls.length;
    again.manager.tabs[0].text += " and more";
    await again.store.saveSession();
    const third = calls.slice(sentBefore).filter(([c]) => c === "write_session").at(-1)![1];
    expect(third.texts).toEqual({});
    expect(JSON.parse(third.state as string).tabs[0].textEdit).toEqual({ at: big("scratch").length, cut: 0, insert: " more and more" });
  });

  it("keeps naming a tab's text when the tab gets a new model, never taking the new model's version for the old one's", async () => {
    const { calls, bridge } = fakeBridge({}, null);
    const { store, manager } = await load();
    const scratch = manager.add({ text: big("scratch"), dirty: true });
    await store.saveSession();
    const name = JSON.parse(calls.filter(([c]) => c === "write_session").at(-1)![1].state as string).tabs[0].textRef;
    // The editor arrives: the tab's stand-in gives way to a real model, whose versions count anew.
    scratch.model = { getValue: () => scratch.text, getVersionId: () => 1 };
    scratch.text += " typed";
    await store.saveSession();
    const last = calls.filter(([c]) => c === "write_session").at(-1)![1];
    const tab = JSON.parse(last.state as string).tabs[0];
    expect([last.texts, tab.textRef]).toEqual([{}, name]);
    expect(applyEdit(bridge.texts[name], tab.textEdit)).toBe(scratch.text);
  });

  it("writes a text anew on its own once its edit grows long; documents meanwhile neither wait nor lose it", async () => {
    const { calls, bridge } = fakeBridge({}, null);
    const { store, manager } = await load();
    const scratch = manager.add({ text: big("scratch"), dirty: true });
    await store.saveSession();
    const docs = () => calls.filter(([c]) => c === "write_session").map(([, a]) => ({ args: a, tab: JSON.parse(a.state as string).tabs[0] }));
    const oldName = docs().at(-1)!.tab.textRef;

    // A paste longer than an edit may be: the text is written anew, and held there.
    let release = () => {};
    bridge.textWrite = new Promise<void>((r) => (release = r));
    scratch.text = "p".repeat(store.MAX_TEXT_EDIT + 1) + scratch.text;
    await store.saveSession();
    const [, sentText] = calls.find(([c]) => c === "write_session_text")!;
    expect(sentText.text).toBe(scratch.text);
    // The document is written at once, naming the stored text with the edit, and sparing the new one.
    let last = docs().at(-1)!;
    expect([last.tab.textRef, last.tab.textEdit?.insert.length, last.args.texts, last.args.spare]).toEqual([oldName, store.MAX_TEXT_EDIT + 1, {}, [sentText.name]]);
    expect(applyEdit(bridge.texts[oldName], last.tab.textEdit)).toBe(scratch.text);
    // Typing while the long write runs is saved too, without waiting for it.
    scratch.text += " typed";
    await store.saveSession();
    last = docs().at(-1)!;
    expect(applyEdit(bridge.texts[last.tab.textRef], last.tab.textEdit)).toBe(scratch.text);
    expect(calls.filter(([c]) => c === "write_session_text")).toHaveLength(1);

    // Once stored, the next document names the new text, and the old one goes.
    release();
    await vi.runAllTimersAsync();
    last = docs().at(-1)!;
    expect(last.tab.textRef).toBe(sentText.name);
    expect(last.tab.textEdit).toEqual({ at: (sentText.text as string).length, cut: 0, insert: " typed" });
    expect(Object.keys(bridge.texts)).toEqual([sentText.name]);
  });

  it("an older document's cut snapshot never replaces the file's text", async () => {
    const cut = "a".repeat(1_048_576);
    const { toast } = fakeBridge(
      { "/w/mid2.sql": "a".repeat(1_500_000) },
      doc([{ filePath: "/w/mid2.sql", content: cut, connectionId: null, truncated: true, dirty: true }]),
    );
    const { store, manager } = await load();
    await store.restoreSession();
    expect(manager.tabs.map((t) => [t.filePath, t.text.length, t.dirty])).toEqual([
      ["/w/mid2.sql", 1_500_000, false],
      [null, 1_048_576, true],
    ]);
    expect(manager.activeId).toBe(manager.tabs[0].id);
    expect(toast.textContent).toMatch(/^Only part of the unsaved edits of mid2\.sql was kept/);
  });

  it("a dirty tab restored over a file changed since says so, and keeps the old stamp for Save", async () => {
    const { toast } = fakeBridge(
      { "/w/a.sql": "changed by another program" },
      doc([{ filePath: "/w/a.sql", content: "my edits", connectionId: null, truncated: false, dirty: true, stamp: stampOf("original") }]),
    );
    const { store, manager } = await load();
    await store.restoreSession();
    const { fileStamp } = await import("../src/workspace/fileStamps");
    expect(manager.tabs.map((t) => [t.text, t.dirty])).toEqual([["my edits", true]]);
    expect(fileStamp(manager.tabs[0].id)).toBe(stampOf("original"));
    expect(toast.textContent).toBe("a.sql was changed on disk after your unsaved edits; Save will ask before writing over it");
  });

  it("sends an unpaired surrogate as U+FFFD, so the document is still written", async () => {
    const { calls } = fakeBridge({}, null);
    const { store, manager } = await load();
    manager.add({ text: "SELECT '\ud83d';" });
    await store.saveSession();
    expect(writes(calls)[0].tabs[0].content).toBe("SELECT '\uFFFD';");

    // In a long text too: in the text kept beside the document, and in an edit of it.
    const long = manager.add({ text: "x".repeat(1_100_000) + "\udc00 end" });
    await store.saveSession();
    const first = calls.filter(([c]) => c === "write_session").at(-1)![1];
    expect(Object.values(first.texts as Record<string, string>)).toEqual(["x".repeat(1_100_000) + "\uFFFD end"]);
    long.text = "\ud800" + long.text + " \ud83d\ude00 \ude00";
    await store.saveSession();
    const edit = writes(calls).at(-1)!.tabs[1].textEdit;
    expect(edit.insert).toBe("\uFFFD" + "x".repeat(1_100_000) + "\uFFFD end \ud83d\ude00 \uFFFD");
  });
});

describe("a document that cannot be read", () => {
  it.each([
    ["broken JSON", '{"version":1,"tabs":['],
    ["a newer version", '{"version":2,"tabs":[]}'],
  ])("%s is kept aside, said once, and a new one is started", async (_n, text) => {
    const { calls, toast } = fakeBridge({}, text);
    const { store, manager } = await load();
    await store.restoreSession();
    const order = calls.map(([c]) => c);
    expect(order.slice(0, 2)).toEqual(["read_session", "keep_unreadable_session"]);
    expect(toast.textContent).toBe(
      "The saved tabs could not be read; the document was kept as session.json.unreadable-20260102T030405Z and a new one started",
    );
    manager.add({ text: "new" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes(calls).at(-1).tabs[0].content).toBe("new");
  });

  it("is never written over when it cannot be kept aside", async () => {
    const { calls, bridge, toast } = fakeBridge({}, "{");
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "keep_unreadable_session") throw "keep session: Permission denied (os error 13)";
      return invoke(cmd, args);
    };
    const { store, manager } = await load();
    await store.restoreSession();
    manager.add({ text: "new" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes(calls)).toHaveLength(0);
    expect(bridge.stored).toBe("{");
    expect(toast.textContent).toMatch(/^The saved tabs could not be read \(not a document of this version; keep session: Permission denied/);
  });
});

// The open query tabs: which one is active, the tab strip, and the
// completion context of the active tab. Each tab owns one text model: a stand-in
// holding its text until the editor's chunk has arrived, then a real editor model.
import { shortAddress } from "../ipc/connectionAddress";
import type { ConnectionInfo, DbKind, SchemaTable } from "../ipc/records";
import { makeElement } from "../base/dom";
import { tabColor } from "../base/colors";
import type { monaco } from "./monaco";
import { editorRuntime, type Monaco } from "./editorReady";
import { isStandIn, standInModel, StandInModel } from "./standInModel";
import { languageIdFor } from "./sqlLanguages";
import { tabTitles, nextActiveIndex, openTabForFile } from "./tabTitles";
import {
  routineSource,
  setCompletionEngine,
  setCompletionRoutines,
  setCompletionSchema,
  type Routine,
} from "./completionContext";
import "./tabs.css";

export interface QueryTab {
  id: string;
  connection: ConnectionInfo | null;
  schema: SchemaTable[];
  routines: Routine[];
  model: monaco.editor.ITextModel;
  filePath: string | null;
  dirty: boolean;
  readOnly: boolean;
  title: string | null;
  transient: boolean;
  languageKind: DbKind | null;
}

export const RUN_HINT = "-- Ctrl+Enter, Alt+Enter or F5: run statement at cursor (or selection)";

let tabCounter = 0;

function createTabModel(text: string, language: string): monaco.editor.ITextModel {
  const rt = editorRuntime();
  return rt ? rt.monaco.editor.createModel(text, language) : standInModel(text, language);
}

function setTabLanguage(model: monaco.editor.ITextModel, language: string): void {
  if (isStandIn(model)) (model as unknown as StandInModel).setLanguage(language);
  else editorRuntime()?.monaco.editor.setModelLanguage(model, language);
}

function boundText(c: ConnectionInfo): string {
  // An SQLite connection names no database: its file's name says what the tab is bound to.
  const where = c.kind === "sqlite" ? shortAddress(c) : c.database;
  return `-- ${c.name} (${where})\n${RUN_HINT}\nSELECT 1;\n`;
}
const SCRATCH_TEXT = `-- Scratch — pick a connection in the toolbar to run\n${RUN_HINT}\nSELECT 1;\n`;

export class TabManager {
  tabs: QueryTab[] = [];
  activeId: string | null = null;
  onChanged: () => void = () => {};
  /**
   * What the close button, a double click and Ctrl+W do with a tab: close it at once unless the
   * page sets a handler that may ask first (the workspace's, at boot).
   */
  onCloseRequest: (tabId: string) => void = (tabId) => this.closeTab(tabId);

  constructor(
    readonly tabBar: HTMLElement,
    readonly onSwitch: (tab: QueryTab | null) => void,
    readonly onClose: (tab: QueryTab) => void,
  ) {}

  private find(id: string): QueryTab | undefined {
    return this.tabs.find((t) => t.id === id);
  }

  private newTab(fields: Partial<QueryTab> & { text: string; language: string }): QueryTab {
    tabCounter += 1;
    const { text, language, ...rest } = fields;
    const tab: QueryTab = {
      id: `tab-${tabCounter}`,
      connection: null,
      schema: [],
      routines: [],
      model: createTabModel(text, language),
      filePath: null,
      dirty: false,
      readOnly: false,
      title: null,
      transient: false,
      languageKind: null,
      ...rest,
    };
    this.tabs.push(tab);
    this.render();
    this.focusTab(tab.id);
    return tab;
  }

  /** The tab's title as the strip shows it (without the unsaved mark). */
  titleOf(tabId: string): string {
    const index = this.tabs.findIndex((t) => t.id === tabId);
    return index < 0 ? "" : tabTitles(this.tabs)[index];
  }

  active(): QueryTab | null {
    return this.tabs.find((t) => t.id === this.activeId) ?? null;
  }

  all(): QueryTab[] {
    return [...this.tabs];
  }

  openTab(connection: ConnectionInfo, schema: SchemaTable[]): QueryTab {
    const existing = this.tabs.find((t) => t.connection?.id === connection.id);
    if (existing) {
      this.focusTab(existing.id);
      return existing;
    }
    return this.createBoundTab(connection, schema);
  }

  openNewTab(connection: ConnectionInfo, schema: SchemaTable[]): QueryTab {
    return this.createBoundTab(connection, schema);
  }

  createBoundTab(connection: ConnectionInfo, schema: SchemaTable[]): QueryTab {
    const tab = this.newTab({
      text: boundText(connection),
      language: languageIdFor(connection.kind),
      connection,
      schema,
    });
    this.loadRoutines(tab);
    return tab;
  }

  loadRoutines(tab: QueryTab): void {
    const conn = tab.connection;
    if (!conn) {
      tab.routines = [];
      return;
    }
    const apply = (list: Routine[]) => {
      tab.routines = list;
      if (this.activeId === tab.id) setCompletionRoutines(list);
    };
    const cached = routineSource.cached(conn.id);
    if (cached) {
      apply(cached);
      return;
    }
    routineSource.load(conn.id, conn.kind).then(
      (list) => {
        if (tab.connection?.id === conn.id) apply(list);
      },
      () => undefined,
    );
  }

  refreshRoutines(tabId: string): void {
    const tab = this.find(tabId);
    if (!tab?.connection) return;
    routineSource.invalidate(tab.connection.id);
    this.loadRoutines(tab);
  }

  openScratchTab(): QueryTab {
    return this.newTab({ text: SCRATCH_TEXT, language: languageIdFor(null) });
  }

  restoreScratchTab(text: string): QueryTab {
    return this.newTab({ text, language: languageIdFor(null) });
  }

  openFileTab(path: string, text: string): QueryTab {
    const open = openTabForFile(this.tabs, path);
    if (open) {
      this.focusTab(open.id);
      return open;
    }
    return this.newTab({ text, language: languageIdFor(null), filePath: path });
  }

  openDefinitionTab(title: string, text: string, kind: DbKind | null): QueryTab {
    return this.newTab({
      text,
      language: languageIdFor(kind),
      title,
      readOnly: true,
      transient: true,
      languageKind: kind,
    });
  }

  markSaved(tabId: string, path: string): void {
    const tab = this.find(tabId);
    if (!tab) return;
    tab.filePath = path;
    tab.dirty = false;
    this.render();
    this.onChanged();
  }

  markDirty(tabId: string): void {
    const tab = this.find(tabId);
    if (!tab || tab.dirty) return;
    tab.dirty = true;
    this.render();
    this.onChanged();
  }

  assignConnection(tabId: string, connection: ConnectionInfo, schema: SchemaTable[]): void {
    const tab = this.find(tabId);
    if (!tab) return;
    tab.connection = connection;
    tab.schema = schema;
    setTabLanguage(tab.model, languageIdFor(connection.kind));
    if (this.activeId === tab.id) {
      setCompletionSchema(schema);
      setCompletionEngine(connection.kind);
    }
    this.loadRoutines(tab);
    this.render();
    this.onChanged();
  }

  unbindConnection(connectionId: string): number {
    let n = 0;
    const active = this.active();
    const activeWasBound = active?.connection?.id === connectionId;
    for (const tab of this.tabs) {
      if (tab.connection?.id !== connectionId) continue;
      tab.connection = null;
      tab.schema = [];
      tab.routines = [];
      setTabLanguage(tab.model, languageIdFor(null));
      n++;
    }
    if (n > 0) {
      this.setCompletionFrom(this.active());
      routineSource.invalidate(connectionId);
      this.render();
      // The active tab lost its connection: redraw it as on a switch (status bar, picker).
      if (activeWasBound) this.onSwitch(active);
      this.onChanged();
    }
    return n;
  }

  private setCompletionFrom(tab: QueryTab | null): void {
    setCompletionSchema(tab ? tab.schema : null);
    setCompletionRoutines(tab ? tab.routines : null);
    setCompletionEngine(tab?.connection?.kind ?? null);
  }

  focusTab(tabId: string): void {
    const tab = this.find(tabId);
    if (!tab) return;
    this.activeId = tab.id;
    setTabLanguage(tab.model, languageIdFor(tab.languageKind ?? tab.connection?.kind ?? null));
    this.setCompletionFrom(tab);
    this.render();
    this.onSwitch(tab);
    this.onChanged();
  }

  closeTab(tabId: string): void {
    const index = this.tabs.findIndex((t) => t.id === tabId);
    if (index < 0) return;
    const [tab] = this.tabs.splice(index, 1);
    const wasActive = this.activeId === tab.id;
    this.onClose(tab);
    if (wasActive) {
      const next = nextActiveIndex(index, this.tabs.length + 1);
      const nextTab = next === null ? null : this.tabs[next];
      this.activeId = nextTab ? nextTab.id : null;
      if (nextTab) {
        setTabLanguage(nextTab.model, languageIdFor(nextTab.languageKind ?? nextTab.connection?.kind ?? null));
      }
      this.setCompletionFrom(nextTab);
      this.onSwitch(nextTab);
    }
    // The editor lets go of the model in the switch above before it is disposed.
    tab.model.dispose();
    this.render();
    this.onChanged();
  }

  /**
   * Gives every tab still holding a stand-in a real editor model with the same text and
   * language (once, when the editor arrives). Listeners on a stand-in end with it; the
   * active tab is bound again by the switch that follows.
   */
  adoptEditorModels(api: Monaco): void {
    for (const tab of this.tabs) {
      if (!isStandIn(tab.model)) continue;
      const standIn = tab.model;
      tab.model = api.editor.createModel(standIn.getValue(), standIn.getLanguageId());
      standIn.dispose();
    }
  }

  findByConnection(connectionId: string, skipTabId?: string): QueryTab | undefined {
    return this.tabs.find((t) => t.id !== skipTabId && t.connection?.id === connectionId);
  }

  updateSchema(tabId: string, schema: SchemaTable[]): void {
    const tab = this.find(tabId);
    if (!tab) return;
    tab.schema = schema;
    if (this.activeId === tab.id) setCompletionSchema(schema);
  }

  render(): void {
    const strip = this.tabBar.querySelector<HTMLElement>("#tabs") ?? document.getElementById("tabs");
    if (!strip) return;
    strip.replaceChildren();
    const titles = tabTitles(this.tabs);
    this.tabs.forEach((tab, i) => {
      const active = tab.id === this.activeId;
      const el = makeElement("div", active ? "tab active" : "tab");
      el.dataset.tabId = tab.id;
      const color = tabColor(tab);
      if (active && color) el.style.boxShadow = `inset 0 3px 0 ${color}`;
      const dot = makeElement("span", "tab-dot");
      if (color) dot.style.background = color;
      const label = makeElement("span", "tab-label", (tab.dirty ? "• " : "") + titles[i]);
      label.title = tab.filePath ?? "";
      const close = makeElement("button", "tab-close", "×");
      close.type = "button";
      close.title = "Close tab";
      close.addEventListener("click", (e) => {
        e.stopPropagation();
        this.onCloseRequest(tab.id);
      });
      el.append(dot, label, close);
      el.addEventListener("click", () => this.focusTab(tab.id));
      el.addEventListener("dblclick", () => this.onCloseRequest(tab.id));
      strip.appendChild(el);
    });
  }
}

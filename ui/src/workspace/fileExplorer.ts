// The folder tree in the sidebar: one chosen root browsed through `list_dir`,
// files opened into editor tabs. Expansion and folding persist in local storage;
// listings are cached for the page's life and re-read only on refresh or a new root.
// Only the lines in view are drawn (a folder may hold tens of thousands of files), and
// a change of the active file touches only the drawn rows.
import type { DirEntry } from "../ipc/records";
import { failureText } from "../ipc/rejectionText";
import { makeElement } from "../base/dom";
import { showContextMenu, type ContextMenuItem } from "../base/menus";
import { readStoredJson, writeStoredJson } from "../base/storage";
import {
  FILE_EXPLORER_KEY,
  flattenTree,
  linesInView,
  NO_LINES,
  normaliseExplorerState,
  sortEntries,
  type FileExplorerState,
  type TreeLine,
  type TreeLines,
} from "./explorerModel";
import { baseName, isSqlName } from "./fileNames";
import "./fileExplorer.css";

/** What the page shell gives the file explorer. */
export interface FileExplorerDeps {
  listDir: (path: string) => Promise<DirEntry[]>;
  pickFolder: () => Promise<string | null>;
  openFile: (path: string) => void | Promise<void>;
  copyText: (text: string) => void;
  onError: (message: string) => void;
}

/** Every line of the tree is this tall (the style sheet holds it to it), so lines can be placed without measuring. */
const LINE_HEIGHT = 22;
/** Lines drawn above and below the view, so a short scroll shows drawn rows at once. */
const OVERSCAN = 20;

/** Marks the tree's own work for the benchmark: `name` from `start` until now. */
function measure(name: string, start: number): void {
  if (typeof performance.measure !== "function") return;
  performance.measure(name, { start, end: performance.now() });
}

export function loadExplorerState(): FileExplorerState {
  return normaliseExplorerState(readStoredJson(FILE_EXPLORER_KEY));
}

export class FileExplorer {
  readonly element: HTMLElement;
  state: FileExplorerState;
  readonly cache = new Map<string, DirEntry[]>();
  activePath: string | null = null;
  private readonly toggleBtn: HTMLButtonElement;
  private readonly rootLabel: HTMLElement;
  private readonly tree: HTMLElement;
  /** The tree's full height, so the scroll bar covers every line. */
  private readonly spacer: HTMLElement;
  /** The drawn lines, placed at their position inside the spacer. */
  private readonly drawnBox: HTMLElement;
  private lines: TreeLines = NO_LINES;
  private drawn = { start: 0, end: 0 };
  private scrollFrame = 0;

  constructor(readonly deps: FileExplorerDeps) {
    this.state = loadExplorerState();
    this.element = makeElement("div", "file-explorer");
    this.element.id = "file-explorer";

    const header = makeElement("div", "fe-header");
    this.toggleBtn = this.headerButton("fe-btn fe-toggle", "▾", "Collapse/expand the file explorer", () => {
      this.state.collapsed = !this.state.collapsed;
      this.persist();
      this.render();
    });
    this.rootLabel = makeElement("span", "fe-root");
    header.append(
      this.toggleBtn,
      makeElement("span", "fe-title", "Files"),
      this.rootLabel,
      this.headerButton("fe-btn", "📂", "Open folder…", () => void this.chooseRoot()),
      this.headerButton("fe-btn", "⟳", "Refresh the tree", () => void this.refresh(true)),
    );
    this.tree = makeElement("div", "fe-tree");
    this.spacer = makeElement("div", "fe-spacer");
    this.drawnBox = makeElement("div", "fe-lines");
    this.spacer.appendChild(this.drawnBox);
    this.tree.addEventListener("scroll", () => this.scheduleDraw());
    this.tree.addEventListener("click", (e) => {
      const line = this.lineAt(e.target);
      if (line) this.activate(line.entry);
    });
    this.tree.addEventListener("contextmenu", (e) => {
      const line = this.lineAt(e.target);
      if (!line) return;
      e.preventDefault();
      this.showRowMenu(line, e.clientX, e.clientY);
    });
    this.element.append(header, this.tree);
    this.render();
    if (this.state.rootPath !== null) void this.restore();
  }

  private headerButton(cls: string, text: string, title: string, onClick: () => void): HTMLButtonElement {
    const b = makeElement("button", cls, text);
    b.type = "button";
    b.title = title;
    b.addEventListener("click", onClick);
    return b;
  }

  persist(): void {
    writeStoredJson(FILE_EXPLORER_KEY, this.state);
  }

  setActivePath(path: string | null): void {
    if (path === this.activePath) return;
    const start = performance.now();
    this.activePath = path;
    // Only the drawn rows can show it; lines drawn later take it from activePath.
    for (const el of this.drawnBox.children) {
      const row = el as HTMLElement;
      if (row.classList.contains("fe-file")) row.classList.toggle("active", row.dataset.path === path);
    }
    measure("dunmarrow:explorer-work", start);
  }

  async chooseRoot(): Promise<void> {
    let picked: string | null;
    try {
      picked = await this.deps.pickFolder();
    } catch (err) {
      this.deps.onError(failureText(err));
      return;
    }
    if (!picked) return;
    this.state.rootPath = picked;
    this.state.expanded = [picked];
    this.cache.clear();
    this.persist();
    await this.restore();
  }

  private async list(path: string): Promise<DirEntry[]> {
    const listed = await this.deps.listDir(path);
    const start = performance.now();
    const entries = sortEntries(listed);
    measure("dunmarrow:explorer-work", start);
    this.cache.set(path, entries);
    return entries;
  }

  async restore(): Promise<void> {
    const root = this.state.rootPath;
    if (root === null) {
      this.render();
      return;
    }
    const paths = [...new Set([root, ...this.state.expanded])];
    const failed = new Set<string>();
    for (const path of paths) {
      try {
        await this.list(path);
      } catch {
        failed.add(path);
        if (path === root) this.cache.delete(root);
      }
    }
    // The root may have changed while the listings ran; then that choice's own restore decides.
    if (this.state.rootPath !== root) return;
    this.state.expanded = this.state.expanded.filter((p) => !failed.has(p));
    this.persist();
    this.render();
  }

  async refresh(report: boolean): Promise<void> {
    if (this.state.rootPath === null) return;
    const hadAny = this.cache.size > 0;
    this.cache.clear();
    await this.restore();
    if (report && hadAny && this.cache.size === 0) this.deps.onError("Could not read the explorer folder");
  }

  async toggleDir(path: string): Promise<void> {
    if (this.state.expanded.includes(path)) {
      this.state.expanded = this.state.expanded.filter((p) => p !== path);
      this.persist();
      this.render();
      return;
    }
    this.state.expanded = [...this.state.expanded, path];
    this.persist();
    if (!this.cache.has(path)) {
      // Asked for first, so that the core lists the folder while the page draws "Loading…".
      const listing = this.list(path);
      this.render();
      try {
        await listing;
      } catch (err) {
        this.state.expanded = this.state.expanded.filter((p) => p !== path);
        this.persist();
        this.deps.onError(failureText(err));
      }
    }
    this.render();
  }

  collapseAll(): void {
    this.state.expanded = this.state.rootPath !== null ? [this.state.rootPath] : [];
    this.persist();
    this.render();
  }

  render(): void {
    const start = performance.now();
    const scroll = this.tree.scrollTop;
    const root = this.state.rootPath;
    this.toggleBtn.textContent = this.state.collapsed ? "▸" : "▾";
    this.rootLabel.textContent = root !== null ? baseName(root) : "";
    this.rootLabel.title = root ?? "";
    this.tree.hidden = this.state.collapsed;
    if (root === null) {
      this.lines = NO_LINES;
      const empty = makeElement("div", "fe-empty", "No folder open. Pick one to browse your SQL files.");
      const open = makeElement("button", "fe-open-btn", "📂 Open folder…");
      open.type = "button";
      open.addEventListener("click", () => void this.chooseRoot());
      empty.append(document.createElement("br"), open);
      this.tree.replaceChildren(empty);
      return;
    }
    this.lines = flattenTree({ name: baseName(root), path: root, isDir: true }, new Set(this.state.expanded), this.cache);
    this.spacer.style.height = `${this.lines.length * LINE_HEIGHT}px`;
    if (this.spacer.parentNode !== this.tree) this.tree.replaceChildren(this.spacer);
    this.tree.scrollTop = scroll;
    this.drawLines(true);
    measure("dunmarrow:explorer-work", start);
  }

  private scheduleDraw(): void {
    if (this.scrollFrame !== 0) return;
    this.scrollFrame = requestAnimationFrame(() => {
      this.scrollFrame = 0;
      this.drawLines(false);
    });
  }

  /** Draws the lines in view (again when `force`, or when the view moved past what is drawn). */
  private drawLines(force: boolean): void {
    // A tree not laid out yet (folded, or before the first layout) draws what a full box would show.
    const viewHeight = this.tree.clientHeight > 0 ? this.tree.clientHeight : Math.max(window.innerHeight, 600);
    const want = linesInView(this.lines.length, LINE_HEIGHT, this.tree.scrollTop, viewHeight, OVERSCAN);
    if (!force && want.start >= this.drawn.start && want.end <= this.drawn.end) {
      // Still covered; redraw only when the view comes near an edge of what is drawn.
      const margin = OVERSCAN / 2;
      const nearTop = want.start > 0 && want.start - this.drawn.start < margin;
      const nearBottom = want.end < this.lines.length && this.drawn.end - want.end < margin;
      if (!nearTop && !nearBottom) return;
    }
    const fragment = document.createDocumentFragment();
    for (let i = want.start; i < want.end; i++) {
      const line = this.lines.at(i);
      if (line) fragment.appendChild(this.lineElement(line, i));
    }
    this.drawnBox.style.top = `${want.start * LINE_HEIGHT}px`;
    this.drawnBox.replaceChildren(fragment);
    this.drawn = want;
  }

  private lineAt(target: EventTarget | null): Extract<TreeLine, { kind: "entry" }> | null {
    const row = target instanceof Element ? target.closest<HTMLElement>(".fe-row") : null;
    if (!row || !this.drawnBox.contains(row)) return null;
    const line = this.lines.at(Number(row.dataset.index));
    return line && line.kind === "entry" ? line : null;
  }

  private activate(entry: DirEntry): void {
    if (entry.isDir) void this.toggleDir(entry.path);
    else void Promise.resolve(this.deps.openFile(entry.path)).catch((err: unknown) => this.deps.onError(failureText(err)));
  }

  private showRowMenu(line: Extract<TreeLine, { kind: "entry" }>, x: number, y: number): void {
    const { entry } = line;
    const items: ContextMenuItem[] = [
      entry.isDir
        ? { label: line.expanded ? "Collapse" : "Expand", action: () => this.activate(entry) }
        : { label: "Open", action: () => this.activate(entry) },
      { label: "Copy path", action: () => this.deps.copyText(entry.path) },
    ];
    if (line.isRoot) {
      items.push(
        { separator: true },
        { label: "Collapse all folders", action: () => this.collapseAll() },
        { label: "Refresh", action: () => void this.refresh(true) },
        { label: "Open another folder…", action: () => void this.chooseRoot() },
      );
    }
    showContextMenu(x, y, items);
  }

  private lineElement(line: TreeLine, index: number): HTMLElement {
    if (line.kind === "note") {
      const el = makeElement("div", "fe-note", line.text);
      el.style.paddingLeft = `${8 + 14 * line.depth}px`;
      return el;
    }
    const { entry } = line;
    let cls = "fe-row " + (entry.isDir ? "fe-dir" : "fe-file");
    if (!entry.isDir && isSqlName(entry.name)) cls += " fe-sql";
    if (!entry.isDir && entry.path === this.activePath) cls += " active";
    const el = makeElement("div", cls);
    el.dataset.path = entry.path;
    el.dataset.index = String(index);
    el.title = entry.path;
    el.style.paddingLeft = `${6 + 14 * line.depth}px`;
    el.append(
      makeElement("span", "fe-chevron", entry.isDir ? (line.expanded ? "▾" : "▸") : ""),
      makeElement("span", "fe-icon", entry.isDir ? "📁" : "📄"),
      makeElement("span", "fe-name", entry.name),
    );
    return el;
  }
}

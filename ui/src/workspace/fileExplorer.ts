// The folder tree in the sidebar: one chosen root browsed through `list_dir`,
// files opened into editor tabs. Expansion and folding persist in local storage;
// listings are cached for the page's life and re-read only on refresh or a new root.
import type { DirEntry } from "../ipc/records";
import { failureText } from "../ipc/rejectionText";
import { makeElement } from "../base/dom";
import { showContextMenu, type ContextMenuItem } from "../base/menus";
import { readStoredJson, writeStoredJson } from "../base/storage";
import { FILE_EXPLORER_KEY, normaliseExplorerState, sortEntries, type FileExplorerState } from "./explorerModel";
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
    this.activePath = path;
    this.render();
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
    const entries = sortEntries(await this.deps.listDir(path));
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
      this.render();
      try {
        await this.list(path);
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
    const scroll = this.tree.scrollTop;
    const root = this.state.rootPath;
    this.toggleBtn.textContent = this.state.collapsed ? "▸" : "▾";
    this.rootLabel.textContent = root !== null ? baseName(root) : "";
    this.rootLabel.title = root ?? "";
    this.tree.replaceChildren();
    this.tree.hidden = this.state.collapsed;
    if (root === null) {
      const empty = makeElement("div", "fe-empty", "No folder open. Pick one to browse your SQL files.");
      const open = makeElement("button", "fe-open-btn", "📂 Open folder…");
      open.type = "button";
      open.addEventListener("click", () => void this.chooseRoot());
      empty.append(document.createElement("br"), open);
      this.tree.appendChild(empty);
      return;
    }
    this.tree.appendChild(this.row({ name: baseName(root), path: root, isDir: true }, 0, true));
    if (this.state.expanded.includes(root)) this.renderChildren(root, 1);
    this.tree.scrollTop = scroll;
  }

  private renderChildren(path: string, depth: number): void {
    const entries = this.cache.get(path);
    if (!entries) {
      this.tree.appendChild(this.note("Loading…", depth));
      return;
    }
    if (entries.length === 0) {
      this.tree.appendChild(this.note("(empty)", depth));
      return;
    }
    for (const entry of entries) {
      this.tree.appendChild(this.row(entry, depth, false));
      if (entry.isDir && this.state.expanded.includes(entry.path)) this.renderChildren(entry.path, depth + 1);
    }
  }

  private note(text: string, depth: number): HTMLElement {
    const el = makeElement("div", "fe-note", text);
    el.style.paddingLeft = `${8 + 14 * depth}px`;
    return el;
  }

  private row(entry: DirEntry, depth: number, isRoot: boolean): HTMLElement {
    const expanded = entry.isDir && this.state.expanded.includes(entry.path);
    let cls = "fe-row " + (entry.isDir ? "fe-dir" : "fe-file");
    if (!entry.isDir && isSqlName(entry.name)) cls += " fe-sql";
    if (!entry.isDir && entry.path === this.activePath) cls += " active";
    const el = makeElement("div", cls);
    el.dataset.path = entry.path;
    el.title = entry.path;
    el.style.paddingLeft = `${6 + 14 * depth}px`;
    el.append(
      makeElement("span", "fe-chevron", entry.isDir ? (expanded ? "▾" : "▸") : ""),
      makeElement("span", "fe-icon", entry.isDir ? "📁" : "📄"),
      makeElement("span", "fe-name", entry.name),
    );
    const activate = () => {
      if (entry.isDir) void this.toggleDir(entry.path);
      else void Promise.resolve(this.deps.openFile(entry.path)).catch((err: unknown) => this.deps.onError(failureText(err)));
    };
    el.addEventListener("click", activate);
    el.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      const items: ContextMenuItem[] = [
        entry.isDir ? { label: expanded ? "Collapse" : "Expand", action: activate } : { label: "Open", action: activate },
        { label: "Copy path", action: () => this.deps.copyText(entry.path) },
      ];
      if (isRoot) {
        items.push(
          { separator: true },
          { label: "Collapse all folders", action: () => this.collapseAll() },
          { label: "Refresh", action: () => void this.refresh(true) },
          { label: "Open another folder…", action: () => void this.chooseRoot() },
        );
      }
      showContextMenu(e.clientX, e.clientY, items);
    });
    return el;
  }
}

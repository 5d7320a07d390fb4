// The result grid: one result set in a scrolling container, drawn by a fixed pool of row
// elements that are moved and refilled as the view scrolls, with a sort cycle on the header,
// resizable columns, a rectangular cell selection and copying.
//
// Why a pool: inserting and removing table rows makes WebKit lay out and repaint the whole
// table on every scroll step that moves the drawn window. Absolutely positioned rows of a fixed
// height, each moved with a transform and refilled through its text nodes, leave nothing to lay
// out outside the rows that change; the only layout value read while scrolling is scrollTop.
import type { QueryResult } from "./types";
import { headRows, type ResultRows } from "../ipc/resultRows";
import { makeElement } from "../base/dom";
import { getRowLimit } from "../base/settings";
import { isTextField } from "../base/dom";
import { cellClass, filterRows, gridCellText } from "./cellText";
import { isDecimalType, nextSort, sortRows, type SortState } from "./gridSort";
import { type SelectionRect } from "./selectionStats";
import { bounds, selectionTsv } from "./gridSelection";
export { selectionTsv };
import { autoFitWidth, clampColumnWidth, firstColumnWidths, measureColumnText, MIN_COLUMN_WIDTH, widthSample } from "./columnFit";
import { DEFAULT_ROW_HEIGHT } from "./virtualWindow";
import { bodyHeight, poolRange, poolSize, rowOffset, scrollTopFor, virtualTop } from "./virtualOffset";
import { rowLimitNotice } from "./resultTexts";
import { markLatest } from "../base/marks";
import "./grid.css";

export interface GridSelection {
  rect: SelectionRect;
  rows: ResultRows;
}

export interface GridMenuContext {
  result: QueryResult;
  selectionText: string | null;
  selectionColumn: number | null;
}

export interface GridOptions {
  filter?: string;
  onSelectionChange?: (sel: GridSelection | null) => void;
  onGridContextMenu?: (x: number, y: number, ctx: GridMenuContext) => void;
}

export interface GridApi {
  getState(): { text: string | null; column: number | null };
  selectCell(row: number, column: number): void;
  isCellSelected(row: number, column: number): boolean;
}

export interface ActiveGridHandle {
  selectionText(): string | null;
  clearSelection(): void;
  stopDrag(): void;
  containsTarget(target: EventTarget | null): boolean;
}

/** One recycled row element and what was last written into it, so a refill writes only changes. */
interface RowSlot {
  el: HTMLElement;
  num: Text;
  cells: HTMLElement[];
  texts: Text[];
  cellClasses: string[];
  selected: boolean[];
  index: number;
  offset: number;
  hidden: boolean;
  selectionVersion: number;
}

interface GridState {
  container: HTMLElement;
  grid: HTMLElement;
  head: HTMLElement;
  body: HTMLElement;
  result: QueryResult;
  rows: ResultRows;
  shown: ResultRows;
  columnCount: number;
  rowHeight: number;
  /** The container's height, read when the grid is drawn and when the container resizes. */
  viewHeight: number;
  headHeight: number;
  fullHeight: number;
  extent: number;
  widths: number[];
  pool: RowSlot[];
  winStart: number;
  winEnd: number;
  selectionRect: SelectionRect | null;
  selectionVersion: number;
  anchor: { r: number; c: number } | null;
  selecting: boolean;
  onSelectionChange?: (sel: GridSelection | null) => void;
  scrollRaf: number | null;
  autoScrollTimer: ReturnType<typeof setInterval> | null;
  lastPointer: { r: number; c: number; y: number } | null;
  lastDragMoveAt: number;
}

const AUTO_SCROLL_MS = 50;
const AUTO_SCROLL_EDGE = 48;
const AUTO_SCROLL_ROWS = 12;
const AUTO_SCROLL_IDLE_MS = 3000;
// Rows drawn beyond each edge of the view: enough to cover one frame of fast wheel scrolling.
const POOL_OVERSCAN = 6;
// The view height assumed while the container has no size yet (not in the document, or a
// dialog not yet open); the resize observer draws again once it has one.
const FALLBACK_VIEW_HEIGHT = 600;
// Headers are measured with the wider sort mark, so sorting never makes a header outgrow its column.
const WIDEST_SORT_MARK = " ▼";

// Sort state and widths hang on the result object, so they end with it.
const sortStates = new WeakMap<QueryResult, SortState>();
const columnWidths = new WeakMap<QueryResult, number[]>();

interface ContainerMemo {
  options?: GridOptions;
  lastResult?: QueryResult;
  state?: GridState;
  scrollWired?: boolean;
}
const containers = new WeakMap<HTMLElement, ContainerMemo>();

let activeGrid: (ActiveGridHandle & { state: GridState }) | null = null;

export function getActiveGrid(): ActiveGridHandle | null {
  return activeGrid;
}

export function sortStateOf(result: QueryResult): SortState | undefined {
  return sortStates.get(result);
}

function memoOf(container: HTMLElement): ContainerMemo {
  let m = containers.get(container);
  if (!m) {
    m = {};
    containers.set(container, m);
  }
  return m;
}

function selectionText(state: GridState): string | null {
  return state.selectionRect ? selectionTsv(state.shown, state.selectionRect) : null;
}

// ---------- the row pool ----------

function bodyView(state: GridState): number {
  const h = state.viewHeight > 0 ? state.viewHeight : FALLBACK_VIEW_HEIGHT;
  return Math.max(state.rowHeight, h - state.headHeight);
}

function makeSlot(state: GridState): RowSlot {
  const el = document.createElement("div");
  el.className = "grid-row";
  el.setAttribute("role", "row");
  el.style.height = `${state.rowHeight}px`;
  const numCell = document.createElement("div");
  numCell.className = "grid-cell grid-num";
  numCell.setAttribute("role", "rowheader");
  numCell.setAttribute("aria-colindex", "1");
  const num = document.createTextNode("");
  numCell.appendChild(num);
  el.appendChild(numCell);
  const cells: HTMLElement[] = [];
  const texts: Text[] = [];
  for (let c = 0; c < state.columnCount; c++) {
    const cell = document.createElement("div");
    cell.className = "grid-cell";
    cell.setAttribute("role", "gridcell");
    cell.setAttribute("aria-colindex", String(c + 2));
    cell.setAttribute("aria-selected", "false");
    cell.dataset.c = String(c);
    const text = document.createTextNode("");
    cell.appendChild(text);
    el.appendChild(cell);
    cells.push(cell);
    texts.push(text);
  }
  const slot: RowSlot = {
    el,
    num,
    cells,
    texts,
    cellClasses: cells.map(() => "grid-cell"),
    selected: cells.map(() => false),
    index: -1,
    offset: Number.NaN,
    hidden: false,
    selectionVersion: -1,
  };
  applySlotWidths(state, slot);
  return slot;
}

function applySlotWidths(state: GridState, slot: RowSlot): void {
  const w = state.widths;
  if (w.length === 0) return;
  slot.el.style.width = `${totalWidth(w)}px`;
  (slot.el.firstChild as HTMLElement).style.width = `${w[0]}px`;
  slot.cells.forEach((cell, c) => (cell.style.width = `${w[c + 1] ?? MIN_COLUMN_WIDTH}px`));
}

/** Grows or shrinks the pool to what the view needs. */
function sizePool(state: GridState): void {
  const want = Math.min(state.shown.length, poolSize(bodyView(state), state.rowHeight, POOL_OVERSCAN));
  if (want === state.pool.length) return;
  while (state.pool.length > want) state.pool.pop()!.el.remove();
  const frag = document.createDocumentFragment();
  while (state.pool.length < want) {
    const slot = makeSlot(state);
    state.pool.push(slot);
    frag.appendChild(slot.el);
  }
  state.body.appendChild(frag);
  // Slots are assigned by row index modulo the pool size: a new size reassigns every slot.
  for (const slot of state.pool) slot.index = -1;
}

function isSelected(rect: ReturnType<typeof bounds> | null, r: number, c: number): boolean {
  return rect !== null && r >= rect.rLo && r <= rect.rHi && c >= rect.cLo && c <= rect.cHi;
}

/** Writes row `index` into the slot: only the texts and classes that differ from what it holds. */
function fillSlot(state: GridState, slot: RowSlot, index: number, rect: ReturnType<typeof bounds> | null): void {
  const fresh = slot.index !== index;
  if (fresh) {
    slot.index = index;
    slot.el.dataset.r = String(index);
    slot.el.setAttribute("aria-rowindex", String(index + 2));
    const rowClass = index % 2 === 1 ? "grid-row row-even" : "grid-row";
    if (slot.el.className !== rowClass) slot.el.className = rowClass;
    slot.num.data = String(index + 1);
    // Read cell by cell: a scroll step builds no row arrays.
    const shown = state.shown;
    for (let c = 0; c < slot.cells.length; c++) {
      const v = shown.cell(index, c);
      const text = gridCellText(v);
      if (slot.texts[c].data !== text) slot.texts[c].data = text;
      const cls = cellClass(v);
      const base = cls ? `grid-cell ${cls}` : "grid-cell";
      if (slot.cellClasses[c] !== base) {
        slot.cellClasses[c] = base;
        slot.cells[c].className = slot.selected[c] ? `${base} cell-selected` : base;
      }
    }
  }
  if (!fresh && slot.selectionVersion === state.selectionVersion) return;
  slot.selectionVersion = state.selectionVersion;
  for (let c = 0; c < slot.cells.length; c++) {
    const sel = isSelected(rect, index, c);
    if (sel === slot.selected[c]) continue;
    slot.selected[c] = sel;
    slot.cells[c].className = sel ? `${slot.cellClasses[c]} cell-selected` : slot.cellClasses[c];
    slot.cells[c].setAttribute("aria-selected", sel ? "true" : "false");
  }
}

function currentVirtualTop(state: GridState, scrollTop: number): number {
  return virtualTop(scrollTop, bodyView(state), state.fullHeight, state.extent);
}

/** Draws the rows the view shows: the one layout value read is the container's scrollTop. */
function renderWindow(state: GridState): void {
  const count = state.shown.length;
  const scrollTop = state.container.scrollTop;
  const view = bodyView(state);
  const virtual = currentVirtualTop(state, scrollTop);
  const { first, end } = poolRange(virtual, view, state.rowHeight, count, POOL_OVERSCAN);
  state.winStart = first;
  state.winEnd = end;
  const rect = state.selectionRect ? bounds(state.selectionRect) : null;
  const n = state.pool.length;
  if (n === 0) return;
  for (let i = first; i < end; i++) {
    const slot = state.pool[i % n];
    fillSlot(state, slot, i, rect);
    const y = rowOffset(i, state.rowHeight, scrollTop, virtual);
    if (slot.offset !== y) {
      slot.offset = y;
      slot.el.style.transform = `translateY(${y}px)`;
    }
    if (slot.hidden) {
      slot.hidden = false;
      slot.el.hidden = false;
    }
  }
  // A slot no row of the window needs keeps its row where it was, out of view beyond the
  // overscan: hiding it and showing it again a frame later would rebuild its boxes each time.
  // Only one that would be seen (never placed, or near the ends of the rows) is hidden.
  const seenFrom = scrollTop - virtual + first * state.rowHeight;
  const seenTo = scrollTop - virtual + end * state.rowHeight;
  for (const slot of state.pool) {
    if (slot.hidden || (slot.index >= first && slot.index < end)) continue;
    const stale = slot.index < 0 || slot.index >= count;
    const inWindow = !(slot.offset + state.rowHeight <= seenFrom || slot.offset >= seenTo);
    if (stale || Number.isNaN(slot.offset) || inWindow) {
      slot.hidden = true;
      slot.el.hidden = true;
    }
  }
}

// ---------- selection ----------

function setSelection(state: GridState, rect: SelectionRect | null): void {
  state.selectionRect = rect;
  state.selectionVersion += 1;
  renderWindow(state);
  state.onSelectionChange?.(rect ? { rect: { ...rect }, rows: state.shown } : null);
}

function cellAt(state: GridState, target: EventTarget | null): { r: number; c: number } | null {
  if (!(target instanceof Element)) return null;
  const cell = target.closest(".grid-cell");
  if (!cell || !state.body.contains(cell) || cell.classList.contains("grid-num")) return null;
  const row = cell.parentElement;
  const r = Number(row?.dataset.r);
  const c = Number((cell as HTMLElement).dataset.c);
  if (!Number.isInteger(r) || !Number.isInteger(c) || r < state.winStart || r >= state.winEnd) return null;
  return { r, c };
}

function stopAutoScroll(state: GridState): void {
  if (state.autoScrollTimer !== null) {
    clearInterval(state.autoScrollTimer);
    state.autoScrollTimer = null;
  }
}

function startAutoScroll(state: GridState): void {
  if (state.autoScrollTimer !== null) return;
  state.autoScrollTimer = setInterval(() => {
    const p = state.lastPointer;
    if (!p || !state.selecting || Date.now() - state.lastDragMoveAt > AUTO_SCROLL_IDLE_MS) {
      stopAutoScroll(state);
      return;
    }
    const box = state.container.getBoundingClientRect();
    const y = p.y - box.top;
    let dir = 0;
    if (y < AUTO_SCROLL_EDGE) dir = -1;
    else if (y > state.container.clientHeight - AUTO_SCROLL_EDGE) dir = 1;
    if (dir === 0 || !state.anchor) {
      stopAutoScroll(state);
      return;
    }
    // The step is counted in rows, also where one scroll pixel stands for more than one.
    const view = bodyView(state);
    const virtual = currentVirtualTop(state, state.container.scrollTop) + dir * AUTO_SCROLL_ROWS * state.rowHeight;
    state.container.scrollTop = scrollTopFor(virtual, view, state.fullHeight, state.extent);
    renderWindow(state);
    const r = dir > 0 ? state.winEnd - 1 : state.winStart;
    setSelection(state, { r1: state.anchor.r, c1: state.anchor.c, r2: r, c2: p.c });
  }, AUTO_SCROLL_MS);
}

function endDrag(state: GridState): void {
  state.selecting = false;
  stopAutoScroll(state);
}

function makeHandle(state: GridState): ActiveGridHandle & { state: GridState } {
  return {
    state,
    selectionText: () => selectionText(state),
    clearSelection: () => {
      endDrag(state);
      state.anchor = null;
      setSelection(state, null);
    },
    stopDrag: () => endDrag(state),
    containsTarget: (t) => t instanceof Node && state.grid.contains(t),
  };
}

function activate(state: GridState): void {
  if (activeGrid?.state !== state) activeGrid = makeHandle(state);
}

function wireSelection(state: GridState): GridApi {
  const grid = state.grid;
  grid.tabIndex = 0;
  grid.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const cell = cellAt(state, e.target);
    if (!cell) return;
    e.preventDefault();
    activate(state);
    state.anchor = cell;
    state.selecting = true;
    state.lastDragMoveAt = Date.now();
    setSelection(state, { r1: cell.r, c1: cell.c, r2: cell.r, c2: cell.c });
    grid.focus({ preventScroll: true });
  });
  grid.addEventListener("mousemove", (e) => {
    if (!state.selecting) return;
    if (e.buttons === 0) {
      endDrag(state);
      return;
    }
    const cell = cellAt(state, e.target);
    if (!cell || !state.anchor) return;
    state.lastDragMoveAt = Date.now();
    state.lastPointer = { r: cell.r, c: cell.c, y: e.clientY };
    const rect = state.selectionRect;
    if (!rect || rect.r2 !== cell.r || rect.c2 !== cell.c || rect.r1 !== state.anchor.r || rect.c1 !== state.anchor.c) {
      setSelection(state, { r1: state.anchor.r, c1: state.anchor.c, r2: cell.r, c2: cell.c });
    }
    startAutoScroll(state);
  });
  grid.addEventListener("keydown", (e) => {
    const text = selectionText(state);
    if ((e.ctrlKey || e.metaKey) && e.code === "KeyC" && text !== null) {
      e.preventDefault();
      void writeSelectionToClipboard(text);
    }
  });
  return {
    getState: () => {
      const rect = state.selectionRect;
      return {
        text: selectionText(state),
        column: rect && rect.c1 === rect.c2 ? rect.c1 : null,
      };
    },
    selectCell: (row, column) => {
      state.anchor = { r: row, c: column };
      state.selecting = false;
      setSelection(state, { r1: row, c1: column, r2: row, c2: column });
      grid.focus({ preventScroll: true });
    },
    isCellSelected: (row, column) => {
      const rect = state.selectionRect;
      return rect !== null && isSelected(bounds(rect), row, column);
    },
  };
}

async function writeSelectionToClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Fall back to the copy event, which the page-wide listener fills.
    document.execCommand("copy");
  }
}

let pageListenersInstalled = false;

/** Whether a copy belongs to someone else: a text field, the code editor, or page text outside the grid. */
function copyBelongsElsewhere(e: ClipboardEvent): boolean {
  const target = e.target instanceof Element ? e.target : null;
  const focused = document.activeElement;
  for (const el of [target, focused]) {
    if (!el) continue;
    if (isTextField(el) || el.closest(".monaco-editor")) return true;
  }
  const sel = document.getSelection();
  if (sel && !sel.isCollapsed && sel.toString() !== "") {
    const node = sel.anchorNode;
    const el = node instanceof Element ? node : node?.parentElement;
    if (!el || !el.closest(".grid")) return true;
  }
  return false;
}

function installPageListeners(): void {
  if (pageListenersInstalled) return;
  pageListenersInstalled = true;
  document.addEventListener("mouseup", () => activeGrid?.stopDrag());
  document.addEventListener("mousedown", (e) => {
    if (activeGrid && !activeGrid.containsTarget(e.target)) activeGrid.clearSelection();
  });
  document.addEventListener("copy", (e) => {
    const text = activeGrid?.selectionText() ?? null;
    if (text === null || copyBelongsElsewhere(e)) return;
    e.clipboardData?.setData("text/plain", text);
    e.preventDefault();
  });
}

// ---------- columns ----------

function totalWidth(widths: readonly number[]): number {
  return widths.reduce((a, b) => a + b, 0);
}

function applyWidths(state: GridState, widths: number[]): void {
  state.widths = widths;
  const total = `${totalWidth(widths)}px`;
  state.grid.style.width = total;
  state.head.style.width = total;
  state.body.style.width = total;
  Array.from(state.head.children).forEach((cell, i) => ((cell as HTMLElement).style.width = `${widths[i] ?? MIN_COLUMN_WIDTH}px`));
  for (const slot of state.pool) applySlotWidths(state, slot);
}

function wireGrip(state: GridState, headCell: HTMLElement, columnIndex: number): void {
  const grip = makeElement("span", "col-grip");
  grip.title = "Resize column (drag) · auto-fit (double-click)";
  grip.addEventListener("click", (e) => e.stopPropagation());
  grip.addEventListener("mousedown", (e) => {
    e.preventDefault();
    e.stopPropagation();
    const widths = [...state.widths];
    const rendered = headCell.getBoundingClientRect().width;
    const own = widths[columnIndex + 1];
    const start = rendered > 0 ? rendered : Number.isFinite(own) && own > 0 ? own : MIN_COLUMN_WIDTH;
    const x0 = e.clientX;
    const move = (ev: MouseEvent) => {
      widths[columnIndex + 1] = clampColumnWidth(start + ev.clientX - x0);
      applyWidths(state, [...widths]);
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      columnWidths.set(state.result, [...widths]);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  });
  grip.addEventListener("dblclick", (e) => {
    e.preventDefault();
    e.stopPropagation();
    const widths = [...state.widths];
    widths[columnIndex + 1] = autoFitWidth(measureColumnText(state.result.columns[columnIndex], state.shown, columnIndex));
    applyWidths(state, widths);
    columnWidths.set(state.result, [...widths]);
  });
  headCell.appendChild(grip);
}

// ---------- the container ----------

function wireContainer(container: HTMLElement, memo: ContainerMemo): void {
  if (memo.scrollWired) return;
  memo.scrollWired = true;
  // The container outlives its grids: its listeners are wired once and find the grid drawn
  // now through the memo, so no listener keeps an earlier result alive.
  // Keep the pointer's height current while it is outside the grid, so the edge bands keep scrolling.
  container.addEventListener("mousemove", (e) => {
    const s = memo.state;
    if (s && s.selecting && s.lastPointer && e.buttons !== 0) s.lastPointer.y = e.clientY;
  });
  container.addEventListener(
    "scroll",
    () => {
      const s = memo.state;
      if (!s || s.scrollRaf !== null) return;
      s.scrollRaf = requestAnimationFrame(() => {
        s.scrollRaf = null;
        if (memo.state === s) renderWindow(s);
      });
    },
    { passive: true },
  );
  if (typeof ResizeObserver !== "undefined") {
    new ResizeObserver(() => {
      const s = memo.state;
      if (!s) return;
      const h = container.clientHeight;
      if (h === s.viewHeight) return;
      s.viewHeight = h;
      sizePool(s);
      renderWindow(s);
    }).observe(container);
  }
}

// ---------- the grid ----------

/** Ends the grid drawn in a container: its drag, its pending frame, and every hold on its result. */
function dropGrid(memo: ContainerMemo): void {
  const state = memo.state;
  memo.state = undefined;
  memo.lastResult = undefined;
  if (!state) return;
  endDrag(state);
  if (state.scrollRaf !== null) cancelAnimationFrame(state.scrollRaf);
  if (activeGrid?.state === state) activeGrid = null;
}

/**
 * Shows other content (a message, a failure, nothing) where grids were drawn, in `root` or
 * below it. The container outlives its grids and the page-wide handle outlives the grid last
 * used: both let go here, so a result no longer shown can be collected and its selection is
 * no longer copied.
 */
export function replaceGridContent(root: HTMLElement, ...nodes: (Node | string)[]): void {
  const memo = containers.get(root);
  if (memo) dropGrid(memo);
  if (activeGrid && root.contains(activeGrid.state.container)) {
    endDrag(activeGrid.state);
    activeGrid = null;
  }
  root.replaceChildren(...nodes);
}

export function renderGrid(container: HTMLElement, result: QueryResult, options?: GridOptions): GridApi | null {
  installPageListeners();
  const memo = memoOf(container);
  if (options) memo.options = options;
  const opts = memo.options ?? {};

  const keepScrollLeft = memo.lastResult === result ? container.scrollLeft : 0;
  dropGrid(memo);
  memo.lastResult = result;
  container.replaceChildren();

  if (result.columns.length === 0) {
    container.appendChild(
      makeElement(
        "div",
        "results-empty",
        result.rows.length === 0 ? "Query ran successfully — no result set returned." : "No columns in result.",
      ),
    );
    return null;
  }

  const limit = getRowLimit();
  const sort = sortStates.get(result);
  const sorted = sort ? sortRows(result.rows, sort.colIdx, sort.dir, isDecimalType(result.column_types?.[sort.colIdx])) : result.rows;
  const rows = headRows(sorted, limit);
  const filter = (opts.filter ?? "").trim();
  const columnCount = result.columns.length;
  const shown = filterRows(rows, filter, columnCount);
  const rowHeight = DEFAULT_ROW_HEIGHT;

  const grid = makeElement("div", "grid");
  grid.setAttribute("role", "grid");
  grid.setAttribute("aria-rowcount", String(shown.length + 1));
  grid.setAttribute("aria-colcount", String(columnCount + 1));
  const head = makeElement("div", "grid-head");
  head.setAttribute("role", "row");
  head.setAttribute("aria-rowindex", "1");
  const numHead = makeElement("div", "grid-hcell grid-num", "#");
  numHead.setAttribute("role", "columnheader");
  numHead.setAttribute("aria-colindex", "1");
  head.appendChild(numHead);
  const labels: HTMLElement[] = [];
  result.columns.forEach((name, i) => {
    const cell = makeElement("div", "grid-hcell");
    cell.setAttribute("role", "columnheader");
    cell.setAttribute("aria-colindex", String(i + 2));
    const sortedHere = sort && sort.colIdx === i;
    if (sortedHere) cell.setAttribute("aria-sort", sort.dir === "asc" ? "ascending" : "descending");
    const label = makeElement("span", "col-label", name + WIDEST_SORT_MARK);
    labels.push(label);
    cell.appendChild(label);
    cell.title = `${name} — click to sort`;
    cell.addEventListener("click", () => {
      const next = nextSort(sortStates.get(result), i);
      if (next) sortStates.set(result, next);
      else sortStates.delete(result);
      renderGrid(container, result);
    });
    head.appendChild(cell);
  });
  const body = makeElement("div", "grid-body");
  body.setAttribute("role", "rowgroup");
  grid.append(head, body);

  const fullHeight = shown.length * rowHeight;
  const extent = bodyHeight(fullHeight);
  body.style.height = `${extent}px`;

  const state: GridState = {
    container,
    grid,
    head,
    body,
    result,
    rows,
    shown,
    columnCount,
    rowHeight,
    viewHeight: 0,
    headHeight: rowHeight,
    fullHeight,
    extent,
    widths: [],
    pool: [],
    winStart: 0,
    winEnd: 0,
    selectionRect: null,
    selectionVersion: 0,
    anchor: null,
    selecting: false,
    onSelectionChange: opts.onSelectionChange,
    scrollRaf: null,
    autoScrollTimer: null,
    lastPointer: null,
    lastDragMoveAt: 0,
  };
  memo.state = state;
  wireContainer(container, memo);
  container.appendChild(grid);
  state.viewHeight = container.clientHeight;
  container.scrollTop = 0;

  // Widths: remembered ones (a user's resize, or the ones this result was first drawn with)
  // win; otherwise each column fits the wider of its header (with room for a sort mark) and the
  // texts of the rows drawn first and of a sample of all rows, so that neither a jump to the end
  // nor a sort finds values cut. They are remembered, so a sort or a filter keeps them.
  const headerWidths = Array.from(head.children).map((cell) => Math.ceil(cell.getBoundingClientRect().width));
  labels.forEach((label, i) => {
    const mark = sort && sort.colIdx === i ? (sort.dir === "asc" ? " ▲" : " ▼") : "";
    label.textContent = result.columns[i] + mark;
  });
  const firstDrawn = poolRange(0, bodyView(state), rowHeight, shown.length, POOL_OVERSCAN);
  const widths = firstColumnWidths({
    remembered: columnWidths.get(result),
    headerWidths,
    columns: result.columns,
    rows: [...widthSample(shown, firstDrawn.first, firstDrawn.end), ...widthSample(result.rows, 0, 0)],
    rowCount: shown.length,
  });
  columnWidths.set(result, [...widths]);
  applyWidths(state, widths);
  sizePool(state);
  renderWindow(state);
  if (keepScrollLeft > 0) container.scrollLeft = keepScrollLeft;

  Array.from(head.children).slice(1).forEach((cell, i) => wireGrip(state, cell as HTMLElement, i));

  const api = wireSelection(state);
  activate(state);

  if (opts.onGridContextMenu) {
    const onMenu = opts.onGridContextMenu;
    grid.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      const cell = cellAt(state, e.target);
      if (cell && !api.isCellSelected(cell.r, cell.c)) api.selectCell(cell.r, cell.c);
      const st = api.getState();
      onMenu(e.clientX, e.clientY, { result, selectionText: st.text, selectionColumn: st.column });
    });
  }

  if (result.rows.length > limit) {
    container.appendChild(makeElement("div", "results-empty", rowLimitNotice(limit, result.rows.length, filter !== "")));
  }
  markLatest("dunmarrow:grid-drawn");
  return api;
}

// The result grid: one result set as a table in a scrolling container, with
// only the rows near the visible area in the document, a sort cycle on the
// header, resizable columns, a rectangular cell selection and copying.
import type { QueryResult, Cell } from "./types";
import { makeElement } from "../base/dom";
import { getRowLimit } from "../base/settings";
import { isTextField } from "../base/dom";
import { cellClass, filterRows, gridText } from "./cellText";
import { nextSort, sortRows, type SortState } from "./gridSort";
import { type SelectionRect } from "./selectionStats";
import { bounds, selectionTsv } from "./gridSelection";
export { selectionTsv };
import { autoFitWidth, clampColumnWidth, measureColumnText, MIN_COLUMN_WIDTH, MAX_AUTOFIT_WIDTH } from "./columnFit";
import { DEFAULT_ROW_HEIGHT, OVERSCAN, virtualWindow } from "./virtualWindow";
import { rowLimitNotice } from "./resultTexts";
import "./grid.css";

export interface GridSelection {
  rect: SelectionRect;
  rows: Cell[][];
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

interface GridState {
  container: HTMLElement;
  table: HTMLTableElement;
  tbody: HTMLTableSectionElement;
  result: QueryResult;
  rows: Cell[][];
  shown: Cell[][];
  columnCount: number;
  rowHeight: number;
  rowHeightMeasured: boolean;
  winStart: number;
  winEnd: number;
  drawn: boolean;
  selectionRect: SelectionRect | null;
  anchor: { r: number; c: number } | null;
  selecting: boolean;
  cellEls: HTMLTableCellElement[][];
  rowEls: HTMLTableRowElement[];
  topSpacer: HTMLTableRowElement | null;
  bottomSpacer: HTMLTableRowElement | null;
  lastHi: SelectionRect | null;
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

// ---------- drawing the window ----------

function buildRow(state: GridState, index: number): { tr: HTMLTableRowElement; cells: HTMLTableCellElement[] } {
  const tr = document.createElement("tr");
  if (index % 2 === 1) tr.className = "row-even";
  tr.dataset.r = String(index);
  const num = document.createElement("td");
  num.className = "grid-num";
  num.textContent = String(index + 1);
  tr.appendChild(num);
  const row = state.shown[index];
  const cells: HTMLTableCellElement[] = [];
  for (let c = 0; c < state.columnCount; c++) {
    const v = row[c];
    const td = document.createElement("td");
    const cls = cellClass(v);
    if (cls) td.className = cls;
    td.textContent = gridText(v);
    tr.appendChild(td);
    cells.push(td);
  }
  return { tr, cells };
}

function spacer(state: GridState, where: string): HTMLTableRowElement {
  const tr = document.createElement("tr");
  tr.className = "grid-spacer";
  tr.dataset.spacer = where;
  tr.setAttribute("aria-hidden", "true");
  const td = document.createElement("td");
  td.colSpan = state.columnCount + 1;
  tr.appendChild(td);
  return tr;
}

function currentWindow(state: GridState): { first: number; end: number } {
  const count = state.shown.length;
  const viewHeight = state.container.clientHeight;
  const windowed = state.rowHeight > 0 && viewHeight > 0 && count * state.rowHeight > viewHeight;
  if (!windowed) return { first: 0, end: count };
  return virtualWindow(state.container.scrollTop, viewHeight, state.rowHeight, count, OVERSCAN);
}

/** Puts the two spacer rows in place (or removes them) with the heights of the rows they stand for. */
function placeSpacers(state: GridState, first: number, end: number): void {
  const above = first * state.rowHeight;
  const below = (state.shown.length - end) * state.rowHeight;
  if (above > 0) {
    state.topSpacer ??= spacer(state, "top");
    (state.topSpacer.firstChild as HTMLElement).style.height = `${above}px`;
    if (state.tbody.firstChild !== state.topSpacer) state.tbody.insertBefore(state.topSpacer, state.tbody.firstChild);
  } else if (state.topSpacer) {
    state.topSpacer.remove();
    state.topSpacer = null;
  }
  if (below > 0) {
    state.bottomSpacer ??= spacer(state, "bottom");
    (state.bottomSpacer.firstChild as HTMLElement).style.height = `${below}px`;
    if (state.tbody.lastChild !== state.bottomSpacer) state.tbody.appendChild(state.bottomSpacer);
  } else if (state.bottomSpacer) {
    state.bottomSpacer.remove();
    state.bottomSpacer = null;
  }
}

function renderWindow(state: GridState): void {
  const { first, end } = currentWindow(state);
  if (state.drawn && first === state.winStart && end === state.winEnd && state.tbody.rows.length > 0) return;
  const overlaps = state.drawn && first < state.winEnd && end > state.winStart && state.rowEls.length > 0;
  if (!overlaps) {
    // Nothing to keep: build the window afresh.
    state.tbody.replaceChildren();
    state.topSpacer = null;
    state.bottomSpacer = null;
    state.rowEls = [];
    state.cellEls = [];
    const frag = document.createDocumentFragment();
    for (let i = first; i < end; i++) {
      const built = buildRow(state, i);
      state.rowEls.push(built.tr);
      state.cellEls.push(built.cells);
      frag.appendChild(built.tr);
    }
    state.tbody.appendChild(frag);
  } else {
    // Scrolling moves the window a little: drop the rows that left it, add the ones that
    // entered, and keep the rest in place.
    const dropFront = Math.max(0, first - state.winStart);
    const dropBack = Math.max(0, state.winEnd - end);
    for (let k = 0; k < dropFront; k++) state.rowEls[k].remove();
    for (let k = state.rowEls.length - dropBack; k < state.rowEls.length; k++) state.rowEls[k].remove();
    state.rowEls = state.rowEls.slice(dropFront, state.rowEls.length - dropBack);
    state.cellEls = state.cellEls.slice(dropFront, state.cellEls.length - dropBack);
    const keptStart = Math.max(first, state.winStart);
    const keptEnd = Math.min(end, state.winEnd);
    if (first < keptStart) {
      const frag = document.createDocumentFragment();
      const rows: HTMLTableRowElement[] = [];
      const cells: HTMLTableCellElement[][] = [];
      for (let i = first; i < keptStart; i++) {
        const built = buildRow(state, i);
        rows.push(built.tr);
        cells.push(built.cells);
        frag.appendChild(built.tr);
      }
      state.tbody.insertBefore(frag, state.rowEls[0] ?? state.bottomSpacer);
      state.rowEls = rows.concat(state.rowEls);
      state.cellEls = cells.concat(state.cellEls);
    }
    if (keptEnd < end) {
      const frag = document.createDocumentFragment();
      for (let i = keptEnd; i < end; i++) {
        const built = buildRow(state, i);
        state.rowEls.push(built.tr);
        state.cellEls.push(built.cells);
        frag.appendChild(built.tr);
      }
      state.tbody.insertBefore(frag, state.bottomSpacer);
    }
  }
  state.winStart = first;
  state.winEnd = end;
  state.drawn = true;
  placeSpacers(state, first, end);
  drawHighlight(state);
}

function measureRowHeight(state: GridState): void {
  if (state.rowHeightMeasured || !state.tbody.isConnected) return;
  const row = Array.from(state.tbody.rows).find((r) => !r.classList.contains("grid-spacer"));
  if (!row) return;
  const h = row.getBoundingClientRect().height;
  if (h > 0) {
    state.rowHeightMeasured = true;
    if (Math.abs(h - state.rowHeight) > 1) {
      state.rowHeight = h;
      state.drawn = false;
      renderWindow(state);
    }
  }
}

// ---------- selection ----------

function drawHighlight(state: GridState): void {
  if (state.lastHi) {
    for (const td of state.container.querySelectorAll("td.cell-selected")) td.classList.remove("cell-selected");
    state.lastHi = null;
  }
  const rect = state.selectionRect;
  if (!rect) return;
  const { rLo, rHi, cLo, cHi } = bounds(rect);
  const from = Math.max(rLo, state.winStart);
  const to = Math.min(rHi, state.winEnd - 1);
  for (let r = from; r <= to; r++) {
    const cells = state.cellEls[r - state.winStart];
    if (!cells) continue;
    for (let c = cLo; c <= cHi && c < cells.length; c++) cells[c].classList.add("cell-selected");
  }
  state.lastHi = { ...rect };
}

function setSelection(state: GridState, rect: SelectionRect | null): void {
  state.selectionRect = rect;
  drawHighlight(state);
  state.onSelectionChange?.(rect ? { rect: { ...rect }, rows: state.shown } : null);
}

function cellAt(state: GridState, target: EventTarget | null): { r: number; c: number } | null {
  if (!(target instanceof Element)) return null;
  const td = target.closest("td");
  if (!td || !state.tbody.contains(td)) return null;
  const tr = td.parentElement as HTMLTableRowElement | null;
  if (!tr || tr.classList.contains("grid-spacer") || td.classList.contains("grid-num")) return null;
  const r = Number(tr.dataset.r);
  if (!Number.isInteger(r) || r < state.winStart || r >= state.winEnd) return null;
  return { r, c: (td as HTMLTableCellElement).cellIndex - 1 };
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
    state.container.scrollTop += dir * AUTO_SCROLL_ROWS * state.rowHeight;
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
    containsTarget: (t) => t instanceof Node && state.table.contains(t),
  };
}

function activate(state: GridState): void {
  if (activeGrid?.state !== state) activeGrid = makeHandle(state);
}

function wireSelection(state: GridState): GridApi {
  const table = state.table;
  table.tabIndex = 0;
  table.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const cell = cellAt(state, e.target);
    if (!cell) return;
    e.preventDefault();
    activate(state);
    state.anchor = cell;
    state.selecting = true;
    state.lastDragMoveAt = Date.now();
    setSelection(state, { r1: cell.r, c1: cell.c, r2: cell.r, c2: cell.c });
    table.focus({ preventScroll: true });
  });
  table.addEventListener("mousemove", (e) => {
    if (!state.selecting) return;
    if (e.buttons === 0) {
      endDrag(state);
      return;
    }
    const cell = cellAt(state, e.target);
    if (!cell || !state.anchor) return;
    state.lastDragMoveAt = Date.now();
    state.lastPointer = { r: cell.r, c: cell.c, y: e.clientY };
    setSelection(state, { r1: state.anchor.r, c1: state.anchor.c, r2: cell.r, c2: cell.c });
    startAutoScroll(state);
  });
  // Keep the pointer's height current while it is outside the table, so the
  // edge bands keep scrolling.
  state.container.addEventListener("mousemove", (e) => {
    if (state.selecting && state.lastPointer && e.buttons !== 0) state.lastPointer.y = e.clientY;
  });
  table.addEventListener("keydown", (e) => {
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
      table.focus({ preventScroll: true });
    },
    isCellSelected: (row, column) => {
      const rect = state.selectionRect;
      if (!rect) return false;
      const b = bounds(rect);
      return row >= b.rLo && row <= b.rHi && column >= b.cLo && column <= b.cHi;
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
    if (!el || !el.closest("table.grid")) return true;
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

function applyWidths(table: HTMLTableElement, widths: number[]): void {
  const cols = table.querySelectorAll("col");
  widths.forEach((w, i) => {
    const col = cols[i] as HTMLTableColElement | undefined;
    if (col) col.style.width = `${w}px`;
  });
  table.style.width = `${widths.reduce((a, b) => a + b, 0)}px`;
}

function currentWidths(table: HTMLTableElement): number[] {
  return Array.from(table.querySelectorAll("col")).map((c) => parseFloat((c as HTMLElement).style.width) || MIN_COLUMN_WIDTH);
}

function wireGrip(state: GridState, th: HTMLTableCellElement, columnIndex: number): void {
  const grip = makeElement("span", "col-grip");
  grip.title = "Resize column (drag) · auto-fit (double-click)";
  grip.addEventListener("click", (e) => e.stopPropagation());
  grip.addEventListener("mousedown", (e) => {
    e.preventDefault();
    e.stopPropagation();
    const widths = currentWidths(state.table);
    const rendered = th.getBoundingClientRect().width;
    const own = widths[columnIndex + 1];
    const start = rendered > 0 ? rendered : Number.isFinite(own) && own > 0 ? own : MIN_COLUMN_WIDTH;
    const x0 = e.clientX;
    const move = (ev: MouseEvent) => {
      widths[columnIndex + 1] = clampColumnWidth(start + ev.clientX - x0);
      applyWidths(state.table, widths);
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
    const widths = currentWidths(state.table);
    widths[columnIndex + 1] = autoFitWidth(measureColumnText(state.result.columns[columnIndex], state.shown, columnIndex));
    applyWidths(state.table, widths);
    columnWidths.set(state.result, [...widths]);
  });
  th.appendChild(grip);
}

// ---------- the grid ----------

export function renderGrid(container: HTMLElement, result: QueryResult, options?: GridOptions): GridApi | null {
  installPageListeners();
  const memo = memoOf(container);
  if (options) memo.options = options;
  const opts = memo.options ?? {};

  const keepScrollLeft = memo.lastResult === result ? container.scrollLeft : 0;
  memo.lastResult = result;
  if (memo.state) {
    endDrag(memo.state);
    if (activeGrid?.state === memo.state) activeGrid = null;
  }
  container.replaceChildren();
  memo.state = undefined;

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
  const sorted = sort ? sortRows(result.rows, sort.colIdx, sort.dir) : result.rows;
  const rows = sorted.length > limit ? sorted.slice(0, limit) : sorted;
  const filter = (opts.filter ?? "").trim();
  const shown = filterRows(rows, filter);

  const table = makeElement("table", "grid");
  const thead = document.createElement("thead");
  const headRow = document.createElement("tr");
  headRow.appendChild(makeElement("th", "grid-num", "#"));
  result.columns.forEach((name, i) => {
    const th = document.createElement("th");
    const mark = sort && sort.colIdx === i ? (sort.dir === "asc" ? " ▲" : " ▼") : "";
    th.appendChild(makeElement("span", "col-label", name + mark));
    th.title = `${name} — click to sort`;
    th.style.cursor = "pointer";
    th.addEventListener("click", () => {
      const next = nextSort(sortStates.get(result), i);
      if (next) sortStates.set(result, next);
      else sortStates.delete(result);
      renderGrid(container, result);
    });
    headRow.appendChild(th);
  });
  thead.appendChild(headRow);
  const tbody = document.createElement("tbody");

  const state: GridState = {
    container,
    table,
    tbody,
    result,
    rows,
    shown,
    columnCount: result.columns.length,
    rowHeight: DEFAULT_ROW_HEIGHT,
    rowHeightMeasured: false,
    winStart: 0,
    winEnd: 0,
    drawn: false,
    selectionRect: null,
    anchor: null,
    selecting: false,
    cellEls: [],
    rowEls: [],
    topSpacer: null,
    bottomSpacer: null,
    lastHi: null,
    onSelectionChange: opts.onSelectionChange,
    scrollRaf: null,
    autoScrollTimer: null,
    lastPointer: null,
    lastDragMoveAt: 0,
  };
  memo.state = state;
  if (!memo.scrollWired) {
    memo.scrollWired = true;
    container.addEventListener(
      "scroll",
      () => {
        const s = memoOf(container).state;
        if (!s || s.scrollRaf !== null) return;
        s.scrollRaf = requestAnimationFrame(() => {
          s.scrollRaf = null;
          if (memoOf(container).state !== s) return;
          measureRowHeight(s);
          renderWindow(s);
        });
      },
      { passive: true },
    );
  }
  container.scrollTop = 0;
  renderWindow(state);
  table.append(thead, tbody);
  container.appendChild(table);
  measureRowHeight(state);

  // Widths: remembered ones win; otherwise what the header cells rendered at.
  const colgroup = document.createElement("colgroup");
  const headerCells = Array.from(headRow.cells);
  const remembered = columnWidths.get(result);
  const widths = headerCells.map((th, i) => {
    const w = remembered?.[i];
    if (typeof w === "number" && Number.isFinite(w) && w > 0) return Math.round(w);
    const rendered = Math.ceil(th.getBoundingClientRect().width);
    return Math.min(MAX_AUTOFIT_WIDTH, Math.max(MIN_COLUMN_WIDTH, rendered));
  });
  // The row-number column fits the last number, not only those drawn first.
  if (!(typeof remembered?.[0] === "number" && remembered[0] > 0)) {
    widths[0] = Math.max(widths[0], Math.ceil(measureColumnText("#", [[shown.length]], 0)) + 18);
  }
  for (let i = 0; i < headerCells.length; i++) colgroup.appendChild(document.createElement("col"));
  table.insertBefore(colgroup, thead);
  table.style.tableLayout = "fixed";
  applyWidths(table, widths);
  if (keepScrollLeft > 0) container.scrollLeft = keepScrollLeft;

  headerCells.slice(1).forEach((th, i) => wireGrip(state, th, i));

  const api = wireSelection(state);
  activate(state);

  if (opts.onGridContextMenu) {
    const onMenu = opts.onGridContextMenu;
    table.addEventListener("contextmenu", (e) => {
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
  performance.mark("dunmarrow:grid-drawn");
  return api;
}

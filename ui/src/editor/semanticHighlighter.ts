// Decorations from the active tab's schema: known columns and calls whose
// "(" is on a later line. Runs 350 ms after the last edit or cursor move, in
// slices of a few milliseconds so a long script never holds up typing. A pass
// redoes only the statements that changed: a statement whose text and place are
// as in the last pass keeps its scan and its decorations (the editor has moved
// them along with the text), so a keystroke in a long script costs one statement.
import type { DbKind, SchemaTable, ConnectionInfo } from "../ipc/records";
import { splitStatements } from "./statementSplitter";
import { semanticHits } from "./semanticScan";

export interface SemanticTab {
  connection: ConnectionInfo | null;
  schema: SchemaTable[];
}

export interface SemanticRange {
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
}

export interface SemanticModel {
  getValue(): string;
  getVersionId(): number;
  getPositionAt(offset: number): { lineNumber: number; column: number };
  deltaDecorations(oldIds: string[], decorations: { range: SemanticRange; options: { inlineClassName: string } }[]): string[];
  /** Where the editor holds a decoration now (null when it is gone). */
  getDecorationRange?(id: string): SemanticRange | null;
}

interface StatementDecorations {
  ids: string[];
  ranges: SemanticRange[];
}

type Decoration = { range: SemanticRange; options: { inlineClassName: string } };

const sameRange = (a: SemanticRange, b: SemanticRange) =>
  a.startLineNumber === b.startLineNumber &&
  a.startColumn === b.startColumn &&
  a.endLineNumber === b.endLineNumber &&
  a.endColumn === b.endColumn;

export interface SemanticDeps {
  getTab(): SemanticTab | null;
  getModel(): SemanticModel | null;
  getReserved(engine: DbKind): Set<string>;
  makeRange(startLine: number, startColumn: number, endLine: number, endColumn: number): SemanticRange;
  setEmptySchemaIndicator(flag: boolean): void;
}

function mark(name: string): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

/** Longest stretch of work before the highlighter gives the page back (well inside a 60 Hz frame). */
export const SLICE_MS = 6;
/** Decorations placed or removed per editor call. */
export const DECORATION_BATCH = 400;

export class SemanticHighlighter {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private decorationIds: string[] = [];
  private decoratedModel: SemanticModel | null = null;
  private run = 0;
  // Per statement (its start offset and text) of the last pass: the decorations placed for it.
  private byStatement = new Map<string, StatementDecorations>();
  // What the last pass's statements were scanned against: a new schema or engine rescans all.
  private scannedWith: { schema: SchemaTable[]; engine: DbKind; reserved: Set<string> } | null = null;

  constructor(
    readonly deps: SemanticDeps,
    readonly debounceMs = 350,
    private readonly now: () => number = () => performance.now(),
  ) {}

  schedule(): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.refresh();
    }, this.debounceMs);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  clear(): void {
    this.run++;
    if (this.decorationIds.length > 0 && this.decoratedModel) {
      this.decoratedModel.deltaDecorations(this.decorationIds, []);
    }
    this.decorationIds = [];
    this.decoratedModel = null;
    this.byStatement = new Map();
  }

  dispose(): void {
    this.cancel();
    this.clear();
  }

  /** Resolves when this pass has placed its decorations, or was overtaken by a newer one. */
  async refresh(): Promise<void> {
    const run = ++this.run;
    const tab = this.deps.getTab();
    const model = this.deps.getModel();
    if (!tab || !model || !tab.connection) {
      this.deps.setEmptySchemaIndicator(false);
      this.clear();
      return;
    }
    if (tab.schema.length === 0) {
      this.deps.setEmptySchemaIndicator(true);
      this.clear();
      return;
    }
    this.deps.setEmptySchemaIndicator(false);
    const engine = tab.connection.kind;
    const reserved = this.deps.getReserved(engine);
    const version = model.getVersionId();
    // Each stretch of work is marked, so the benchmark can show the longest one.
    mark("dunmarrow:semantic-work-start");
    let sliceStart = this.now();
    // Gives the page back when this stretch has run long enough; false when the pass is overtaken.
    const pause = async (): Promise<boolean> => {
      if (this.now() - sliceStart <= SLICE_MS) return true;
      mark("dunmarrow:semantic-work-end");
      await new Promise((r) => setTimeout(r, 0));
      if (run !== this.run || this.deps.getModel() !== model || model.getVersionId() !== version) return false;
      mark("dunmarrow:semantic-work-start");
      sliceStart = this.now();
      return true;
    };
    const spans = splitStatements(model.getValue());
    const w = this.scannedWith;
    const sameScan = w !== null && w.schema === tab.schema && w.engine === engine && w.reserved === reserved;
    const sameModel = this.decoratedModel === model;
    const previous = sameScan && sameModel ? this.byStatement : new Map<string, StatementDecorations>();
    const kept = new Map<string, StatementDecorations>();
    // The statements to decorate anew, each with its decorations.
    const fresh: { key: string; decorations: Decoration[] }[] = [];
    for (const span of spans) {
      const key = `${span.start}\u0000${span.text}`;
      const before = previous.get(key);
      if (before && !kept.has(key) && this.intact(model, before)) {
        kept.set(key, before);
        previous.delete(key);
        continue;
      }
      const decorations: Decoration[] = [];
      for (const h of semanticHits(span.text, tab.schema, engine, reserved)) {
        const a = model.getPositionAt(span.start + h.start);
        const b = model.getPositionAt(span.start + h.end);
        decorations.push({
          range: this.deps.makeRange(a.lineNumber, a.column, b.lineNumber, b.column),
          options: { inlineClassName: h.className },
        });
      }
      fresh.push({ key, decorations });
      if (!(await pause())) return;
    }
    // Decorations of statements that are gone or changed (all of them on another model).
    const old: string[] = [];
    if (this.decoratedModel && this.decoratedModel !== model && this.decorationIds.length > 0) {
      this.decoratedModel.deltaDecorations(this.decorationIds, []);
      this.decorationIds = [];
    } else if (sameModel && !sameScan) {
      old.push(...this.decorationIds);
    } else {
      for (const d of previous.values()) old.push(...d.ids);
    }
    this.decoratedModel = model;
    this.scannedWith = { schema: tab.schema, engine, reserved };
    const keptIds: string[] = [];
    for (const d of kept.values()) keptIds.push(...d.ids);
    const decorations = fresh.flatMap((f) => f.decorations);
    // The changes go in batches, each its own short task: placing thousands at once holds the
    // page for longer than a frame. Until the last batch the ids kept are the new ones placed
    // so far plus the old ones not yet removed, so a clear still removes them all.
    const placed: string[] = [];
    let removed = 0;
    let added = 0;
    this.byStatement = kept;
    while (removed < old.length || added < decorations.length) {
      const oldBatch = old.slice(removed, removed + DECORATION_BATCH);
      const newBatch = decorations.slice(added, added + DECORATION_BATCH);
      placed.push(...model.deltaDecorations(oldBatch, newBatch));
      removed += oldBatch.length;
      added += newBatch.length;
      this.decorationIds = [...keptIds, ...placed, ...old.slice(removed)];
      if (removed < old.length || added < decorations.length) {
        if (!(await pause())) {
          // Overtaken: what was placed is in decorationIds, so the next pass (or a clear) removes it.
          this.byStatement = new Map();
          this.scannedWith = null;
          return;
        }
      }
    }
    let at = 0;
    for (const f of fresh) {
      const ids = placed.slice(at, at + f.decorations.length);
      at += f.decorations.length;
      kept.set(f.key, { ids, ranges: f.decorations.map((d) => d.range) });
    }
    mark("dunmarrow:semantic-work-end");
  }

  /** The statement's decorations are where they were placed (an edit can shrink them in place). */
  private intact(model: SemanticModel, d: StatementDecorations): boolean {
    if (!model.getDecorationRange) return true;
    for (let i = 0; i < d.ids.length; i++) {
      const r = model.getDecorationRange(d.ids[i]);
      if (!r || !sameRange(r, d.ranges[i])) return false;
    }
    return true;
  }
}

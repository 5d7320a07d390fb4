// Decorations from the active tab's schema: known columns and calls whose
// "(" is on a later line. Runs 350 ms after the last edit or cursor move, in
// slices of a few milliseconds so a long script never holds up typing, and
// touches the editor once at the end.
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
}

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
    const decorations: { range: SemanticRange; options: { inlineClassName: string } }[] = [];
    for (const span of spans) {
      for (const h of semanticHits(span.text, tab.schema, engine, reserved)) {
        const a = model.getPositionAt(span.start + h.start);
        const b = model.getPositionAt(span.start + h.end);
        decorations.push({
          range: this.deps.makeRange(a.lineNumber, a.column, b.lineNumber, b.column),
          options: { inlineClassName: h.className },
        });
      }
      if (!(await pause())) return;
    }
    if (this.decoratedModel && this.decoratedModel !== model && this.decorationIds.length > 0) {
      this.decoratedModel.deltaDecorations(this.decorationIds, []);
      this.decorationIds = [];
    }
    this.decoratedModel = model;
    // The old decorations are replaced in batches, each its own short task: placing thousands at
    // once holds the page for longer than a frame. Until the last batch the ids kept are the new
    // ones placed so far plus the old ones not yet removed, so a clear still removes them all.
    const old = this.decorationIds;
    const placed: string[] = [];
    let removed = 0;
    let added = 0;
    while (removed < old.length || added < decorations.length) {
      const oldBatch = old.slice(removed, removed + DECORATION_BATCH);
      const newBatch = decorations.slice(added, added + DECORATION_BATCH);
      placed.push(...model.deltaDecorations(oldBatch, newBatch));
      removed += oldBatch.length;
      added += newBatch.length;
      this.decorationIds = [...placed, ...old.slice(removed)];
      if (removed < old.length || added < decorations.length) {
        if (!(await pause())) return;
      }
    }
    mark("dunmarrow:semantic-work-end");
  }
}

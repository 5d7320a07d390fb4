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

/** Longest stretch of work before the highlighter gives the page back (well inside a 60 Hz frame). */
export const SLICE_MS = 6;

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
    const spans = splitStatements(model.getValue());
    const found: { start: number; end: number; className: string }[] = [];
    let sliceStart = this.now();
    for (const span of spans) {
      for (const h of semanticHits(span.text, tab.schema, engine, reserved)) {
        found.push({ start: span.start + h.start, end: span.start + h.end, className: h.className });
      }
      if (this.now() - sliceStart > SLICE_MS) {
        await new Promise((r) => setTimeout(r, 0));
        if (run !== this.run || this.deps.getModel() !== model || model.getVersionId() !== version) return;
        sliceStart = this.now();
      }
    }
    if (run !== this.run) return;
    const decorations = found.map((h) => {
      const a = model.getPositionAt(h.start);
      const b = model.getPositionAt(h.end);
      return {
        range: this.deps.makeRange(a.lineNumber, a.column, b.lineNumber, b.column),
        options: { inlineClassName: h.className },
      };
    });
    const old = this.decoratedModel === model ? this.decorationIds : [];
    if (this.decoratedModel && this.decoratedModel !== model && this.decorationIds.length > 0) {
      this.decoratedModel.deltaDecorations(this.decorationIds, []);
    }
    this.decorationIds = model.deltaDecorations(old, decorations);
    this.decoratedModel = model;
  }
}

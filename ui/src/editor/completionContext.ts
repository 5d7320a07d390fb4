// What completion knows about the active tab: its schema, routines and engine.
// The tab manager keeps these in step with the active tab; the completion
// providers read them.
import type { DbKind, SchemaTable } from "../ipc/records";

export interface Routine {
  schema: string;
  name: string;
  routineKind: "procedure" | "function";
}

export const completionContext: {
  schema: SchemaTable[] | null;
  routines: Routine[] | null;
  engine: DbKind | null;
} = { schema: null, routines: null, engine: null };

/**
 * Told whenever the context changes. The completion provider, which comes with the editor's
 * chunk, takes this over to build its lists for the new context at idle.
 */
export const completionContextChanged: { notify: () => void } = { notify: () => {} };

export function setCompletionSchema(schema: SchemaTable[] | null): void {
  completionContext.schema = schema;
  completionContextChanged.notify();
}
export function setCompletionRoutines(routines: Routine[] | null): void {
  completionContext.routines = routines;
  completionContextChanged.notify();
}
export function setCompletionEngine(kind: DbKind | null): void {
  completionContext.engine = kind;
  completionContextChanged.notify();
}

/**
 * Where tabs get their routine lists. The routine catalogue replaces these
 * with its cached loader; until then a tab has no routines.
 */
export const routineSource: {
  cached(connectionId: string): Routine[] | undefined;
  load(connectionId: string, kind: DbKind): Promise<Routine[]>;
  invalidate(connectionId: string): void;
} = {
  cached: () => [],
  load: async () => [],
  invalidate: () => {},
};

export function getCompletionEngine(): DbKind | null {
  return completionContext.engine;
}

// Stored procedures and functions of a connected database: one catalogue
// query per engine, cached per connection id, one load in flight per id.
import type { DbKind } from "../ipc/records";
import type { QueryResult } from "../ipc/execOutcome";
import type { Routine } from "./completionContext";

export const ROUTINE_QUERIES: Partial<Record<DbKind, string>> = {
  sqlserver: [
    "SELECT TOP 500 s.name AS routine_schema, o.name AS routine_name, o.type AS routine_kind",
    "FROM sys.objects o",
    "JOIN sys.schemas s ON s.schema_id = o.schema_id",
    "WHERE o.type IN ('FN','IF','TF','FS','FT','P','PC')",
    "ORDER BY s.name, o.name",
  ].join("\n"),
  postgres: [
    "SELECT n.nspname AS routine_schema, p.proname AS routine_name,",
    "       CASE WHEN p.prokind = 'p' THEN 'procedure' ELSE 'function' END AS routine_kind",
    "FROM pg_proc p",
    "JOIN pg_namespace n ON n.oid = p.pronamespace",
    "WHERE n.nspname NOT IN ('pg_catalog','information_schema') AND p.prokind IN ('f','p')",
    "ORDER BY 1, 2 LIMIT 500",
  ].join("\n"),
  mysql: [
    "SELECT ROUTINE_SCHEMA AS routine_schema, ROUTINE_NAME AS routine_name, ROUTINE_TYPE AS routine_kind",
    "FROM information_schema.ROUTINES",
    "WHERE ROUTINE_SCHEMA NOT IN ('mysql','information_schema','performance_schema','sys')",
    "ORDER BY 1, 2 LIMIT 500",
  ].join("\n"),
};

const FUNCTION_KINDS = new Set(["FN", "IF", "TF", "FS", "FT", "FUNCTION"]);

export function routineKindOf(cell: unknown): "procedure" | "function" {
  const t = cell == null ? "" : String(cell).trim().toUpperCase();
  return FUNCTION_KINDS.has(t) ? "function" : "procedure";
}

const cellText = (v: unknown) => (v == null ? "" : String(v));

export function routinesFromResults(results: QueryResult[]): Routine[] {
  const first = results[0];
  if (!first) return [];
  const names = first.columns.map((c) => c.toLowerCase());
  const s = names.indexOf("routine_schema");
  const n = names.indexOf("routine_name");
  const k = names.indexOf("routine_kind");
  if (s < 0 || n < 0 || k < 0) return [];
  return Array.from(first.rows, (row) => ({ schema: cellText(row[s]), name: cellText(row[n]), routineKind: routineKindOf(row[k]) }));
}

export type RunQuery = (connectionId: string, sql: string) => Promise<QueryResult[]>;

/** The page's cache; `run` is the page's query command (replaceable in tests). */
export class RoutineCatalog {
  private cache = new Map<string, Routine[]>();
  private inFlight = new Map<string, Promise<Routine[]>>();

  constructor(private readonly run: RunQuery) {}

  loadRoutineList(connectionId: string, engine: DbKind): Promise<Routine[]> {
    const cached = this.cache.get(connectionId);
    if (cached) return Promise.resolve(cached);
    const pending = this.inFlight.get(connectionId);
    if (pending) return pending;
    const sql = ROUTINE_QUERIES[engine];
    const load = (async () => {
      if (!sql) return [];
      try {
        return routinesFromResults(await this.run(connectionId, sql));
      } catch {
        return [];
      }
    })().then((list) => {
      // An invalidation while the load ran drops this load: only a load still recorded stores its list.
      if (this.inFlight.get(connectionId) === load) {
        this.inFlight.delete(connectionId);
        this.cache.set(connectionId, list);
      }
      return list;
    });
    this.inFlight.set(connectionId, load);
    return load;
  }

  cachedRoutines(connectionId: string): Routine[] | null {
    return this.cache.get(connectionId) ?? null;
  }

  invalidateRoutines(connectionId?: string): void {
    if (connectionId === undefined) {
      this.cache.clear();
      this.inFlight.clear();
    } else {
      this.cache.delete(connectionId);
      this.inFlight.delete(connectionId);
    }
  }
}

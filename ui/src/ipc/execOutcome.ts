// Shaping of the "execute_query" reply. Pure: no DOM, no bridge.
import { arrayRows, isResultRows, type CellValue, type ResultRows } from './resultRows';

export type { CellValue };

export interface QueryResult {
  columns: string[];
  /**
   * The engine's type name of each column, lower-case ("jsonb", "bytea", "varbinary", a SQLite
   * column's declared type or ""), when the core sends them.
   */
  column_types?: string[];
  rows: ResultRows;
  duration_ms: number;
  rows_affected: number | null;
  messages: string[];
}

/**
 * A result set as the core sends it: `messages` may be missing or null; `rows` are arrays when
 * the reply was read by the engine's own JSON reader.
 */
export type RawQueryResult = Omit<QueryResult, 'messages' | 'rows'> & {
  rows: ResultRows | CellValue[][];
  messages?: string[] | null;
};

export interface ExecOutcome {
  results: RawQueryResult[];
  error?: string | null;
}

/** The failure of a run that still carries the result sets that finished before it. */
export class ExecError extends Error {
  readonly results: QueryResult[];

  constructor(message: string, results: QueryResult[]) {
    super(message);
    this.name = 'ExecError';
    this.results = results;
  }
}

export function normaliseResult(result: RawQueryResult): QueryResult {
  const messages = result.messages ?? [];
  const given: unknown = result.rows;
  const rows = isResultRows(given) ? given : arrayRows(Array.isArray(given) ? (given as CellValue[][]) : []);
  return { ...result, rows, messages };
}

/** The list of normalised result sets, or an `ExecError` when the outcome carries an error. */
export function shapeExecOutcome(outcome: ExecOutcome): QueryResult[] {
  const raw = Array.isArray(outcome?.results) ? outcome.results : [];
  const results = raw.map(normaliseResult);
  const error = outcome?.error;
  if (error !== null && error !== undefined) {
    throw new ExecError(String(error), results);
  }
  return results;
}

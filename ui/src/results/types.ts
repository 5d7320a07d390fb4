// Records the core sends for a run, as the page reads them.
export type { QueryResult, CellValue as Cell } from "../ipc/execOutcome";

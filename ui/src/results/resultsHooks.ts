// Operations of result features that arrive with their own modules (the
// INSERT-statement dialog); each replaces its entry here.
import type { QueryResult } from "./types";

export const resultsHooks: {
  openInsertDialog: (result: QueryResult, mode: "copy" | "download") => void;
} = {
  openInsertDialog: () => {},
};

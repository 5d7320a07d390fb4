// Format with a check of its own work: the result must lex to the same tokens as the text
// (whitespace aside), else the text is left as it is. Runs in the format worker, and in the
// page when no worker can be started.
import type { DbKind } from "../ipc/records";
import { formatSql } from "./sqlFormat";
import { firstTokenDifference, separateJoinedOperators } from "./sqlLexer";

export type FormatOutcome =
  | { kind: "formatted"; text: string }
  /** The formatter's result would not read as the same SQL; `line` (1-based, in the text) is where. */
  | { kind: "changed-meaning"; line: number }
  | { kind: "failed" };

export function formatChecked(text: string, engine: DbKind | null): FormatOutcome {
  let formatted: string;
  try {
    formatted = formatSql(text, engine);
  } catch {
    return { kind: "failed" };
  }
  let at = firstTokenDifference(text, formatted, engine);
  if (at !== null) {
    formatted = separateJoinedOperators(text, formatted, engine);
    at = firstTokenDifference(text, formatted, engine);
  }
  if (at === null) return { kind: "formatted", text: formatted };
  let line = 1;
  for (let i = 0; i < at; i++) if (text.charCodeAt(i) === 10) line++;
  return { kind: "changed-meaning", line };
}

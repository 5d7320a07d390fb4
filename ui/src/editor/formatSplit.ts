// Cuts a long script into parts that Format can do side by side (one worker each) and join
// again with a blank line, as the formatter itself separates statements. A cut is made only
// after a ";" that ends its line, outside parentheses and outside a MySQL DELIMITER block (whose
// ";" are inside routine bodies), so each part starts on a line of its own and lexes on its own
// as it does inside the whole.
import type { DbKind } from "../ipc/records";
import { lexSql } from "./sqlLexer";

export interface ScriptPart {
  text: string;
  /** Line of the whole text the part starts on, 0-based. */
  firstLine: number;
}

/** Below this many characters one worker is quicker than several. */
export const SPLIT_MIN_CHARS = 20_000;

export function splitScript(text: string, engine: DbKind | null, parts: number): ScriptPart[] {
  if (parts <= 1 || text.length < SPLIT_MIN_CHARS) return [{ text, firstLine: 0 }];
  const cuts: number[] = []; // offsets where a part may start
  let depth = 0;
  let customDelimiter = false;
  for (const t of lexSql(text, engine)) {
    if (t.kind === "separator" && /^DELIMITER\b/i.test(t.text)) customDelimiter = !/^DELIMITER\s+;$/i.test(t.text);
    else if (t.kind === "op" && t.text === "(") depth++;
    else if (t.kind === "op" && t.text === ")") depth = Math.max(0, depth - 1);
    else if (t.kind === "op" && t.text === ";" && depth === 0 && !customDelimiter) {
      const eol = text.indexOf("\n", t.end);
      if (eol >= 0 && text.slice(t.end, eol).trim() === "") cuts.push(eol + 1);
    }
  }
  const out: ScriptPart[] = [];
  const target = text.length / parts;
  let from = 0;
  let line = 0;
  for (const cut of cuts) {
    if (out.length === parts - 1) break;
    if (cut - from < target || cut >= text.length) continue;
    const piece = text.slice(from, cut);
    out.push({ text: piece, firstLine: line });
    for (let i = 0; i < piece.length; i++) if (piece.charCodeAt(i) === 10) line++;
    from = cut;
  }
  out.push({ text: text.slice(from), firstLine: line });
  return out.filter((p) => p.text.trim() !== "");
}

// Identifiers in a line of SQL: finding them, cutting dotted names into
// parts and removing identifier quotes per engine.
import type { DbKind } from "../ipc/records";

export interface IdentifierHit {
  text: string;
  start: number;
  end: number;
}

const PART = String.raw`(?:\[[^\]]*\]|"[^"]*"|\x60[^\x60]*\x60|[\p{L}_@#$][\p{L}\p{N}_@#$]*)`;
const IDENTIFIER = new RegExp(`${PART}(?:\\.${PART})*`, "gu");

export function allIdentifiers(text: string): IdentifierHit[] {
  const out: IdentifierHit[] = [];
  IDENTIFIER.lastIndex = 0;
  for (let m = IDENTIFIER.exec(text); m !== null; m = IDENTIFIER.exec(text)) {
    if (m[0] === "") {
      IDENTIFIER.lastIndex++;
      continue;
    }
    out.push({ text: m[0], start: m.index, end: m.index + m[0].length });
  }
  return out;
}

export function identifierAt(
  lineText: string,
  column: number,
): { name: string; startColumn: number; endColumn: number } | null {
  const p = Math.max(0, Math.min(column - 1, lineText.length));
  for (const hit of allIdentifiers(lineText)) {
    if (hit.start <= p && p <= hit.end) return { name: hit.text, startColumn: hit.start + 1, endColumn: hit.end + 1 };
    if (hit.start > p) break;
  }
  return null;
}

export function splitDottedName(name: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote: string | null = null;
  let from = 0;
  for (let i = 0; i < name.length; i++) {
    const c = name[i];
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === '"' || c === "`") quote = c;
    else if (c === "[") depth++;
    else if (c === "]") depth = Math.max(0, depth - 1);
    else if (c === "." && depth === 0) {
      parts.push(name.slice(from, i));
      from = i + 1;
    }
  }
  parts.push(name.slice(from));
  return parts.map((p) => p.trim()).filter((p) => p !== "");
}

export function unquoteIdentifier(part: string, engine: DbKind | null): string {
  const t = part.trim();
  if (t.length >= 2) {
    const a = t[0];
    const z = t[t.length - 1];
    if ((a === "[" && z === "]") || (a === '"' && z === '"')) return t.slice(1, -1);
    if (a === "`" && z === "`" && (engine === "mysql" || engine === "sqlite")) return t.slice(1, -1);
  }
  return t;
}

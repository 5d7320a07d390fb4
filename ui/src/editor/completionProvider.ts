// The two completion providers on the five completion languages: schema
// items ranked for the cursor's context, and the user's snippets.
import type { Snippet } from "../ipc/records";
import { page } from "../state";
import { monaco } from "./monaco";
import { completionLanguages } from "./sqlLanguages";
import { completionContext, completionContextChanged } from "./completionContext";
import {
  prepareCandidates,
  quotedSuggestion,
  snippetSuggestions,
  topRankedCandidates,
  untrustedMarkdown,
  type CandidateKind,
  type CompletionCandidate,
} from "./completionItems";
import { analyzeContext, openQuotedIdentifier, quotedIdentifierEndingAt } from "./sqlContextAnalyzer";

type Item = monaco.languages.CompletionItem;

/** Most suggestions handed to the editor per request, best ranked first. */
export const SUGGESTION_LIMIT = 500;

const KINDS: Record<CandidateKind, monaco.languages.CompletionItemKind> = {
  table: monaco.languages.CompletionItemKind.Class,
  column: monaco.languages.CompletionItemKind.Field,
  keyword: monaco.languages.CompletionItemKind.Keyword,
  function: monaco.languages.CompletionItemKind.Function,
};

// The documentation of a large schema's items is only built for the item the
// user looks at: the editor asks for it through resolveCompletionItem.
const sourceOf = new WeakMap<Item, CompletionCandidate>();

function isQuotedName(text: string): boolean {
  return text.length > 1 && ((text.startsWith('"') && text.endsWith('"')) || (text.startsWith("`") && text.endsWith("`")));
}

const CLOSING: Record<string, string> = { '"': '"', "[": "]", "`": "`" };

function provideSchemaItems(model: monaco.editor.ITextModel, position: monaco.Position): monaco.languages.CompletionList {
  // Marks for the completion benchmark: when the editor asked, and when the items were ready.
  performance.mark("dunmarrow:completion-asked");
  try {
    return schemaItems(model, position);
  } finally {
    performance.mark("dunmarrow:completion-ready");
  }
}

function schemaItems(model: monaco.editor.ITextModel, position: monaco.Position): monaco.languages.CompletionList {
  const text = model.getValue();
  const offset = model.getOffsetAt(position);
  const ctx = analyzeContext(text, offset);
  // A list of thousands costs the editor time on every keystroke however few of them the user
  // can see; past the limit the list is marked incomplete, so the next keystroke asks again and
  // the ranking for the longer word decides what is shown.
  const { top: shown, total } = topRankedCandidates(
    ctx,
    completionContext.schema,
    { dbKind: completionContext.engine, routines: completionContext.routines },
    SUGGESTION_LIMIT,
  );
  if (total === 0) return { suggestions: [] };
  const word = model.getWordUntilPosition(position);
  let range = new monaco.Range(position.lineNumber, word.startColumn, position.lineNumber, word.endColumn);
  let quotedRange: monaco.Range | null = null;
  let openQuote: string | null = null;
  const open = openQuotedIdentifier(text, offset);
  if (open) {
    const start = model.getPositionAt(open.start);
    if (start.lineNumber === position.lineNumber) {
      // The closing character the editor put in when the quote was typed is replaced too.
      const closedAfter = text[offset] === CLOSING[open.quote] && text[offset + 1] !== CLOSING[open.quote];
      range = new monaco.Range(position.lineNumber, start.column, position.lineNumber, position.column + (closedAfter ? 1 : 0));
      openQuote = open.quote;
    }
  } else {
    const done = quotedIdentifierEndingAt(text, offset);
    if (done) {
      const start = model.getPositionAt(done.start);
      quotedRange = new monaco.Range(start.lineNumber, start.column, position.lineNumber, position.column);
    }
  }
  const suggestions = shown.map((c) => {
    const quoted = openQuote === null ? null : quotedSuggestion(c, openQuote);
    const item: Item = {
      label: c.label,
      kind: KINDS[c.kind],
      detail: c.detail,
      insertText: quoted ? quoted.insertText : c.insertText,
      sortText: c.sortText,
      filterText: quoted ? quoted.filterText : c.label,
      range: quotedRange && isQuotedName(c.insertText) ? quotedRange : range,
    };
    if (c.insertTextRules === "snippet") {
      item.insertTextRules = monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet;
    }
    sourceOf.set(item, c);
    return item;
  });
  return { suggestions, incomplete: shown.length < total };
}

// Requests whose list does not depend on the statement, built ahead at idle after the context
// changes, one list per idle task: after FROM, a SELECT list with no table yet, an argument,
// a keyword. The list of a large schema is the costly one to build (every table, and the
// columns of all of them), and no keystroke should wait for it.
const PREPARED_TEXTS = ["SELECT * FROM ", "SELECT ", "SELECT count(", "UPDATE t SET a = 1 "];

const whenIdle = (cb: () => void) =>
  typeof requestIdleCallback === "function" ? requestIdleCallback(cb, { timeout: 2000 }) : setTimeout(cb, 50);

let preparing = 0;

function prepareLists(): void {
  const run = ++preparing;
  let next = 0;
  const step = () => {
    if (run !== preparing || next >= PREPARED_TEXTS.length) return;
    const { schema, routines, engine } = completionContext;
    if (schema === null || schema.length === 0) return;
    const text = PREPARED_TEXTS[next++];
    prepareCandidates(analyzeContext(text, text.length), schema, { dbKind: engine, routines });
    whenIdle(step);
  };
  whenIdle(step);
}

let schemaProviderRegistered = false;

export function registerSchemaCompletion(): void {
  if (schemaProviderRegistered) return;
  schemaProviderRegistered = true;
  completionContextChanged.notify = prepareLists;
  prepareLists();
  for (const lang of completionLanguages) {
    monaco.languages.registerCompletionItemProvider(lang, {
      triggerCharacters: ["."],
      provideCompletionItems: (model, position) => provideSchemaItems(model, position),
      resolveCompletionItem: (item) => {
        const c = sourceOf.get(item);
        if (c && item.documentation === undefined) item.documentation = untrustedMarkdown(c.documentation);
        return item;
      },
    });
  }
}

/** The snippet list the provider offers: the workspace's copy in the page record, read per request. */
export const snippetSource: { list: () => readonly Snippet[] } = {
  list: () => page.snippetCache,
};

let snippetProviderRegistered = false;

export function registerSnippetCompletion(): void {
  if (snippetProviderRegistered) return;
  snippetProviderRegistered = true;
  for (const lang of completionLanguages) {
    monaco.languages.registerCompletionItemProvider(lang, {
      provideCompletionItems: (model, position) => {
        const line = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
        const found = snippetSuggestions(snippetSource.list(), model.getValue(), model.getOffsetAt(position), line);
        return {
          suggestions: found.map((s) => ({
            label: s.label,
            kind: monaco.languages.CompletionItemKind.Snippet,
            detail: s.detail,
            documentation: untrustedMarkdown(s.documentation),
            insertText: s.insertText,
            insertTextRules: monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet,
            filterText: s.filterText,
            sortText: s.sortText,
            range: new monaco.Range(position.lineNumber, s.wordStart + 1, position.lineNumber, position.column),
          })),
        };
      },
    });
  }
}

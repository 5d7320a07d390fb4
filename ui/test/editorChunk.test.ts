import { describe, expect, it } from "vitest";
import ts from "typescript";

// The page's first chunk is what main.ts reaches through imports that run code (not types,
// not dynamic import()). The code editor's API must not be among it: it is a chunk of its own,
// loaded after the shell has painted (editor/editorLoader.ts). Only the plain-data grammars
// of the editor package may be in the first chunk.
const ALLOWED_PACKAGE_PATHS = [/^monaco-editor\/esm\/vs\/basic-languages\/[a-z]+\/[a-z]+\.js$/];

function runtimeImports(file: string, source: string): string[] {
  const found: string[] = [];
  const sf = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  for (const node of sf.statements) {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause;
      const typeOnly =
        !!clause &&
        (clause.isTypeOnly ||
          (!clause.name &&
            !!clause.namedBindings &&
            ts.isNamedImports(clause.namedBindings) &&
            clause.namedBindings.elements.length > 0 &&
            clause.namedBindings.elements.every((e) => e.isTypeOnly)));
      if (!typeOnly) found.push(node.moduleSpecifier.text);
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const named = node.exportClause && ts.isNamedExports(node.exportClause) ? node.exportClause.elements : null;
      const typeOnly = node.isTypeOnly || (!!named && named.length > 0 && named.every((e) => e.isTypeOnly));
      if (!typeOnly) found.push(node.moduleSpecifier.text);
    }
  }
  return found;
}

function resolve(from: string, specifier: string, files: ReadonlySet<string>): string | null {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.replace(/\?.*$/, "").split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "." && part !== "") parts.push(part);
  }
  const base = parts.join("/");
  for (const candidate of [base, base + ".ts", base + "/index.ts"]) if (files.has(candidate)) return candidate;
  return null;
}

const isEditorPackage = (specifier: string): boolean =>
  specifier.startsWith("monaco-editor") && !ALLOWED_PACKAGE_PATHS.some((p) => p.test(specifier));

/** Each editor-package import in the first chunk, as "module: import" with the path that reaches it. */
export function editorInFirstChunk(
  sources: Record<string, string>,
  entry = "main.ts",
  isHeavy: (specifier: string) => boolean = isEditorPackage,
): string[] {
  const files = new Set(Object.keys(sources));
  const faults: string[] = [];
  const seen = new Set<string>();
  const walk = (file: string, path: string[]): void => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const specifier of runtimeImports(file, sources[file] ?? "")) {
      if (specifier.startsWith(".")) {
        const to = resolve(file, specifier, files);
        if (to) walk(to, [...path, to]);
      } else if (isHeavy(specifier)) {
        faults.push(`${path.join(" -> ")}: ${specifier}`);
      }
    }
  };
  walk(entry, [entry]);
  return faults;
}

describe("the editor's own chunk", () => {
  const raw = import.meta.glob("../src/**/*.ts", { query: "?raw", import: "default", eager: true }) as Record<string, string>;
  const sources = Object.fromEntries(Object.entries(raw).map(([p, text]) => [p.replace(/^\.\.\/src\//, ""), text]));

  it("is not reached from the page's entry by imports that run code", () => {
    expect(sources["editor/editorRuntime.ts"]).toBeDefined();
    expect(editorInFirstChunk(sources)).toEqual([]);
  });

  // The formatter is as large as the rest of the first script together; only Format uses it.
  it("leaves the SQL formatter to Format's first use", () => {
    const formatter = (specifier: string) => specifier === "sql-formatter" || specifier.startsWith("sql-formatter/");
    expect(editorInFirstChunk(sources, "main.ts", formatter)).toEqual([]);
    expect(editorInFirstChunk(sources, "editor/sqlFormat.ts", formatter)).toHaveLength(1);
  });

  it("is the editor's API behind the loader's dynamic import", () => {
    expect(editorInFirstChunk(sources, "editor/editorRuntime.ts").length).toBeGreaterThan(0);
  });

  it.each([
    ["a static import of the editor's API", { "main.ts": "import './editor';", "editor/index.ts": "export { monaco } from './monaco';", "editor/monaco.ts": "import * as m from 'monaco-editor/esm/vs/editor/editor.api.js';" }, 1],
    ["a contribution imported for its effect", { "main.ts": "import 'monaco-editor/esm/vs/editor/contrib/find/browser/findController.js';" }, 1],
    ["type-only and dynamic imports", { "main.ts": "import type { X } from './m';\nvoid import('./m');", "m.ts": "import 'monaco-editor';" }, 0],
    ["the grammar data", { "main.ts": "import { conf } from 'monaco-editor/esm/vs/basic-languages/sql/sql.js';" }, 0],
  ])("counts %s", (_name, fixture, count) => {
    expect(editorInFirstChunk(fixture as Record<string, string>)).toHaveLength(count);
  });
});

import { describe, expect, it } from 'vitest';
import ts from 'typescript';

// The page's folders are layers, lowest first, and every import points down:
//   ground: ipc/ (the command bridge) and base/ (DOM helpers, toast, status bar, storage,
//           settings, themes, menus, layout records), then state.ts (the page-wide record);
//   areas:  connections/, editor/, results/, workspace/;
//   top:    app/ (the boot: the DOM shell, tab wiring, layout, settings dialog, shortcuts),
//           then main.ts.
// An area reaches another area only along an arrow of SIDEWAYS. An area that needs a later
// area at run time raises an event or calls a hook the top fills at boot (the editor's run
// request, which the results area subscribes to).
const RANK: Record<string, number> = {
  ipc: 0,
  base: 0,
  state: 1,
  connections: 2,
  editor: 2,
  results: 2,
  workspace: 2,
  app: 3,
  main: 4,
};

/** The allowed arrows between rooms of one rank (all of them one way). */
const SIDEWAYS: Record<string, readonly string[]> = {
  connections: ['editor'], // binds connections to editor tabs, refreshes highlighting
  results: ['editor', 'workspace'], // splits the editor's text into statements; logs runs to the history
};

/** Type-only arrows that may point up: the page-wide record names the area objects it holds. */
const TYPE_ONLY_UP: Record<string, readonly string[]> = {
  state: ['editor', 'workspace'],
};

interface Arrow {
  from: string;
  to: string;
  typeOnly: boolean;
}

function roomOf(file: string): string {
  const slash = file.indexOf('/');
  return slash < 0 ? file.replace(/\.ts$/, '') : file.slice(0, slash);
}

function resolve(from: string, specifier: string, files: ReadonlySet<string>): string | null {
  const parts = from.split('/').slice(0, -1);
  for (const part of specifier.replace(/\?.*$/, '').split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.' && part !== '') parts.push(part);
  }
  const base = parts.join('/');
  for (const candidate of [base, base + '.ts', base + '/index.ts', base + '.d.ts']) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

function allTypeOnly(clause: ts.ImportClause | undefined): boolean {
  if (!clause) return false; // a bare `import './x'` runs the module
  if (clause.isTypeOnly) return true;
  if (clause.name) return false;
  const bindings = clause.namedBindings;
  return !!bindings && ts.isNamedImports(bindings) && bindings.elements.length > 0 && bindings.elements.every((e) => e.isTypeOnly);
}

/** Every import of one file: static, re-exports, dynamic `import()` and `import('x')` types. */
function importsOf(file: string, source: string): { specifier: string; typeOnly: boolean }[] {
  const found: { specifier: string; typeOnly: boolean }[] = [];
  const sf = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push({ specifier: node.moduleSpecifier.text, typeOnly: allTypeOnly(node.importClause) });
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const named = node.exportClause && ts.isNamedExports(node.exportClause) ? node.exportClause.elements : null;
      const typeOnly = node.isTypeOnly || (!!named && named.length > 0 && named.every((e) => e.isTypeOnly));
      found.push({ specifier: node.moduleSpecifier.text, typeOnly });
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteralLike(arg)) found.push({ specifier: arg.text, typeOnly: false });
    } else if (ts.isImportTypeNode(node)) {
      const arg = node.argument;
      if (ts.isLiteralTypeNode(arg) && ts.isStringLiteral(arg.literal)) found.push({ specifier: arg.literal.text, typeOnly: true });
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return found;
}

/** The layering faults of a set of page sources (paths relative to src/), one text each. */
export function layerFaults(sources: Record<string, string>): string[] {
  const files = new Set(Object.keys(sources));
  const faults: string[] = [];
  const arrows: Arrow[] = [];
  for (const file of [...files].sort()) {
    if (!(roomOf(file) in RANK)) faults.push(`${file}: folder "${roomOf(file)}" has no layer`);
    for (const { specifier, typeOnly } of importsOf(file, sources[file])) {
      if (!specifier.startsWith('.')) continue; // packages
      const to = resolve(file, specifier, files);
      if (to === null) {
        const ext = /\.([a-z]+)$/.exec(specifier.replace(/\?.*$/, ''))?.[1];
        if (ext && ext !== 'ts' && ext !== 'js') continue; // stylesheets and other assets
        faults.push(`${file}: import "${specifier}" names no page module`);
        continue;
      }
      arrows.push({ from: file, to, typeOnly });
    }
  }

  const exempt = (a: Arrow) => a.typeOnly && (TYPE_ONLY_UP[roomOf(a.from)] ?? []).includes(roomOf(a.to));
  for (const a of arrows) {
    const from = roomOf(a.from);
    const to = roomOf(a.to);
    if (from === to || !(from in RANK) || !(to in RANK) || exempt(a)) continue;
    if (RANK[to] > RANK[from]) faults.push(`${a.from} -> ${a.to}: points up (${from} is below ${to})`);
    else if (RANK[to] === RANK[from] && !(SIDEWAYS[from] ?? []).includes(to)) {
      faults.push(`${a.from} -> ${a.to}: ${from} may not use ${to}`);
    }
  }

  // Module cycles, the exempt type-only arrows aside (they vanish from the built page).
  const next = new Map<string, string[]>();
  for (const a of arrows) if (!exempt(a)) next.set(a.from, [...(next.get(a.from) ?? []), a.to]);
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const walk = (file: string): void => {
    state.set(file, 'open');
    stack.push(file);
    for (const to of next.get(file) ?? []) {
      if (state.get(to) === 'open') faults.push('import cycle: ' + [...stack.slice(stack.indexOf(to)), to].join(' -> '));
      else if (!state.has(to)) walk(to);
    }
    stack.pop();
    state.set(file, 'done');
  };
  for (const file of [...files].sort()) if (!state.has(file)) walk(file);
  return faults;
}

describe('page layers', () => {
  const raw = import.meta.glob('../src/**/*.ts', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
  const sources = Object.fromEntries(Object.entries(raw).map(([path, text]) => [path.replace(/^\.\.\/src\//, ''), text]));

  it('reads the whole page', () => {
    expect(Object.keys(sources)).toEqual(expect.arrayContaining(['main.ts', 'state.ts', 'app/boot.ts', 'base/dom.ts', 'editor/tabManager.ts']));
  });

  it('has every import pointing down, sideways only where allowed, and no cycle', () => {
    expect(layerFaults(sources)).toEqual([]);
  });

  it.each([
    ['ground importing an area', { 'base/a.ts': "import { x } from '../editor/b';", 'editor/b.ts': '' }, 'points up'],
    ['an area importing the top', { 'results/a.ts': "export { boot } from '../app/b';", 'app/b.ts': '' }, 'points up'],
    ['a dynamic import up', { 'editor/a.ts': "void import('../app/b');", 'app/b.ts': '' }, 'points up'],
    ['a type-only import up', { 'base/a.ts': "import type { T } from '../results/b';", 'results/b.ts': '' }, 'points up'],
    ['a sideways arrow not in the table', { 'editor/a.ts': "import { x } from '../results';", 'results/index.ts': '' }, 'editor may not use results'],
    ['the state holding an area module', { 'state.ts': "import { TabManager } from './editor';", 'editor/index.ts': '' }, 'points up'],
    ['a cycle inside one room', { 'editor/a.ts': "import './b';", 'editor/b.ts': "import { a } from './a';" }, 'import cycle: editor/a.ts -> editor/b.ts -> editor/a.ts'],
    ['a folder without a layer', { 'misc/a.ts': '' }, 'has no layer'],
    ['an import of nothing', { 'editor/a.ts': "import './gone';" }, 'names no page module'],
  ])('catches %s', (_name, fixture, fault) => {
    expect(layerFaults(fixture).join('\n')).toContain(fault);
  });

  it('lets arrows down, allowed sideways arrows and the state\'s area types through', () => {
    const fixture = {
      'main.ts': "import './styles.css';\nimport { boot } from './app/boot';",
      'app/boot.ts': "import { run } from '../results';\nimport { x } from '../base/dom';",
      'results/index.ts': "import { split } from '../editor/split';\nimport { page } from '../state';\nimport { invoke } from '../ipc/bridge';",
      'editor/split.ts': "import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker?worker';",
      'state.ts': "import type { TabManager } from './editor/split';\nimport { load } from './base/dom';",
      'base/dom.ts': '',
      'ipc/bridge.ts': '',
    };
    expect(layerFaults(fixture)).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import type { SchemaTable } from "../src/ipc/records";
import type { Routine } from "../src/editor/completionContext";
import {
  completionCandidates,
  completionIdentifier,
  prepareCandidates,
  quotedSuggestion,
  rankCandidates,
  rankedCandidates,
  snippetSuggestions,
  topRankedCandidates,
  untrustedMarkdown,
} from "../src/editor/completionItems";
import { analyzeContext } from "../src/editor/sqlContextAnalyzer";

const col = (name: string, data_type = "int", nullable = true) => ({ name, data_type, nullable });
const schema: SchemaTable[] = [
  { schema: "dbo", name: "orders", columns: [col("id", "int", false), col("total", "decimal(10,2)")] },
  { schema: "dbo", name: "users", columns: [col("id", "int", false), col("email", "nvarchar(100)")] },
  { schema: "sales", name: "regions", columns: [col("code")] },
];
const routines: Routine[] = [
  { schema: "dbo", name: "usp_report", routineKind: "procedure" },
  { schema: "sales", name: "fn_tax", routineKind: "function" },
];

function at(marked: string) {
  const offset = marked.indexOf("|");
  return analyzeContext(marked.slice(0, offset) + marked.slice(offset + 1), offset);
}

function ranked(marked: string, engine: "sqlserver" | "postgres" | "mysql" | "sqlite" | null = "sqlserver", s = schema) {
  const offset = marked.indexOf("|");
  const ctx = analyzeContext(marked.slice(0, offset) + marked.slice(offset + 1), offset);
  return rankedCandidates(ctx, s, { dbKind: engine, routines });
}

describe("completionIdentifier", () => {
  it.each([
    ["Orders_2024", "mysql", "Orders_2024"],
    ["Order Lines", "mysql", "`Order Lines`"],
    ["a`b c", "mysql", "`a``b c`"],
    ["Order Lines", "sqlserver", '"Order Lines"'],
    ["Order Lines", "postgres", '"Order Lines"'],
    ['say "hi"', "sqlite", '"say ""hi"""'],
    ["9lives", null, '"9lives"'],
    ["#temp", "sqlserver", "#temp"],
    // PostgreSQL folds bare names to lower case; the others keep them as written.
    ["Orders", "postgres", '"Orders"'],
    ["orders_2024", "postgres", "orders_2024"],
    ["Orders", "sqlserver", "Orders"],
    ["Orders", "mysql", "Orders"],
  ] as const)("%s on %s → %s", (name, engine, expected) => {
    expect(completionIdentifier(name, engine)).toBe(expected);
  });
});

describe("completion candidates", () => {
  it("offers every table after FROM, with its columns in the documentation", () => {
    const items = ranked("SELECT * FROM |");
    expect(items.map((c) => c.label)).toEqual(["orders", "regions", "users"]);
    expect(items[0].detail).toBe("dbo · table (2 cols)");
    expect(items[0].documentation).toBe("**dbo.orders** (2 columns)\n\nid `int` NOT NULL\ntotal `decimal(10,2)`");
    expect(items.map((c) => c.sortText)).toEqual(["0001", "0002", "0003"]);
  });

  it("lists the columns of an alias's table after the dot", () => {
    const items = ranked("SELECT * FROM users u WHERE u.|");
    expect(items.map((c) => [c.label, c.detail])).toEqual([
      ["email", "dbo.users · nvarchar(100) NULL"],
      ["id", "dbo.users · int NOT NULL"],
    ]);
    expect(items[1].documentation).toBe("**dbo.users.id**\n\nType: `int` — NOT NULL");
  });

  it("lists a schema's tables and routines after the schema name", () => {
    const items = ranked("SELECT * FROM sales.|");
    expect(items.map((c) => [c.label, c.kind])).toEqual([
      ["fn_tax", "function"],
      ["regions", "table"],
    ]);
    expect(items[0].detail).toBe("sales · function");
    expect(items[0].documentation).toBe("**sales.fn_tax**\n\nUser-defined function");
  });

  it("puts the columns of tables in scope before other suggestions, then functions", () => {
    const items = ranked("SELECT | FROM orders");
    const labels = items.map((c) => c.label);
    expect(labels.slice(0, 3)).toEqual(["id", "total", "orders"]);
    expect(labels).not.toContain("email");
    expect(labels).toContain("SUBSTRING");
  });

  it("offers all columns after the functions when no table is referenced", () => {
    const items = ranked("SELECT |");
    const firstColumn = items.findIndex((c) => c.kind === "column");
    const lastFunction = items.map((c) => c.kind).lastIndexOf("function");
    expect(firstColumn).toBeGreaterThan(lastFunction);
  });

  it("ranks equal, then prefix, then contains, then the rest", () => {
    const items = ranked("SELECT * FROM t WHERE id|", "sqlite", [
      { schema: "main", name: "t", columns: [col("rowid_x"), col("id"), col("idx"), col("grid")] },
    ]);
    expect(items.slice(0, 4).map((c) => [c.label, c.matchTier])).toEqual([
      ["id", 0],
      ["idx", 1],
      ["grid", 2],
      ["rowid_x", 2],
    ]);
  });

  it("names an SQLite table without an empty schema, and counts one column as one", () => {
    const lite: SchemaTable[] = [
      { schema: "", name: "notes", columns: [{ name: "body", data_type: "TEXT", nullable: true }] },
      { schema: "", name: "pairs", columns: [{ name: "a", data_type: "INTEGER", nullable: true }, { name: "b", data_type: "INTEGER", nullable: false }] },
    ];
    const tables = completionCandidates(analyzeContext("SELECT * FROM ", 14), lite, "sqlite", null);
    expect(tables.map((c) => [c.label, c.detail, c.documentation])).toEqual([
      ["notes", "table (1 col)", "**notes** (1 column)\n\nbody `TEXT`"],
      ["pairs", "table (2 cols)", "**pairs** (2 columns)\n\na `INTEGER`\nb `INTEGER` NOT NULL"],
    ]);
    const cols = completionCandidates(analyzeContext("SELECT * FROM notes n WHERE n.", 30), lite, "sqlite", null);
    expect(cols.map((c) => [c.label, c.detail, c.documentation])).toEqual([["body", "notes · TEXT NULL", "**notes.body**\n\nType: `TEXT` — nullable"]]);
  });

  it("removes duplicates per kind and label, keeping the first", () => {
    const dup: SchemaTable[] = [
      { schema: "a", name: "T", columns: [] },
      { schema: "b", name: "t", columns: [] },
    ];
    const ctx = analyzeContext("SELECT * FROM ", 14);
    expect(completionCandidates(ctx, dup, "postgres", null).map((c) => c.detail)).toEqual(["a · table (0 cols)"]);
  });

  it("keeps a column and a function of the same name: both are offered", () => {
    const t: SchemaTable[] = [
      { schema: "dbo", name: "t", columns: [col("count"), col("date"), col("year"), col("left")] },
    ];
    const withDate: Routine[] = [...routines, { schema: "dbo", name: "date", routineKind: "function" }];
    for (const [typed, fn] of [["coun", "COUNT"], ["dat", "date"], ["yea", "YEAR"], ["lef", "LEFT"]]) {
      const ctx = at(`SELECT ${typed}| FROM t`);
      const items = rankedCandidates(ctx, t, { dbKind: "sqlserver", routines: withDate }).filter(
        (c) => c.label.toLowerCase() === fn.toLowerCase(),
      );
      expect(items.map((c) => [c.label, c.kind]).sort(), fn).toEqual([
        [fn, "function"],
        [fn.toLowerCase(), "column"],
      ].sort());
    }
  });

  it.each([
    ['SELECT * FROM "Order Lines" m WHERE m.|'],
    ["SELECT * FROM [Order Lines] m WHERE m.|"],
    ["SELECT * FROM orders o, [Order Lines] m WHERE m.|"],
  ])("resolves a quoted table with blanks and every table of a FROM list: %s", (text) => {
    const s2: SchemaTable[] = [...schema, { schema: "dbo", name: "Order Lines", columns: [col("qty"), col("sku")] }];
    expect(ranked(text, "sqlserver", s2).map((c) => c.label)).toEqual(["qty", "sku"]);
  });

  it("offers the clause keywords right after a table", () => {
    const items = ranked("SELECT * FROM orders WHER|");
    expect(items[0].label).toBe("WHERE");
    const labels = ranked("SELECT * FROM orders o |").map((c) => c.label);
    for (const k of ["WHERE", "JOIN", "LEFT JOIN", "ORDER BY", "GROUP BY"]) expect(labels).toContain(k);
  });

  // Keywords that cannot follow a table (WHEN, CASE, SELECT) come after those that can.
  it.each([
    ["SELECT * FROM orders WH|", "WHERE"],
    ["SELECT * FROM orders o WH|", "WHERE"],
    ["SELECT * FROM orders o JOIN users u O|", "ON"],
    ["UPDATE orders S|", "SET"],
    ["INSERT INTO orders V|", "VALUES"],
  ])("%s offers %s first", (text, first) => {
    expect(ranked(text)[0].label).toBe(first);
  });

  it("keeps the keywords in their plain order away from a table", () => {
    expect(ranked("SELECT CASE WH|")[0].label).toBe("WHEN");
  });

  it("offers tables first where a table name that reads like a keyword is typed", () => {
    const s2: SchemaTable[] = [...schema, { schema: "dbo", name: "settings", columns: [] }];
    expect(ranked("SELECT * FROM use|", "sqlserver", s2)[0].label).toBe("users");
    expect(ranked("SELECT * FROM order|", "sqlserver", s2)[0].label).toBe("orders");
    expect(ranked("UPDATE set|", "sqlserver", s2)[0].label).toBe("settings");
  });

  it.each([
    ['"', "My Table", '"My Table"', '"My Table'],
    ["[", "My Table", "[My Table]", "[My Table"],
    ["`", "My Table", "`My Table`", "`My Table"],
    ["[", "a]b", "[a]]b]", "[a]b"],
    ['"', 'say "hi"', '"say ""hi"""', '"say "hi"'],
  ])("inside an opened %s quote, %s inserts %s", (quote, name, insert, filter) => {
    const table = [{ schema: "dbo", name, columns: [] }];
    const ctx = analyzeContext(`SELECT * FROM ${quote}`, 15);
    const [c] = completionCandidates(ctx, table, "sqlserver", null);
    expect(quotedSuggestion(c, quote)).toEqual({ insertText: insert, filterText: filter });
  });

  it("offers the SELECT list for GROUP BY, the combined item first", () => {
    const items = ranked("SELECT a, b, SUM(c) FROM t GROUP BY |");
    expect(items.slice(0, 3).map((c) => [c.label, c.detail])).toEqual([
      ["a, b", "GROUP BY — all SELECT expressions"],
      ["a", "from SELECT list"],
      ["b", "from SELECT list"],
    ]);
    const rest = ranked("SELECT a, b, SUM(c) FROM t GROUP BY a, |");
    expect(rest[0].label).toBe("b");
    expect(rest.some((c) => c.label.includes(","))).toBe(false);
  });

  it("without a schema, offers nothing for tables and members but keywords and functions elsewhere", () => {
    expect(ranked("SELECT * FROM |", "sqlserver", [])).toEqual([]);
    expect(ranked("SELECT * FROM t x WHERE x.|", "sqlserver", [])).toHaveLength(0);
    const kw = ranked("SELECT * FROM t WHERE b IS NULL |", "postgres", []);
    expect(kw.filter((c) => c.kind === "function")).toHaveLength(26 + routines.length);
    expect(kw.some((c) => c.label === "ORDER BY")).toBe(true);
  });

  it.each([
    ["|", ["SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "CREATE", "DROP", "ALTER", "TRUNCATE", "USE", "GO"].sort()],
    ["CREATE |", ["DATABASE", "INDEX", "PROCEDURE", "SCHEMA", "TABLE", "VIEW"]],
    ["DROP TABLE |", ["orders", "regions", "users"]],
  ])("%s", (text, labels) => {
    expect(ranked(text).map((c) => c.label)).toEqual(labels);
  });

  it("reuses the candidates while the statement and lists are the same objects, and re-ranks for the typed word", () => {
    const a = ranked("SELECT * FROM us|");
    const b = ranked("SELECT * FROM us|");
    expect(b[0]).toBe(a[0]);
    const copy = schema.map((t) => ({ ...t }));
    const c = ranked("SELECT * FROM us|", "sqlserver", copy);
    expect(c[0]).not.toBe(a[0]);
    expect(c[0].label).toBe("users");
  });

  it("keeps the every-column list of a SELECT list without tables for the next keystroke", () => {
    const a = ranked("SELECT e|");
    const b = ranked("SELECT em|, x");
    const email = (l: typeof a) => l.find((c) => c.label === "email");
    expect(email(b)).toBe(email(a));
    // With a table in scope the list is that table's own.
    expect(ranked("SELECT e| FROM orders").some((c) => c.label === "email")).toBe(false);
  });

  it("a list built ahead is the one the first keystroke ranks; a statement's own list is not built ahead", () => {
    const copy = schema.map((t) => ({ ...t }));
    const options = { dbKind: "sqlserver" as const, routines };
    expect(prepareCandidates(analyzeContext("SELECT ", 7), copy, options)).toBe(true);
    expect(prepareCandidates(analyzeContext("SELECT * FROM ", 14), copy, options)).toBe(true);
    expect(prepareCandidates(at("SELECT o.| FROM orders o"), copy, options)).toBe(false);
    const fresh = schema.map((t) => ({ ...t }));
    for (const text of ["SELECT em|", "SELECT * FROM us|"]) {
      const got = ranked(text, "sqlserver", copy);
      const want = ranked(text, "sqlserver", fresh);
      expect(got.map((c) => [c.label, c.kind, c.sortText])).toEqual(want.map((c) => [c.label, c.kind, c.sortText]));
    }
  });

  it("numbers sort texts with at least four digits", () => {
    const many = Array.from({ length: 10001 }, (_, i) => ({ schema: "s", name: `t${i}`, columns: [] }));
    const ctx = analyzeContext("SELECT * FROM ", 14);
    const list = rankCandidates(completionCandidates(ctx, many, "sqlite", null), "");
    expect(list[0].sortText).toBe("0001");
    expect(list[10000].sortText).toBe("10001");
  });

  it("hands the editor the head of the full ranking: the same candidates, tiers and sort texts", () => {
    // Names that equal, start with, hold or miss the typed words, in several cases and scripts.
    const names = ["id", "ID_2", "idx", "grid", "rowid_x", "kid_id", "Straße", "STRASSE", "éclair", "Éclat", "a", "aa"];
    const many: SchemaTable[] = Array.from({ length: 1200 }, (_, i) => ({
      schema: "main",
      name: i < names.length ? names[i] : `t${i % 7 === 0 ? "id" : "x"}_${i}`,
      columns: [col(`c${i % 30}`), col(i % 11 === 0 ? "id" : `k${i}`)],
    }));
    const options = { dbKind: "sqlite" as const, routines };
    const row = (c: { label: string; kind: string; matchTier: number; sortText: string }) =>
      [c.label, c.kind, c.matchTier, c.sortText].join("|");
    const texts = ["SELECT * FROM |", "SELECT * FROM id|", "SELECT * FROM ID|", "SELECT * FROM x_1|", "SELECT * FROM éc|",
      "SELECT * FROM straße|", "SELECT * FROM zzz|", "SELECT * FROM a|", "SELECT c1|", "SELECT i|", "SELECT * FROM \"id|",
      "SELECT id| FROM t7", "SELECT * FROM orders o WHERE o.|"];
    for (const text of texts) {
      for (const limit of [1, 5, 500, 5000]) {
        const { top, total } = topRankedCandidates(at(text), many, options, limit);
        const got = top.map(row);
        const all = rankedCandidates(at(text), many, options);
        expect([text, limit, total]).toEqual([text, limit, all.length]);
        expect(got).toEqual(all.slice(0, limit).map(row));
      }
    }
  });
});

describe("snippetSuggestions", () => {
  const snippets = [
    { id: "1", abbreviation: "sel", description: "", expansion: "SELECT * FROM ${1:t};" },
    { id: "2", abbreviation: "selc", description: "count", expansion: "SELECT COUNT(*) FROM $1" },
    { id: "3", abbreviation: "upd", description: "update", expansion: "UPDATE $1" },
  ];
  it("offers snippets by abbreviation prefix, the exact one sorted first", () => {
    const out = snippetSuggestions(snippets, "x sel", 5, "x sel");
    expect(out.map((s) => [s.label, s.sortText, s.detail])).toEqual([
      ["sel", "0", "snippet"],
      ["selc", "1", "count"],
    ]);
    expect(out[0].documentation).toBe("```sql\nSELECT * FROM ${1:t};\n```");
    expect(out[0].wordStart).toBe(2);
  });
  it("offers none inside a string literal or without a word", () => {
    expect(snippetSuggestions(snippets, "SELECT 'sel", 11, "SELECT 'sel")).toEqual([]);
    expect(snippetSuggestions(snippets, "SELECT ", 7, "SELECT ")).toEqual([]);
  });
});

describe("documentation", () => {
  it("is handed to the editor as untrusted Markdown: no HTML, no command links", () => {
    const doc = ranked("SELECT * FROM |", "sqlite", [{ schema: "main", name: "x<img src=1>", columns: [] }])[0].documentation;
    expect(untrustedMarkdown(doc)).toEqual({ value: doc, isTrusted: false, supportHtml: false });
  });
});

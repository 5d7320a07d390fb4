import { describe, expect, it } from "vitest";
import { language as sqlBase } from "monaco-editor/esm/vs/basic-languages/sql/sql.js";
import { language as pgBase } from "monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js";
import { language as myBase } from "monaco-editor/esm/vs/basic-languages/mysql/mysql.js";
import { buildGrammar, languageIdFor, reservedWordsOf, FUNCTION_CALL_PATTERN, type MonarchGrammar } from "../src/editor/sqlLanguages";

const base = (g: unknown) => g as MonarchGrammar;

describe("SQL languages", () => {
  it("maps engines to language ids, T-SQL without a connection", () => {
    expect(languageIdFor(null)).toBe("pellith-tsql");
    expect(languageIdFor("postgres")).toBe("pellith-pgsql");
    expect(languageIdFor("sqlite")).toBe("pellith-sqlite");
  });

  it("adds the catalogue on SQL Server, and turns word operators into keywords", () => {
    const before = JSON.stringify(sqlBase);
    const g = buildGrammar("sqlserver", base(sqlBase));
    expect(JSON.stringify(sqlBase)).toBe(before); // base untouched
    const fns = new Set(g.builtinFunctions!.map((f) => f.toUpperCase()));
    expect(fns.has("STRING_AGG")).toBe(true);
    expect(fns.has("LEFT")).toBe(false);
    expect(g.keywords!.map((k) => k.toUpperCase())).toContain("LEFT");
    expect(g.operators).toEqual([]);
    expect(g.types).toContain("UNIQUEIDENTIFIER");
    const up = g.builtinFunctions!.map((f) => f.toUpperCase());
    expect(new Set(up).size).toBe(up.length);
  });

  it("puts the function-call rule before the word rule and types before keywords", () => {
    const g = buildGrammar("postgres", base(pgBase));
    const root = g.tokenizer.root as unknown[];
    const wordAt = root.findIndex((r) => Array.isArray(r) && String(r[0]) === String(/[\w@#$]+/));
    expect((root[wordAt - 2] as unknown[])[0]).toBe(FUNCTION_CALL_PATTERN);
    expect(String((root[wordAt - 1] as unknown[])[0])).toBe(String(/::/));
    const cases = Object.keys((root[wordAt] as [unknown, { cases: object }])[1].cases);
    expect(cases.indexOf("@types")).toBe(cases.indexOf("@keywords") - 1);
  });

  it("matches dotted function calls", () => {
    expect("dbo.fn (1)".match(FUNCTION_CALL_PATTERN)?.[0]).toBe("dbo.fn");
    expect("GETDATE()".match(FUNCTION_CALL_PATTERN)?.[0]).toBe("GETDATE");
  });

  it("has AND and OR among the reserved words of every engine", () => {
    for (const [kind, b] of [["sqlserver", sqlBase], ["mysql", myBase], ["postgres", pgBase], ["sqlite", sqlBase]] as const) {
      const words = reservedWordsOf(buildGrammar(kind, base(b)));
      expect(words.has("AND") && words.has("OR")).toBe(true);
    }
  });
});

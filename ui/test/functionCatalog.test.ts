import { describe, expect, it } from "vitest";
import {
  catalogueFunctionNames,
  catalogueFunctionsFor,
  functionDetail,
  functionDocumentation,
  functionInsertText,
  tsqlFunctionCatalog,
} from "../src/editor/functionCatalog";

const entry = (name: string) => tsqlFunctionCatalog.find((e) => e.name === name)!;

describe("function catalogue", () => {
  it("has 112 unique entries, 26 of them standard, in category order", () => {
    expect(tsqlFunctionCatalog.length).toBe(112);
    expect(new Set(catalogueFunctionNames()).size).toBe(112);
    expect(tsqlFunctionCatalog.filter((e) => e.standard).length).toBe(26);
    const counts: Record<string, number> = {};
    for (const e of tsqlFunctionCatalog) counts[e.category] = (counts[e.category] ?? 0) + 1;
    expect(counts).toEqual({ string: 29, datetime: 18, math: 13, conversion: 7, null: 5, aggregate: 13, system: 16, window: 6, json: 5 });
    expect(catalogueFunctionNames()[0]).toBe("STRING_AGG");
  });

  it("offers all entries to SQL Server and unbound tabs, the standard ones elsewhere", () => {
    expect(catalogueFunctionsFor("sqlserver").length).toBe(112);
    expect(catalogueFunctionsFor(null).length).toBe(112);
    for (const k of ["postgres", "mysql", "sqlite"] as const) expect(catalogueFunctionsFor(k).length).toBe(26);
  });

  it.each([
    ["@@ROWCOUNT", "@@ROWCOUNT"],
    ["CURRENT_USER", "CURRENT_USER"],
    ["GETDATE", "GETDATE()"],
    ["ROW_NUMBER", "ROW_NUMBER()"],
    ["SUSER_NAME", "SUSER_NAME()"],
    ["DATEADD", "DATEADD(${1:datepart}, ${2:number}, ${3:date})"],
    ["CAST", "CAST(${1:expression AS type})"],
    ["COUNT", "COUNT(${1:*})"],
    ["COALESCE", "COALESCE(${1:expression}, ${2:...})"],
  ])("inserts %s as %s", (name, text) => {
    expect(functionInsertText(entry(name))).toBe(text);
  });

  it("gives detail and Markdown documentation", () => {
    expect(functionDetail(entry("COUNT"))).toBe("function · aggregate");
    expect(functionDocumentation(entry("COUNT"))).toBe("**COUNT ( { [ ALL | DISTINCT ] expression | * } )**\n\nCounts rows.");
    expect(entry("NTILE").signature).toBe("NTILE ( integer_expression ) OVER ( ... )");
  });
});

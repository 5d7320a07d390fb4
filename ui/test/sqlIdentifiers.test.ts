import { describe, expect, it } from "vitest";
import { allIdentifiers, identifierAt, splitDottedName, unquoteIdentifier } from "../src/editor/sqlIdentifiers";
import { RoutineCatalog, routineKindOf, ROUTINE_QUERIES } from "../src/editor/routineCatalog";
import type { QueryResult } from "../src/ipc/execOutcome";
import { arrayRows } from "../src/ipc/resultRows";

describe("identifiers", () => {
  it.each([8, 10, 14])("finds dbo.fn in SELECT dbo.fn(x) at column %i", (column) => {
    expect(identifierAt("SELECT dbo.fn(x)", column)).toEqual({ name: "dbo.fn", startColumn: 8, endColumn: 14 });
  });

  it("finds quoted parts, variables and nothing on blanks", () => {
    expect(allIdentifiers("SET @x = [My Schema].[My Table].`c`").map((h) => h.text)).toEqual([
      "SET",
      "@x",
      "[My Schema].[My Table].`c`",
    ]);
    expect(identifierAt("a  =  b", 4)).toBeNull();
  });

  it.each([
    ["[My Schema].[My Table]", ["[My Schema]", "[My Table]"]],
    ['"a.b".c', ['"a.b"', "c"]],
    ["`x.y`.z", ["`x.y`", "z"]],
    ["a..b", ["a", "b"]],
    ["[a[b].c]", ["[a[b].c]"]],
  ])("splitDottedName(%j)", (name, parts) => {
    expect(splitDottedName(name)).toEqual(parts);
  });

  it.each([
    ["[My Table]", "postgres", "My Table"],
    ['"My Table"', "sqlserver", "My Table"],
    ["`t`", "mysql", "t"],
    ["`t`", "sqlite", "t"],
    ["`t`", "postgres", "`t`"],
    ["`t`", "sqlserver", "`t`"],
    [' "a""b" ', "postgres", 'a""b'],
    ["[", "sqlserver", "["],
  ] as const)("unquoteIdentifier(%j, %s) = %j", (part, engine, expected) => {
    expect(unquoteIdentifier(part, engine)).toBe(expected);
  });
});

describe("routine catalogue", () => {
  it.each([
    ["FN", "function"],
    [" if ", "function"],
    ["TF", "function"],
    ["FS", "function"],
    ["FT", "function"],
    ["FUNCTION", "function"],
    ["function", "function"],
    ["P", "procedure"],
    ["PC", "procedure"],
    ["PROCEDURE", "procedure"],
    ["", "procedure"],
    [null, "procedure"],
  ])("routineKindOf(%j) = %s", (cell, kind) => {
    expect(routineKindOf(cell)).toBe(kind);
  });

  const result = (columns: string[], rows: unknown[][]): QueryResult[] => [
    { columns, rows: arrayRows(rows), duration_ms: 0, rows_affected: null, messages: [] },
  ];

  it("shares one query between concurrent loads and caches the list", async () => {
    const sent: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const catalog = new RoutineCatalog(async (_id, sql) => {
      sent.push(sql);
      await gate;
      return result(["ROUTINE_SCHEMA", "routine_name", "routine_kind"], [["dbo", "p1", "P"], [null, "f1", "FN"]]);
    });
    const a = catalog.loadRoutineList("c1", "sqlserver");
    const b = catalog.loadRoutineList("c1", "sqlserver");
    expect(b).toBe(a);
    release();
    expect(await a).toEqual([
      { schema: "dbo", name: "p1", routineKind: "procedure" },
      { schema: "", name: "f1", routineKind: "function" },
    ]);
    expect(sent).toEqual([ROUTINE_QUERIES.sqlserver]);
    await catalog.loadRoutineList("c1", "sqlserver");
    expect(sent).toHaveLength(1);
  });

  it("caches an empty list after a failure until invalidated; SQLite sends nothing", async () => {
    let calls = 0;
    const catalog = new RoutineCatalog(async () => {
      calls++;
      throw new Error("permission denied");
    });
    expect(await catalog.loadRoutineList("c", "postgres")).toEqual([]);
    expect(await catalog.loadRoutineList("c", "postgres")).toEqual([]);
    expect(calls).toBe(1);
    expect(catalog.cachedRoutines("c")).toEqual([]);
    catalog.invalidateRoutines("c");
    expect(catalog.cachedRoutines("c")).toBeNull();
    await catalog.loadRoutineList("c", "postgres");
    expect(calls).toBe(2);
    expect(await catalog.loadRoutineList("s", "sqlite")).toEqual([]);
    expect(calls).toBe(2);
  });

  it("gives an empty list when a column is missing", async () => {
    const catalog = new RoutineCatalog(async () => result(["routine_schema", "routine_name"], [["a", "b"]]));
    expect(await catalog.loadRoutineList("c", "mysql")).toEqual([]);
  });
});

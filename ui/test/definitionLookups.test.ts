import { describe, expect, it } from "vitest";
import {
  definitionLookupsFor,
  firstDefinitionText,
  sqlServerObjectRef,
  sqlServerTableScript,
} from "../src/editor/definitionLookups";
import type { QueryResult } from "../src/ipc/execOutcome";
import { arrayRows } from "../src/ipc/resultRows";

const rs = (columns: string[], rows: unknown[][]): QueryResult => ({
  columns,
  rows: arrayRows(rows),
  duration_ms: 0,
  rows_affected: null,
  messages: [],
});

describe("definition lookups", () => {
  it.each([
    [["orders"], "OBJECT_ID(N'dbo.orders')"],
    [["sales", "orders"], "OBJECT_ID(N'sales.orders')"],
    [["db", "sales", "orders"], "OBJECT_ID(N'sales.orders')"],
    [["o'brien"], "OBJECT_ID(N'dbo.o''brien')"],
    // A part holding ".", "[" or "]" is bracketed so OBJECT_ID reads it as one name.
    [["my.schema", "t"], "OBJECT_ID(N'[my.schema].[t]')"],
    [["dbo", "a]b"], "OBJECT_ID(N'[dbo].[a]]b]')"],
    [["dbo", "x[1"], "OBJECT_ID(N'[dbo].[x[1]')"],
  ])("SQL Server object reference of %j", (parts, ref) => {
    expect(sqlServerObjectRef(parts)).toBe(ref);
  });

  it("tries a routine, then the table batch on SQL Server, with quotes removed first", () => {
    const [routine, table] = definitionLookupsFor("sqlserver", ["[dbo]", "[Order.Lines]"]);
    expect(routine.label).toBe("routine");
    expect(routine.sql).toBe("SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[Order.Lines]')) AS definition");
    expect(table.label).toBe("table");
    expect(table.sql.split(";\n")).toHaveLength(5);
    expect(table.sql.endsWith(" ORDER BY name;")).toBe(true);
  });

  it("on MySQL tries TABLE, VIEW, FUNCTION, PROCEDURE with the schema part", () => {
    expect(definitionLookupsFor("mysql", ["`shop`", "or`ders"]).map((l) => [l.label, l.sql])).toEqual([
      ["table", "SHOW CREATE TABLE `shop`.`or``ders`"],
      ["view", "SHOW CREATE VIEW `shop`.`or``ders`"],
      ["function", "SHOW CREATE FUNCTION `shop`.`or``ders`"],
      ["procedure", "SHOW CREATE PROCEDURE `shop`.`or``ders`"],
    ]);
    expect(definitionLookupsFor("mysql", ["t"])[0].sql).toBe("SHOW CREATE TABLE `t`");
  });

  it("on PostgreSQL filters by schema only when one is given", () => {
    const [fn, view, cols] = definitionLookupsFor("postgres", ["public", "it's"]);
    expect(fn.sql).toBe(
      "SELECT pg_get_functiondef(p.oid) AS definition FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE p.proname = 'it''s' AND n.nspname = 'public'",
    );
    expect(view.sql).toContain("c.relkind IN ('v','m') AND n.nspname = 'public'");
    expect(cols.sql).toBe(
      "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'it''s' AND table_schema = 'public' ORDER BY ordinal_position",
    );
    expect(definitionLookupsFor("postgres", ["f"])[0].sql).toBe(
      "SELECT pg_get_functiondef(p.oid) AS definition FROM pg_proc p WHERE p.proname = 'f'",
    );
    expect(cols.extract([rs(["column_name", "data_type"], [["id", "integer"], ["name", "text"]])])).toBe(
      "-- Columns of it's:\n--   id integer\n--   name text",
    );
    expect(fn.extract([rs(["definition"], [["CREATE f(int)"], ["CREATE f(text)"]])])).toBe(
      "CREATE f(int)\n-- --------\nCREATE f(text)",
    );
  });

  it("on SQLite reads sqlite_master with the name as a literal", () => {
    expect(definitionLookupsFor("sqlite", ['"a\'b"'])[0].sql).toBe(
      "SELECT sql AS definition FROM sqlite_master WHERE name = 'a''b' AND sql IS NOT NULL",
    );
  });

  it("reads the Create column of SHOW CREATE, skipping nulls and blanks", () => {
    expect(firstDefinitionText([rs(["Table", "Create Table"], [["t", "CREATE TABLE t (a int)"]])])).toBe(
      "CREATE TABLE t (a int)",
    );
    expect(firstDefinitionText([rs(["definition"], [[null], ["  "]])])).toBeNull();
    expect(firstDefinitionText([])).toBeNull();
  });

  it("rebuilds a SQL Server CREATE TABLE script with keys, indexes and foreign keys", () => {
    const cols = rs(
      ["column_id", "name", "type_name", "max_length", "precision", "scale", "is_nullable", "is_identity", "seed_value",
        "increment_value", "is_computed", "is_persisted", "computed_definition", "default_name", "default_definition"],
      [
        [1, "id", "int", 4, 10, 0, false, true, "1", "1", false, null, null, null, null],
        [2, "name", "nvarchar", 100, 0, 0, true, false, null, null, false, null, null, "DF_n", "(N'x')"],
        [3, "notes", "nvarchar", -1, 0, 0, true, false, null, null, 0, null, null, null, null],
        [4, "amount", "decimal", 9, 10, 2, "0", 0, null, null, "0", null, null, null, "((0))"],
        [5, "total", "int", 4, 10, 0, true, false, null, null, true, true, "([amount]*(2))", null, null],
      ],
    );
    const keys = rs(["constraint_name", "kc_type", "index_type", "key_ordinal", "column_name", "is_descending_key"], [
      ["PK_t", "PK", "CLUSTERED", 1, "id", false],
    ]);
    const idx = rs(
      ["index_name", "type_desc", "is_unique", "has_filter", "filter_definition", "key_ordinal", "is_included_column", "column_name", "is_descending_key"],
      [
        ["IX_name", "NONCLUSTERED", true, true, "([name] IS NOT NULL)", 1, false, "name", true],
        ["IX_name", "NONCLUSTERED", true, true, "([name] IS NOT NULL)", 0, true, "notes", false],
      ],
    );
    const fks = rs(
      ["fk_name", "parent_column", "ref_schema", "ref_table", "ref_column", "ordinal", "delete_referential_action_desc", "update_referential_action_desc"],
      [["FK_u", "id", "dbo", "users", "id", 1, "SET_NULL", "NO_ACTION"]],
    );
    const checks = rs(["name", "definition"], [["CK_a", "([amount]>(0))"]]);
    expect(sqlServerTableScript([cols, keys, idx, fks, checks], "dbo", "t]x")).toBe(
      [
        "CREATE TABLE [dbo].[t]]x] (",
        "    [id] int IDENTITY(1,1) NOT NULL,",
        "    [name] nvarchar(50) NULL CONSTRAINT [DF_n] DEFAULT (N'x'),",
        "    [notes] nvarchar(max) NULL,",
        "    [amount] decimal(10,2) NOT NULL DEFAULT ((0)),",
        "    [total] AS ([amount]*(2)) PERSISTED,",
        "    CONSTRAINT [PK_t] PRIMARY KEY CLUSTERED ([id] ASC),",
        "    CONSTRAINT [CK_a] CHECK ([amount]>(0))",
        ");",
        "GO",
        "CREATE UNIQUE NONCLUSTERED INDEX [IX_name] ON [dbo].[t]]x] ([name] DESC) INCLUDE ([notes]) WHERE ([name] IS NOT NULL);",
        "GO",
        "ALTER TABLE [dbo].[t]]x] ADD CONSTRAINT [FK_u] FOREIGN KEY ([id]) REFERENCES [dbo].[users] ([id]) ON DELETE SET NULL;",
      ].join("\n"),
    );
    expect(sqlServerTableScript([rs(["column_id"], [])], "dbo", "t")).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { semanticHits, statementScope } from "../src/editor/semanticScan";
import type { SchemaTable } from "../src/ipc/records";

const reserved = new Set(["SELECT", "FROM", "WHERE", "JOIN", "ON", "AS", "AND", "ORDER", "BY", "COUNT", "INT"]);
const schema: SchemaTable[] = [
  { schema: "dbo", name: "orders", columns: [{ name: "total", data_type: "int", nullable: true }, { name: "id", data_type: "int", nullable: false }] },
  { schema: "dbo", name: "My Tab", columns: [{ name: "v", data_type: "int", nullable: true }] },
];

function marked(sql: string, s = schema) {
  return semanticHits(sql, s, "sqlserver", reserved).map((h) => [sql.slice(h.start, h.end), h.className]);
}

describe("semantic highlighting", () => {
  it("decorates qualified and bare known columns of referenced tables", () => {
    expect(marked("SELECT o.total, total FROM orders o")).toEqual([
      ["o.total", "semantic-column"],
      ["total", "semantic-column"],
    ]);
    expect(marked("SELECT o.total, total FROM orders o", [])).toEqual([]);
  });

  it("does not decorate a name that the statement defines", () => {
    expect(marked("SELECT x AS total FROM orders")).toEqual([]);
  });

  it("decorates a call whose parenthesis is on a later line only", () => {
    expect(marked("SELECT dbo.fn\n  (1) FROM orders")).toEqual([["dbo.fn", "semantic-function"]]);
    expect(marked("SELECT dbo.fn(1) FROM orders")).toEqual([]);
    expect(marked("SELECT myfn\n(1), total\n(2) FROM orders")).toEqual([["myfn", "semantic-function"]]);
  });

  it("takes FROM dbo.tvf(1) t as a call, not a table, and still sees the join after it", () => {
    const scope = statementScope("SELECT 1 FROM dbo.tvf(1) t JOIN orders o ON 1=1", schema, "sqlserver", reserved);
    expect(scope.tables.map((t) => t.table)).toEqual(["orders"]);
    expect([...scope.aliasToTable.keys()]).toEqual(["orders", "o"]);
  });

  it("recognises bracketed and backquoted names and refuses reserved aliases", () => {
    const scope = statementScope("SELECT 1 FROM [My Tab] ORDER BY 1", schema, "sqlserver", reserved);
    expect(scope.tables[0].columns).toEqual(new Set(["v"]));
    expect(scope.aliasToTable.has("order")).toBe(false);
    const bq = statementScope("SELECT 1 FROM `we.ird-name` w", schema, "mysql", reserved);
    expect(bq.tables[0].table).toBe("we.ird-name");
    expect(bq.aliasToTable.has("w")).toBe(true);
  });

  it("never decorates comments or string literals", () => {
    expect(marked("SELECT 'total', -- total\n /* total */ 1 FROM orders")).toEqual([]);
  });
});

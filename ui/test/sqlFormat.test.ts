import { describe, expect, it } from "vitest";
import {
  foldParenGroups,
  formatSql,
  formatterDialect,
  layoutClauses,
  splitAlias,
  splitTopLevel,
  tightenSpacing,
} from "../src/editor/sqlFormat";

const lines = (...l: string[]) => l.join("\n");

describe("formatSql on the formatter's real output", () => {
  it("aligns the SELECT list after SELECT with the AS keywords in one column", () => {
    expect(formatSql("SELECT a, bb AS x, c AS longer_name FROM t", "sqlserver")).toBe(
      lines("SELECT a,", "       bb AS x,", "       c  AS longer_name", "FROM t"),
    );
  });

  it("puts ORDER BY with OFFSET and FETCH on one line", () => {
    expect(formatSql("select x from t order by x offset 10 rows fetch next 5 rows only", "sqlserver")).toBe(
      lines("select x", "from t", "order by x offset 10 rows fetch next 5 rows only"),
    );
  });

  it("re-formats a derived table in place, one column right of its parenthesis", () => {
    expect(formatSql("SELECT x FROM (SELECT a, b AS bee FROM u WHERE a = 1) d JOIN v ON v.id = d.x", "postgres")).toBe(
      lines(
        "SELECT x",
        "FROM (SELECT a,",
        "             b AS bee",
        "      FROM u",
        "      WHERE a=1",
        "      ) d",
        "JOIN v ON v.id=d.x",
      ),
    );
  });

  it("does not take a list with a parenthesised source for a derived table, and loses no line", () => {
    const out = formatSql("SELECT * FROM a, (SELECT 1) b", "sqlite");
    expect(out).toBe(lines("SELECT *", "FROM a,", "(", "SELECT", "1", ") b"));
  });

  it("folds WHERE groups innermost first while they fit, and never folds a subquery", () => {
    const out = formatSql("SELECT 1 FROM t WHERE (a = 1 AND (b = 2 OR c = 3)) AND d IN (SELECT 1)", "mysql");
    expect(out).toBe(
      lines(
        "SELECT 1",
        "FROM t",
        "WHERE (a=1 AND (b=2 OR c=3))",
        "      AND d IN (",
        "          SELECT",
        "              1",
        "      )",
      ),
    );
  });

  it("keeps a group that does not fit in 145 columns on its lines", () => {
    const long = Array.from({ length: 12 }, (_, i) => `column_number_${i} = ${i}`).join(" OR ");
    const out = formatSql(`SELECT 1 FROM t WHERE x = 1 AND (${long})`, "postgres").split("\n");
    expect(out.length).toBeGreaterThan(10);
    expect(Math.max(...out.map((l) => l.length))).toBeLessThanOrEqual(145);
  });

  it("never joins code onto a line that holds a comment", () => {
    const out = formatSql("SELECT -- why\n a, b FROM t WHERE a = 1 -- keep\n AND b = 2", "sqlserver");
    expect(out).toBe(lines("SELECT -- why", "  a,", "  b", "FROM t", "WHERE a=1 -- keep", "      AND b=2"));
    const from = formatSql("SELECT a FROM t /* c */ JOIN u ON u.a = t.a", "sqlserver");
    for (const line of from.split("\n")) if (line.includes("/*")) expect(line.trim().endsWith("*/")).toBe(true);
  });

  it("joins other clauses onto their head and keeps the blank line between statements", () => {
    expect(formatSql("select a, count (x) from t group by a, b having count(*) > 1; select 2", "sqlite")).toBe(
      lines("select a,", "       count(x)", "from t", "group by a, b", "having count(*)>1;", "", "select 2"),
    );
  });

  it("writes a table-valued APPLY on one line", () => {
    expect(formatSql("SELECT a FROM t CROSS APPLY dbo.fn(t.a, t.b) f", "sqlserver")).toBe(
      lines("SELECT a", "FROM t", "CROSS APPLY dbo.fn(t.a, t.b) f"),
    );
  });

  it("throws on text the formatter cannot read", () => {
    expect(() => formatSql("SELECT 'unterminated", "postgres")).toThrow();
  });

  it.each([
    ["sqlserver", "tsql"],
    ["postgres", "postgresql"],
    ["mysql", "mysql"],
    ["sqlite", "sqlite"],
    [null, "sql"],
  ] as const)("dialect of %s is %s", (engine, dialect) => {
    expect(formatterDialect(engine)).toBe(dialect);
  });
});

describe("layout helpers", () => {
  it.each([
    ["COUNT (x)", "COUNT(x)"],
    ["a IN(1 , 2 )", "a IN (1, 2)"],
    ["( a\n  AND  b )", "(a AND b)"],
    ["x = 'a  b'  AND [c  d] = \"e  f\"", "x = 'a  b' AND [c  d] = \"e  f\""],
    ["f( 'it''s' )", "f('it''s')"],
    ["a + (b)", "a + (b)"],
  ])("tightenSpacing(%j) = %j", (input, expected) => {
    expect(tightenSpacing(input)).toBe(expected);
  });

  it("splits at top-level separators only", () => {
    expect(splitTopLevel("a, f(b, c), 'x,y', [p,q]", ",")).toEqual(["a", " f(b, c)", " 'x,y'", " [p,q]"]);
  });

  it.each([
    ["CAST(x AS int) AS y", { expr: "CAST(x AS int)", keyword: "AS", alias: "y" }],
    ["total as t", { expr: "total", keyword: "as", alias: "t" }],
    ["has_as_part", null],
    ["'a AS b'", null],
  ])("splitAlias(%j)", (item, expected) => {
    expect(splitAlias(item)).toEqual(expected);
  });

  it("folds the innermost group first and stops where a fold does not fit", () => {
    const input = ["(", "  a", "  AND (", "    b", "    OR c", "  )", ")"];
    expect(foldParenGroups(input, () => true)).toEqual(["(a AND (b OR c))"]);
    expect(foldParenGroups(input, (l) => l.length <= 14)).toEqual(["(", "  a", "  AND (b OR c)", ")"]);
  });

  it("leaves pass-through lines as they are", () => {
    expect(layoutClauses("CREATE TABLE t (\n  a INT\n);", null)).toBe("CREATE TABLE t (\n  a INT\n);");
  });
});

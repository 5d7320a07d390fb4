import { describe, expect, it } from "vitest";
import {
  analyzeContext,
  endsInGroupBy,
  groupByItems,
  insideLiteral,
  openQuotedIdentifier,
  quotedIdentifierEndingAt,
  selectListExpressions,
  stripAlias,
  tableReferences,
} from "../src/editor/sqlContextAnalyzer";

/** The text with "|" marking the cursor. */
function at(marked: string) {
  const offset = marked.indexOf("|");
  return analyzeContext(marked.slice(0, offset) + marked.slice(offset + 1), offset);
}

describe("analyzeContext", () => {
  it.each([
    ["SELECT * FROM |", "table", ""],
    ["SELECT * FROM us|", "table", "us"],
    ["SELECT * FROM us| WHERE x = 1", "table", "us"],
    // Right after a table comes an alias or a clause: keywords.
    ["SELECT * FROM t |", "keyword", ""],
    ["SELECT * FROM t WHERE |", "column", ""],
    ["SELECT a, |", "column", ""],
    ["SELECT * FROM a JOIN |", "table", ""],
    ["INSERT INTO |", "table", ""],
    ["UPDATE |", "table", ""],
    ["DELETE |", "table", ""],
    ["SELECT COUNT(|", "functionArg", ""],
    ["SELECT sum (x|", "functionArg", "x"],
    ["DROP TABLE |", "ddl", ""],
    ["ALTER  TABLE o|", "ddl", "o"],
    ["CREATE |", "ddl", ""],
    ["|", "statementStart", ""],
    ["SELECT 1; |", "statementStart", ""],
    ["SEL|", "statementStart", "SEL"],
    ["SELECT * FROM t ORDER|", "keyword", "ORDER"],
    ["SELECT * FROM t WHERE b IS NULL |", "keyword", ""],
    ["SELECT 'abc|'", "none", ""],
    ["SELECT 'it''s |' FROM t", "none", ""],
    ["-- FROM |\n", "table", ""],
    ["SELECT * FROM [My Tab|", "table", "My Tab"],
    ['SELECT * FROM "My Tab|', "table", "My Tab"],
  ])("%s → %s", (text, kind, typed) => {
    const ctx = at(text);
    expect(ctx.kind).toBe(kind);
    expect(ctx.typedWord).toBe(typed);
  });

  it.each([
    // A partial quoted name, in any of the three quotes.
    ['SELECT * FROM "My|', "table", "My"],
    ['SELECT * FROM "ord|"', "table", "ord"],
    ["SELECT * FROM [My|]", "table", "My"],
    ["SELECT * FROM `My|", "table", "My"],
    // A table name typed as far as it reads like a keyword is still a table name.
    ["SELECT * FROM use|", "table", "use"],
    ["SELECT * FROM orders o JOIN order|", "table", "order"],
    ["UPDATE set|", "table", "set"],
    ["SELECT * FROM in|", "table", "in"],
    // After a table (and its alias) come the clauses.
    ["SELECT * FROM orders WH|", "keyword", "WH"],
    ["SELECT * FROM dbo.orders AS o |", "keyword", ""],
    ['SELECT * FROM "My Table" m GR|', "keyword", "GR"],
    ["SELECT * FROM orders WHERE |", "column", ""],
    ["SELECT * FROM orders o JOIN|", "table", "JOIN"],
    // A FROM list: after its comma comes another table.
    ["SELECT * FROM orders o, |", "table", ""],
    ["SELECT * FROM orders o, cu|", "table", "cu"],
    ["SELECT * FROM orders o, customers c |", "keyword", ""],
    ["SELECT a, |", "column", ""],
    ["SELECT * FROM f(1, |", "column", ""],
  ])("names and clauses: %s → %s", (text, kind, typed) => {
    const ctx = at(text);
    expect(ctx.kind).toBe(kind);
    expect(ctx.typedWord).toBe(typed);
  });

  it.each([
    ['SELECT * FROM "My Table" m WHERE m.|', "my table"],
    ["SELECT * FROM [My Table] m WHERE m.|", "my table"],
    ["SELECT * FROM `My Table` m WHERE m.|", "my table"],
    ["SELECT * FROM orders o, customers m WHERE m.|", "customers"],
    ['SELECT * FROM a x, "S"."My ""T""" AS m WHERE m.|', 's.my "t"'],
  ])("resolves the alias of %s", (text, full) => {
    const ctx = at(text);
    expect(ctx.kind).toBe("member");
    expect(ctx.qualifier).toBe("m");
    expect(ctx.tableRefs.get("m")).toBe(full);
  });

  it("reads a member request after an alias and a dot, with the statement's references", () => {
    const ctx = at("SELECT * FROM orders o WHERE o.|");
    expect(ctx.kind).toBe("member");
    expect(ctx.qualifier).toBe("o");
    expect(ctx.qualifierKind).toBe("tableOrAlias");
    expect([...ctx.tableRefs]).toEqual([
      ["orders", "orders"],
      ["o", "orders"],
    ]);
  });

  it.each([
    ["SELECT o.to| FROM orders o", "o", "to"],
    ["SELECT * FROM dbo.|", "dbo", ""],
    ["SELECT * FROM dbo.[My|", "dbo", "My"],
    ['SELECT [Sales Order]. na| FROM t', "Sales Order", "na"],
    ['SELECT * FROM "My Schema"."Ta|', "My Schema", "Ta"],
  ])("member: %s", (text, qualifier, typed) => {
    const ctx = at(text);
    expect(ctx.kind).toBe("member");
    expect(ctx.qualifier).toBe(qualifier);
    expect(ctx.typedWord).toBe(typed);
  });

  it("takes only the statement around the cursor, and tables named after the cursor", () => {
    const ctx = at("SELECT * FROM a; SELECT x.| FROM b x; SELECT 3");
    expect(ctx.statement).toBe("SELECT x. FROM b x");
    expect(ctx.beforeCursor).toBe(" SELECT x.");
    expect(ctx.tableRefs.get("x")).toBe("b");
    expect(ctx.tableRefs.has("a")).toBe(false);
  });

  it("gives the empty context for a negative offset", () => {
    expect(analyzeContext("SELECT", -1)).toMatchObject({ kind: "none", statement: "", beforeCursor: "" });
  });
});

describe("tableReferences", () => {
  it.each([
    ["FROM t WHERE x", [["t", "t"]]],
    ["FROM orders AS o JOIN lines l ON l.id = o.id", [["orders", "orders"], ["o", "orders"], ["lines", "lines"], ["l", "lines"]]],
    ["FROM a JOIN b ON 1 = 1", [["a", "a"], ["b", "b"]]],
    // Blanks around the dots go; blanks inside a quoted name are part of it.
    ["FROM [dbo] . [Order Lines] ol", [["order lines", "dbo.order lines"], ["ol", "dbo.order lines"]]],
    ['UPDATE "S"."T" SET x = 1', [["t", "s.t"]]],
    ["INSERT INTO t (a) VALUES (1)", [["t", "t"]]],
    ["FROM orders o, customers c WHERE c.id = 1", [["orders", "orders"], ["o", "orders"], ["customers", "customers"], ["c", "customers"]]],
    ["FROM a, b WHERE x JOIN c ON 1 = 1", [["a", "a"], ["b", "b"], ["c", "c"]]],
    ["UPDATE a, b SET a.x = b.x", [["a", "a"], ["b", "b"]]],
    ["FROM a, (SELECT 1) s", [["a", "a"]]],
    ["FROM `shop`.`order lines` AS ol", [["order lines", "shop.order lines"], ["ol", "shop.order lines"]]],
  ])("%s", (sql, expected) => {
    expect([...tableReferences(sql)]).toEqual(expected);
  });
});

describe("literal and quoted-name scans", () => {
  it.each([
    ["'abc'", 2, true],
    ["'abc'", 4, true],
    ["'abc'", 5, false],
    ["x -- 'abc\n", 8, false],
    ["x /* 'a */ y", 7, false],
    ["[a b]", 2, true],
    ['"a', 2, true],
  ])("insideLiteral(%j, %i) = %s", (text, offset, expected) => {
    expect(insideLiteral(text, offset)).toBe(expected);
  });

  it("openQuotedIdentifier gives names, never strings", () => {
    expect(openQuotedIdentifier("SELECT [My Ta", 13)).toEqual({ start: 7, partial: "My Ta", quote: "[" });
    expect(openQuotedIdentifier('SELECT "a""b', 12)).toEqual({ start: 7, partial: 'a""b', quote: '"' });
    expect(openQuotedIdentifier("SELECT `My Ta", 13)).toEqual({ start: 7, partial: "My Ta", quote: "`" });
    expect(openQuotedIdentifier("SELECT 'My Ta", 13)).toBeNull();
    expect(openQuotedIdentifier("SELECT [a] ", 11)).toBeNull();
  });

  it.each([
    ["SELECT [My Tab]", 15, { start: 7, end: 15 }],
    ['SELECT "a""b"', 13, { start: 7, end: 13 }],
    ['SELECT x"a"', 11, null],
    ["SELECT a", 8, null],
    ["]", 1, null],
  ])("quotedIdentifierEndingAt(%j, %i)", (text, offset, expected) => {
    expect(quotedIdentifierEndingAt(text, offset)).toEqual(expected);
  });
});

describe("GROUP BY helpers", () => {
  it("lists groupable SELECT expressions with aliases stripped", () => {
    const sql = "SELECT a, b AS bee, SUM(c) FROM t GROUP BY";
    expect(selectListExpressions(sql)).toEqual(["a", "b"]);
    expect(endsInGroupBy(sql)).toBe(true);
    expect([...groupByItems("SELECT a, b FROM t GROUP BY a")]).toEqual(["a"]);
  });

  it.each([
    ["SELECT DISTINCT TOP (5) x, y FROM t", ["x", "y"]],
    ["SELECT t.*, *, 1, 'x', NULL, DATE '2024-01-01', a FROM t", ["a"]],
    ["SELECT ROW_NUMBER() OVER (ORDER BY a) rn, upper(b) ub, x + y, c  -- note\n FROM t", ["upper(b)", "x + y", "c"]],
    ["SELECT a, A, f(a, b) AS [x y] FROM t", ["a", "f(a, b)"]],
    ["SELECT CASE WHEN a THEN 1 ELSE 2 END FROM t", ["CASE WHEN a THEN 1 ELSE 2 END"]],
  ])("%s", (sql, expected) => {
    expect(selectListExpressions(sql)).toEqual(expected);
  });

  it.each([
    ["b AS bee", "b"],
    ["b bee", "b"],
    ["x IS NULL", "x IS NULL"],
    ["a = b AND c", "a = b AND c"],
    ["f(x) `alias`", "f(x)"],
    ["x +  y", "x +  y"],
  ])("stripAlias(%j) = %j", (expr, expected) => {
    expect(stripAlias(expr)).toBe(expected);
  });

  it("reads the last GROUP BY up to the next clause, without ASC or DESC", () => {
    const items = groupByItems("SELECT a FROM t GROUP BY a, f( b ,c) DESC HAVING count(*) > 1");
    expect([...items]).toEqual(["a", "f( b ,c)"]);
    expect(endsInGroupBy("SELECT a FROM t GROUP BY a ORDER BY ")).toBe(false);
    expect(endsInGroupBy("SELECT a FROM (SELECT b FROM u GROUP BY b) x WHERE ")).toBe(false);
  });
});

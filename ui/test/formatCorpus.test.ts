import { describe, expect, it } from "vitest";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { formatSql } from "../src/editor/sqlFormat";
import { firstTokenDifference } from "../src/editor/sqlLexer";
import { formatChecked } from "../src/editor/formatChecked";
import { splitScript } from "../src/editor/formatSplit";
import type { DbKind } from "../src/ipc/records";
import { CORPUS_ENGINES, formatCorpus } from "./fixtures/formatCorpus";

const lines = (...l: string[]) => l.join("\n");

// Where tests/format/corpus_engines.py wants the formatted corpus, to run it on the engines.
const outDir = process.env.DUNMARROW_FORMAT_CORPUS_DIR;

describe("Format keeps every corpus statement's tokens", () => {
  // A tab without a connection formats T-SQL with the generic dialect.
  it.each([...CORPUS_ENGINES.map((e) => [e, e] as const), ["no connection", null] as const])("%s", (_name, engine) => {
    const corpus = formatCorpus((engine ?? "sqlserver") as DbKind);
    expect(corpus.length).toBeGreaterThan(200);
    const faults: string[] = [];
    const formatted: { sql: string; formatted: string }[] = [];
    let changed = 0;
    for (const sql of corpus) {
      // What Format applies: the formatter's text, mended or refused by its token check.
      const outcome = formatChecked(sql, engine);
      if (outcome.kind === "failed") {
        // The generic dialect of a tab without a connection does not read T-SQL variables;
        // refusing is fine (the text stays as it is), changing the statement is not.
        if (engine !== null) faults.push(`cannot format ${JSON.stringify(sql)}`);
        continue;
      }
      if (outcome.kind === "changed-meaning") {
        faults.push(`${JSON.stringify(sql)} became ${JSON.stringify(formatSql(sql, engine))} (differs from line ${outcome.line})`);
        continue;
      }
      const out = outcome.text;
      const at = firstTokenDifference(sql, out, engine);
      if (at !== null) faults.push(`${JSON.stringify(sql)} became ${JSON.stringify(out)} (differs at ${at})`);
      if (out !== sql) changed++;
      formatted.push({ sql, formatted: out });
    }
    expect(faults).toEqual([]);
    // Format did lay the corpus out; a corpus it leaves alone would prove nothing.
    expect(changed).toBeGreaterThan(corpus.length * 0.9);
    if (outDir && engine) {
      mkdirSync(outDir, { recursive: true });
      writeFileSync(join(outDir, `${engine}.json`), JSON.stringify(formatted));
    }
  }, 120_000);
});

describe("Format of the statements that used to change meaning", () => {
  it.each([
    ["mysql", "SELECT a, # first\n  b FROM t1", lines("SELECT", "  a, # first", "  b", "FROM t1")],
    ["mysql", "SELECT 'a\\'b, c' AS x, a FROM t1", lines("SELECT 'a\\'b, c' AS x,", "       a", "FROM t1")],
    ["postgres", "SELECT E'a\\'b, c' AS x, a FROM t1", lines("SELECT E'a\\'b, c' AS x,", "       a", "FROM t1")],
    ["postgres", "SELECT $$a, b$$ AS x", "SELECT $$a, b$$ AS x"],
    ["sqlite", "SELECT 'hello\nwhere x\n   and y' AS g FROM t", lines("SELECT 'hello", "where x", "   and y' AS g", "FROM t")],
    ["sqlserver", "SELECT 1 END\nGO\nEXEC p", lines("SELECT 1 END", "GO", "EXEC p")],
    [null, "SELECT 1\nGO\nSELECT 2", lines("SELECT 1", "GO", "SELECT 2")],
    ["mysql", "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END //\nDELIMITER ;", lines("DELIMITER //", "CREATE PROCEDURE p () BEGIN", "SELECT 1;", "", "END //", "DELIMITER ;")],
    ["sqlite", "SELECT a, b, FROM t", lines("SELECT", "  a,", "  b,", "FROM t")],
  ] as const)("%s: %j", (engine, sql, want) => {
    expect(formatSql(sql, engine)).toBe(want);
  });

  it("keeps a function body in dollar quotes as written", () => {
    const body = "$fn$\n  SELECT a,   b\n    FROM t; -- x\n$fn$";
    expect(formatSql(`CREATE FUNCTION f() RETURNS int AS ${body} LANGUAGE sql`, "postgres")).toContain(body);
  });

  it("keeps dynamic SQL in N'…' as written", () => {
    const dyn = "N'SELECT a,\n        b FROM t'";
    expect(formatSql(`EXEC sp_executesql ${dyn}`, "sqlserver")).toContain(dyn);
  });
});

describe("the token check behind Format", () => {
  // What the formatter used to make of these: each reads differently from the input.
  it.each([
    ["mysql", "SELECT a, # first\n  b FROM t1", "SELECT a,\n       # first b\nFROM t1"],
    ["mysql", "SELECT 'a\\'b, c' AS x, a FROM t1", "SELECT 'a\\'b,\n       c' AS x, a FROM t1"],
    ["postgres", "SELECT $$a, b$$ AS x", "SELECT $$a,\n       b$$ AS x"],
    ["sqlite", "SELECT 'hello\nwhere x\n   and y' AS g FROM t", "SELECT 'hello\n where x\n and y' AS g\nFROM t"],
    ["sqlserver", "END\nGO\nEXEC p", "END\nGO EXEC p"],
    [null, "SELECT 1\nGO\nSELECT 2", "SELECT 1 GO\nSELECT 2"],
    ["mysql", "END //\nDELIMITER ;", "END // DELIMITER;"],
    ["sqlite", "SELECT a, b, FROM t", "SELECT a,\n       b\nFROM t"],
    ["postgres", "SELECT a <= b", "SELECT a < = b"],
  ] as const)("%s: %j is not %j", (engine, before, after) => {
    expect(firstTokenDifference(before, after, engine)).not.toBeNull();
  });

  it.each([
    ["mysql", "SELECT a,   # c\n b", "SELECT a, # c\n  b"],
    ["postgres", "SELECT $t$ x $t$,\n\n  1", "SELECT $t$ x $t$, 1"],
    ["sqlserver", "SELECT 1\n  GO  \nSELECT 2", "SELECT 1\nGO\nSELECT 2"],
  ] as const)("%s: %j reads as %j", (engine, before, after) => {
    expect(firstTokenDifference(before, after, engine)).toBeNull();
  });

  // PostgreSQL reads a run of operator characters as one operator: "^-" is not "^" then "-",
  // while "=-" is, and a run stops where a comment starts.
  it.each([
    ["SELECT 2 ^ -1", "SELECT 2^-1"],
    ["SELECT 3 | -1, 5 & -2", "SELECT 3|-1, 5 & -2"],
    ["SELECT @ -5", "SELECT @-5"],
    ["SELECT a ~ -1", "SELECT a~-1"],
    ["SELECT a ! = b", "SELECT a != b"],
  ] as const)("postgres: %j is not %j", (before, after) => {
    expect(firstTokenDifference(before, after, "postgres")).not.toBeNull();
  });

  it.each([
    ["SELECT a = -1, b < -2, c * -3", "SELECT a=-1, b<-2, c*-3"],
    ["SELECT a = +1", "SELECT a=+1"],
    ["SELECT a ||-- note\n b", "SELECT a || -- note\n b"],
    ["SELECT j #- '{a}', x @> y", "SELECT j#-'{a}', x@>y"],
  ] as const)("postgres: %j reads as %j", (before, after) => {
    expect(firstTokenDifference(before, after, "postgres")).toBeNull();
  });

  it("keeps operators apart where writing them together would make one", () => {
    const sql = "SELECT 2 ^ -1 AS a, 3 | -1 AS b, 4 & -2 AS c, 1 = -1 AS d FROM t";
    const outcome = formatChecked(sql, "postgres");
    expect(outcome).toEqual({ kind: "formatted", text: "SELECT 2^ -1 AS a,\n       3| -1 AS b,\n       4& -2 AS c,\n       1=-1 AS d\nFROM t" });
    // The engines without operator runs keep the dense layout.
    expect(formatChecked("SELECT 2 ^ -1 AS a FROM t", "mysql")).toEqual({ kind: "formatted", text: "SELECT 2^-1 AS a\nFROM t" });
  });

  it("reports text the formatter cannot read as a failure, not as a change", () => {
    expect(formatChecked("SELECT 'unterminated", "postgres")).toEqual({ kind: "failed" });
    expect(formatChecked("select  1", "sqlite")).toEqual({ kind: "formatted", text: "select 1" });
  });
});

describe("a long script cut into parts for the format workers", () => {
  it.each(CORPUS_ENGINES)("%s: the parts, formatted and joined, read as the whole", (engine) => {
    const corpus = formatCorpus(engine);
    const text = Array.from({ length: 4 }, () => corpus.join("\n")).join("\n");
    const parts = splitScript(text, engine, 4);
    expect(parts.length).toBe(4);
    const lines = text.split("\n");
    for (const p of parts) expect(lines.slice(p.firstLine).join("\n").startsWith(p.text)).toBe(true);
    // Each part as a format worker answers for it.
    const joined = parts
      .map((p) => {
        const outcome = formatChecked(p.text, engine);
        return outcome.kind === "formatted" ? outcome.text : `${outcome.kind} at ${p.firstLine}`;
      })
      .join("\n\n");
    expect(firstTokenDifference(text, joined, engine)).toBeNull();
  }, 120_000);

  it("never cuts inside a DELIMITER block or before a GO that shares a line", () => {
    const body = Array.from({ length: 2000 }, (_, i) => `  SELECT ${i};`).join("\n");
    const tail = Array.from({ length: 2000 }, (_, i) => `SELECT ${i};`).join("\n");
    const my = `DELIMITER //\nCREATE PROCEDURE p()\nBEGIN\n${body}\nEND //\nDELIMITER ;\n${tail}\n`;
    const parts = splitScript(my, "mysql", 4);
    expect(parts.length).toBeGreaterThan(1);
    expect(parts[0].text).toContain("DELIMITER ;");
    expect(parts.filter((p) => p.text.startsWith("  "))).toEqual([]);
    const ms = Array.from({ length: 3000 }, (_, i) => `SELECT ${i}; GO`).join("\n");
    expect(splitScript(ms, "sqlserver", 4)).toHaveLength(1);
  });
});

import { describe, expect, it } from 'vitest';
import { buildInList, buildInserts, quoteQualifiedName, sqlLiteral, type SqlEngine } from '../src/results/insertExporter';
import { findFromTable } from '../src/results/fromTableFinder';
import { gridMenuItems } from '../src/results/gridMenu';
import type { QueryResult } from '../src/results/types';
import { ExactNumber } from '../src/ipc/exactJson';
import { arrayRows } from '../src/ipc/resultRows';

function result(columns: string[], rows: unknown[][]): QueryResult {
  return { columns, rows: arrayRows(rows), duration_ms: 1, rows_affected: null, messages: [] };
}

describe('quoteQualifiedName', () => {
  it.each<[string, SqlEngine, string]>([
    ['dbo.users', 'sqlserver', '[dbo].[users]'],
    ['dbo.users', 'postgres', '"dbo"."users"'],
    ['dbo.users', 'sqlite', '"dbo"."users"'],
    ['dbo.users', 'mysql', '`dbo`.`users`'],
    ['dbo.users', null, '[dbo].[users]'],
    ['[my]]table]', 'sqlserver', '[my]]table]'],
    ['[my]]table]', 'postgres', '"my]table"'],
    ['"a.b"."c""d"', 'mysql', '`a.b`.`c"d`'],
    ['`x``y`', 'postgres', '"x`y"'],
    [' public . t ', 'postgres', '"public"."t"'],
    ['...', 'sqlserver', '[?]'],
    ['...', 'mysql', '`?`'],
    ['...', 'postgres', '"?"'],
  ])('%s for %s is %s', (name, engine, quoted) => {
    expect(quoteQualifiedName(name, engine)).toBe(quoted);
  });
});

describe('sqlLiteral', () => {
  it.each<[unknown, SqlEngine, string]>([
    [null, null, 'NULL'],
    [undefined, 'postgres', 'NULL'],
    [12.5, null, '12.5'],
    [Infinity, null, 'NULL'],
    [true, null, '1'],
    [false, 'postgres', 'FALSE'],
    [true, 'sqlite', '1'],
    ["O'Brien", null, "'O''Brien'"],
    [{ a: 1 }, null, `'{"a":1}'`],
    [{ q: "it's" }, 'postgres', `'{"q":"it''s"}'`],
    // JSON lists are JSON, whatever they hold: binary cells arrive as 0x texts.
    [[1, 255], null, "'[1,255]'"],
    [[1, 255], 'mysql', "'[1,255]'"],
    [[1, 255], 'postgres', "'[1,255]'"],
    [[1, 255], 'sqlite', "'[1,255]'"],
    [[1, 256], null, "'[1,256]'"],
    [[], null, "'[]'"],
    ['x\\', 'mysql', "CONCAT('x', CHAR(92 USING utf8mb4))"],
    ['x\\', 'postgres', "'x\\'"],
    ["\\'); DROP TABLE x; --", 'mysql', "CONCAT(CHAR(92 USING utf8mb4), '''); DROP TABLE x; --')"],
    ['a\0b', 'mysql', "CONCAT('a', CHAR(0 USING utf8mb4), 'b')"],
    ['a\r\nb', 'mysql', "CONCAT('a', CHAR(13 USING utf8mb4), '\nb')"],
    ['a\r\nb\r', 'sqlite', "'a' || char(13) || '\nb' || char(13)"],
    ["a\0'); DROP TABLE victim; --", 'sqlite', "'a' || char(0) || '''); DROP TABLE victim; --'"],
    ['\0', 'sqlite', 'char(0)'],
    ['a\0b\r', 'sqlserver', "'a' + CHAR(0) + 'b' + CHAR(13)"],
    ['ä\0', 'sqlserver', "N'ä' + CHAR(0)"],
    ['x\nGO\nDROP TABLE t', 'sqlserver', "'x' + CHAR(10) + 'GO\nDROP TABLE t'"],
    ['x\n  go 2', null, "'x' + CHAR(10) + '  go 2'"],
    ['x\ngone', 'sqlserver', "'x\ngone'"],
    ['x\n\t\t      GO', 'sqlserver', "'x' + CHAR(10) + '\t\t      GO'"],
    ['a\r\nb', 'postgres', "'a\r\nb'"],
    [{ s: 'line\nbreak' }, 'mysql', `CONCAT('{"s":"line', CHAR(92 USING utf8mb4), 'nbreak"}')`],
    [new ExactNumber('9223372036854775807'), 'postgres', '9223372036854775807'],
    [{ n: new ExactNumber('123.4500') }, 'postgres', `'{"n":123.4500}'`],
    ['Grüße', 'sqlserver', "N'Grüße'"],
    ['plain', 'sqlserver', "'plain'"],
  ])('%j for %s is %s', (value, engine, literal) => {
    expect(sqlLiteral(value, engine)).toBe(literal);
  });
});

describe('sqlLiteral with the column type', () => {
  it.each<[unknown, SqlEngine, string, string]>([
    // A JSON column's cell is the server's JSON text, written as it came: scalars, JSON null and
    // key order included; SQL NULL stays NULL. Parsed values are written back to JSON text.
    ['5', 'postgres', 'jsonb', "'5'"],
    ['"a\'b"', 'postgres', 'jsonb', `'"a''b"'`],
    ['true', 'postgres', 'json', "'true'"],
    ['123.4500', 'postgres', 'jsonb', "'123.4500'"],
    ['{"b":1,"a":2}', 'postgres', 'json', `'{"b":1,"a":2}'`],
    ['null', 'postgres', 'jsonb', "'null'"],
    [null, 'postgres', 'jsonb', 'NULL'],
    ['"x"', 'mysql', 'json', `'"x"'`],
    [5, 'postgres', 'jsonb', "'5'"],
    [[1, 255], 'postgres', 'jsonb', "'[1,255]'"],
    [new ExactNumber('123.4500'), 'postgres', 'jsonb', "'123.4500'"],
    ['x', 'mysql', 'text', "'x'"],
    // Bytes as the engine's binary literal where the core's text is unambiguous.
    ['0x01FF', 'postgres', 'bytea', "decode('01FF', 'hex')"],
    ['0x', 'postgres', 'bytea', "decode('', 'hex')"],
    ['0x01ff', 'sqlserver', 'varbinary', '0x01FF'],
    ['0x01FF', 'postgres', 'text', "'0x01FF'"],
    ['0x01FF', 'mysql', 'blob', "'0x01FF'"],
    [new ExactNumber('18446744073709551615'), 'mysql', 'bigint', '18446744073709551615'],
  ])('%j for %s %s is %s', (value, engine, type, literal) => {
    expect(sqlLiteral(value, engine, type)).toBe(literal);
  });

  it('is taken from the result\'s column types, and unknown types keep the plain rules', () => {
    const r = { ...result(['id', 'j', 'b'], [[1, '"x"', '0xAB']]), column_types: ['int4', 'jsonb', 'bytea'] };
    expect(buildInserts(r, 't', 'postgres')).toBe(`INSERT INTO "t" ("id", "j", "b") VALUES\n(1, '"x"', decode('AB', 'hex'));`);
    expect(buildInserts(result(['id', 'j', 'b'], [[1, 'x', '0xAB']]), 't', 'postgres')).toBe(`INSERT INTO "t" ("id", "j", "b") VALUES\n(1, 'x', '0xAB');`);
    expect(buildInList(r, 1, 'postgres')).toBe(`('"x"')`);
  });
});

describe('buildInserts', () => {
  it('batches 1000 rows per statement with an empty line between', () => {
    const rows = Array.from({ length: 2500 }, (_, i) => [i]);
    const text = buildInserts(result(['id'], rows), 'dbo.t', 'sqlserver');
    const statements = text.split('\n\n');
    expect(statements).toHaveLength(3);
    expect(statements.map((s) => s.split('\n').length - 1)).toEqual([1000, 1000, 500]);
    expect(statements[0].startsWith('INSERT INTO [dbo].[t] ([id]) VALUES\n(0),\n(1),')).toBe(true);
    expect(statements[2].endsWith('(2499);')).toBe(true);
    expect(text.endsWith('\n')).toBe(false);
  });

  it('quotes every column name as one identifier', () => {
    const r = result(['a.b', 'we]ird', 'x"y', 'back`tick'], [[1, 2, 3, 4]]);
    expect(buildInserts(r, 't', 'sqlserver')).toBe('INSERT INTO [t] ([a.b], [we]]ird], [x"y], [back`tick]) VALUES\n(1, 2, 3, 4);');
    expect(buildInserts(r, 't', 'postgres')).toBe('INSERT INTO "t" ("a.b", "we]ird", "x""y", "back`tick") VALUES\n(1, 2, 3, 4);');
    expect(buildInserts(r, 't', 'mysql')).toBe('INSERT INTO `t` (`a.b`, `we]ird`, `x"y`, `back``tick`) VALUES\n(1, 2, 3, 4);');
  });

  it('writes one comment line for a result without rows, and results for a blank table', () => {
    expect(buildInserts(result(['a'], []), '  ', 'sqlserver')).toBe('-- No rows to export as INSERT statements (table: [results]).');
    expect(buildInserts(result([], []), 'x', 'postgres')).toBe('-- No rows to export as INSERT statements (table: "x").');
  });
});

describe('IN-list', () => {
  it('lists literals of one column', () => {
    expect(buildInList(result(['v'], [[1], [null], ['a']]))).toBe("(1, NULL, 'a')");
    expect(buildInList(result(['a', 'b'], [[1, [1, 2]], [2, 'x\\']]), 1, 'mysql')).toBe("('[1,2]', CONCAT('x', CHAR(92 USING utf8mb4)))");
  });

  it('is what the grid menu copies, quoted for the connection', () => {
    const copied: string[] = [];
    const items = gridMenuItems(result(['v'], [["x\\"]]), { text: null, column: 0 }, { copyText: (t) => copied.push(t), copyInserts: () => {} }, 'mysql');
    items.find((i) => i.label?.startsWith('Copy as IN-list'))?.action?.();
    expect(copied).toEqual(["(CONCAT('x', CHAR(92 USING utf8mb4)))"]);
  });
});

describe('findFromTable', () => {
  it.each<[string, string | null]>([
    ['WITH x AS (SELECT * FROM t) SELECT * FROM x', 'x'],
    ['SELECT * FROM [dbo].[t]', '[dbo].[t]'],
    ['SELECT * FROM (SELECT 1) s', null],
    ['select a from dbo.users where 1=1', 'dbo.users'],
    ['SELECT * FROM "my schema"."my table"', '"my schema"."my table"'],
    ['SELECT * FROM `db`.`t`', '`db`.`t`'],
    ["SELECT 'FROM x' AS s FROM real_t", 'real_t'],
    ['-- FROM commented\nSELECT 1 FROM t2', 't2'],
    ['/* a /* nested FROM q */ still */ SELECT 1 FROM t3', 't3'],
    ['SELECT 1', null],
    ['SELECT 1 FROM', null],
    ['SELECT 1 FROM 42', null],
    ['SELECT (SELECT 1 FROM inner_t) FROM outer_t', 'outer_t'],
  ])('%s gives %s', (sql, table) => {
    expect(findFromTable(sql)).toBe(table);
  });
});

// Numbers a double would change (kept as `ExactNumber`) through every helper the page draws,
// sorts, filters, counts, copies, exports and compares with.
import { describe, expect, it } from 'vitest';
import { ExactNumber, parseExactJson } from '../src/ipc/exactJson';
import { cellClass, filterRows, gridCellText, gridText, valueText } from '../src/results/cellText';
import { sortRows } from '../src/results/gridSort';
import { computeSelectionStats, selectionStatsText } from '../src/results/selectionStats';
import { selectionTsv } from '../src/results/gridSelection';
import { compareResults, rowKey, typedKey } from '../src/results/resultDiff';
import { formatResult } from '../src/results/textExporters';
import { sheetRow, sheetValue } from '../src/results/xlsxCells';
import { buildInserts } from '../src/results/insertExporter';
import { compareNumberTexts, parseDecimal, statDecimalText } from '../src/results/exactDecimal';
import type { QueryResult } from '../src/results/types';
import { arrayRows, sliceRows } from '../src/ipc/resultRows';
import { normaliseResult, type RawQueryResult } from '../src/ipc/execOutcome';

const x = (text: string) => new ExactNumber(text);
const MAX = x('9223372036854775807');
const result = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows: arrayRows(rows), duration_ms: 1, rows_affected: null, messages: [] });

describe('cell text of exact numbers', () => {
  it.each<[unknown, string]>([
    [MAX, '9223372036854775807'],
    [x('9007199254740993'), '9007199254740993'],
    [x('-0'), '-0'],
    [{ n: x('123.4500'), l: [x('1e5')] }, '{"n":123.4500,"l":[1e5]}'],
  ])('%s reads %s in the grid, copies and the filter', (v, text) => {
    expect(valueText(v)).toBe(text);
    expect(gridText(v)).toBe(text);
    expect(gridCellText(v)).toBe(text);
  });

  it('is a number cell, found by its digits', () => {
    expect(cellClass(MAX)).toBe('cell-num');
    expect(sliceRows(filterRows(arrayRows([[MAX], [x('9223372036854775806')]]), '807', 1))).toEqual([[MAX]]);
    expect(selectionTsv(arrayRows([[MAX, { n: x('1.50') }]]), { r1: 0, c1: 0, r2: 0, c2: 1 })).toBe('9223372036854775807\t{"n":1.50}');
  });
});

describe('sorting exact numbers', () => {
  it('orders numbers a double cannot tell apart by their digits, mixed with plain numbers', () => {
    const rows = arrayRows([[x('9007199254740993')], [9007199254740992], [null], [x('9007199254740995')], [-1], [x('-9223372036854775808')], [x('1.50')]]);
    const asc = sliceRows(sortRows(rows, 0, 'asc')).map((r) => String(r[0]));
    expect(asc).toEqual(['-9223372036854775808', '-1', '1.50', '9007199254740992', '9007199254740993', '9007199254740995', 'null']);
    expect(String(sortRows(rows, 0, 'desc').cell(0, 0))).toBe('9007199254740995');
  });

  it.each<[string, string, number]>([
    ['1.50', '1.5', 0],
    ['1e2', '100', 0],
    ['-0', '0', 0],
    ['99999999999999999999', '1e20', -1],
    ['-1e-400', '-1e-401', -1],
    ['123456789012345678901234567890', '123456789012345678901234567891', -1],
    ['0.000000000000000000001', '0', 1],
  ])('compares %s with %s as %i', (a, b, c) => {
    expect(compareNumberTexts(a, b)).toBe(c);
    expect(compareNumberTexts(b, a)).toBe(-c || 0);
  });

  it('reads decimal texts exactly', () => {
    expect(parseDecimal('-123.4500')).toEqual({ m: -12345n, e: -2 });
    expect(parseDecimal('1e+21')).toEqual({ m: 1n, e: 21 });
    expect(parseDecimal('0.000')).toEqual({ m: 0n, e: 0 });
    expect(parseDecimal('abc')).toBeNull();
  });
});

describe('selection statistics with exact numbers', () => {
  const stats = (cells: unknown[]) => selectionStatsText(computeSelectionStats(arrayRows(cells.map((c) => [c])), { r1: 0, c1: 0, r2: cells.length - 1, c2: 0 }));

  it.each<[unknown[], string]>([
    [[MAX, 1], 'sum 9,223,372,036,854,775,808 · avg 4,611,686,018,427,387,904 · count 2 · min 1 · max 9,223,372,036,854,775,807'],
    [[x('9007199254740993'), x('9007199254740993')], 'sum 18,014,398,509,481,986 · avg 9,007,199,254,740,993 · count 2 · min 9,007,199,254,740,993 · max 9,007,199,254,740,993'],
    [[x('1.50'), 1, 2], 'sum 4.5 · avg 1.5 · count 3 · min 1 · max 2'],
    [[x('2.00001'), x('-0.00015')], 'sum 1.9999 · avg 0.9999 · count 2 · min -0.0001 · max 2'],
    [[x('1e2'), 0.5, x('0')], 'sum 100.5 · avg 33.5 · count 3 · min 0 · max 100'],
    // A text among them still makes the selection not all-numeric.
    [[MAX, '1.50'], 'count 2'],
  ])('%j gives %s', (cells, text) => {
    expect(stats(cells)).toBe(text);
  });

  it('keeps the plain-number statistics as they were', () => {
    expect(stats([1, 2, 2])).toBe('sum 5 · avg 1.6667 · count 3 · min 1 · max 2');
  });

  it.each<[bigint, number, bigint, string]>([
    [5n, 0, 3n, '1.6667'],
    [-5n, 0, 3n, '-1.6667'],
    [-1n, -5, 1n, '0'],
    [15n, -5, 1n, '0.0002'],
    [-15n, -5, 1n, '-0.0001'],
    [1234567n, 0, 1n, '1,234,567'],
  ])('writes %s e%i / %s as %s', (m, e, d, text) => {
    expect(statDecimalText({ m, e }, d)).toBe(text);
  });
});

describe('comparison keys', () => {
  it('keeps numbers a double would merge apart, and equal digits equal', () => {
    expect(typedKey(x('9007199254740993'))).not.toBe(typedKey(9007199254740992));
    expect(typedKey(x('9007199254740993'))).toBe(typedKey(x('9007199254740993')));
    expect(rowKey([{ b: x('1.50'), a: 1 }])).toBe(rowKey([{ a: 1, b: x('1.50') }]));
    const a = result(['v'], [[MAX], [x('9007199254740993')]]);
    const b = result(['v'], [[x('9223372036854775806')], [x('9007199254740993')]]);
    const report = compareResults(a, b);
    expect(report.identical).toBe(false);
    expect(sliceRows(report.onlyInA.rows)).toEqual([[MAX]]);
    expect(sliceRows(report.onlyInB.rows)).toEqual([[x('9223372036854775806')]]);
  });
});

describe('exports of exact numbers', () => {
  const reply = '{"columns":["id","big","j"],"rows":[[1,9223372036854775807,{"n":123.4500,"m":[1.0]}],[2,-9007199254740993,null]]}';
  const r = normaliseResult({ ...(parseExactJson(reply) as RawQueryResult), duration_ms: 1, rows_affected: null, messages: [] });

  it.each<[Parameters<typeof formatResult>[1], string]>([
    ['csv', 'id,big,j\r\n1,9223372036854775807,"{""n"":123.4500,""m"":[1.0]}"\r\n2,-9007199254740993,'],
    ['tsv', 'id\tbig\tj\n1\t9223372036854775807\t{"n":123.4500,"m":[1.0]}\n2\t-9007199254740993\t'],
    ['markdown', '| id | big | j |\n| --- | --- | --- |\n| 1 | 9223372036854775807 | {"n":123.4500,"m":\\[1.0\\]} |\n| 2 | -9007199254740993 |  |'],
  ])('%s keeps every digit', (key, text) => {
    expect(formatResult(r, key)).toBe(text);
  });

  it('JSON and HTML keep every digit', () => {
    const json = formatResult(r, 'json');
    expect(json).toContain('"big": 9223372036854775807');
    expect(json).toContain('"n": 123.4500');
    expect(json).toContain('"big": -9007199254740993');
    expect(formatResult(r, 'html', 'en-US')).toContain('<td>9223372036854775807</td><td>{&quot;n&quot;:123.4500,&quot;m&quot;:[1.0]}</td>');
  });

  it('INSERT scripts keep every digit', () => {
    expect(buildInserts(r, 't', 'postgres')).toBe(
      `INSERT INTO "t" ("id", "big", "j") VALUES\n(1, 9223372036854775807, '{"n":123.4500,"m":[1.0]}'),\n(2, -9007199254740993, NULL);`,
    );
  });

  it('the workbook gets the digits as text, also after crossing to its worker', () => {
    expect(sheetValue(MAX)).toBe('9223372036854775807');
    const row = [1, MAX, { n: x('123.4500') }, 'a'];
    const crossed = structuredClone(sheetRow(row));
    expect(crossed.map(sheetValue)).toEqual([1, '9223372036854775807', '{"n":123.4500}', 'a']);
    const plain = [1, 'a', null];
    expect(sheetRow(plain)).toBe(plain);
  });

  it('the workbook keeps a number a double holds exactly as a number', () => {
    expect(['50000.0', '1.0e+100', '-0.0', '2.50', '123.4500'].map((t) => sheetValue(x(t)))).toEqual([50000, 1e100, -0, 2.5, 123.45]);
    expect(['9007199254740993', '0.1000000000000000055511151231257827'].map((t) => sheetValue(x(t)))).toEqual([
      '9007199254740993',
      '0.1000000000000000055511151231257827',
    ]);
  });
});

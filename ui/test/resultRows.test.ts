import { describe, expect, it } from 'vitest';
import { arrayRows, headRows, isResultRows, pickRows, sliceRows, type ResultRows } from '../src/ipc/resultRows';

const base = arrayRows([[1, 'a'], [2, 'b'], [3, 'c'], [4, 'd']]);
const firstColumn = (rows: ResultRows) => [...rows].map((r) => r[0]);

describe('row stores', () => {
  it('read a cell past the end of a row or of the rows as undefined, a missing row as empty', () => {
    const rows = arrayRows([[1], [2, null]]);
    expect([rows.cell(0, 0), rows.cell(0, 1), rows.cell(1, 1), rows.cell(2, 0), rows.cell(-1, 0)]).toEqual([1, undefined, null, undefined, undefined]);
    expect(rows.row(2)).toEqual([]);
  });

  it('give each row as a new array, so a caller that changes it changes nothing held', () => {
    const cells = [[1, 'a']];
    const rows = arrayRows(cells);
    const row = rows.row(0);
    row[0] = 99;
    expect(rows.cell(0, 0)).toBe(1);
    expect(row).not.toBe(cells[0]);
  });

  it.each<[string, ResultRows, unknown[]]>([
    ['a pick in the given order', pickRows(base, Uint32Array.of(3, 0, 2)), [4, 1, 3]],
    ['a pick of a list of numbers', pickRows(base, [1, 1]), [2, 2]],
    ['a pick of a pick', pickRows(pickRows(base, [3, 2, 1, 0]), [0, 3]), [4, 1]],
    ['an empty pick', pickRows(base, []), []],
    ['a head', headRows(base, 2), [1, 2]],
    ['a head of none', headRows(base, 0), []],
    ['a head of a pick', headRows(pickRows(base, [2, 0, 1]), 2), [3, 1]],
  ])('%s reads the rows it names', (_what, rows, ids) => {
    expect(rows.length).toBe(ids.length);
    expect(firstColumn(rows)).toEqual(ids);
    expect(Array.from({ length: rows.length }, (_, r) => rows.cell(r, 1))).toEqual(ids.map((id) => 'abcd'[(id as number) - 1]));
    expect(Array.from({ length: rows.length }, (_, r) => rows.text(r, 0))).toEqual(ids.map(String));
  });

  it('read past the end of a pick or a head as undefined and empty', () => {
    for (const rows of [pickRows(base, [1]), headRows(base, 1)]) {
      expect([rows.cell(1, 0), rows.cell(-1, 0), rows.row(1)]).toEqual([undefined, undefined, []]);
      expect([rows.text(1, 0, 'NULL'), rows.text(0, 5, 'NULL')]).toEqual(['NULL', 'NULL']);
    }
  });

  it('give back the rows themselves for a head of all of them or more', () => {
    expect(headRows(base, 4)).toBe(base);
    expect(headRows(base, 10)).toBe(base);
  });
});

describe('sliceRows', () => {
  it.each<[number | undefined, number | undefined, unknown[]]>([
    [undefined, undefined, [1, 2, 3, 4]],
    [1, 3, [2, 3]],
    [-2, undefined, [3, 4]],
    [0, -1, [1, 2, 3]],
    [-10, 2, [1, 2]],
    [2, 10, [3, 4]],
    [3, 1, []],
    [5, 6, []],
  ])('from %s to %s cuts as an array slice would', (start, end, ids) => {
    const cut = sliceRows(base, start, end);
    expect(cut.map((r) => r[0])).toEqual(ids);
    expect(cut.map((r) => r[0])).toEqual([[1], [2], [3], [4]].slice(start, end).map((r) => r[0]));
  });
});

describe('isResultRows', () => {
  it.each<[string, unknown, boolean]>([
    ['a row store', base, true],
    ['a view', pickRows(base, [0]), true],
    ['an array of rows', [[1]], false],
    ['an empty array', [], false],
    ['null', null, false],
    ['an object without cells', { length: 0 }, false],
  ])('takes %s as one: %s', (_what, v, yes) => {
    expect(isResultRows(v)).toBe(yes);
  });
});

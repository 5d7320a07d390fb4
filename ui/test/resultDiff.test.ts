import { describe, expect, it } from 'vitest';
import { compareResults, initialPair, multisetDifference, rowKey, runDiff, typedKey } from '../src/results/resultDiff';
import type { QueryResult } from '../src/results/types';
import { arrayRows, sliceRows } from '../src/ipc/resultRows';

function result(columns: string[], rows: unknown[][]): QueryResult {
  return { columns, rows: arrayRows(rows), duration_ms: 3, rows_affected: null, messages: [] };
}

describe('cell and row keys', () => {
  it('tells types apart and ignores JSON key order', () => {
    expect(typedKey(1)).not.toBe(typedKey('1'));
    expect(typedKey(true)).not.toBe(typedKey('true'));
    expect(typedKey(null)).toBe(typedKey(undefined));
    expect(typedKey(NaN)).toBe('n:NaN');
    expect(typedKey({ a: 1, b: [1, { y: 2, x: 1 }] })).toBe(typedKey({ b: [1, { x: 1, y: 2 }], a: 1 }));
    expect(typedKey([1, 2])).not.toBe(typedKey([2, 1]));
  });

  it('keeps rows whose joined texts would collide apart', () => {
    expect(rowKey(['a,1:b'])).not.toBe(rowKey(['a', 'b']));
    expect(rowKey(['a', 'b'])).toBe(rowKey(['a', 'b']));
  });
});

describe('compareResults', () => {
  it('finds the same rows in another order identical', () => {
    const r = compareResults(result(['id'], [[1], [2], [3]]), result(['id'], [[3], [1], [2]]));
    expect(r.identical).toBe(true);
    expect([r.rowsA, r.rowsB]).toEqual([3, 3]);
  });

  it('counts duplicates as a multiset', () => {
    const r = compareResults(result(['id'], [[1], [1], [2]]), result(['id'], [[1], [2]]));
    expect(sliceRows(r.onlyInA.rows)).toEqual([[1]]);
    expect(sliceRows(r.onlyInB.rows)).toEqual([]);
    expect(r.identical).toBe(false);
    expect(sliceRows(multisetDifference(result(['id'], [[1], [2], [1]]), result(['id'], [[1]])))).toEqual([[2], [1]]);
  });

  it('compares typed cells: 1 is not "1", a JSON object in another key order is', () => {
    const r = compareResults(result(['v'], [[1], [{ a: 1, b: 2 }]]), result(['v'], [['1'], [{ b: 2, a: 1 }]]));
    expect(sliceRows(r.onlyInA.rows)).toEqual([[1]]);
    expect(sliceRows(r.onlyInB.rows)).toEqual([['1']]);
  });

  it('matches swapped columns by name but compares rows by position', () => {
    const r = compareResults(result(['id', 'name'], [[1, 'a']]), result(['name', 'id'], [['a', 1]]));
    expect(r.columnsMatch).toBe(true);
    expect(sliceRows(r.onlyInA.rows)).toEqual([[1, 'a']]);
    expect(sliceRows(r.onlyInB.rows)).toEqual([['a', 1]]);
    expect(r.onlyInA.columns).toEqual(['id', 'name']);
    expect(r.onlyInB.columns).toEqual(['name', 'id']);
  });

  it('lists columns present on one side only', () => {
    const r = compareResults(result(['a', 'b'], []), result(['b', 'c', 'c'], []));
    expect([r.onlyInAColumns, r.onlyInBColumns, r.columnsMatch, r.identical]).toEqual([['a'], ['c', 'c'], false, false]);
  });
});

describe('runDiff', () => {
  it('compares two empty results when neither side returns a set', async () => {
    const run = await runDiff(async () => [], 'a', 'b', 'UPDATE t SET x = 1');
    expect(run.report?.identical).toBe(true);
    expect(run.report?.rowsA).toBe(0);
  });

  it('gives no report when one side fails, with the failure text', async () => {
    const run = await runDiff(async (id) => {
      if (id === 'b') throw 'relation "t" does not exist';
      return [result(['x'], [[1]])];
    }, 'a', 'b', 'SELECT x FROM t');
    expect(run.report).toBeNull();
    expect(run.sideA.ok).toBe(true);
    expect(run.sideB).toEqual({ connId: 'b', ok: false, error: 'relation "t" does not exist', result: null });
    const failed = await runDiff(async () => {
      throw new Error('boom');
    }, 'a', 'b', 'q');
    expect(failed.sideA.error).toBe('Error: boom');
  });

  it('runs both sides at once', async () => {
    let inFlight = 0;
    let most = 0;
    await runDiff(async () => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, 5));
      inFlight--;
      return [];
    }, 'a', 'b', 'q');
    expect(most).toBe(2);
  });
});

describe('initialPair', () => {
  it.each<[string[], string | null, [string, string]]>([
    [['x', 'y'], 'y', ['y', 'x']],
    [['x', 'y', 'z'], 'gone', ['x', 'y']],
    [['x', 'y'], null, ['x', 'y']],
    [['x'], 'x', ['x', 'x']],
  ])('%j with %s gives %j', (ids, current, pair) => expect(initialPair(ids, current)).toEqual(pair));
});

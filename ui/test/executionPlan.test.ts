import { describe, expect, it } from 'vitest';
import fixture from './fixtures/pg_explain_join.json?raw';
import {
  costPctText,
  fetchPlan,
  objectDetail,
  parsePgPlan,
  parseShowplan,
  planPreview,
  planRequest,
  PlanUnsupportedError,
  type PlanSet,
} from '../src/results/executionPlan';
import { arrayRows } from '../src/ipc/resultRows';

const SHOWPLAN_COLUMNS = ['StmtText', 'StmtId', 'NodeId', 'Parent', 'PhysicalOp', 'LogicalOp', 'Argument', 'EstimateRows', 'TotalSubtreeCost', 'Warnings'];

function showplan(rows: unknown[][]): PlanSet[] {
  return [{ columns: SHOWPLAN_COLUMNS, rows: arrayRows(rows) }];
}

describe('planRequest', () => {
  it('wraps SQL Server statements in SHOWPLAN_ALL and prefixes EXPLAIN for PostgreSQL', () => {
    expect(planRequest('sqlserver', '  SELECT 1  ')).toEqual({ setup: ['SET SHOWPLAN_ALL ON;'], main: 'SELECT 1', teardown: ['SET SHOWPLAN_ALL OFF;'] });
    expect(planRequest('postgres', ' SELECT 1 ')).toEqual({ setup: [], main: 'EXPLAIN (FORMAT JSON)\nSELECT 1', teardown: [] });
    expect(planRequest('mysql', 'SELECT 1')).toBeNull();
    expect(planRequest('sqlite', 'SELECT 1')).toBeNull();
  });
});

describe('texts', () => {
  it.each([
    [23.46, '23.5%'],
    [20, '20%'],
    [19.96, '20%'],
    [0.05, '0.1%'],
    [0, '0%'],
    [100, '100%'],
  ])('costPctText(%d) is %s', (share, text) => expect(costPctText(share)).toBe(text));

  it('previews a statement on one line, cut at 240 characters', () => {
    expect(planPreview('SELECT\n\t a ,\n  b   FROM t ')).toBe('SELECT a , b FROM t');
    const long = planPreview('x'.repeat(300));
    expect(long).toHaveLength(240);
    expect(long.endsWith('x…')).toBe(true);
  });

  it.each([
    ['OBJECT:([db].[dbo].[T].[PK_T])', 'dbo.T'],
    ['object:([dbo].[T])', 'dbo.T'],
    ['OBJECT:([T]), WHERE:(...)', 'T'],
    ['SEEK:(x)', ''],
    ['OBJECT:()', ''],
  ])('objectDetail(%s) is %s', (arg, detail) => expect(objectDetail(arg)).toBe(detail));
});

describe('parseShowplan', () => {
  it('ranks own cost and warns about the expensive scan', () => {
    const report = parseShowplan('SELECT * FROM T', showplan([
      ['SELECT * FROM T', 1, 1, 0, null, null, null, '100', '1.0', null],
      ['|--Compute', 1, 2, 1, 'Compute Scalar', 'Compute Scalar', '', '100', 1.0, null],
      ['|--Scan', 1, 3, 2, 'Clustered Index Scan', 'Clustered Index Scan', 'OBJECT:([db].[dbo].[T].[PK_T])', '100', '0.8', null],
    ]));
    expect(report.totalCost).toBe(1);
    expect(report.operators.map((o) => [o.name, Math.round(o.costPct), o.isTop])).toEqual([
      ['Clustered Index Scan', 80, true],
      ['Compute Scalar', 20, false],
    ]);
    expect(report.operators[0].rows).toBe(100);
    expect(report.warnings).toEqual([
      'High-cost scan (80% of estimated cost): Clustered Index Scan on dbo.T — check whether a narrower index applies.',
    ]);
  });

  it('lists a plan warning text once and takes the costliest record when none has parent 0', () => {
    const report = parseShowplan('q', showplan([
      ['a', 1, 2, 1, 'Hash Match', '', '', 10, 2, 'NO STATS:([t].[c])'],
      ['b', 1, 3, 2, 'Index Seek', '', 'OBJECT:([t].[ix])', 10, 0.5, ' NO STATS:([t].[c]) '],
    ]));
    expect(report.totalCost).toBe(2);
    expect(report.warnings).toEqual(['Plan warning: NO STATS:([t].[c])']);
  });

  it('explains a reply of empty sets with the raw-batch hint', () => {
    expect(() => parseShowplan('q', [{ columns: [], rows: arrayRows([]) }, { columns: [], rows: arrayRows([]) }])).toThrow(
      /Received: set 1: 0 row\(s\), columns \[\(no columns\)\]; set 2: 0 row\(s\), columns \[\(no columns\)\]\. All result sets are empty — .*\(execute_query_raw\)\.$/,
    );
    expect(() => parseShowplan('q', [])).toThrow('Received: no result sets at all.');
    expect(() => parseShowplan('q', [{ columns: ['a'], rows: arrayRows([[1]]) }])).toThrow(/columns \[a\]\.$/);
    expect(() => parseShowplan('q', showplan([['x', 1, 1, 0, '  ', '', '', 1, 1, null]]))).toThrow('The plan result set contained no operator rows.');
  });
});

describe('parsePgPlan', () => {
  it('reads real EXPLAIN output, as text or as a JSON value alike', () => {
    const fromText = parsePgPlan('SELECT … JOIN …', [{ columns: ['QUERY PLAN'], rows: arrayRows([[fixture]]) }]);
    const fromValue = parsePgPlan('SELECT … JOIN …', [{ columns: ['QUERY PLAN'], rows: arrayRows([[JSON.parse(fixture)]]) }]);
    expect(fromValue).toEqual(fromText);
    expect(fromText.totalCost).toBe(502.72);
    expect(fromText.operators.map((o) => [o.name, o.detail, o.cost.toFixed(2), costPctText(o.costPct)])).toEqual([
      ['Seq Scan', 'orders', '309.00', '61.5%'],
      ['Aggregate', '', '112.50', '22.4%'],
      ['Hash Join', '', '65.22', '13%'],
      ['Seq Scan', 'customers', '16.00', '3.2%'],
      ['Hash', '', '0.00', '0%'],
    ]);
    expect(fromText.operators[0].isTop).toBe(true);
    expect(fromText.operators[0].rows).toBe(20000);
    expect(fromText.warnings).toEqual(['High-cost sequential scan (61.5% of estimated cost) on orders — check whether an index applies.']);
  });

  it('does not warn about a scan just under a fifth even when it reads 20%', () => {
    const plan = [{ Plan: { 'Node Type': 'Sort', 'Total Cost': 100, Plans: [{ 'Node Type': 'Seq Scan', 'Relation Name': 't', 'Total Cost': 19.96 }] } }];
    const report = parsePgPlan('q', [{ columns: ['QUERY PLAN'], rows: arrayRows([[plan]]) }]);
    expect(costPctText(report.operators[1].costPct)).toBe('20%');
    expect(report.warnings).toEqual([]);
  });

  it('fails on text that is not JSON and on a reply without a plan', () => {
    expect(() => parsePgPlan('q', [{ columns: ['x'], rows: arrayRows([['not json']]) }])).toThrow('Could not parse the EXPLAIN JSON output.');
    expect(() => parsePgPlan('q', [])).toThrow('No execution plan was returned by EXPLAIN.');
  });
});

describe('fetchPlan', () => {
  it('turns SHOWPLAN off after a failing statement and passes the failure on', async () => {
    const sent: string[] = [];
    const run = async (_id: string, text: string): Promise<PlanSet[]> => {
      sent.push(text);
      if (text === 'SELECT broken') throw 'Invalid object name';
      return [];
    };
    await expect(fetchPlan(run, 'sqlserver', 'c1', 'SELECT broken')).rejects.toBe('Invalid object name');
    expect(sent).toEqual(['SET SHOWPLAN_ALL ON;', 'SELECT broken', 'SET SHOWPLAN_ALL OFF;']);
  });

  it('ignores a failing teardown and refuses engines without plans', async () => {
    const run = async (_id: string, text: string): Promise<PlanSet[]> => {
      if (text.startsWith('SET SHOWPLAN_ALL OFF')) throw 'connection lost';
      return text.startsWith('SET') ? [] : showplan([['s', 1, 1, 0, 'Table Scan', '', 'OBJECT:([t])', 1, 1, null]]);
    };
    const report = await fetchPlan(run, 'sqlserver', 'c1', 'SELECT * FROM t');
    expect(report.operators[0].name).toBe('Table Scan');
    const sent: string[] = [];
    const err = await fetchPlan(async (_i, t) => (sent.push(t), []), 'mysql', 'c1', 'SELECT 1').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(PlanUnsupportedError);
    expect((err as Error).message).toBe('Execution plans are only supported for SQL Server and PostgreSQL connections (not mysql).');
    expect(sent).toEqual([]);
  });
});

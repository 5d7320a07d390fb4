// Writes the exports of results fetched from real databases, for the round-trip check in
// tests/exports/roundtrip.py (which reads them back with independent readers). Runs only when
// that check names its folder.
import { describe, expect, it } from 'vitest';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { formatResult } from '../src/results/textExporters';
import { buildInserts, type SqlEngine } from '../src/results/insertExporter';
import { buildWorkbook } from '../src/results/xlsxExporter';
import type { QueryResult } from '../src/results/types';

const dir = process.env.DUNMARROW_EXPORT_ROUNDTRIP_DIR;

interface Case {
  name: string;
  engine: SqlEngine;
  table: string;
  result: QueryResult;
}

describe.runIf(dir)('exports of fetched results', () => {
  it('writes CSV, XLSX and INSERT files for every case', async () => {
    const cases = JSON.parse(readFileSync(join(dir!, 'cases.json'), 'utf8')) as Case[];
    expect(cases.length).toBeGreaterThan(0);
    for (const c of cases) {
      writeFileSync(join(dir!, `${c.name}.csv`), formatResult(c.result, 'csv'));
      writeFileSync(join(dir!, `${c.name}.json`), formatResult(c.result, 'json'));
      writeFileSync(join(dir!, `${c.name}.sql`), buildInserts(c.result, c.table, c.engine));
      writeFileSync(join(dir!, `${c.name}.xlsx`), await buildWorkbook(c.result, `SELECT * FROM ${c.table}`));
    }
  });
});

// Writes the exports of results fetched from real databases, for the round-trip check in
// tests/exports/roundtrip.py (which reads them back with independent readers). Runs only when
// that check names its folder.
import { describe, expect, it } from 'vitest';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { formatResult } from '../src/results/textExporters';
import { buildInserts, type SqlEngine } from '../src/results/insertExporter';
import { buildWorkbook } from '../src/results/xlsxExporter';
import { parseExecReply } from '../src/ipc/execReply';
import { shapeExecOutcome, type ExecOutcome } from '../src/ipc/execOutcome';

const dir = process.env.DUNMARROW_EXPORT_ROUNDTRIP_DIR;

interface Case {
  name: string;
  engine: SqlEngine;
  table: string;
  /** The core's reply line as it was sent, read here the way the page reads it. */
  reply: string;
}

describe.runIf(dir)('exports of fetched results', () => {
  it('writes CSV, TSV, JSON, XLSX and INSERT files for every case', async () => {
    const cases = JSON.parse(readFileSync(join(dir!, 'cases.json'), 'utf8')) as Case[];
    expect(cases.length).toBeGreaterThan(0);
    for (const c of cases) {
      // The line is {"id": ..., "ok": REPLY}: the page reads REPLY's own text.
      const line = c.reply.trimEnd();
      const at = line.indexOf('"ok":');
      expect(at, c.reply.slice(0, 200)).toBeGreaterThan(0);
      const result = shapeExecOutcome(parseExecReply(line.slice(at + 5, -1)) as ExecOutcome)[0];
      writeFileSync(join(dir!, `${c.name}.csv`), formatResult(result, 'csv'));
      writeFileSync(join(dir!, `${c.name}.tsv`), formatResult(result, 'tsv'));
      writeFileSync(join(dir!, `${c.name}.json`), formatResult(result, 'json'));
      writeFileSync(join(dir!, `${c.name}.sql`), buildInserts(result, c.table, c.engine));
      writeFileSync(join(dir!, `${c.name}.xlsx`), await buildWorkbook(result, `SELECT * FROM ${c.table}`));
    }
  });
});

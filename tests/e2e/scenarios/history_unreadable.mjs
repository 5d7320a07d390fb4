// The query history never writes over a document it could not read: a history.json that fails
// to read (a byte that is not UTF-8) or comes from a newer program (another version) stays as
// it was through runs and restarts; the runs of the session are kept in memory and the failure
// is shown once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { tempDir, withDriver } from '../lib/harness.mjs';
import { run, setEditorText, toastText, waitText, waitUntil } from '../lib/page.mjs';

const SCENARIO = 'history_unreadable';
const UNREADABLE = 'Query history could not be read; new runs are kept for this session only';

function configDir() {
  const xdg = process.env.XDG_CONFIG_HOME;
  return path.join(xdg && xdg.startsWith('/') ? xdg : path.join(process.env.HOME, '.config'), 'dunmarrow');
}

const entry = (i, sql) => ({ id: `1700000000000-${i}`, executedAt: '2026-01-02T03:04:05.000Z', sql, truncated: false,
  connectionId: 'c1', connectionName: 'Old', durationMs: 3, rows: 1, rowsAffected: null, error: null });
const storedEntries = Array.from({ length: 499 }, (_, i) => entry(i, `SELECT ${i} AS stored;`));

const CASES = [
  {
    name: 'a read that fails',
    // A valid document with one byte that is not UTF-8 inside an entry's SQL.
    bytes: (() => {
      const [before, after] = JSON.stringify({ version: 1, entries: storedEntries }).split('SELECT 7 AS stored;');
      return Buffer.concat([Buffer.from(before + 'SELECT 7 AS st'), Buffer.from([0xff]), Buffer.from('red;' + after)]);
    })(),
  },
  { name: "a newer program's document", bytes: Buffer.from(JSON.stringify({ version: 2, entries: storedEntries, more: {} })) },
];

async function saveConnection(app, db) {
  const saved = await app.invoke('save_connection', {
    req: { name: 'Hist', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
      authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: null },
  });
  assert.ok(saved.ok, JSON.stringify(saved));
  return saved.value;
}

test('a history document that could not be read survives runs and restarts', { timeout: 300000 }, async () => {
  const db = path.join(tempDir('hist'), 'empty.sqlite');
  fs.writeFileSync(db, '');
  const file = path.join(configDir(), 'history.json');
  await withDriver(async (driver) => {
    let first = true;
    for (const c of CASES) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, c.bytes);
      // Two lives of the program: each runs queries, neither may touch the file.
      for (let life = 0; life < 2; life++) {
        const app = await driver.launch();
        try {
          if (first) {
            await saveConnection(app, db);
            first = false;
          }
          await toastText(app, UNREADABLE);
          await (await app.find('#new-tab')).click();
          await (await app.find('.menu button:nth-child(2)')).click();
          await waitText(app, '#tabs', /Hist/);
          for (const sql of [`SELECT ${life} AS one;`, `SELECT ${life} AS two;`]) {
            await setEditorText(app, sql);
            await run(app);
            await waitText(app, '#results-meta', /^✓ 1 row · \d+ ms$/);
          }
          // The runs are in the dialog for this session.
          await (await app.find('#history-btn')).click();
          await waitUntil(app, "return document.getElementById('history-dialog').open", 'the history dialog');
          assert.equal(await app.script("return document.querySelectorAll('#history-list .history-row').length"), 2, c.name);
          await (await app.find('#history-close')).click();
          assert.ok(fs.readFileSync(file).equals(c.bytes), `${c.name}: history.json was written over (life ${life})`);
        } catch (err) {
          await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
          throw err;
        } finally {
          await app.quit();
        }
        assert.ok(fs.readFileSync(file).equals(c.bytes), `${c.name}: history.json changed after quitting (life ${life})`);
      }
    }
  });
});

// Values as stored, in the real window: integers beyond 2^53 drawn with every digit (not the
// nearest double), sorted numerically, summed exactly in the selection statistics and written
// whole to the CSV export; a SQLite INSERT export whose text holds a NUL, followed by a row that
// tries to run as SQL, exported with Enter in the dialog and run again by the sqlite3 shell;
// PostgreSQL decimals drawn with their scale ("1.50", "3.00"), sorted by value and exported so.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Key, tempDir, withDriver } from '../lib/harness.mjs';
import { clickMenuItem, download, endsWith, gridRowsExpr, run, setEditorText, startDbServers, waitText, waitUntil } from '../lib/page.mjs';

const SCENARIO = 'exact_values';
const MAX = '9223372036854775807';
const ABOVE = '9007199254740993';
const MIN = '-9223372036854775808';

const python = (code, ...args) => execFileSync('/usr/bin/python3', ['-c', code, ...args], { encoding: 'utf8' }).trim();

function makeDb(file) {
  python(`
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
CREATE TABLE v(id INTEGER PRIMARY KEY, big INTEGER, t TEXT);
CREATE TABLE v_copy(id INTEGER PRIMARY KEY, big INTEGER, t TEXT);
CREATE TABLE victim(x INTEGER);
INSERT INTO victim VALUES (1);
""")
db.executemany("INSERT INTO v VALUES (?, ?, ?)", [
    (1, ${MAX}, "nul\\0inside"), (2, ${ABOVE}, "'); DROP TABLE victim; --"), (3, ${MIN}, "plain")])
db.commit()
`, file);
}

// Where the text is drawn: the innermost element in the results whose text is exactly this,
// its box inside the results' visible box and the point at its centre hitting it.
const DRAWN = `
  const want = arguments[0];
  const box = document.getElementById('results-container').getBoundingClientRect();
  const all = [...document.querySelectorAll('#results-container *')].filter((e) => e.textContent === want);
  const el = all.find((e) => ![...e.children].some((c) => c.textContent === want));
  if (!el) return { found: false };
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  const fits = el.scrollWidth <= el.clientWidth + 1;
  return { found: true, inside: r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom,
    hit: hit === el || el.contains(hit), fits };`;

// The texts of a column's drawn cells, top-down.
const COLUMN = `
  return ${gridRowsExpr()}.map((r) => r.children[arguments[0]].textContent);`;

// Where a column's cell texts are drawn, top-down: each text's own box (not its cell's) inside
// its row's box, the point at the text's middle hitting the cell, and the text not cut.
const DRAWN_IN_ROWS = `
  return ${gridRowsExpr()}.map((row) => {
    const cell = row.children[arguments[0]];
    const range = document.createRange();
    range.selectNodeContents(cell);
    const t = range.getBoundingClientRect();
    const rb = row.getBoundingClientRect();
    const hit = document.elementFromPoint(t.x + t.width / 2, t.y + t.height / 2);
    return { text: cell.textContent, inside: t.width > 0 && t.left >= rb.left && t.right <= rb.right && t.top >= rb.top && t.bottom <= rb.bottom,
      hit: hit === cell || cell.contains(hit), fits: cell.scrollWidth <= cell.clientWidth + 1 };
  });`;

async function openTab(app, name) {
  await (await app.find('#new-tab')).click();
  await waitUntil(app, `return [...document.querySelectorAll('.menu button')].some((b) => b.firstChild && b.firstChild.textContent === ${JSON.stringify(name)})`, `the menu item ${name}`);
  await clickMenuItem(app, name);
  await waitText(app, '#tabs', new RegExp(name));
}

const headerCell = async (app, col) => (await app.session.findElements({ css: '#results-container .grid-head .grid-hcell' }))[col];

const firstBigIs = (digits) =>
  `const r = ${gridRowsExpr()}[0]; return r !== undefined && r.children[2].textContent === ${JSON.stringify(digits)};`;

test('every digit and every character, in the window and its exports', { timeout: 300000 }, async () => {
  const db = path.join(tempDir('exact'), 'exact.sqlite');
  makeDb(db);
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      const saved = await app.invoke('save_connection', {
        req: { name: 'Exact', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
          authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: null },
      });
      assert.ok(saved.ok, JSON.stringify(saved));
      await openTab(app, 'Exact');

      await setEditorText(app, 'SELECT id, big, t FROM v ORDER BY id;');
      await run(app);
      await waitText(app, '#results-meta', /^✓ 3 rows · \d+ ms$/);
      await app.screenshot(`${SCENARIO}-grid`);
      for (const digits of [MAX, ABOVE, MIN]) {
        assert.deepEqual(await app.script(DRAWN, digits), { found: true, inside: true, hit: true, fits: true }, `${digits} drawn whole`);
      }
      assert.deepEqual(await app.script(COLUMN, 2), [MAX, ABOVE, MIN]);

      // Sorting stays numeric: the smallest first, then the one a double would take for 2^53.
      const bigHeader = () => headerCell(app, 2);
      await (await bigHeader()).click();
      await waitUntil(app, firstBigIs(MIN), 'the sorted grid');
      assert.deepEqual(await app.script(COLUMN, 2), [MIN, ABOVE, MAX]);
      await (await bigHeader()).click();
      await (await bigHeader()).click();
      await waitUntil(app, firstBigIs(MAX), 'the unsorted grid');

      // The statistics of two cells: an exact sum, not a double's.
      const cell = async (row) => app.session.findElement({ css: `#results-container .grid-row[data-r="${row}"] .grid-cell[data-c="1"]` });
      const first = await cell(0);
      const second = await cell(1);
      await app.session.actions({ async: true }).move({ origin: first }).press().move({ origin: second }).release().perform();
      await waitText(app, '#status-right',
        'sum 9,232,379,236,109,516,800 · avg 4,616,189,618,054,758,400 · count 2 · min 9,007,199,254,740,993 · max 9,223,372,036,854,775,807');

      const seen = new Set();
      // CSV: the digits as stored, read back by Python's csv module.
      await (await app.find('#export-btn')).click();
      await clickMenuItem(app, 'Export as CSV');
      const csvFile = await download('csv', seen, endsWith(`3,${MIN},plain`), 60000);
      assert.equal(python('import csv, json, sys; print(json.dumps([r[1] for r in csv.reader(open(sys.argv[1], newline=""))], separators=(",", ":")))', csvFile),
        JSON.stringify(['big', MAX, ABOVE, MIN]));

      // INSERT statements: typed table name, Enter exports; the sqlite3 shell recreates the rows
      // (the NUL included) and runs no cell as SQL.
      await (await app.find('#export-btn')).click();
      await clickMenuItem(app, 'Export as SQL INSERTs');
      await waitUntil(app, "return document.getElementById('inserts-dialog').open", 'the INSERT dialog');
      const field = await app.find('#inserts-table');
      await field.clear();
      await field.sendKeys('v_copy', Key.ENTER);
      const sqlFile = await download('sql', seen, endsWith("'plain');"), 60000);
      assert.equal(await app.script("return document.getElementById('inserts-dialog').open"), false);
      execFileSync('sqlite3', ['-bail', db], { input: fs.readFileSync(sqlFile) });
      const check = python(`
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = lambda t: db.execute(f"SELECT id, big, hex(t) FROM {t} ORDER BY id").fetchall()
print(json.dumps([rows("v") == rows("v_copy"), len(rows("v_copy")), db.execute("SELECT count(*) FROM victim").fetchone()[0]], separators=(",", ":")))
`, db);
      assert.equal(check, JSON.stringify([true, 3, 1]), 'the copy equals the table and the victim table stands');
    } catch (err) {
      await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
});

// The server's texts of numeric values (as psql prints them), in id order, and by value.
const DECIMALS = ['1.50', '3.00', '0.05', '-0.0000000001', '100.10', '12345678901234567890.13', '12345678901234567890.12', '-2.5'];
const BY_VALUE = ['-2.5', '-0.0000000001', '0.05', '1.50', '3.00', '100.10', '12345678901234567890.12', '12345678901234567890.13'];
const DECIMALS_SQL = 'SELECT id, n FROM (VALUES (1, 1.50::numeric(10,2)), (2, 3::numeric(10,2)), (3, 0.05), (4, -0.0000000001), ' +
  '(5, 100.10), (6, 12345678901234567890.13), (7, 12345678901234567890.12), (8, -2.5)) AS t(id, n) ORDER BY id;';

test('PostgreSQL decimals keep their scale in the grid, its sort and the CSV export', { timeout: 300000 }, async () => {
  const servers = startDbServers();
  try {
    await withDriver(async (driver) => {
      const app = await driver.launch();
      try {
        const saved = await app.invoke('save_connection', {
          req: { name: 'PG exact', kind: 'postgres', host: '127.0.0.1', port: servers.pgPort, database: 'dm_test', username: 'dm_user',
            password: 'dm_pass', encrypt: false, authMethod: 'sql', tenantId: '', clientId: '', filePath: null, color: null },
        });
        assert.ok(saved.ok, JSON.stringify(saved));
        await openTab(app, 'PG exact');
        await setEditorText(app, DECIMALS_SQL);
        await run(app);
        await waitText(app, '#results-meta', new RegExp(`^✓ ${DECIMALS.length} rows · \\d+ ms$`));
        const drawn = (texts) => texts.map((text) => ({ text, inside: true, hit: true, fits: true }));
        assert.deepEqual(await app.script(DRAWN_IN_ROWS, 2), drawn(DECIMALS), 'each decimal drawn with its scale inside its row');
        await app.screenshot(`${SCENARIO}-pg-decimals`);

        // By value, every digit counting (the last two are one double apart from nothing); then
        // the other way; then back to the order received.
        await (await headerCell(app, 2)).click();
        await waitUntil(app, `return ${gridRowsExpr()}[0]?.children[2].textContent === ${JSON.stringify(BY_VALUE[0])}`, 'the ascending sort');
        assert.deepEqual(await app.script(DRAWN_IN_ROWS, 2), drawn(BY_VALUE));
        await (await headerCell(app, 2)).click();
        await waitUntil(app, `return ${gridRowsExpr()}[0]?.children[2].textContent === ${JSON.stringify(BY_VALUE.at(-1))}`, 'the descending sort');
        assert.deepEqual(await app.script(COLUMN, 2), [...BY_VALUE].reverse());
        await (await headerCell(app, 2)).click();
        await waitUntil(app, `return ${gridRowsExpr()}[0]?.children[2].textContent === ${JSON.stringify(DECIMALS[0])}`, 'the unsorted grid');

        // CSV: the server's texts, read back by Python's csv module.
        await (await app.find('#export-btn')).click();
        await clickMenuItem(app, 'Export as CSV');
        const csvFile = await download('csv', new Set(), endsWith(`${DECIMALS.length},${DECIMALS.at(-1)}`), 60000);
        assert.equal(python('import csv, json, sys; print(json.dumps([r[1] for r in csv.reader(open(sys.argv[1], newline=""))], separators=(",", ":")))',
          csvFile), JSON.stringify(['n', ...DECIMALS]));
      } catch (err) {
        await app.screenshot(`${SCENARIO}-pg-failure`).catch(() => undefined);
        throw err;
      } finally {
        await app.quit();
      }
    });
  } finally {
    servers.stop();
  }
});

// Exports in the real window: a 100,000-row SQLite result downloaded in every format (all rows,
// not the 5,000 shown), the CSV read back by Python's csv module and the workbook by openpyxl,
// the INSERT script run again on an empty table; a copy reaching the clipboard; the estimated
// plan of a PostgreSQL join; a comparison between PostgreSQL and SQLite.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Key, tempDir, withDriver } from '../lib/harness.mjs';
import { clickMenuItem, download, endsWith, gridRowsExpr, run, setEditorText, startDbServers, toastText, waitText, waitUntil } from '../lib/page.mjs';

const SCENARIO = 'exports';
const ROWS = 100000;
let servers;
before(() => {
  servers = startDbServers();
});
after(() => servers?.stop());


const python = (code, ...args) => execFileSync('/usr/bin/python3', ['-c', code, ...args], { encoding: 'utf8', maxBuffer: 1 << 28 }).trim();

function makeBigDb(file) {
  python(`
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, flag INTEGER, note TEXT)")
db.execute("CREATE TABLE big_copy(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, flag INTEGER, note TEXT)")
db.execute("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)")
db.executemany("INSERT INTO big VALUES (?,?,?,?,?,?)",
  ((i, f"row {i}", i * 3, i * 0.5, i % 2, None if i % 5 == 0 else f'n,"{i}"') for i in range(1, ${ROWS} + 1)))
db.executemany("INSERT INTO items VALUES (?,?)", [(1, "apple"), (2, "pear"), (3, "plum")])
db.commit()
`, file);
}

const request = (name, kind, extra) => ({
  name, kind, host: '127.0.0.1', port: 0, database: 'dm_test', username: 'dm_user', password: 'dm_pass',
  encrypt: false, authMethod: 'sql', tenantId: '', clientId: '', filePath: null, color: null, ...extra,
});

async function openTab(app, name) {
  await (await app.find('#new-tab')).click();
  // The menu lists the saved connections once the store has answered.
  await waitUntil(app, `return [...document.querySelectorAll('.menu button')].some((b) => b.firstChild && b.firstChild.textContent === ${JSON.stringify(name)})`, `the menu item ${name}`);
  await clickMenuItem(app, name);
  await waitText(app, '#tabs', new RegExp(name));
}

test('exports, plans and comparison in the real window', { timeout: 600000 }, async () => {
  const db = path.join(tempDir('exports'), 'big.sqlite');
  makeBigDb(db);
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      const lite = await app.invoke('save_connection', { req: request('Lite', 'sqlite', { host: '', database: '', username: '', password: '', filePath: db }) });
      const pg = await app.invoke('save_connection', { req: request('PG', 'postgres', { port: servers.pgPort }) });
      assert.ok(lite.ok && pg.ok, JSON.stringify([lite, pg]));
      const setup = [
        'DROP TABLE IF EXISTS ex_customers', 'DROP TABLE IF EXISTS ex_orders', 'DROP TABLE IF EXISTS items',
        'CREATE TABLE ex_customers(id int PRIMARY KEY, name text)',
        'CREATE TABLE ex_orders(id int PRIMARY KEY, customer_id int, total numeric)',
        "INSERT INTO ex_customers SELECT g, 'c' || g FROM generate_series(1, 1000) g",
        'INSERT INTO ex_orders SELECT g, g % 1000 + 1, g FROM generate_series(1, 20000) g',
        'ANALYZE ex_customers', 'ANALYZE ex_orders',
        'CREATE TABLE items(id int PRIMARY KEY, name text)', "INSERT INTO items VALUES (1, 'apple'), (2, 'pear'), (4, 'fig')",
      ];
      for (const sql of setup) {
        const r = await app.invoke('execute_query', { id: pg.value.id, sql });
        assert.ok(r.ok, `${sql}: ${JSON.stringify(r)}`);
      }

      await openTab(app, 'Lite');
      // With the Messages view or nothing shown, exports have nothing to take.
      await (await app.find('#export-btn')).click();
      await toastText(app, 'Run a query first');

      await setEditorText(app, 'SELECT * FROM big;');
      await run(app);
      await waitText(app, '#results-meta', /^✓ 100,000 rows · \d+ ms$/);
      const seen = new Set();

      // CSV: every row, read back by Python's csv module exactly as the grid's texts.
      await (await app.find('#export-btn')).click();
      await clickMenuItem(app, 'Export as CSV');
      const csvFile = await download('csv', seen, endsWith(`\r\n${ROWS},row ${ROWS},${ROWS * 3},${ROWS / 2}.0,0,`));
      assert.match(path.basename(csvFile), /^dunmarrow-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.csv$/);
      assert.equal(python(`
import csv, sqlite3, sys
def text(v):
    # As the sqlite3 shell prints it: a whole REAL keeps its ".0".
    if v is None: return ""
    return str(v)
want = [["id", "name", "qty", "price", "flag", "note"]] + [[text(v) for v in r] for r in sqlite3.connect(sys.argv[2]).execute("SELECT * FROM big")]
got = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
print("same" if got == want else f"differ: {len(got)} rows, first {got[:2]} vs {want[:2]}")
`, csvFile, db), 'same');

      // The workbook: all rows with their types, the query on its own sheet.
      await (await app.find('#export-excel-btn')).click();
      const xlsxFile = await download('xlsx', seen, (f) => {
        try {
          return python('import openpyxl, sys; openpyxl.load_workbook(sys.argv[1], read_only=True); print("ok")', f) === 'ok';
        } catch {
          return false;
        }
      });
      assert.equal(python(`
import openpyxl, sys
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = list(book["Results"].iter_rows(values_only=True))
print(book.sheetnames, len(rows), rows[0], rows[1], rows[5], book["Query"]["A1"].value)
`, xlsxFile), "['Results', 'Query'] 100001 ('id', 'name', 'qty', 'price', 'flag', 'note') (1, 'row 1', 3, 0.5, 1, 'n,\"1\"') (5, 'row 5', 15, 2.5, 1, None) SELECT * FROM big;");

      // The other text formats hold every row too.
      for (const [label, ext, tail] of [
        ['Export as TSV (Excel paste)', 'tsv', `\n${ROWS}\trow ${ROWS}\t${ROWS * 3}\t${ROWS / 2}.0\t0\t`],
        ['Export as Markdown table', 'md', `\n| ${ROWS} | row ${ROWS} | ${ROWS * 3} | ${ROWS / 2}.0 | 0 |  |`],
        ['Export as JSON', 'json', `"note": null\n  }\n]`],
        ['Export as HTML table', 'html', `<tr><td>${ROWS}</td><td>row ${ROWS}</td><td>${ROWS * 3}</td><td>${ROWS / 2}.0</td><td>0</td><td>NULL</td></tr>\n</tbody></table></body></html>`],
      ]) {
        await (await app.find('#export-btn')).click();
        await clickMenuItem(app, label);
        const file = await download(ext, seen, endsWith(tail));
        if (ext === 'json') assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).length, ROWS);
        if (ext === 'html') assert.match(fs.readFileSync(file, 'utf8'), /<div class="meta">100,000 rows<\/div>/);
      }

      // INSERT statements through their dialog, prefilled from the FROM clause; run again on an empty table.
      await (await app.find('#export-btn')).click();
      await clickMenuItem(app, 'Export as SQL INSERTs');
      await waitUntil(app, "return document.getElementById('inserts-dialog').open", 'the INSERT dialog');
      assert.equal(await app.script("return document.getElementById('inserts-table').value"), 'big');
      assert.equal(await app.script("return document.getElementById('inserts-ok').textContent"), 'Export');
      await app.script("const f = document.getElementById('inserts-table'); f.value = 'big_copy';");
      await (await app.find('#inserts-ok')).click();
      const sqlFile = await download('sql', seen, endsWith(`(${ROWS}, 'row ${ROWS}', ${ROWS * 3}, ${ROWS / 2}.0, 0, NULL);`));
      assert.match(path.basename(sqlFile), /^dunmarrow-inserts-.*\.sql$/);
      execFileSync('sqlite3', ['-bail', db], { input: fs.readFileSync(sqlFile) });
      assert.equal(python(`
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
a = db.execute("SELECT * FROM big ORDER BY id").fetchall()
b = db.execute("SELECT * FROM big_copy ORDER BY id").fetchall()
print("same" if a == b and len(a) == ${ROWS} else f"differ {len(a)} {len(b)}")
`, db), 'same');

      // A copy reaches the system clipboard: pasted into a field with the keyboard.
      await setEditorText(app, 'SELECT * FROM items;');
      await run(app);
      await (await app.find('#copy-btn')).click();
      await clickMenuItem(app, 'Copy as Markdown table');
      await toastText(app, 'Copied as Markdown table');
      await app.script("const t = document.createElement('textarea'); t.id = 'paste-probe'; document.body.append(t); t.focus();");
      await app.session.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
      await waitUntil(app, "return document.getElementById('paste-probe').value.length > 0", 'the paste');
      assert.equal(await app.script("const t = document.getElementById('paste-probe'); const v = t.value; t.remove(); return v"),
        '| id | name |\n| --- | --- |\n| 1 | apple |\n| 2 | pear |\n| 3 | plum |');

      // Compare the same statement on PostgreSQL and SQLite.
      await setEditorText(app, 'SELECT id, name FROM items ORDER BY id;');
      await (await app.find('#diff-btn')).click();
      await waitUntil(app, "return document.getElementById('diff-dialog').open", 'the diff dialog');
      // An SQLite connection is named by its file, never by an empty user@host.
      assert.equal(await app.script("return document.getElementById('diff-conn-a').selectedOptions[0].textContent"), `Lite (${db})`);
      // A name as long as that file's path is cut inside its field: it does not spill out of
      // its column, nor make the dialog scroll sideways.
      assert.deepEqual(await app.script(`return [document.getElementById('diff-conn-a').parentElement, document.getElementById('diff-dialog')]
        .map((e) => e.scrollWidth - e.clientWidth)`), [0, 0]);
      const statusBefore = await app.script("return document.getElementById('status-left').textContent + '|' + document.getElementById('status-right').textContent");
      assert.equal(await app.script("return document.getElementById('diff-hint').textContent"), 'Nothing runs until you click Run diff.');
      await (await app.find('#diff-run')).click();
      await waitText(app, '#diff-results .diff-summary', 'A (Lite): 3 rows · B (PG): 3 rows');
      assert.deepEqual(await app.script("return [...document.querySelectorAll('#diff-results .diff-only-a, #diff-results .diff-only-b')].map((e) => e.textContent)"),
        ['Only in A — Lite (1 row)', 'Only in B — PG (1 row)']);
      assert.deepEqual(await app.script(`return ${gridRowsExpr('#diff-results .diff-grid')}.map((r) => [...r.children].slice(1).map((c) => c.textContent).join(','))`),
        ['3,plum', '4,fig']);
      await waitText(app, '#status-right', '1 only in A · 1 only in B');
      assert.equal(await app.script("return document.getElementById('diff-hint').textContent"), 'Run diff runs the statement again on both connections.');
      await sleep(300);
      await app.screenshot('diff-dialog');
      await (await app.find('#diff-close')).click();
      // The comparison's status line leaves with its dialog.
      await waitUntil(app, "return !document.getElementById('diff-dialog').open", 'the diff dialog to close');
      assert.equal(await app.script("return document.getElementById('status-left').textContent + '|' + document.getElementById('status-right').textContent"), statusBefore);

      // Results that agree draw no grid in the dialog, so the last grid pressed is still the
      // run's: the press on Close clears its selection, which puts the run's text back on the
      // right. The comparison's line still leaves with the dialog.
      await setEditorText(app, 'SELECT id, name FROM items WHERE id < 3 ORDER BY id;');
      await run(app);
      const statusOfRun = await app.script("return document.getElementById('status-left').textContent + '|' + document.getElementById('status-right').textContent");
      await (await app.find('#diff-btn')).click();
      await waitUntil(app, "return document.getElementById('diff-dialog').open", 'the diff dialog');
      await (await app.find('#diff-run')).click();
      await waitText(app, '#status-right', 'identical');
      assert.equal(await app.script("return document.getElementById('status-left').textContent"), 'Diff: Lite vs PG');
      await (await app.find('#diff-close')).click();
      await waitUntil(app, "return !document.getElementById('diff-dialog').open", 'the diff dialog to close');
      assert.equal(await app.script("return document.getElementById('status-left').textContent + '|' + document.getElementById('status-right').textContent"), statusOfRun);

      // The estimated plan of a PostgreSQL join.
      await openTab(app, 'PG');
      await setEditorText(app, 'SELECT c.name, sum(o.total) FROM ex_customers c JOIN ex_orders o ON o.customer_id = c.id GROUP BY c.name;');
      await (await app.find('#plan-btn')).click();
      await waitUntil(app, "return document.getElementById('plan-dialog').open", 'the plan dialog');
      assert.match(await app.script("return document.getElementById('plan-meta').textContent"),
        /^Estimated total cost \d+\.\d{4} · \d+ operators · estimated only — the statement was not executed$/);
      const ops = await app.script("return [...document.querySelectorAll('#plan-operators .plan-op-name')].map((e) => e.textContent)");
      assert.ok(ops.some((o) => /Join/.test(o)), JSON.stringify(ops));
      assert.match(ops[0], /^⚠ /);
      assert.match(await app.script("return document.getElementById('plan-warnings').textContent"), /High-cost sequential scan \(\d+(\.\d)?% of estimated cost\) on ex_orders/);
      await waitText(app, '#status-right', /^plan: \d+ operators$/);
      await app.screenshot('plan-dialog');
      await (await app.find('#plan-close')).click();
      // The join was only planned: a run of the same connection still works.
      const after = await app.invoke('execute_query', { id: pg.value.id, sql: 'SELECT count(*)::int AS n FROM ex_orders' });
      assert.deepEqual(after.value.results[0].rows, [[20000]]);
    } catch (err) {
      await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
});

// The SQL Server plan through the real core against the scripted TDS server: SHOWPLAN on, the
// statement, SHOWPLAN off on one connection; the statement is planned, never run.
test('the estimated plan of a SQL Server statement', { timeout: 300000 }, async () => {
  const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
  const dir = tempDir('tds');
  execFileSync('bash', [path.join(repo, 'tests/tds_server/gen_certs.sh'), '--self-signed', path.join(dir, 'tls'), 'localhost'], { stdio: 'ignore' });
  const col = (name, type) => ({ name, type });
  const statement = 'SELECT * FROM dbo.T WHERE v > 1';
  const plan = {
    result: {
      columns: [col('StmtText', 'nvarchar'), col('NodeId', 'int'), col('Parent', 'int'), col('PhysicalOp', 'nvarchar'),
        col('Argument', 'nvarchar'), col('EstimateRows', 'float'), col('TotalSubtreeCost', 'float'), col('Warnings', 'nvarchar')],
      rows: [
        [statement, 1, 0, null, null, 100, 1.0, null],
        ['|--Filter', 2, 1, 'Filter', 'WHERE:([v]>(1))', 100, 1.0, null],
        ['|--Scan', 3, 2, 'Clustered Index Scan', 'OBJECT:([db].[dbo].[T].[PK_T])', 1000, 0.8, null],
      ],
    },
  };
  const step = (sql, reply = [{ done: { status: 0 } }]) => ({ expect: { type: 'batch', sql }, reply });
  const script = path.join(dir, 'script.json');
  fs.writeFileSync(script, JSON.stringify({
    timeout: 120,
    connections: [{
      prelogin: { encryption: 'off' },
      steps: [step('SET SHOWPLAN_ALL ON;'), step(statement, [plan]), step('SET SHOWPLAN_ALL OFF;')],
      // The catalogue queries of connecting and of the editor get empty answers at any time.
      any_time: [{ expect: { type: 'any', sql_re: '^(?!SET SHOWPLAN|SELECT \\* FROM dbo\\.T)' }, reply: [{ done: { status: 0 } }] }],
    }],
  }));
  const portFile = path.join(dir, 'port');
  const logFile = path.join(dir, 'log.json');
  const { spawn } = await import('node:child_process');
  const server = spawn('/usr/bin/python3', [path.join(repo, 'tests/tds_server/tds_server.py'), '--script', script, '--port', '0',
    '--port-file', portFile, '--log', logFile, '--tls-cert', path.join(dir, 'tls/server.pem'), '--tls-key', path.join(dir, 'tls/server.key')],
  { stdio: 'ignore' });
  try {
    const deadline = Date.now() + 60000;
    while (!fs.existsSync(portFile) && Date.now() < deadline) await sleep(20);
    const port = Number(fs.readFileSync(portFile, 'utf8'));
    await withDriver(async (driver) => {
      const app = await driver.launch();
      try {
        const saved = await app.invoke('save_connection', {
          req: request('MSSQL', 'sqlserver', { host: 'localhost', port, database: 'master', username: 'sa', password: 'pw' }),
        });
        assert.ok(saved.ok, JSON.stringify(saved));
        await openTab(app, 'MSSQL');
        await setEditorText(app, statement);
        await (await app.find('#plan-btn')).click();
        await waitUntil(app, "return document.getElementById('plan-dialog').open", 'the plan dialog', 30000);
        assert.deepEqual(await app.script("return [...document.querySelectorAll('#plan-operators .plan-op-name')].map((e) => e.textContent)"),
          ['⚠ Clustered Index Scan', 'Filter']);
        assert.equal(await app.script("return document.getElementById('plan-meta').textContent"),
          'Estimated total cost 1.0000 · 2 operators · estimated only — the statement was not executed');
        assert.equal(await app.script("return document.getElementById('plan-warnings').textContent"),
          'High-cost scan (80% of estimated cost): Clustered Index Scan on dbo.T — check whether a narrower index applies.');
        await (await app.find('#plan-close')).click();
      } catch (err) {
        await app.screenshot(`${SCENARIO}-sqlserver-failure`).catch(() => undefined);
        throw err;
      } finally {
        await app.quit();
      }
    });
  } finally {
    server.kill('SIGTERM');
    await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
  }
  const log = JSON.parse(fs.readFileSync(logFile, 'utf8'));
  assert.deepEqual(log.mismatches, []);
  // The three batches, one after another on one connection, nothing else between them.
  const sent = log.connections.flatMap((c, i) => c.requests.map((r) => `${i}:${r.sql}`));
  const on = sent.indexOf('0:SET SHOWPLAN_ALL ON;');
  assert.deepEqual(sent.slice(on, on + 3), ['0:SET SHOWPLAN_ALL ON;', `0:${statement}`, '0:SET SHOWPLAN_ALL OFF;'], JSON.stringify(sent));
});

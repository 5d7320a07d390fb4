// Runs against the PostgreSQL and MariaDB test servers in the real window: Stop a long
// pg_sleep and see it cancelled with the previous grid kept; a failing run; MariaDB results.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Key, withDriver } from '../lib/harness.mjs';
import { clickMenuItem, editorKeys, gridColumn, run, setEditorText, startDbServers, waitUntil, waitText, textOf } from '../lib/page.mjs';

const SCENARIO = 'runs';
let servers;
before(() => {
  servers = startDbServers();
});
after(() => servers?.stop());

const request = (name, kind, port) => ({
  name, kind, host: '127.0.0.1', port, database: 'dm_test', username: 'dm_user', password: 'dm_pass',
  encrypt: false, authMethod: 'sql', tenantId: '', clientId: '', filePath: null, color: null,
});

test('runs: stop a long PostgreSQL statement, fail, and read MariaDB results', { timeout: 300000 }, async () => {
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      for (const req of [request('PG', 'postgres', servers.pgPort), request('Maria', 'mysql', servers.myPort)]) {
        const saved = await app.invoke('save_connection', { req });
        assert.ok(saved.ok, JSON.stringify(saved));
      }
      // The list reloads on the next change; the "+ New" menu lists from the store.
      await (await app.find('#new-tab')).click();
      await clickMenuItem(app, 'PG');
      await waitText(app, '#tabs', /PG/);

      await setEditorText(app, "SELECT 42 AS answer;");
      await run(app);
      assert.deepEqual(await gridColumn(app, 1), ['42']);

      await setEditorText(app, 'SELECT pg_sleep(30) AS e2e_stop_me;');
      await (await app.find('#run-btn')).click();
      await waitText(app, '#status-left', '⟳ Running on PG…');
      await waitUntil(app, "return !document.getElementById('stop-btn').disabled", 'Stop to be offered');
      await waitText(app, '#status-right', /^⟳ \d+\.\ds$/);
      // Stop once the server runs the statement, however long that took.
      const deadline = Date.now() + 20000;
      while (servers.pgRunning('e2e_stop_me') === 0 && Date.now() < deadline) await sleep(50);
      assert.ok(servers.pgRunning('e2e_stop_me') > 0, 'the statement runs on the server');
      const started = Date.now();
      await (await app.find('#stop-btn')).click();
      await waitText(app, '#results-meta', '⊘ cancelled', 15000);
      assert.ok(Date.now() - started < 10000, 'the stop took effect well before the sleep ended');
      assert.equal(await textOf(app, '#status-left'), 'Cancelled on PG');
      await waitText(app, '#status-right', /^⊘ cancelled after \d+\.\ds$/);
      // The previous results stay shown.
      assert.deepEqual(await gridColumn(app, 1), ['42']);
      assert.equal(await app.script("return document.getElementById('run-btn').disabled"), false);
      assert.equal(await app.script("return document.getElementById('stop-btn').disabled"), true);
      await app.screenshot('run-cancelled');

      await setEditorText(app, 'SELECT 1/0;');
      await run(app);
      await waitText(app, '#results-container', /^Error: .*division by zero/);

      // MariaDB in a second tab; results are window-wide and follow the last run.
      await (await app.find('#new-tab')).click();
      await clickMenuItem(app, 'Maria');
      await waitText(app, '#tabs', /Maria/);
      await setEditorText(app, "SELECT 'm' AS k, 7 AS v UNION ALL SELECT 'n', NULL;");
      await run(app);
      assert.deepEqual(await gridColumn(app, 2), ['7', 'NULL']);
      await waitText(app, '#results-meta', /^✓ 2 rows · \d+ ms$/);
      assert.equal(await app.script("return document.querySelector('#results-container .grid-cell.cell-null') !== null"), true);

      // A run started while another still runs supersedes it: the older reply, when it comes,
      // changes neither the grid nor the status (it only goes into the history).
      await app.script("[...document.querySelectorAll('#tabs .tab')].find((t) => /PG/.test(t.textContent)).click();");
      await waitText(app, '#status-left', /PG|Not connected|dm_user/);
      await setEditorText(app, "SELECT 'old' AS v, pg_sleep(4) AS e2e_superseded;");
      await (await app.find('#run-btn')).click();
      const olderDeadline = Date.now() + 20000;
      while (servers.pgRunning('e2e_superseded') === 0 && Date.now() < olderDeadline) await sleep(50);
      assert.ok(servers.pgRunning('e2e_superseded') > 0, 'the older statement runs on the server');
      await setEditorText(app, "SELECT 'new' AS v;");
      await editorKeys(app, [Key.CONTROL, Key.ENTER]);
      await waitUntil(app, "return [...document.querySelectorAll('#results-container .grid-row:not([hidden]) .grid-cell')].some((td) => td.textContent === 'new')", 'the newer run');
      const shown = async () => [await gridColumn(app, 1), await textOf(app, '#status-left')];
      const newer = await shown();
      assert.deepEqual(newer[0], ['new']);
      // The older run's reply has reached the page once its history entry is there.
      await waitUntil(app, `return window.__dunmarrow.invoke('read_history', {}).then((h) => JSON.stringify(h).includes("'old' AS v"))`,
        'the older run to end', 30000);
      assert.deepEqual(await shown(), newer, 'the superseded run changed nothing');
    } catch (err) {
      await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
      const state = await app.script(
        "return ['status-left', 'status-right', 'results-meta', 'toast', 'conn-error'].map((id) => id + '=' + (document.getElementById(id)?.textContent ?? ''))",
      ).catch(() => []);
      throw new Error(`${err.message}\npage: ${state.join(' | ')}`, { cause: err });
    } finally {
      await app.quit();
    }
  });
});

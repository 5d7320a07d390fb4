// The connection dialog and list in the real window: create (Browse for a SQLite file, a
// PostgreSQL connection with a password), test, edit, duplicate and delete; open; run the
// statement under the cursor, a selection and two SQLite statements; a failing run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { tempDir, withDriver } from '../lib/harness.mjs';
import {
  clickMenuItem,
  connectionRows,
  editorKeys,
  gridColumn,
  gridHeaders,
  makeDemoDb,
  openNewConnectionDialog,
  resultTabs,
  rightClickRow,
  run,
  selectKind,
  setEditorText,
  setField,
  startDbServers,
  toastText,
  waitUntil, waitText, textOf } from '../lib/page.mjs';
import { Key } from '../lib/harness.mjs';

const SCENARIO = 'connections';
let servers;
before(() => {
  servers = startDbServers();
});
after(() => servers?.stop());

test('connections: dialog, list, open and run', { timeout: 300000 }, async () => {
  const demo = makeDemoDb();
  const script = path.join(tempDir('dialogs'), 'answers.json');
  fs.writeFileSync(script, JSON.stringify([demo]));

  await withDriver(async (driver) => {
    const app = await driver.launch({ dialogScript: script });
    try {
      await waitText(app, '#connection-list', /No connections yet\./);

      // A SQLite connection through Browse.
      await openNewConnectionDialog(app);
      assert.equal(await textOf(app, '#conn-dialog-title'), 'New connection');
      assert.equal(await app.script("return document.getElementById('conn-port').value"), '1433');
      await setField(app, 'conn-name', 'Demo shop');
      await selectKind(app, 'sqlite');
      assert.equal(await app.script("return document.getElementById('conn-host-row').hidden"), true);
      await (await app.find('#conn-browse')).click();
      await waitUntil(app, "return document.getElementById('conn-file').value !== ''", 'the picked file');
      assert.equal(await app.script("return document.getElementById('conn-file').value"), demo);
      const picked = app.dialogRequests()[0];
      assert.equal(picked.options.filters[0].name, 'SQLite database');
      await (await app.find('#conn-test')).click();
      await waitText(app, '#conn-ok', 'Connection successful.');
      await app.screenshot('connections-dialog-sqlite');
      await (await app.find('#conn-save')).click();
      await toastText(app, 'Connection "Demo shop" saved');
      assert.deepEqual(await connectionRows(app), ['Demo shop']);

      // A PostgreSQL connection: a new one needs a password; a wrong one fails the test.
      await openNewConnectionDialog(app);
      await setField(app, 'conn-name', 'PG test');
      await selectKind(app, 'postgres');
      assert.equal(await app.script("return document.getElementById('conn-port').value"), '5432');
      assert.equal(await app.script("return document.getElementById('conn-db').value"), 'postgres');
      await setField(app, 'conn-port', String(servers.pgPort));
      await setField(app, 'conn-host', '127.0.0.1');
      await setField(app, 'conn-db', 'dm_test');
      await setField(app, 'conn-user', 'dm_user');
      await (await app.find('#conn-save')).click();
      await waitText(app, '#conn-error', 'Password is required for a new connection.');
      await setField(app, 'conn-pass', 'wrong');
      await (await app.find('#conn-test')).click();
      await waitText(app, '#conn-error', /^Test failed: .+/, 20000);
      await setField(app, 'conn-pass', 'dm_pass');
      await (await app.find('#conn-test')).click();
      await waitText(app, '#conn-ok', 'Connection successful.', 20000);
      await (await app.find('#conn-color-swatches .color-swatch[title="Blue"]')).click();
      await (await app.find('#conn-save')).click();
      await toastText(app, 'Connection "PG test" saved');
      assert.deepEqual(await connectionRows(app), ['Demo shop', 'PG test']);
      // The password lives in the Secret Service, never in the stores.
      const cfg = path.join(process.env.XDG_CONFIG_HOME ?? path.join(process.env.HOME, '.config'), 'dunmarrow', 'connections.json');
      assert.ok(!fs.readFileSync(cfg, 'utf8').includes('dm_pass'));

      // Edit: the password stays blank and is kept.
      await rightClickRow(app, 'PG test');
      await clickMenuItem(app, 'Edit connection');
      await waitUntil(app, "return document.getElementById('conn-dialog').open", 'the edit dialog');
      assert.equal(await textOf(app, '#conn-dialog-title'), 'Edit connection');
      assert.equal(await app.script("return document.getElementById('conn-pass').placeholder"), 'Leave blank to keep the saved password');
      await setField(app, 'conn-name', 'PG main');
      await (await app.find('#conn-save')).click();
      await waitUntil(app, "return !document.getElementById('conn-dialog').open", 'the dialog to close');
      await waitUntil(app, "return document.getElementById('connection-list').textContent.includes('PG main')", 'the renamed row');

      // Duplicate: SQLite at once, others through the dialog in new mode.
      await rightClickRow(app, 'Demo shop');
      await clickMenuItem(app, 'Duplicate connection');
      await toastText(app, 'Duplicated as "Demo shop (copy)"');
      await rightClickRow(app, 'PG main');
      await clickMenuItem(app, 'Duplicate connection');
      await waitUntil(app, "return document.getElementById('conn-dialog').open", 'the duplicate dialog');
      assert.equal(await textOf(app, '#conn-dialog-title'), 'New connection');
      await (await app.find('#conn-save')).click();
      await waitText(app, '#conn-error', 'Password is required for a new connection.');
      await (await app.find('#conn-cancel')).click();
      assert.deepEqual(await connectionRows(app), ['Demo shop', 'PG main', 'Demo shop (copy)']);

      // Delete asks first; cancelling keeps the connection.
      await rightClickRow(app, 'Demo shop (copy)');
      await clickMenuItem(app, 'Delete connection');
      await waitText(app, '#confirm-dialog .confirm-text', 'Delete connection "Demo shop (copy)"?');
      await app.screenshot('connections-confirm-delete');
      await (await app.find('#confirm-cancel')).click();
      assert.equal((await connectionRows(app)).length, 3);
      await rightClickRow(app, 'Demo shop (copy)');
      await clickMenuItem(app, 'Delete connection');
      await (await app.find('#confirm-ok')).click();
      await toastText(app, 'Connection "Demo shop (copy)" deleted');
      await waitUntil(app, "return document.querySelectorAll('#connection-list .conn-item').length === 2", 'two rows');

      // Open the SQLite connection and run the statement under the cursor, then a selection.
      await (await app.find('#connection-list .conn-item')).click();
      await waitText(app, '#tabs', /Demo shop/);
      await waitText(app, '#status-right', /^\d+ tables$/);
      await setEditorText(app, 'SELECT count(*) AS customers FROM customers;\nSELECT name AS product FROM products ORDER BY id LIMIT 3;');
      await run(app);
      assert.deepEqual(await gridHeaders(app), ['product']);
      assert.deepEqual(await gridColumn(app, 1), ['Compact Mug #1', 'Deluxe Kite #2', 'Eco Rake #3']);
      // The selection runs, started from the editor's own key.
      await editorKeys(app, [Key.CONTROL, Key.HOME], [Key.SHIFT, Key.END], [Key.CONTROL, Key.ENTER]);
      await waitUntil(app, "return document.querySelector('#results-container .grid-head')?.textContent.includes('customers')", 'the selection to run');
      assert.deepEqual(await gridHeaders(app), ['customers']);
      assert.deepEqual(await gridColumn(app, 1), ['500']);
      await waitText(app, '#results-meta', /^✓ 1 row · \d+ ms$/);

      // Two SQLite statements run one by one and give two result tabs.
      await setEditorText(app, "SELECT 1 AS one; SELECT 'two' AS two;");
      await editorKeys(app, [Key.CONTROL, 'a']);
      await run(app);
      assert.deepEqual(await resultTabs(app), ['Result 1 (1)', 'Result 2 (1)']);
      assert.deepEqual(await gridHeaders(app), ['one']);
      await waitText(app, '#results-meta', /^✓ Result 1\/2 · 1 row · \d+ ms$/);
      await app.screenshot('editor-two-result-tabs');

      // A failing run shows its error in place of the grid.
      await setEditorText(app, 'SELECT * FROM no_such_table;');
      await run(app);
      await waitText(app, '#results-container', /^Error: .*no_such_table/);
      await waitText(app, '#results-meta', '✗ failed');
      assert.equal(await textOf(app, '#status-left'), 'Error on Demo shop');
      await app.screenshot('run-failed');

      // Open the PostgreSQL connection in a new tab from the "+ New" menu and run there.
      await (await app.find('#new-tab')).click();
      await clickMenuItem(app, 'PG main');
      await waitText(app, '#tabs', /PG main/);
      await setEditorText(app, "SELECT 'hello' || ' pg' AS greeting;");
      await run(app);
      assert.deepEqual(await gridColumn(app, 1), ['hello pg']);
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

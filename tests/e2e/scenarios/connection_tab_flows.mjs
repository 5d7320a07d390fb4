// Connection flows that touch the open tabs: switching back to an SQLite tab names its file in
// the status bar; deleting the connection of the active tab redraws the tab as a switch would
// (picker shown, status bar no longer naming the deleted connection), and closing the connection
// dialog while its Save is in flight still reloads the list with the saved connection.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { tempDir, withDriver } from '../lib/harness.mjs';
import { connectionRows, openNewConnectionDialog, selectKind, setField, toastText, waitText, waitUntil } from '../lib/page.mjs';

const sqlite = (name, filePath) => ({ req: { name, kind: 'sqlite', host: '', database: '', username: '', password: '',
  encrypt: false, authMethod: 'sql', tenantId: '', clientId: '', filePath, color: null } });

test('connection flows that touch the open tabs', { timeout: 180000 }, async () => {
  const dir = tempDir('conns');
  const db = path.join(dir, 'a.sqlite');
  fs.writeFileSync(db, '');
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      assert.ok((await app.invoke('save_connection', sqlite('Doomed', db))).ok);
      // The list was drawn at boot, before this save: load the page again.
      await app.session.navigate().refresh();
      await app.find('#status-left');
      await waitUntil(app, "return document.querySelectorAll('#connection-list .conn-item').length === 1", 'the saved connection');

      // Open a tab on it, then delete it from the sidebar.
      await (await app.find('#new-tab')).click();
      await (await app.find('.menu button:nth-child(2)')).click();
      await waitText(app, '#tabs', /Doomed/);
      assert.equal(await app.script("return document.getElementById('conn-picker').hidden"), true);
      // Back on its tab from another one, the status bar names its file, as it did on opening.
      await (await app.find('#new-tab')).click();
      await (await app.find('.menu button:nth-child(1)')).click();
      await waitText(app, '#status-left', 'Scratch — no connection');
      await app.script("[...document.querySelectorAll('#tabs .tab')].find((t) => t.textContent.includes('Doomed')).click()");
      await waitText(app, '#status-left', db);
      assert.equal(await app.script("return document.getElementById('status-right').textContent"), '0 tables');
      await app.screenshot('connection-tab-switched-back');
      await app.script("document.querySelector('#connection-list .conn-item button[title=\"Delete connection\"]').click()");
      await (await app.find('#confirm-ok')).click();
      await toastText(app, /Doomed/);
      await waitUntil(app, "return document.querySelectorAll('#connection-list .conn-item').length === 0", 'the list without it');
      await waitText(app, '#status-left', 'Scratch — no connection');
      await waitUntil(app, "return !document.getElementById('conn-picker').hidden", 'the connection picker');

      // Save, and close the dialog (as Escape does) before the save has answered.
      await openNewConnectionDialog(app);
      await selectKind(app, 'sqlite');
      await setField(app, 'conn-name', 'Saved meanwhile');
      await setField(app, 'conn-file', db);
      await app.script("document.getElementById('conn-save').click(); document.getElementById('conn-dialog').close();");
      await waitUntil(app, "return !document.getElementById('conn-dialog').open", 'the dialog to close');
      await waitUntil(app, "return [...document.querySelectorAll('#connection-list .conn-name')].some((e) => e.textContent === 'Saved meanwhile')", 'the reloaded list');
      assert.deepEqual(await connectionRows(app), ['Saved meanwhile']);
    } catch (err) {
      await app.screenshot('connection-tab-flows-failure').catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
});

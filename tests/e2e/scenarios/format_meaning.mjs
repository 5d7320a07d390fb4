// Format in the real window keeps what the SQL means: on a tab without a connection (T-SQL)
// GO stays on a line of its own and a literal over several lines keeps its lines; a text the
// formatter cannot read stays as it is, with the toast that says so. On PostgreSQL, operators
// stay apart where writing them together would make another operator, and the statement
// returns what it returned before. The formatting runs in the page's format workers.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Key, withDriver } from '../lib/harness.mjs';
import { clickMenuItem, editorKeys, gridColumn, gridHeaders, run, startDbServers, toastText, waitForEditor, waitText, waitUntil } from '../lib/page.mjs';

let servers;
before(() => {
  servers = startDbServers();
});
after(() => servers?.stop());

// Replaces the editor text through a paste event (typing would auto-close brackets and quotes).
const PASTE = `
  const ta = document.querySelector('#editor-container .monaco-editor textarea');
  ta.focus();
  const dt = new DataTransfer();
  dt.setData('text/plain', arguments[0]);
  ta.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`;

// The lines as drawn, top to bottom (the editor reuses line elements out of order).
const plainText = (app) => app.script(`return [...document.querySelectorAll('#editor-container .view-line')]
  .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
  .map((l) => l.textContent.replace(/\\u00a0/g, ' ')).join('\\n')`);

async function paste(app, text) {
  await editorKeys(app, [Key.CONTROL, 'a']);
  await app.script(PASTE, text);
}

test('Format keeps batches and literals as written, and leaves text it cannot read alone', { timeout: 180000 }, async () => {
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      await (await app.find('#new-tab')).click();
      await clickMenuItem(app, 'New scratch query');
      await waitForEditor(app);

      const script = "select 1 as one\nGO\nselect [a b], 'it''s\n  two lines' as s from [t] where x=1";
      await paste(app, script);
      await waitUntil(app, `return document.querySelector('#editor-container .view-line') !== null`, 'the pasted text');
      await (await app.find('#format-sql')).click();
      const want = ['select 1 as one', 'GO', "select [a b],", "       'it''s", "  two lines' as s", 'from [t]', 'where x=1'];
      await waitUntil(app, `return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.replace(/\\u00a0/g, ' ') === 'from [t]')`,
        'the formatted text', 60000);
      assert.deepEqual((await plainText(app)).split('\n'), want);

      const broken = "select 'never closed, from t";
      await paste(app, broken);
      await waitUntil(app, `return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.includes('never\\u00a0closed'))`, 'the broken text');
      await (await app.find('#format-sql')).click();
      await toastText(app, "Couldn't format that SQL — leaving it untouched.", 30000);
      assert.equal(await plainText(app), broken);
    } catch (err) {
      console.error('the editor shows:', JSON.stringify(await plainText(app).catch(() => null)));
      await app.screenshot('format-meaning-failure').catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
});

test('Format on PostgreSQL keeps operators apart that would read as one, and the result', { timeout: 180000 }, async () => {
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      const saved = await app.invoke('save_connection', {
        req: { name: 'PG', kind: 'postgres', host: '127.0.0.1', port: servers.pgPort, database: 'dm_test', username: 'dm_user',
          password: 'dm_pass', encrypt: false, authMethod: 'sql', tenantId: '', clientId: '', filePath: null, color: null },
      });
      assert.ok(saved.ok, JSON.stringify(saved));
      await (await app.find('#new-tab')).click();
      await clickMenuItem(app, 'PG');
      await waitText(app, '#tabs', /PG/);
      await waitForEditor(app);

      // "2^-1" is the operator "^-" on PostgreSQL, "3|-1" the operator "|-": none of them exists.
      const sql = 'select 2 ^ -1 as half, 3 | -1 as ored, 6 & -2 as anded, 1 = -1 as same';
      const results = async () => {
        await run(app);
        return [await gridHeaders(app), await gridColumn(app, 1), await gridColumn(app, 2), await gridColumn(app, 3), await gridColumn(app, 4)];
      };
      await paste(app, sql);
      await waitUntil(app, `return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.includes('anded'))`, 'the pasted text');
      const before = await results();
      assert.deepEqual(before, [['half', 'ored', 'anded', 'same'], ['0.5'], ['-1'], ['6'], ['false']]);
      await (await app.find('#format-sql')).click();
      await waitUntil(app, `return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.replace(/\\u00a0/g, ' ').startsWith('select 2^ -1'))`,
        'the formatted text', 60000);
      assert.deepEqual((await plainText(app)).split('\n'), ['select 2^ -1 as half,', '       3| -1 as ored,', '       6& -2 as anded,', '       1=-1 as same']);
      assert.deepEqual(await results(), before);
    } catch (err) {
      console.error('the editor shows:', JSON.stringify(await plainText(app).catch(() => null)));
      await app.screenshot('format-meaning-pg-failure').catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
});

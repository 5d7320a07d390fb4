// The result grid and the query history in the real window: 100,000 rows with the row limit
// 5000 (notice, only a window of rows in the document, scrolling to the end), a rectangular
// selection copied as TSV, the sort cycle, and finding a run in the history to load it again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { tempDir, withDriver } from '../lib/harness.mjs';
import { editorText, gridColumn, gridMisdrawnCells, gridRowsExpr, resultTabs, run, setEditorText, waitUntil, waitText } from '../lib/page.mjs';

const BIG = 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) ' +
  "SELECT i, i * 2 AS twice, 'row ' || i AS label, CASE WHEN i % 3 = 0 THEN NULL ELSE i % 7 END AS maybe FROM n;";

const SCENARIO = 'grid_history';
const renderedRows = (app) =>
  app.script(`return ${gridRowsExpr()}.length`);

test('grid and history: 100,000 rows, selection, sort, history search', { timeout: 300000 }, async () => {
  const db = path.join(tempDir('grid'), 'empty.sqlite');
  fs.writeFileSync(db, '');
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      const saved = await app.invoke('save_connection', {
        req: { name: 'Big', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
          authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: '#30a46c' },
      });
      assert.ok(saved.ok, JSON.stringify(saved));
      await (await app.find('#new-tab')).click();
      await (await app.find('.menu button:nth-child(2)')).click();
      await waitText(app, '#tabs', /Big/);

      await setEditorText(app, BIG);
      await run(app);
      await waitText(app, '#results-meta', /^✓ 100,000 rows · \d+ ms$/);
      const notice = await app.script("return [...document.querySelectorAll('#results-container .results-empty')].map((e) => e.textContent)");
      assert.deepEqual(notice, ['Showing first 5,000 of 100,000 rows — exports include all rows.']);
      const inDom = await renderedRows(app);
      const viewRows = await app.script("return Math.ceil(document.getElementById('results-container').clientHeight / 20)");
      assert.ok(inDom > 0 && inDom <= viewRows + 61, `rows in the document: ${inDom}`);
      await app.screenshot('grid-100k');

      // Scroll to the end: row 5,000 is the last one reachable.
      await app.script("const c = document.getElementById('results-container'); c.scrollTop = c.scrollHeight;");
      await waitUntil(app, `const r = ${gridRowsExpr()}; return r.length > 0 && r[r.length - 1].children[0].textContent === '5000'`, 'row 5000');
      assert.ok((await renderedRows(app)) <= viewRows + 61);
      await app.screenshot('grid-100k-end');

      // A rectangular selection by dragging, read by the page's copy handler as TSV.
      await app.script("document.getElementById('results-container').scrollTop = 0;");
      await waitUntil(app, "return !!document.querySelector('#results-container .grid-row[data-r=\"1\"]:not([hidden])') && !!document.querySelector('#results-container .grid-row[data-r=\"3\"]:not([hidden])')", 'the first rows again');
      assert.deepEqual(await gridMisdrawnCells(app), []);
      const cell = (r, c) => app.script(
        "const tr = document.querySelector(`#results-container .grid-row[data-r=\"${arguments[0]}\"]:not([hidden])`); const b = tr.children[arguments[1] + 1].getBoundingClientRect(); return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)]",
        r, c);
      const [x1, y1] = await cell(3, 1);
      const [x2, y2] = await cell(1, 3);
      await app.session.actions().move({ x: x1, y: y1 }).press().move({ x: x2, y: y2, duration: 200 }).release().perform();
      assert.equal(await app.script("return document.querySelectorAll('#results-container .grid-cell.cell-selected').length"), 9);
      assert.deepEqual(await app.script("return [...document.querySelectorAll('#results-container .grid-cell[aria-selected=\"true\"]')].map((c) => c.parentElement.getAttribute('aria-rowindex') + ':' + c.getAttribute('aria-colindex')).sort()"),
        ['3:3', '3:4', '3:5', '4:3', '4:4', '4:5', '5:3', '5:4', '5:5']);
      await waitText(app, '#status-right', 'count 9');
      const copied = await app.script(`
        const dt = new DataTransfer();
        const ev = new ClipboardEvent('copy', { clipboardData: dt, bubbles: true, cancelable: true });
        document.querySelector('#results-container .grid').dispatchEvent(ev);
        return [ev.defaultPrevented, dt.getData('text/plain')];`);
      assert.deepEqual(copied, [true, '4\trow 2\t2\n6\trow 3\t\n8\trow 4\t4']);
      // A copy in a text field is left to the field.
      const inField = await app.script(`
        const f = document.getElementById('results-filter'); f.focus();
        const dt = new DataTransfer();
        const ev = new ClipboardEvent('copy', { clipboardData: dt, bubbles: true, cancelable: true });
        f.dispatchEvent(ev);
        return [ev.defaultPrevented, dt.getData('text/plain')];`);
      assert.deepEqual(inField, [false, '']);
      // Selection statistics over numbers.
      const [a1, b1] = await cell(0, 0);
      const [a2, b2] = await cell(2, 0);
      await app.session.actions().move({ x: a1, y: b1 }).press().move({ x: a2, y: b2, duration: 150 }).release().perform();
      await waitText(app, '#status-right', 'sum 6 · avg 2 · count 3 · min 1 · max 3');

      const header = async () => (await app.session.findElements({ css: '#results-container .grid-head .grid-hcell' }))[1];
      // Sorting keeps the columns' widths: two clicks on one header sort that column both ways
      // (the second click lands where the first did), and the values sorted up are not cut.
      const widths = () => app.script("return [...document.querySelectorAll('#results-container .grid-head .grid-hcell')].map((h) => h.getBoundingClientRect().width)");
      const before = await widths();
      const cutCells = `return ${gridRowsExpr()}.flatMap((r) => [...r.children]).filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent)`;
      const [hx, hy] = await app.script("const b = document.querySelectorAll('#results-container .grid-head .grid-hcell')[1].getBoundingClientRect(); return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)]");
      for (const [mark, first] of [['▲', '1'], ['▼', '100000']]) {
        await app.session.actions().move({ x: hx, y: hy }).click().perform();
        await waitText(app, '#results-container .grid-head', new RegExp(`i ${mark}`));
        assert.deepEqual(await widths(), before, `widths after sorting ${mark}`);
        assert.equal((await gridColumn(app, 1))[0], first);
        assert.deepEqual(await app.script(cutCells), []);
        assert.deepEqual(await gridMisdrawnCells(app), []);
      }
      await (await header()).click();

      // The sort cycle: nulls last both ways; a third click restores the order received.
      await setEditorText(app, 'SELECT 3 AS v UNION ALL SELECT NULL UNION ALL SELECT 1 UNION ALL SELECT 2;');
      await run(app);
      await (await header()).click();
      await waitText(app, '#results-container .grid-head', /v ▲/);
      assert.deepEqual(await gridColumn(app, 1), ['1', '2', '3', 'NULL']);
      await (await header()).click();
      assert.deepEqual(await gridColumn(app, 1), ['3', '2', '1', 'NULL']);
      await (await header()).click();
      assert.deepEqual(await gridColumn(app, 1), ['3', 'NULL', '1', '2']);

      // A few more runs, then find one in the history and load it into a new tab.
      await setEditorText(app, "SELECT 'needle-in-history' AS marker;");
      await run(app);
      await setEditorText(app, 'SELECT 2 AS other;');
      await run(app);
      assert.deepEqual(await resultTabs(app), []);
      await (await app.find('#history-btn')).click();
      await waitUntil(app, "return document.getElementById('history-dialog').open", 'the history dialog');
      assert.equal(await app.script("return document.querySelectorAll('#history-list .history-row').length"), 4);
      await (await app.find('#history-search')).sendKeys('  NEEDLE-in ');
      await waitUntil(app, "return document.querySelectorAll('#history-list .history-row').length === 1", 'one match');
      await waitText(app, '#history-list .history-summary', /^✓ 1 row · \d+ ms$/);
      await (await app.find('#history-list .history-row')).click();
      await waitText(app, '#history-list .history-body pre', "SELECT 'needle-in-history' AS marker;");
      await app.screenshot('history-dialog');
      await (await app.find('#history-list .history-body button')).click();
      await waitUntil(app, "return !document.getElementById('history-dialog').open", 'the dialog to close');
      await waitText(app, '#tabs', /Scratch/);
      // The new tab's editor shows the query once it has rendered it.
      await waitUntil(app, "return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.includes('needle-in-history'))", 'the loaded query in the editor');
      assert.match(await editorText(app), /needle-in-history/);
      // The history document holds every run, newest first.
      const stored = await app.invoke('read_history');
      const doc = JSON.parse(stored.value);
      assert.equal(doc.version, 1);
      assert.deepEqual(doc.entries.map((e) => e.sql.slice(0, 12)), ['SELECT 2 AS ', "SELECT 'need", 'SELECT 3 AS ', 'WITH RECURSI']);
      assert.equal(doc.entries[3].rows, 100000);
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

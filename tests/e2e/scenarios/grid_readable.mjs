// The grid as a user reads it in the real window: the values of a column with a short name are
// not cut, rows draw at the height the row window assumes (a jump to the end shows the last row
// and the row-limit notice whole), a value with line breaks keeps its row one line high, and
// redrawing (filter keystrokes, sorting) adds no listener to the results container and leaves
// no pile of timing marks behind.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { tempDir, withDriver } from '../lib/harness.mjs';
import { gridMisdrawnCells, gridRowsExpr, run, setEditorText, waitUntil, waitText } from '../lib/page.mjs';

const SCENARIO = 'grid_readable';
const NARROW = 'WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 100000) ' +
  "SELECT x, 100000 - x AS y, 'row ' || x FROM s;";

// Per column: the header and whether any drawn cell of it is cut (its text wider than its box).
const CUT_COLUMNS = `
  const grid = document.querySelector('#results-container .grid');
  const heads = [...grid.querySelector('.grid-head').children].slice(1).map((th) => th.textContent);
  const rows = ${gridRowsExpr()};
  return heads.map((h, i) => ({ h, cut: rows.filter((r) => r.children[i + 1].scrollWidth > r.children[i + 1].clientWidth).map((r) => r.children[i + 1].textContent).slice(0, 3) }));`;

const ROW_HEIGHTS = `
  return [...new Set(${gridRowsExpr()}.map((r) => r.getBoundingClientRect().height))];`;

test('a grid a user can read', { timeout: 300000 }, async () => {
  const db = path.join(tempDir('grid'), 'empty.sqlite');
  fs.writeFileSync(db, '');
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      const saved = await app.invoke('save_connection', {
        req: { name: 'Narrow', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
          authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: null },
      });
      assert.ok(saved.ok, JSON.stringify(saved));
      await (await app.find('#new-tab')).click();
      await (await app.find('.menu button:nth-child(2)')).click();
      await waitText(app, '#tabs', /Narrow/);

      // Count the mousemove listeners the results container gets from here on.
      await app.script(`
        window.__containerMoves = 0;
        const add = EventTarget.prototype.addEventListener;
        EventTarget.prototype.addEventListener = function (type, ...rest) {
          if (type === 'mousemove' && this.id === 'results-container') window.__containerMoves += 1;
          return add.call(this, type, ...rest);
        };`);

      await setEditorText(app, NARROW);
      await run(app);
      await waitText(app, '#results-meta', /^✓ 100,000 rows · \d+ ms$/);
      await app.screenshot('grid-readable');
      assert.deepEqual(await app.script(CUT_COLUMNS), [
        { h: 'x', cut: [] },
        { h: 'y', cut: [] },
        { h: "'row ' || x", cut: [] },
      ]);

      // Rows draw at the row window's height, so one jump reaches the last row and the notice.
      assert.deepEqual(await app.script(ROW_HEIGHTS), [25]);
      await app.script("const c = document.getElementById('results-container'); c.scrollTop = c.scrollHeight;");
      await waitUntil(app, `const r = ${gridRowsExpr()}; return r.length > 0 && r[r.length - 1].children[0].textContent === '5000'`, 'row 5000');
      await sleep(300);
      const end = await app.script(`
        const c = document.getElementById('results-container');
        const box = c.getBoundingClientRect();
        const rows = ${gridRowsExpr()};
        const last = rows[rows.length - 1].getBoundingClientRect();
        const notice = c.querySelector('.results-empty').getBoundingClientRect();
        return { atEnd: Math.abs(c.scrollTop + c.clientHeight - c.scrollHeight) <= 1, lastInside: last.top >= box.top && last.bottom <= box.bottom + 0.5,
          noticeInside: notice.top >= box.top && notice.bottom <= box.top + c.clientHeight + 0.5 };`);
      assert.deepEqual(end, { atEnd: true, lastInside: true, noticeInside: true });
      // Down here the values are longest: still none is cut.
      assert.deepEqual(await app.script(CUT_COLUMNS), [
        { h: 'x', cut: [] },
        { h: 'y', cut: [] },
        { h: "'row ' || x", cut: [] },
      ]);
      await app.screenshot('grid-readable-end');

      // A column dragged narrower than its values cuts them at its own edge with an ellipsis:
      // the text never runs into the next column, which the pointer still hits there.
      const cut = await app.script(`
        const grip = document.querySelectorAll('#results-container .grid-head .col-grip')[1];
        const gb = grip.getBoundingClientRect();
        const at = (type, x) => (type === 'mousedown' ? grip : document).dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: gb.top + 2, button: 0 }));
        at('mousedown', gb.right);
        at('mousemove', gb.right - 50);
        at('mouseup', gb.right - 50);
        return new Promise((done) => requestAnimationFrame(() => setTimeout(() => {
          const c = document.getElementById('results-container');
          const view = c.getBoundingClientRect();
          const head = c.querySelector('.grid-head').getBoundingClientRect();
          const row = ${gridRowsExpr()}.find((r) => r.getBoundingClientRect().top >= head.bottom && r.getBoundingClientRect().bottom <= view.top + c.clientHeight);
          const cell = row.children[2];
          const next = row.children[3];
          const b = cell.getBoundingClientRect();
          const s = getComputedStyle(cell);
          const hit = document.elementFromPoint(b.right + 3, b.top + b.height / 2);
          done({ cut: cell.scrollWidth > cell.clientWidth, clipped: s.overflowX === 'hidden' && s.textOverflow === 'ellipsis', nextHit: hit === next || next.contains(hit) });
        }, 0)));`);
      assert.deepEqual(cut, { cut: true, clipped: true, nextHit: true });

      // Redraws (filter keystrokes, a sort cycle, another run) wire nothing more to the container.
      assert.ok((await app.script('return window.__containerMoves')) <= 1);
      await app.script('window.__containerMoves = 0;');
      const filter = await app.find('#results-filter');
      await filter.sendKeys('99');
      await waitUntil(app, `return ${gridRowsExpr()}.length > 0`, 'the filtered grid');
      for (let i = 0; i < 3; i++) {
        await (await app.session.findElements({ css: '#results-container .grid-head .grid-hcell' }))[1].click();
        await sleep(100);
      }
      // A value with line breaks draws on one line at the same height.
      await setEditorText(app, "SELECT 'first' || char(10) || 'second' AS t UNION ALL SELECT 'plain';");
      await run(app);
      await waitText(app, '#results-meta', /^✓ 2 rows · \d+ ms$/);
      assert.equal(await app.script('return window.__containerMoves'), 0, 'redraws added mousemove listeners to the container');
      assert.deepEqual(await app.script("return ['dunmarrow:grid-drawn', 'dunmarrow:reply'].map((n) => performance.getEntriesByName(n).length)"), [1, 1]);
      assert.deepEqual(await app.script(ROW_HEIGHTS), [25]);
      assert.equal(await app.script(`return ${gridRowsExpr()}[0].children[1].textContent`), 'first↵second');
      assert.deepEqual(await gridMisdrawnCells(app), []);

      // A result of 1,000,000 rows with the largest row limit: the last row shown is reached by
      // scrolling to the end and drawn inside the view, as is every cell on the way.
      await (await app.find('#settings-btn')).click();
      await waitUntil(app, "return !!document.querySelector('#settings-dialog[open]')", 'the settings dialog');
      const limit = await app.find('#settings-row-limit');
      await limit.clear();
      await limit.sendKeys('100000');
      await (await app.find('#settings-save')).click();
      await waitUntil(app, "return !document.querySelector('#settings-dialog')", 'the settings dialog to close');
      await setEditorText(app, 'WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 1000000) SELECT x, x * 7 AS y FROM s;');
      await run(app, 120000);
      await waitText(app, '#results-meta', /^✓ 1,000,000 rows · \d+ ms$/, 120000);
      assert.equal(await app.script("return document.querySelector('#results-container .grid').getAttribute('aria-rowcount')"), '100001');
      for (const fraction of [0.37, 0.81]) {
        await app.script("const c = document.getElementById('results-container'); c.scrollTop = Math.round(c.scrollHeight * arguments[0]);", fraction);
        await sleep(200);
        assert.deepEqual(await gridMisdrawnCells(app), [], `cells at ${fraction} of the height`);
      }
      await app.script("const c = document.getElementById('results-container'); c.scrollTop = c.scrollHeight;");
      await waitUntil(app, `const r = ${gridRowsExpr()}; return r.length > 0 && r[r.length - 1].children[0].textContent === '100000'`, 'row 100,000');
      await sleep(200);
      const last = await app.script(`
        const c = document.getElementById('results-container');
        const box = c.getBoundingClientRect();
        const rows = ${gridRowsExpr()};
        const row = rows[rows.length - 1];
        const b = row.children[1].getBoundingClientRect();
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return { text: row.children[1].textContent, aria: row.getAttribute('aria-rowindex'), inside: b.top >= box.top && b.bottom <= box.top + c.clientHeight + 0.5, hit: hit === row.children[1] || row.children[1].contains(hit),
          notice: c.querySelector('.results-empty').textContent };`);
      assert.deepEqual(last, { text: '100000', aria: '100001', inside: true, hit: true,
        notice: 'Showing first 100,000 of 1,000,000 rows — exports include all rows.' });
      assert.deepEqual(await gridMisdrawnCells(app), []);
    } catch (err) {
      await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
});

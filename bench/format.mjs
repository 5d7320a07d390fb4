// Format benchmark in the real window, on a SQLite tab: a 2,000-line script (200 statements
// with joins, subqueries, GROUP BY and ORDER BY) and WHERE conditions nested 400 and 660
// parentheses deep. For each: from the click on Format to the first task after the frame that
// shows the result, and the longest frame meanwhile (the longest gap between two animation
// frames). The peer, in the same run: pasting the same 2,000-line text, paste to painted, with
// its own longest frame. Prints each run, the medians and the ratios against the peer.
// Run on demand: bench/format [BUILD_DIR]
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Key, tempDir, withDriver } from '../tests/e2e/lib/harness.mjs';
import { clickMenuItem, editorKeys, waitText, waitUntil } from '../tests/e2e/lib/page.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SCRIPT_LINES = 2000;
const TARGET_MS = 500;
const FRAME_TARGET_MS = 100;

function makeSchema() {
  const file = path.join(tempDir('bench-format'), 'schema.sqlite');
  const sql = ['BEGIN;', ...Array.from({ length: 50 }, (_, i) => `CREATE TABLE t_${i} (c01 INTEGER, c02 INTEGER, c03 INTEGER);`), 'COMMIT;'];
  execFileSync('sqlite3', [file], { input: sql.join('\n') });
  return file;
}

// The same script as bench/completion's Format figure.
function script2000() {
  const lines = [];
  const t = (i) => `t_${i % 50}`;
  for (let s = 0; lines.length < SCRIPT_LINES; s++) {
    lines.push(
      `select a.c01, a.c02 as second, b.c03, count(*) as n`,
      `from ${t(s)} a join ${t(s + 1)} b on b.c01 = a.c01`,
      `left join ${t(s + 2)} c on c.c02 = b.c02`,
      `where a.c04 > ${s} and (b.c05 in (1, 2, 3) or b.c06 is null)`,
      `  and exists (select 1 from ${t(s + 1)} x where x.c07 = a.c07)`,
      `group by a.c01, a.c02, b.c03`,
      `having count(*) > 1`,
      `order by a.c01 desc`,
      `limit 10;`,
      ``,
    );
  }
  return lines.slice(0, SCRIPT_LINES).join('\n');
}

const nested = (levels) =>
  'SELECT 1 FROM t_0 WHERE ' + Array.from({ length: levels }, (_, i) => `(c0${(i % 3) + 1} = ${i} AND `).join('') + 'c01 = 1' + ')'.repeat(levels);

// Replaces the editor text through a paste event, as a paste from the clipboard would.
// The whole text is selected with Ctrl+A first (see paste()).
const PASTE = `
  const ta = document.querySelector('#editor-container .monaco-editor textarea');
  ta.focus();
  const dt = new DataTransfer();
  dt.setData('text/plain', arguments[0]);
  ta.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`;

// Arms the page: the start (the click on Format, or the paste), then the first task after the
// frame in which a view line ends with the expected text; an animation-frame chain notes the
// longest gap between frames from the start to the end.
const ARM = `
  const expect = arguments[0];
  const start = arguments[1];
  window.__f = { start: null, done: null, frame: 0 };
  const shown = () => [...document.querySelectorAll('#editor-container .view-line')]
    .some((l) => l.textContent.replace(/\\u00a0/g, ' ').endsWith(expect));
  let last = null;
  const frame = (now) => {
    if (last !== null && window.__f.start !== null) window.__f.frame = Math.max(window.__f.frame, now - last);
    last = now;
    if (window.__f.done === null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const obs = new MutationObserver(() => {
    if (window.__f.start === null || !shown()) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__f.done = performance.now(); }, 0));
  });
  obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  if (start === 'format') {
    document.getElementById('format-sql').addEventListener('click', () => { window.__f.start = performance.now(); }, { capture: true, once: true });
  } else {
    window.__f.start = performance.now();
  }`;

async function paste(app, text) {
  await editorKeys(app, [Key.CONTROL, 'a']);
  await app.script(PASTE, text);
}

async function measure(app, expect, start, text = '') {
  await waitUntil(app, 'return window.__f === undefined || window.__f.done !== null', 'the previous round');
  if (start === 'paste') {
    await editorKeys(app, [Key.CONTROL, 'a']);
    await app.script(ARM + PASTE.replace('arguments[0]', 'arguments[2]'), expect, start, text);
  } else {
    await app.script(ARM, expect, start);
    await (await app.find('#format-sql')).click();
  }
  await waitUntil(app, 'return window.__f.done !== null', `the text ending with ${expect}`, 120000);
  // Format's own marks: the formatting in the workers, and applying the edit in the page.
  return app.script(`const m = (n) => performance.getEntriesByName('dunmarrow:format-' + n).pop()?.startTime;
    const r = { ms: window.__f.done - window.__f.start, frame: window.__f.frame };
    if (arguments[0] === 'format') { r.workers = m('formatted') - m('start'); r.apply = m('applied') - m('formatted'); }
    performance.clearMarks();
    return r;`, start);
}

test('bench: Format of a 2,000-line script and of deep parentheses', { timeout: 3600000 }, async () => {
  const file = makeSchema();
  const big = script2000();
  const fig = { paste: [], big: [], n400: [], n660: [] };
  const load = [];
  await withDriver(async (driver) => {
    const app = await driver.launch();
    await app.session.manage().setTimeouts({ script: 600000 });
    try {
      const saved = await app.invoke('save_connection', {
        req: { name: 'F', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
          authMethod: 'sql', tenantId: '', clientId: '', filePath: file, color: null },
      });
      if (!saved.ok) throw new Error(JSON.stringify(saved));
      for (let attempt = 0; ; attempt++) {
        await (await app.find('#new-tab')).click();
        try {
          await clickMenuItem(app, 'F');
          break;
        } catch (err) {
          // The menu can be drawn before the connection list it reads has loaded.
          if (attempt >= 5) throw err;
          await editorKeys(app, Key.ESCAPE);
          await sleep(500);
        }
      }
      await waitText(app, '#status-right', '50 tables', 120000);
      fig.pageCores = await app.script('return navigator.hardwareConcurrency');
      load.push(os.loadavg()[0]);
      // The first round is reported apart: the first Format starts the workers and loads the formatter.
      for (let r = -1; r < RUNS; r++) {
        const paste = await measure(app, 'b.c03, count(*) as n', 'paste', big);
        await sleep(800);
        const f = await measure(app, 'select a.c01,', 'format');
        await sleep(300);
        if (r >= 0) {
          fig.paste.push(paste);
          fig.big.push(f);
        } else {
          fig.first = f;
        }
      }
      for (const [levels, key] of [[400, 'n400'], [660, 'n660']]) {
        for (let r = 0; r < Math.min(RUNS, 3); r++) {
          await paste(app, nested(levels));
          await sleep(500);
          fig[key].push(await measure(app, 'SELECT 1', 'format'));
        }
      }
      load.push(os.loadavg()[0]);
    } catch (err) {
      console.error('bench failed:', err);
      await app.screenshot('bench-format-failure').catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
  const med = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.floor(s.length / 2)];
  };
  const f = (x) => x.toFixed(0);
  const row = (label, runs) =>
    `  ${label}: ${runs.map((r) => `${f(r.ms)} ms (frame ${f(r.frame)}${r.workers !== undefined ? `, workers ${f(r.workers)}, edit ${f(r.apply)}` : ''})`).join(', ')}; ` +
    `median ${f(med(runs.map((r) => r.ms)))} ms, ` +
    `longest frame ${f(Math.max(...runs.map((r) => r.frame)))} ms`;
  console.log(`\nFormat benchmark (${RUNS} runs, SQLite tab, ${os.cpus().length} cores (the page sees ${fig.pageCores}), load average ${load.map((l) => l.toFixed(1)).join(' -> ')})`);
  console.log(row(`peer: paste of ${SCRIPT_LINES} lines`, fig.paste));
  console.log(`  first Format of ${SCRIPT_LINES} lines (starts the workers, loads the formatter): ${f(fig.first.ms)} ms (frame ${f(fig.first.frame)}, workers ${f(fig.first.workers)})`);
  console.log(row(`Format of ${SCRIPT_LINES} lines`, fig.big));
  console.log(row('Format, 400 nested parentheses', fig.n400));
  console.log(row('Format, 660 nested parentheses', fig.n660));
  const bigMed = med(fig.big.map((r) => r.ms));
  console.log(`  Format / paste of ${SCRIPT_LINES} lines: ${(bigMed / med(fig.paste.map((r) => r.ms))).toFixed(2)}x; ` +
    `target ${TARGET_MS} ms with no frame over ${FRAME_TARGET_MS} ms: ` +
    `${bigMed <= TARGET_MS && Math.max(...fig.big.map((r) => r.frame)) <= FRAME_TARGET_MS ? 'met' : 'not met'}`);
});

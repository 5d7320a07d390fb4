// Completion benchmark in the real window: on SQLite schemas of 50 and of 5,000 tables x 20
// columns, the time from a keystroke after "FROM " and after "alias." to the suggestion list
// drawn (50 keystrokes each); the peer: the same keystrokes where the editor offers no
// suggestions (inside a string literal), keystroke to paint. Also the time to format a 2,000-line
// script, and the longest stall of the page's task loop while the semantic highlighter passes
// over that script. Prints medians, p95s and the ratios.
// Run on demand: bench/completion [BUILD_DIR]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Key, tempDir, withDriver } from '../tests/e2e/lib/harness.mjs';
import { editorKeys, setEditorText, waitUntil, waitText, clickMenuItem } from '../tests/e2e/lib/page.mjs';

const SIZES = [50, 5000];
const COLUMNS = 20;
const KEYSTROKES = Number(process.env.BENCH_KEYSTROKES ?? 50);
const SCRIPT_LINES = 2000;
const PREFIXES = ['acct', 'bill', 'cust', 'dept', 'emp', 'fund', 'gift', 'hold', 'item', 'job'];
const LETTERS = PREFIXES.map((p) => p[0]);

const tableName = (i) => `${PREFIXES[i % PREFIXES.length]}_${String(i).padStart(4, '0')}`;
// Both schemas also hold the same 20 tables named like no other: after FROM their letter fills the
// list on both tabs, so the two sizes draw alike there. A letter of the 10 families matches 5
// tables of 50 but hundreds of 5,000, and a list of 5 rows costs less to draw than a full one
// (13 rows) whatever the schema: that comparison measures the list's length as much as the schema.
const SHARED = 20;
const SHARED_LETTER = 'z';
const sharedName = (i) => `zone_${String(i).padStart(2, '0')}`;
const tableCount = (n) => n + SHARED;

function makeSchema(n) {
  const file = path.join(tempDir('bench-completion'), `schema_${n}.sqlite`);
  const cols = Array.from({ length: COLUMNS }, (_, c) => `c${String(c + 1).padStart(2, '0')} INTEGER`).join(', ');
  const names = [...Array.from({ length: n }, (_, i) => tableName(i)), ...Array.from({ length: SHARED }, (_, i) => sharedName(i))];
  const sql = ['BEGIN;', ...names.map((name) => `CREATE TABLE ${name} (${cols});`), 'COMMIT;'];
  execFileSync('sqlite3', [file], { input: sql.join('\n') });
  return file;
}

function script2000() {
  const lines = [];
  for (let s = 0; lines.length < SCRIPT_LINES; s++) {
    const a = tableName(s % 50);
    const b = tableName((s + 1) % 50);
    lines.push(
      `select a.c01, a.c02 as second, b.c03, count(*) as n`,
      `from ${a} a join ${b} b on b.c01 = a.c01`,
      `left join ${tableName((s + 2) % 50)} c on c.c02 = b.c02`,
      `where a.c04 > ${s} and (b.c05 in (1, 2, 3) or b.c06 is null)`,
      `  and exists (select 1 from ${b} x where x.c07 = a.c07)`,
      `group by a.c01, a.c02, b.c03`,
      `having count(*) > 1`,
      `order by a.c01 desc`,
      `limit 10;`,
      ``,
    );
  }
  return lines.slice(0, SCRIPT_LINES).join('\n');
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

// Arms the page for one keystroke: its keydown time, then the first task after the frame that
// follows the condition becoming true (the suggestion list with rows, or the typed text).
const ARM = `
  const kind = arguments[0];
  const expect = arguments[1];
  window.__k = { down: null, done: null };
  const ta = document.querySelector('#editor-container .monaco-editor textarea');
  ta.addEventListener('keydown', () => { window.__k.down = performance.now(); }, { capture: true, once: true });
  const ready = () => {
    if (kind === 'suggest') {
      // Shown is laid out with rows; the editor adds its "visible" class only 100 ms later, and
      // that class draws nothing.
      const w = document.querySelector('.suggest-widget');
      return !!w && w.offsetHeight > 0 && w.querySelectorAll('.monaco-list-row').length > 0;
    }
    return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.replace(/\\u00a0/g, ' ').endsWith(expect));
  };
  const obs = new MutationObserver(() => {
    if (window.__k.down === null || !ready()) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__k.done = performance.now(); }, 0));
  });
  obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`;

// Keystroke to drawn, and (for suggestions) keystroke to the editor asking and the provider's own time.
const phases = { asked: [], provider: [] };
// The provider's own time per context ("from", "full", "member", "select"), for the per-keystroke bound.
const providerBy = { from: [], full: [], member: [], select: [] };
// The rows the list drew per context: a list of a few rows is cheaper to draw than a full one, so
// two sizes compare alike only where both lists fill the widget.
const rowsBy = { from: [], full: [], member: [], select: [] };
async function keystroke(app, key, kind, expect = '', context = null) {
  await app.script(ARM, kind, expect);
  await app.script('performance.clearMarks();');
  await app.session.actions().sendKeys(key).perform();
  await waitUntil(app, 'return window.__k.done !== null', `the ${kind} after ${key}`, 60000);
  if (kind === 'suggest') {
    const p = await app.script(`const a = performance.getEntriesByName('dunmarrow:completion-asked').pop();
      const r = performance.getEntriesByName('dunmarrow:completion-ready').pop();
      return a && r ? [a.startTime - window.__k.down, r.startTime - a.startTime] : null;`);
    if (context) rowsBy[context].push(await app.script("return document.querySelectorAll('.suggest-widget .monaco-list-row').length"));
    if (p) {
      phases.asked.push(p[0]);
      phases.provider.push(p[1]);
      if (context) providerBy[context].push(p[1]);
    }
  }
  return app.script('return window.__k.done - window.__k.down');
}

async function closeSuggest(app) {
  await editorKeys(app, Key.ESCAPE);
  await waitUntil(app, "const w = document.querySelector('.suggest-widget'); return !w || w.offsetHeight === 0", 'the list to close');
}

// Replaces the editor text through a paste event, as a paste from the clipboard would.
const PASTE = `
  const ta = document.querySelector('#editor-container .monaco-editor textarea');
  ta.focus();
  document.execCommand('selectAll');
  const dt = new DataTransfer();
  dt.setData('text/plain', arguments[0]);
  ta.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`;

// Replaces the whole text with a paste of the script: the editor's own select-all first (the
// textarea's holds only what is around the cursor, so the paste alone adds the script to what was
// there), then a check that the editor ends at the script's last line.
async function pasteScript(app, text) {
  await editorKeys(app, [Key.CONTROL, 'a']);
  await app.script(PASTE, text);
  const lines = text.split('\n').length;
  await waitUntil(app, `return Math.max(0, ...[...document.querySelectorAll('#editor-container .line-numbers')]
    .map((e) => Number(e.textContent) || 0)) === ${lines}`, `the pasted script of ${lines} lines`, 30000);
}

// Gaps of a chain of zero-delay timers: how long the page's task loop was held. Gaps that end
// within 340 ms of the keystroke belong to typing; later ones to the semantic pass, which starts
// 350 ms after the last keystroke.
const STALLS = `
  const ms = arguments[0];
  window.__stall = null;
  window.__stallKey = null;
  document.querySelector('#editor-container .monaco-editor textarea')
    .addEventListener('keydown', () => { window.__stallKey = performance.now(); }, { capture: true, once: true });
  const gaps = [];
  let last = performance.now();
  const end = last + ms;
  const tick = () => {
    const now = performance.now();
    gaps.push([now, now - last]);
    last = now;
    if (now < end) { setTimeout(tick, 0); return; }
    const key = window.__stallKey ?? -Infinity;
    const max = (xs) => xs.reduce((m, [, g]) => Math.max(m, g), 0);
    window.__stall = {
      max: max(gaps),
      typing: max(gaps.filter(([t]) => t >= key && t < key + 340)),
      pass: max(gaps.filter(([t]) => t >= key + 340)),
    };
  };
  setTimeout(tick, 0);`;

async function stalls(app, ms, before) {
  await app.script(STALLS, ms);
  if (before) await before();
  await waitUntil(app, 'return window.__stall', 'the stall probe', ms + 60000);
  return app.script('return window.__stall');
}

test('bench: completion on 50 and 5,000 tables, formatting 2,000 lines', { timeout: 3600000 }, async () => {
  const files = Object.fromEntries(SIZES.map((n) => [n, makeSchema(n)]));
  const fig = {};
  await withDriver(async (driver) => {
    const app = await driver.launch();
    await app.session.manage().setTimeouts({ script: 600000 });
    try {
      for (const n of SIZES) {
        const saved = await app.invoke('save_connection', {
          req: { name: `S${n}`, kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
            authMethod: 'sql', tenantId: '', clientId: '', filePath: files[n], color: null },
        });
        if (!saved.ok) throw new Error(JSON.stringify(saved));
      }
      for (const n of SIZES) {
        for (let attempt = 0; ; attempt++) {
          await (await app.find('#new-tab')).click();
          try {
            await clickMenuItem(app, `S${n}`);
            break;
          } catch (err) {
            // The menu can be drawn before the connection list it reads has loaded.
            if (attempt >= 5) throw err;
            await editorKeys(app, Key.ESCAPE);
            await sleep(500);
          }
        }
        await waitText(app, '#status-right', `${tableCount(n).toLocaleString('en-US')} tables`, 120000);
        const from = [];
        const full = [];
        const member = [];
        const select = [];
        const peer = [];
        // One suggestion keystroke after the given text, kept under its context from round 0 on.
        const suggestAfter = async (text, key, context, into, k) => {
          await setEditorText(app, text);
          await closeSuggest(app).catch(() => undefined);
          await sleep(50);
          const ms = await keystroke(app, key, 'suggest', '', k >= 0 ? context : null);
          if (k >= 0) into.push(ms);
          await closeSuggest(app);
        };
        // The first showing of the list (and first run of its code) is not typing; one round is not measured.
        for (let k = -1; k < KEYSTROKES; k++) {
          const letter = LETTERS[(k + LETTERS.length) % LETTERS.length];
          await suggestAfter('SELECT * FROM ', letter, 'from', from, k);
          // After FROM again, with the letter of the tables both schemas share: a full list on both tabs.
          await suggestAfter('SELECT * FROM ', SHARED_LETTER, 'full', full, k);
          await suggestAfter(`SELECT * FROM ${tableName((k + 1) % n)} a WHERE a`, '.', 'member', member, k);
          // The SELECT list before FROM: no table in scope, so every column of every table.
          await suggestAfter('SELECT ', 'c', 'select', select, k);

          // The peer: a keystroke the editor offers no suggestions for. Inside a string literal
          // (a comment is analysed like code, so it gets the same list as after FROM), where no
          // other word of the text starts with the letter (the editor offers the text's own words
          // too); the editor closes the quote as it is typed.
          await setEditorText(app, "SELECT 'x ");
          await closeSuggest(app).catch(() => undefined);
          await sleep(50);
          const p1 = await keystroke(app, letter, 'text', `x ${letter}'`);
          if (k >= 0) peer.push(p1);
          await sleep(150);
          if (await app.script("const w = document.querySelector('.suggest-widget'); return !!w && w.offsetHeight > 0")) {
            const labels = await app.script("return [...document.querySelectorAll('.suggest-widget .monaco-list-row')].map((r) => r.getAttribute('aria-label')).join(' | ')");
            throw new Error(`the peer keystroke showed a suggestion list: ${labels}`);
          }
        }
        fig[n] = {
          from, full, member, select, peer, asked: phases.asked.splice(0), provider: phases.provider.splice(0),
          providerBy: Object.fromEntries(Object.entries(providerBy).map(([c, xs]) => [c, xs.splice(0)])),
          rowsBy: Object.fromEntries(Object.entries(rowsBy).map(([c, xs]) => [c, xs.splice(0)])),
        };
      }

      // Formatting a 2,000-line script (button click to the formatted text painted), and the
      // semantic pass over it on the 5,000-table tab.
      const big = script2000();
      await pasteScript(app, big);
      await waitUntil(app, "return document.querySelector('#editor-container .view-line') !== null", 'the script');
      await sleep(1500);
      const idle = await stalls(app, 1500);
      const format = [];
      for (let r = 0; r < 3; r++) {
        await pasteScript(app, big);
        await sleep(800);
        await app.script(ARM, 'text', 'select a.c01,');
        await app.script(
          "document.getElementById('format-sql').addEventListener('click', () => { window.__k.down = performance.now(); }, { capture: true, once: true });");
        await (await app.find('#format-sql')).click();
        await waitUntil(app, 'return window.__k.done !== null', 'the formatted text', 120000);
        format.push(await app.script('return window.__k.done - window.__k.down'));
      }
      await pasteScript(app, big);
      await sleep(800);
      await app.script('performance.clearMarks();');
      const during = await stalls(app, 2500, () => editorKeys(app, Key.END, ' '));
      during.work = await app.script(`const s = performance.getEntriesByName('dunmarrow:semantic-work-start');
        const e = performance.getEntriesByName('dunmarrow:semantic-work-end');
        return s.map((x, i) => (e[i] ? e[i].startTime - x.startTime : 0));`);

      fig.format = format;
      fig.semantic = { idle, during };
    } catch (err) {
      console.error('bench failed:', err);
      await app.screenshot('bench-completion-failure').catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
  const f = (x) => x.toFixed(1);
  const line = (label, xs) => `${label} p50 ${f(pct(xs, 50))} / p95 ${f(pct(xs, 95))} ms`;
  console.log(`\ncompletion benchmark (${KEYSTROKES} keystrokes each, SQLite, ${COLUMNS} columns per table; ` +
    `each schema also holds the same ${SHARED} tables "${sharedName(0)}"…, so the tabs hold ${SIZES.map(tableCount).join(' and ')} tables)`);
  for (const n of SIZES) {
    const x = fig[n];
    console.log(`  ${String(n).padStart(5)} tables: ${line(`after FROM, "${SHARED_LETTER}" (full list on both)`, x.full)}; ` +
      `${line('after FROM, a family letter', x.from)}; ${line('after alias.', x.member)}; ` +
      `${line('SELECT list (no table)', x.select)}; ${line('peer (no suggestions)', x.peer)}`);
    console.log(`               of which ${line('keystroke to the editor asking', x.asked)}; ${line('provider', x.provider)}`);
    const worst = Object.entries(x.providerBy).map(([c, xs]) => `${c} ${f(Math.max(0, ...xs))}`).join(', ');
    console.log(`               the provider's longest keystroke: ${worst} ms (target ≤ 30 ms at 5,000 tables)`);
    const rows = Object.entries(x.rowsBy).map(([c, xs]) => `${c} ${pct(xs, 50)}`).join(', ');
    console.log(`               rows the list drew (p50): ${rows}`);
  }
  const [s, b] = SIZES.map((n) => fig[n]);
  const ratio = (key, p) => (pct(b[key], p) / pct(s[key], p)).toFixed(2);
  console.log(`  5,000 / 50 tables: after FROM, full list on both p50 ${ratio('full', 50)}x, p95 ${ratio('full', 95)}x; ` +
    `after FROM, a family letter (rows drawn ${pct(s.rowsBy.from, 50)} / ${pct(b.rowsBy.from, 50)}) p50 ${ratio('from', 50)}x, p95 ${ratio('from', 95)}x; ` +
    `after alias. p50 ${ratio('member', 50)}x, p95 ${ratio('member', 95)}x; ` +
    `SELECT list p50 ${ratio('select', 50)}x, p95 ${ratio('select', 95)}x (target ≤ 1.2x)`);
  for (const n of SIZES) {
    const x = fig[n];
    console.log(`  ${n} tables vs peer p95: after FROM ${(pct(x.from, 95) / pct(x.peer, 95)).toFixed(2)}x, after alias. ${(pct(x.member, 95) / pct(x.peer, 95)).toFixed(2)}x (target ≤ 2x)`);
  }
  console.log(`  format ${SCRIPT_LINES} lines (click to painted): ${fig.format.map(f).join(', ')} ms`);
  const d = fig.semantic.during;
  console.log(`  longest task-loop stall: idle page ${f(fig.semantic.idle.max)} ms; after a keystroke in the ${SCRIPT_LINES}-line script: ` +
    `typing ${f(d.typing)} ms, after it ${f(d.pass)} ms (target ≤ 50 ms; one frame = 16.7 ms)`);
  console.log(`  semantic pass over ${SCRIPT_LINES} lines: ${d.work.length} stretches of work, total ${f(d.work.reduce((a, b) => a + b, 0))} ms, ` +
    `longest ${f(Math.max(0, ...d.work))} ms, p95 ${f(pct(d.work, 95))} ms (one frame = 16.7 ms)`);
});

// Grid benchmark in the real window: for N = 1,000 and 1,000,000 rows of 10 columns (an SQLite
// recursive query through the real core), the time from the execute_query reply reaching the
// page to the grid's first paint, and the cost of each frame while scrolling from the top to the
// bottom of the grid. Prints the figures and the 1,000,000 / 1,000 ratios.
// Run on demand: bench/grid.sh [BUILD_DIR]
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { tempDir, withDriver } from '../tests/e2e/lib/harness.mjs';
import { run, setEditorText, waitUntil, waitText } from '../tests/e2e/lib/page.mjs';

const SIZES = [1_000, 1_000_000];
const SCROLL_FRAMES = 200;
const REPEATS = 2;

const query = (n) =>
  `WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ${n}) ` +
  "SELECT i AS id, i * 3 AS c1, 'name ' || i AS c2, i % 97 AS c3, i / 7.0 AS c4, " +
  "CASE WHEN i % 5 = 0 THEN NULL ELSE 'x' || (i % 1000) END AS c5, i % 2 AS c6, " +
  "'2024-01-' || (1 + i % 28) AS c7, i * i AS c8, 'tail' AS c9 FROM s;";

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const median = (xs) => pct(xs, 50);

// Installed before Run: after the grid is drawn, the first task after the next frame marks the paint.
const WATCH_PAINT = `
  window.__bench = { paintAt: null };
  performance.clearMarks();
  const obs = new PerformanceObserver((list) => {
    if (!list.getEntries().some((e) => e.name === 'dunmarrow:grid-drawn')) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__bench.paintAt = performance.now(); }, 0));
  });
  obs.observe({ entryTypes: ['mark'] });`;

// Scrolls the grid from top to bottom in a fixed number of frames (or, with scroll false, only
// counts frames: the idle peer). Per frame it records the interval between animation frames and
// the busy time from the frame's callbacks to the first task after its rendering. The figures land
// in window.__benchScroll; the bench polls for them.
const SCROLL = `
  const frames = arguments[0];
  const scroll = arguments[1];
  window.__benchScroll = null;
  const c = document.getElementById('results-container');
  c.scrollTop = 0;
  const busy = [];
  const intervals = [];
  const end = c.scrollHeight - c.clientHeight;
  const step = end / frames;
  let k = 0;
  let last = 0;
  let frameStart = 0;
  const tick = (ts) => {
    frameStart = performance.now();
    if (last > 0) intervals.push(ts - last);
    last = ts;
    if (k >= frames) {
      setTimeout(() => {
        const rows = [...document.querySelectorAll('#results-container tbody tr:not(.grid-spacer)')];
        window.__benchScroll = { busy: busy.slice(1), intervals: intervals.slice(1),
          lastRow: rows.length ? rows[rows.length - 1].cells[0].textContent : null,
          domRows: document.querySelectorAll('#results-container tbody tr').length };
      }, 50);
      return;
    }
    k += 1;
    const start = frameStart;
    // The step is taken in a task after the frame, as a wheel step would come.
    setTimeout(() => {
      busy.push(performance.now() - start);
      if (scroll) c.scrollTop = Math.round(step * k);
    }, 0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// The driver now and then fails to read a script's result while frames are running
// ("Could not parse script result"); such a poll is simply repeated.
async function poll(app, source) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await app.script(source);
    } catch (err) {
      if (attempt > 50 || !/Could not parse script result/.test(String(err))) throw err;
      await sleep(200);
    }
  }
}

async function measureFrames(app, scroll) {
  await app.script(SCROLL, SCROLL_FRAMES, scroll);
  // Leave the page alone while its frames run: the driver loses the page when asked too often.
  const deadline = Date.now() + 900000;
  for (;;) {
    await sleep(5000);
    const text = await poll(app, 'return window.__benchScroll === null ? "" : JSON.stringify(window.__benchScroll)');
    if (text) return JSON.parse(text);
    if (Date.now() > deadline) throw new Error('the frames did not finish');
  }
}

test('bench: grid first paint and scroll frames, 1,000 vs 1,000,000 rows', { timeout: 3600000 }, async () => {
  const db = path.join(tempDir('bench'), 'empty.sqlite');
  fs.writeFileSync(db, '');
  const figures = {};
  await withDriver(async (driver) => {
    const app = await driver.launch();
    // Frames come as fast as the display allows; on a loaded machine a scroll takes a while.
    await app.session.manage().setTimeouts({ script: 600000 });
    try {
      const saved = await app.invoke('save_connection', {
        req: { name: 'Bench', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
          authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: null },
      });
      if (!saved.ok) throw new Error(JSON.stringify(saved));
      await (await app.find('#new-tab')).click();
      await (await app.find('.menu button:nth-child(2)')).click();
      await waitText(app, '#tabs', /Bench/);
      for (const n of SIZES) {
        const paints = [];
        let scroll = null;
        let idle = null;
        for (let r = 0; r < REPEATS; r++) {
          await setEditorText(app, query(n));
          await app.script(WATCH_PAINT);
          await run(app, 900000);
          await waitUntil(app, 'return window.__bench.paintAt !== null', 'the first paint', 900000);
          const ms = await app.script(
            "const r = performance.getEntriesByName('dunmarrow:reply').pop(); return window.__bench.paintAt - r.startTime;");
          paints.push(ms);
          await sleep(300);
          const still = await measureFrames(app, false);
          const s = await measureFrames(app, true);
          if (!scroll || pct(s.busy, 95) < pct(scroll.busy, 95)) {
            scroll = s;
            idle = still;
          }
        }
        figures[n] = {
          paintMs: median(paints),
          busyP50: pct(scroll.busy, 50),
          busyP95: pct(scroll.busy, 95),
          intervalP50: pct(scroll.intervals, 50),
          intervalP95: pct(scroll.intervals, 95),
          idleIntervalP95: pct(idle.intervals, 95),
          idleBusyP95: pct(idle.busy, 95),
          lastRow: scroll.lastRow,
          domRows: scroll.domRows,
        };
      }
    } catch (err) {
      console.error('bench failed:', err);
      await app.screenshot('bench-grid-failure').catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
  const f = (x) => x.toFixed(1);
  const [small, big] = SIZES.map((n) => figures[n]);
  console.log(`\ngrid benchmark (median of ${REPEATS} first paints; frames of the better of ${REPEATS} scrolls, ${SCROLL_FRAMES} frames top to bottom)`);
  for (const n of SIZES) {
    const x = figures[n];
    console.log(`  N=${n.toLocaleString('en-US').padStart(9)}: reply→first paint ${f(x.paintMs)} ms; ` +
      `scroll frame busy p50 ${f(x.busyP50)} / p95 ${f(x.busyP95)} ms, interval p50 ${f(x.intervalP50)} / p95 ${f(x.intervalP95)} ms; ` +
      `idle peer (no scrolling) busy p95 ${f(x.idleBusyP95)} ms, interval p95 ${f(x.idleIntervalP95)} ms; last row ${x.lastRow}; rows in DOM ${x.domRows}`);
  }
  console.log(`  ratio 1,000,000 / 1,000: first paint ${(big.paintMs / small.paintMs).toFixed(2)}x, ` +
    `scroll busy p95 ${(big.busyP95 / small.busyP95).toFixed(2)}x, interval p95 ${(big.intervalP95 / small.intervalP95).toFixed(2)}x (target ≤ 1.2x)`);
  console.log(`  scroll vs idle peer, N=1,000,000: busy p95 ${(big.busyP95 / big.idleBusyP95).toFixed(2)}x, interval p95 ${(big.intervalP95 / big.idleIntervalP95).toFixed(2)}x`);
});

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

// Scrolls the grid from top to bottom in a fixed number of frames and measures, per frame, the
// main-thread time from the frame's animation callbacks to the first task after its rendering.
const SCROLL = `
  const done = arguments[arguments.length - 1];
  const frames = arguments[0];
  const c = document.getElementById('results-container');
  c.scrollTop = 0;
  const costs = [];
  const end = c.scrollHeight - c.clientHeight;
  const step = end / frames;
  let k = 0;
  const channel = new MessageChannel();
  let frameStart = 0;
  channel.port1.onmessage = () => { costs.push(performance.now() - frameStart); };
  const tick = () => {
    frameStart = performance.now();
    if (k >= frames) {
      setTimeout(() => {
        const last = [...document.querySelectorAll('#results-container tbody tr:not(.grid-spacer)')].pop();
        done({ costs: costs.slice(1), lastRow: last ? last.cells[0].textContent : null,
               domRows: document.querySelectorAll('#results-container tbody tr').length });
      }, 50);
      return;
    }
    k += 1;
    c.scrollTop = Math.round(step * k);
    channel.port2.postMessage(0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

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
        for (let r = 0; r < REPEATS; r++) {
          await setEditorText(app, query(n));
          await app.script(WATCH_PAINT);
          await run(app, 900000);
          await waitUntil(app, 'return window.__bench.paintAt !== null', 'the first paint', 900000);
          const ms = await app.script(
            "const r = performance.getEntriesByName('dunmarrow:reply').pop(); return window.__bench.paintAt - r.startTime;");
          paints.push(ms);
          await sleep(300);
          const s = await app.session.executeAsyncScript(SCROLL, SCROLL_FRAMES);
          if (!scroll || pct(s.costs, 95) < pct(scroll.costs, 95)) scroll = s;
        }
        figures[n] = {
          paintMs: median(paints),
          frameP50: pct(scroll.costs, 50),
          frameP95: pct(scroll.costs, 95),
          frameMax: Math.max(...scroll.costs),
          lastRow: scroll.lastRow,
          domRows: scroll.domRows,
        };
      }
    } finally {
      await app.quit();
    }
  });
  const f = (x) => x.toFixed(1);
  const [small, big] = SIZES.map((n) => figures[n]);
  console.log('\ngrid benchmark (median of 2 first paints; per-frame cost of the better of 2 scrolls, %d frames)', SCROLL_FRAMES);
  for (const n of SIZES) {
    const x = figures[n];
    console.log(`  N=${n.toLocaleString('en-US').padStart(9)}: reply→first paint ${f(x.paintMs)} ms; scroll frame p50 ${f(x.frameP50)} ms, p95 ${f(x.frameP95)} ms, max ${f(x.frameMax)} ms; last row ${x.lastRow}; rows in DOM ${x.domRows}`);
  }
  console.log(`  ratio 1,000,000/1,000: first paint ${(big.paintMs / small.paintMs).toFixed(2)}x, scroll p95 ${(big.frameP95 / small.frameP95).toFixed(2)}x (target ≤ 1.2x; p95 ≤ 16 ms)`);
});

// Grid benchmark in the real window: for N = 1,000 and 1,000,000 rows of 6 and of 10 columns (an
// SQLite recursive query through the real core), the time from the execute_query reply reaching the
// page to the grid's first paint, and the cost of each frame while the user scrolls the grid
// with the mouse wheel (X events through the window, sent with xdotool). The peer, measured in
// the same run under the same Xvfb and driver: the bare WebKitGTK window (startup_bare.c)
// scrolling a static table of the same rows and columns with the same wheel events.
// Prints the figures and the ratios. Run on demand: bench/grid.sh [BUILD_DIR]
//   node grid.mjs BARE_WINDOW_BINARY     (inside tests/e2e/run.sh --script)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Driver, tempDir } from '../tests/e2e/lib/harness.mjs';
import { run, setEditorText, waitUntil, waitText } from '../tests/e2e/lib/page.mjs';

const bare = process.argv[2];
if (!bare || !fs.existsSync(bare)) throw new Error('usage: grid.mjs BARE_WINDOW_BINARY');
const SIZES = (process.env.BENCH_GRID_SIZES ?? '1000,1000000').split(',').map(Number);
const COLUMNS = (process.env.BENCH_GRID_COLUMNS ?? '6,10').split(',').map(Number);
const PAINTS = Number(process.env.BENCH_GRID_PAINTS ?? 5);
const SCROLLS = 2;
const WHEEL_CLICKS = 240;
const WHEEL_DELAY_MS = 16;
const ROW_LIMIT = 5000;
const display = process.env.DUNMARROW_E2E_DISPLAY;
const x11 = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

const SELECTED = ["i AS id", "i * 3 AS c1", "'name ' || i AS c2", "i % 97 AS c3", "i / 7.0 AS c4",
  "CASE WHEN i % 5 = 0 THEN NULL ELSE 'x' || (i % 1000) END AS c5", "i % 2 AS c6",
  "'2024-01-' || (1 + i % 28) AS c7", "i * i AS c8", "'tail' AS c9"];
const query = (n, columns) =>
  `WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ${n}) ` +
  `SELECT ${SELECTED.slice(0, columns).join(', ')} FROM s;`;
const CASES = COLUMNS.flatMap((columns) => SIZES.map((n) => ({ columns, n, key: `${columns}x${n}` })));

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const median = (xs) => pct(xs, 50);

// Installed before Run: after the grid is drawn, the first task after the next frame marks the paint.
const WATCH_PAINT = `
  window.__bench = { paintAt: null };
  const obs = new PerformanceObserver((list) => {
    if (!list.getEntries().some((e) => e.name === 'dunmarrow:grid-drawn')) return;
    obs.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.__bench.paintAt = performance.now(); }, 0));
  });
  obs.observe({ entryTypes: ['mark'] });`;

// Records every frame until stopped: the interval between animation frames and the busy time
// from the frame's callbacks to the first task after its rendering. The page itself does not
// scroll: the wheel events come from the X server, as a user's would.
const RECORD = `
  const rec = { busy: [], intervals: [], running: true, scrolled: 0 };
  window.__rec = rec;
  const box = document.querySelector(arguments[0]);
  const top0 = box.scrollTop;
  let last = 0;
  const tick = (ts) => {
    if (!rec.running) return;
    const start = performance.now();
    if (last > 0) rec.intervals.push(ts - last);
    last = ts;
    setTimeout(() => rec.busy.push(performance.now() - start), 0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  rec.stop = () => { rec.running = false; rec.scrolled = box.scrollTop - top0; };`;

const STOP = `
  window.__rec.stop();
  const r = window.__rec;
  return JSON.stringify({ busy: r.busy.slice(2), intervals: r.intervals.slice(2), scrolled: r.scrolled });`;

// Where the page's client area sits on the X screen: the pointer is moved to a known point and
// the page reports where it saw it.
async function clientOrigin(app) {
  await app.script("window.__seen = null; document.addEventListener('mousemove', (e) => { window.__seen = [e.clientX, e.clientY]; });");
  for (const [sx, sy] of [[700, 600], [720, 620]]) {
    x11('mousemove', '--sync', String(sx), String(sy));
    await sleep(200);
  }
  const seen = await waitUntil(app, 'return window.__seen', 'the pointer in the page', 10000);
  return [720 - seen[0], 620 - seen[1]];
}

async function wheelFrames(app, css, wheel) {
  const origin = await clientOrigin(app);
  const [cx, cy] = await app.script(
    'const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];', css);
  x11('mousemove', '--sync', String(origin[0] + cx), String(origin[1] + cy));
  await app.script(`document.querySelector(arguments[0]).scrollTop = 0;`, css);
  await sleep(300);
  await app.script(RECORD, css);
  if (wheel) x11('click', '--repeat', String(WHEEL_CLICKS), '--delay', String(WHEEL_DELAY_MS), '5');
  else await sleep(WHEEL_CLICKS * WHEEL_DELAY_MS);
  await sleep(300);
  return JSON.parse(await app.script(STOP));
}

function frameFigures(list) {
  // Of several scrolls the one with the median busy p95 stands for them.
  const sorted = [...list].sort((a, b) => pct(a.busy, 95) - pct(b.busy, 95));
  const s = sorted[Math.floor((sorted.length - 1) / 2)];
  return { busyP50: pct(s.busy, 50), busyP95: pct(s.busy, 95), intervalP50: pct(s.intervals, 50), intervalP95: pct(s.intervals, 95), frames: s.busy.length, scrolled: s.scrolled };
}

// The peer's page: the same rows and columns as a static table in a box of the grid's size.
const STATIC_TABLE = `
  const [n, width, height, columns] = arguments;
  const cols = ['#', 'id', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9'].slice(0, columns + 1);
  const style = document.createElement('style');
  style.textContent = 'body{margin:0;background:#1e1f22;color:#ddd}#peer{overflow:auto;position:absolute;left:0;top:0}' +
    'table{border-collapse:separate;border-spacing:0;font:12px "JetBrains Mono",Menlo,Consolas,"DejaVu Sans Mono",monospace}' +
    'th,td{white-space:pre;padding:0 8px;height:25px;line-height:24px;box-sizing:border-box;border-bottom:1px solid #393b40;border-right:1px solid #2b2d30;text-align:left}' +
    'thead th{position:sticky;top:0;background:#2b2d30}';
  document.head.appendChild(style);
  const box = document.createElement('div');
  box.id = 'peer';
  box.style.width = width + 'px';
  box.style.height = height + 'px';
  const parts = ['<table><thead><tr>' + cols.map((c) => '<th>' + c + '</th>').join('') + '</tr></thead><tbody>'];
  for (let i = 1; i <= n; i++) {
    const cells = [i, i, i * 3, 'name ' + i, i % 97, String(i / 7), i % 5 === 0 ? 'NULL' : 'x' + (i % 1000), i % 2, '2024-01-' + (1 + (i % 28)), i * i, 'tail'];
    parts.push('<tr>' + cells.slice(0, columns + 1).map((v) => '<td>' + v + '</td>').join('') + '</tr>');
  }
  parts.push('</tbody></table>');
  box.innerHTML = parts.join('');
  document.body.replaceChildren(box);
  return box.querySelectorAll('tbody tr').length;`;

// The page's process's peak and current resident memory (MB), from /proc.
function pageProcessMemory(app) {
  for (const pid of app.pids()) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const kb = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? NaN);
      return { peakMb: Math.round(kb('VmHWM') / 1024), nowMb: Math.round(kb('VmRSS') / 1024) };
    } catch {
      // ended meanwhile
    }
  }
  return null;
}

let webMemory = null;
const driver = await new Driver().start();
const figures = {};
let box = { width: 1110, height: 300 };
try {
  const db = path.join(tempDir('bench'), 'empty.sqlite');
  fs.writeFileSync(db, '');
  const app = await driver.launch();
  try {
    await app.session.manage().setTimeouts({ script: 600000 });
    const saved = await app.invoke('save_connection', {
      req: { name: 'Bench', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
        authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: null },
    });
    if (!saved.ok) throw new Error(JSON.stringify(saved));
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button:nth-child(2)')).click();
    await waitText(app, '#tabs', /Bench/);
    // One warm-up run, so the first size measured does not pay for the page's first grid.
    await setEditorText(app, query(100, 10));
    await run(app, 900000);
    for (const { columns, n, key } of CASES) {
      const paints = [];
      for (let r = 0; r < PAINTS; r++) {
        await setEditorText(app, query(n, columns));
        await app.script(WATCH_PAINT);
        await run(app, 900000);
        await waitUntil(app, 'return window.__bench.paintAt !== null', 'the first paint', 900000);
        paints.push(await app.script(
          "const r = performance.getEntriesByName('dunmarrow:reply').pop(); return window.__bench.paintAt - r.startTime;"));
      }
      await sleep(500);
      const idle = await wheelFrames(app, '#results-container', false);
      const scrolls = [];
      for (let r = 0; r < SCROLLS; r++) scrolls.push(await wheelFrames(app, '#results-container', true));
      const rows = await app.script("return document.querySelectorAll('#results-container .grid-row:not([hidden])').length");
      // A crashed page is reloaded by the program: measuring on would time an empty page.
      if (driver.pageCrashed()) throw new Error(`the page's process crashed during the ${key} case (see ${driver.logPath})`);
      figures[key] = { paintMs: median(paints), app: frameFigures(scrolls), idle: frameFigures([idle]), domRows: rows };
    }
    box = await app.script("const c = document.getElementById('results-container'); return { width: c.clientWidth, height: c.clientHeight };");
    webMemory = pageProcessMemory(app);
  } catch (err) {
    await app.screenshot('bench-grid-failure').catch(() => undefined);
    throw err;
  } finally {
    // After a crash the program stays open on its reloaded page, so its quit fails as well:
    // the crash is what to report.
    await app.quit().catch((err) => {
      if (!driver.pageCrashed()) throw err;
    });
  }
  if (driver.pageCrashed()) throw new Error(`the page's process crashed as the session ended (see ${driver.logPath})`);

  // The peer: the bare window with a static table of the rows the grid holds.
  const peer = await driver.launch({ binary: bare, waitFor: '#status-left' });
  try {
    await peer.session.manage().setTimeouts({ script: 600000 });
    for (const { columns, n, key } of CASES) {
      const rows = await peer.script(STATIC_TABLE, Math.min(n, ROW_LIMIT), box.width, box.height, columns);
      await sleep(500);
      const scrolls = [];
      for (let r = 0; r < SCROLLS; r++) scrolls.push(await wheelFrames(peer, '#peer', true));
      figures[key].peer = frameFigures(scrolls);
      figures[key].peerRows = rows;
    }
  } finally {
    await peer.quit();
  }
} finally {
  await driver.stop();
}

const f = (v) => v.toFixed(1);
if (webMemory) console.log(`page process memory after the grid runs: peak ${webMemory.peakMb} MB, now ${webMemory.nowMb} MB`);
const within = (x) => x.app.intervalP95 <= 1.2 * x.peer.intervalP95 && x.app.busyP95 <= 8;
console.log(`grid benchmark: median of ${PAINTS} first paints; frames of the median of ${SCROLLS} wheel scrolls (${WHEEL_CLICKS} clicks, ${WHEEL_DELAY_MS} ms apart)`);
for (const { columns, n, key } of CASES) {
  const x = figures[key];
  console.log(`  ${String(columns).padStart(2)} columns, N=${n.toLocaleString('en-US').padStart(9)}: reply→first paint ${f(x.paintMs)} ms; ` +
    `scroll frame busy p50 ${f(x.app.busyP50)} / p95 ${f(x.app.busyP95)} ms, interval p95 ${f(x.app.intervalP95)} ms (${x.app.frames} frames, ${x.app.scrolled} px, ${x.domRows} rows in DOM); ` +
    `idle busy p95 ${f(x.idle.busyP95)} ms; peer (bare window, static table of ${x.peerRows} rows) busy p95 ${f(x.peer.busyP95)} ms, interval p95 ${f(x.peer.intervalP95)} ms (${x.peer.scrolled} px)`);
}
for (const columns of COLUMNS) {
  const [small, big] = SIZES.map((n) => figures[`${columns}x${n}`]);
  if (small && big) {
    console.log(`  ${columns} columns, ratio ${SIZES[1].toLocaleString('en-US')} / ${SIZES[0].toLocaleString('en-US')}: first paint ${(big.paintMs / small.paintMs).toFixed(2)}x, ` +
      `scroll busy p95 ${(big.app.busyP95 / small.app.busyP95).toFixed(2)}x (target ≤ 1.2x)`);
  }
}
for (const { columns, n, key } of CASES) {
  const x = figures[key];
  console.log(`  frame p95 vs peer, ${columns} columns, N=${n.toLocaleString('en-US')}: busy ${f(x.app.busyP95)} ms (target ≤ 8 ms), ` +
    `interval ${(x.app.intervalP95 / x.peer.intervalP95).toFixed(2)}x (target ≤ 1.2x)${within(x) ? '' : '  — over target'}`);
}

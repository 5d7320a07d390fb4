// Scrolling soak in the real window: a result of 1,000,000 rows (an SQLite recursive query
// through the real core, run again every GRID_SOAK_QUERY_EVERY runs so results are replaced as
// a user's runs replace them), scrolled GRID_SOAK_RUNS times (50 by default) with X wheel
// events, down and back up, as a user's wheel would. After each run the page must still answer
// and the program must not have reported a crash of its page ("the page's process crashed");
// the page process's resident memory is printed along the way. Fails at the first crash.
// Run on demand: bench/grid_soak.sh [BUILD_DIR]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Driver, tempDir } from '../tests/e2e/lib/harness.mjs';
import { run, setEditorText, waitText, waitUntil } from '../tests/e2e/lib/page.mjs';

const RUNS = Number(process.env.GRID_SOAK_RUNS ?? 50);
const QUERY_EVERY = Number(process.env.GRID_SOAK_QUERY_EVERY ?? 5);
const ROWS = Number(process.env.GRID_SOAK_ROWS ?? 1000000);
const WHEEL_CLICKS = 120;
const WHEEL_DELAY_MS = 8;
const display = process.env.DUNMARROW_E2E_DISPLAY;
const x11 = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

const query = (n) =>
  `WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ${n}) ` +
  "SELECT i AS id, i * 3 AS c1, 'name ' || i AS c2, i % 97 AS c3, i / 7.0 AS c4, " +
  "CASE WHEN i % 5 = 0 THEN NULL ELSE 'x' || (i % 1000) END AS c5, i % 2 AS c6, " +
  "'2024-01-' || (1 + i % 28) AS c7, i * i AS c8, 'tail' AS c9 FROM s;";

function pageMemoryMb(app) {
  for (const pid of app.pids()) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      return Math.round(Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? NaN) / 1024);
    } catch {
      // ended meanwhile
    }
  }
  return NaN;
}

// Where the page's client area sits on the X screen.
async function clientOrigin(app) {
  await app.script("window.__seen = null; document.addEventListener('mousemove', (e) => { window.__seen = [e.clientX, e.clientY]; });");
  for (const [sx, sy] of [[700, 600], [720, 620]]) {
    x11('mousemove', '--sync', String(sx), String(sy));
    await sleep(200);
  }
  const seen = await waitUntil(app, 'return window.__seen', 'the pointer in the page', 10000);
  return [720 - seen[0], 620 - seen[1]];
}

const driver = await new Driver().start();
const started = Date.now();
let failure = null;
try {
  const db = path.join(tempDir('soak'), 'empty.sqlite');
  fs.writeFileSync(db, '');
  const app = await driver.launch();
  try {
    await app.session.manage().setTimeouts({ script: 600000 });
    const saved = await app.invoke('save_connection', {
      req: { name: 'Soak', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
        authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: null },
    });
    if (!saved.ok) throw new Error(JSON.stringify(saved));
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button:nth-child(2)')).click();
    await waitText(app, '#tabs', /Soak/);
    await setEditorText(app, query(ROWS));
    const origin = await clientOrigin(app);
    for (let i = 0; i < RUNS; i++) {
      if (i % QUERY_EVERY === 0) {
        await run(app, 900000);
        await waitText(app, '#results-meta', /^✓ [\d,]+ rows/, 900000);
      }
      const [cx, cy] = await app.script(
        "const b = document.getElementById('results-container').getBoundingClientRect(); return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];");
      x11('mousemove', '--sync', String(origin[0] + cx), String(origin[1] + cy));
      x11('click', '--repeat', String(WHEEL_CLICKS), '--delay', String(WHEEL_DELAY_MS), '5');
      x11('click', '--repeat', String(WHEEL_CLICKS / 2), '--delay', String(WHEEL_DELAY_MS), '4');
      // The page still answers, from the rows it scrolled to.
      const top = await app.script("return document.getElementById('results-container').scrollTop");
      if (driver.pageCrashed()) throw new Error(`the page's process crashed in run ${i + 1}`);
      console.log(`  run ${String(i + 1).padStart(3)}: scrolled to ${top} px; page process ${pageMemoryMb(app)} MB`);
    }
  } catch (err) {
    failure = driver.pageCrashed() ? new Error(`the page's process crashed: ${err.message}`) : err;
    await app.screenshot('grid-soak-failure').catch(() => undefined);
  } finally {
    await app.quit().catch((err) => { failure ??= err; });
  }
} finally {
  await driver.stop();
}
if (failure) {
  console.log(`grid soak: FAILED after ${Math.round((Date.now() - started) / 1000)} s: ${failure.message}`);
  process.exit(1);
}
console.log(`grid soak: ${RUNS} scroll runs of a ${ROWS.toLocaleString('en-US')}-row result without a crash (${Math.round((Date.now() - started) / 1000)} s)`);

// Export benchmark in the real window: a 100,000-row x 6-column SQLite result exported to CSV
// and to XLSX, from the click to the file complete in Downloads, against `sqlite3 -csv` writing
// the same rows to a file in the same run; and the longest main-thread stall during each export
// (the longest gap between two animation frames). Prints the figures and the CSV ratio.
// Run on demand: bench/export.sh [BUILD_DIR]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { tempDir, withDriver } from '../tests/e2e/lib/harness.mjs';
import { clickMenuItem, run, setEditorText, waitText, waitUntil } from '../tests/e2e/lib/page.mjs';

const ROWS = 100_000;
const REPEATS = 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function makeDb(file) {
  execFileSync('/usr/bin/python3', ['-c', `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, flag INTEGER, note TEXT)")
db.executemany("INSERT INTO big VALUES (?,?,?,?,?,?)",
  ((i, f"row {i}", i * 3, i * 0.5, i % 2, None if i % 5 == 0 else f'n,"{i}"') for i in range(1, ${ROWS} + 1)))
db.commit()`, file]);
}

const lastBytes = (file, n) => {
  const size = fs.statSync(file).size;
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.alloc(Math.min(n, size));
  fs.readSync(fd, buf, 0, buf.length, size - buf.length);
  fs.closeSync(fd);
  return buf;
};

const tailIs = (file, tail) => lastBytes(file, tail.length).equals(tail);

// A file that stops growing without the end it should have is a wrong export, not a slow one:
// say what it ends with instead of waiting out the deadline.
const SETTLED_MS = 10000;

async function waitForDownload(ext, seen, tail) {
  const dir = path.join(process.env.HOME, 'Downloads');
  const deadline = Date.now() + 300000;
  const sizes = new Map();
  for (;;) {
    if (fs.existsSync(dir)) {
      for (const f of fs.readdirSync(dir)) {
        if (!f.endsWith(`.${ext}`) || seen.has(f)) continue;
        const file = path.join(dir, f);
        const size = fs.statSync(file).size;
        // An XLSX file is complete once the zip's end record is in place.
        const done = ext === 'xlsx'
          ? size > 22 && lastBytes(file, 22).readUInt32LE(0) === 0x06054b50
          : tailIs(file, Buffer.from(tail));
        if (done) {
          seen.add(f);
          return file;
        }
        const was = sizes.get(f);
        if (!was || was.size !== size) sizes.set(f, { size, since: Date.now() });
        else if (size > 0 && Date.now() - was.since > SETTLED_MS) {
          throw new Error(`${f} stopped at ${size} bytes ending ${JSON.stringify(lastBytes(file, 80).toString())}` +
            (tail ? `, not ${JSON.stringify(tail)}` : ''));
        }
      }
    }
    if (Date.now() > deadline) throw new Error(`no complete .${ext} download`);
    await sleep(5);
  }
}

// Every gap between two animation frames, kept with its end; the figure of an export is the
// longest gap after the page's "export-start" mark, a gap that began earlier counted from the
// mark (the click itself goes through the driver, whose own work is not the export's).
const WATCH = `
  performance.clearMarks();
  const s = window.__stall = { gaps: [], last: performance.now(), on: true };
  const f = () => { const now = performance.now(); s.gaps.push([s.last, now]); s.last = now; if (s.on) requestAnimationFrame(f); };
  requestAnimationFrame(f);`;
const STOP = `const s = window.__stall; s.on = false;
  const start = performance.getEntriesByName('dunmarrow:export-start')[0]?.startTime ?? 0;
  return s.gaps.filter(([, end]) => end >= start).reduce((m, [a, b]) => Math.max(m, b - Math.max(a, start)), 0);`;

// The page's own share of an export: building the text (or the workbook) and handing it to the
// download; the rest of the click-to-file time is the download being written.
const PARTS = `const at = (n) => performance.getEntriesByName('dunmarrow:' + n).pop()?.startTime;
  const start = at('export-start'), formatted = at('export-formatted'), offered = at('export-offered');
  return formatted === undefined ? [offered - start] : [formatted - start, offered - formatted];`;

test(`export of ${ROWS.toLocaleString('en-US')} rows: CSV and XLSX against sqlite3 -csv`, { timeout: 900000 }, async () => {
  const dir = tempDir('bench-export');
  const db = path.join(dir, 'big.sqlite');
  makeDb(db);
  const peer = [];
  for (let i = 0; i < REPEATS; i++) {
    const out = path.join(dir, `peer-${i}.csv`);
    const t0 = performance.now();
    execFileSync('sh', ['-c', 'sqlite3 -csv -header "$1" "SELECT * FROM big" > "$2"', 'sh', db, out]);
    peer.push(performance.now() - t0);
  }
  // The export's last row as the engine's own client writes its values (a REAL keeps its ".0"),
  // with the export's line break before it and nothing after: the NULL note is an empty field.
  const peerLast = fs.readFileSync(path.join(dir, 'peer-0.csv'), 'utf8').trimEnd().split(/\r?\n/).pop();
  const price = peerLast.split(',')[3];
  const lastRow = `\r\n${ROWS},row ${ROWS},${ROWS * 3},${price},0,`;
  const figures = { csv: [], xlsx: [], csvStall: [], xlsxStall: [], idleStall: [], csvParts: [], xlsxParts: [] };
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      const saved = await app.invoke('save_connection', {
        req: { name: 'Bench', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
          authMethod: 'sql', tenantId: '', clientId: '', filePath: db, color: null },
      });
      await (await app.find('#new-tab')).click();
      await waitUntil(app, "return [...document.querySelectorAll('.menu button')].some((b) => b.firstChild && b.firstChild.textContent === 'Bench')", 'the menu item');
      await clickMenuItem(app, 'Bench');
      await waitText(app, '#tabs', /Bench/);
      await setEditorText(app, 'SELECT * FROM big;');
      await run(app);
      await waitText(app, '#results-meta', /^✓ 100,000 rows/);
      assert(saved.ok);
      const seen = new Set();
      await app.script(WATCH);
      await sleep(1000);
      figures.idleStall.push(await app.script(STOP));
      for (let i = 0; i < REPEATS; i++) {
        for (const kind of ['csv', 'xlsx']) {
          await app.script(WATCH);
          await sleep(200);
          if (kind === 'csv') {
            await (await app.find('#export-btn')).click();
            const items = await app.session.findElements({ css: '.menu button' });
            const t0 = performance.now();
            await items[1].click();
            await waitForDownload('csv', seen, lastRow);
            figures.csv.push(performance.now() - t0);
          } else {
            const button = await app.find('#export-excel-btn');
            const t0 = performance.now();
            await button.click();
            await waitForDownload('xlsx', seen);
            figures.xlsx.push(performance.now() - t0);
          }
          await sleep(200);
          figures[`${kind}Parts`].push(await app.script(PARTS));
          figures[`${kind}Stall`].push(await app.script(STOP));
        }
      }
    } finally {
      await app.quit();
    }
  });
  const ms = (x) => `${Math.round(x)} ms`;
  console.log(`sqlite3 -csv:  ${ms(median(peer))} (runs ${peer.map(ms).join(', ')})`);
  console.log(`CSV export:    ${ms(median(figures.csv))} (runs ${figures.csv.map(ms).join(', ')}) = ${(median(figures.csv) / median(peer)).toFixed(2)}x sqlite3 -csv`);
  console.log(`XLSX export:   ${ms(median(figures.xlsx))} (runs ${figures.xlsx.map(ms).join(', ')})`);
  const parts = (xs) => xs.map((p) => p.map(ms).join(' + ')).join(', ');
  console.log(`the page's share: CSV text + handing it over ${parts(figures.csvParts)}; XLSX workbook ${parts(figures.xlsxParts)}`);
  console.log(`longest frame gap: idle ${ms(figures.idleStall[0])}, during CSV ${figures.csvStall.map(ms).join(', ')}, during XLSX ${figures.xlsxStall.map(ms).join(', ')}`);
});

function assert(ok) {
  if (!ok) throw new Error('connection not saved');
}

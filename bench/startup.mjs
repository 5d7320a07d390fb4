// Start-up time and memory of the program against a bare WebKitGTK window, in one run under the
// same Xvfb, driver and HOME (started by tests/e2e/run.sh --script):
//   node startup.mjs ROUNDS BARE_WINDOW_BINARY
// Start-up: from the session request (the driver starts the process) until the status bar reads
// "Not connected". Memory: resident set of the process and its web and network processes, after
// the page has settled.
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { appBinary, Driver } from '../tests/e2e/lib/harness.mjs';

const rounds = Number(process.argv[2] ?? 5);
const bare = process.argv[3];
if (!bare || !fs.existsSync(bare)) throw new Error('usage: startup.mjs ROUNDS BARE_WINDOW_BINARY');

function memoryKiB(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { rss, pss };
}

async function measure(driver, binary) {
  const start = performance.now();
  const app = await driver.launch({ binary, waitFor: null });
  let ms;
  for (;;) {
    const text = await app.script("const e = document.getElementById('status-left'); return e ? e.textContent : null");
    if (text === 'Not connected') {
      ms = performance.now() - start;
      break;
    }
    if (performance.now() - start > 30000) throw new Error(`${binary} did not reach "Not connected"`);
    await sleep(5);
  }
  await sleep(2000);
  const pids = app.pids();
  const memory = memoryKiB(pids);
  await app.quit();
  return { ms, ...memory, processes: pids.length };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const driver = await new Driver().start();
const results = { app: [], bare: [] };
try {
  // One warm-up of each (file cache, font cache), then alternating rounds.
  await measure(driver, bare);
  await measure(driver, appBinary());
  for (let i = 0; i < rounds; i++) {
    results.bare.push(await measure(driver, bare));
    results.app.push(await measure(driver, appBinary()));
  }
} finally {
  await driver.stop();
}

const summary = (list) => ({
  ms: median(list.map((r) => r.ms)),
  rssMiB: median(list.map((r) => r.rss)) / 1024,
  pssMiB: median(list.map((r) => r.pss)) / 1024,
  processes: median(list.map((r) => r.processes)),
});
const app = summary(results.app);
const peer = summary(results.bare);
const line = (label, a, b, unit) =>
  `${label.padEnd(28)} dunmarrow ${a.toFixed(1).padStart(8)} ${unit}   bare ${b.toFixed(1).padStart(8)} ${unit}   ratio ${(a / b).toFixed(2)}`;
console.log(`startup benchmark: median of ${rounds} rounds (after one warm-up each)`);
console.log(line('start to "Not connected"', app.ms, peer.ms, 'ms '));
console.log(line('resident memory (RSS sum)', app.rssMiB, peer.rssMiB, 'MiB'));
console.log(line('proportional memory (PSS)', app.pssMiB, peer.pssMiB, 'MiB'));
console.log(`processes: dunmarrow ${app.processes}, bare ${peer.processes}`);

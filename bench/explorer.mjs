// The file explorer with one folder of 20,000 files, in the real window:
// - expand: from the click on the folder's row to the first task after the next frame, with the
//   rows drawn; the first time (listing through list_dir included) and again from the cache,
//   and the tree's own work in it (sorting, laying out the lines, drawing the rows in view, as
//   the explorer marks it with "dunmarrow:explorer-work" measures). Peer: the same folder's
//   list_dir round trip through the page's bridge alone, measured in the same run. Target: at
//   most 200 ms.
// - tab switch: from the click on a tab to the first task after the next frame, with the big
//   folder expanded, against the same switch with it folded (the peer), and the tree's own work
//   in it. Target: at most 16 ms of tree work.
// Prints the medians, the ratios to the peers and whether the targets hold.
// Run on demand: bench/explorer.sh [BUILD_DIR]
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Driver, tempDir } from '../tests/e2e/lib/harness.mjs';
import { waitUntil } from '../tests/e2e/lib/page.mjs';

const FILES = Number(process.env.EXPLORER_FILES ?? 20000);
const ROUNDS = 7;
const EXPAND_TARGET_MS = 200;
const SWITCH_TARGET_MS = 16;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// Clicks the element the first script line finds, then answers the time until the condition
// holds and a frame has been drawn after it.
const TIMED_CLICK = `
  const done = arguments[arguments.length - 1];
  const [find, until] = [new Function(arguments[0]), new Function(arguments[1])];
  const target = find();
  if (!target) { done(null); return; }
  performance.clearMeasures('dunmarrow:explorer-work');
  const t0 = performance.now();
  target.click();
  const poll = () => {
    if (!until()) { setTimeout(poll, 0); return; }
    requestAnimationFrame(() => setTimeout(() => {
      const total = performance.now() - t0;
      const work = performance.getEntriesByName('dunmarrow:explorer-work').reduce((sum, e) => sum + e.duration, 0);
      done({ total, work });
    }, 0));
  };
  poll();`;

const rowNamed = (name) =>
  `return [...document.querySelectorAll('#file-explorer .fe-row')].find((r) => r.querySelector('.fe-name').textContent === ${JSON.stringify(name)});`;
const hasRow = (name) =>
  `return [...document.querySelectorAll('#file-explorer .fe-row .fe-name')].some((e) => e.textContent === ${JSON.stringify(name)});`;
const tabNamed = (name) => `return [...document.querySelectorAll('#tabs .tab')].find((t) => t.textContent.includes(${JSON.stringify(name)}));`;
const tabActive = (name) => `const t = document.querySelector('#tabs .tab.active'); return !!t && t.textContent.includes(${JSON.stringify(name)});`;

test(`explorer with ${FILES} files`, { timeout: 600000 }, async () => {
  const project = tempDir('explorer-bench');
  const big = path.join(project, 'big');
  fs.mkdirSync(big);
  for (let i = 0; i < FILES; i++) fs.writeFileSync(path.join(big, `f${String(i).padStart(5, '0')}.sql`), '');
  fs.writeFileSync(path.join(project, 'a.sql'), 'SELECT 1;\n');
  fs.writeFileSync(path.join(project, 'b.sql'), 'SELECT 2;\n');
  const dialogScript = path.join(process.env.HOME, 'dialog-answers.json');
  fs.writeFileSync(dialogScript, JSON.stringify([project]));

  const driver = await new Driver().start();
  try {
    const app = await driver.launch({ dialogScript });
    try {
      await app.waitForText('#status-left', 'Not connected');
      await (await app.find('#file-explorer .fe-open-btn')).click();
      await waitUntil(app, hasRow('b.sql'), 'the root listed');
      for (const name of ['a.sql', 'b.sql']) {
        await app.script(`(function () { ${rowNamed(name)} })().click()`);
        await waitUntil(app, tabNamed(name).replace('return ', 'return !!'), `${name} open`);
      }
      const timed = (find, until) => app.session.executeAsyncScript(TIMED_CLICK, find, until);
      const folded = `return !(function () { ${hasRow('f00000.sql')} })();`;

      const listing = [];
      for (let i = 0; i < ROUNDS; i++) {
        listing.push(await app.session.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           const t0 = performance.now();
           window.__dunmarrow.invoke('list_dir', { path: arguments[0] }).then((r) => done(performance.now() - t0 + 0 * r.length));`,
          big,
        ));
      }

      const first = await timed(rowNamed('big'), hasRow('f00000.sql'));
      const reopenWork = [];
      const reopen = [];
      for (let i = 0; i < ROUNDS; i++) {
        await timed(rowNamed('big'), folded);
        const again = await timed(rowNamed('big'), hasRow('f00000.sql'));
        reopen.push(again.total);
        reopenWork.push(again.work);
      }

      // Switches with the folder expanded and folded take turns, so a change of the machine's
      // load during the run weighs on both alike.
      const expandedSwitch = { total: [], work: [] };
      const foldedSwitch = { total: [], work: [] };
      const switchPair = async (into) => {
        for (const name of ['a.sql', 'b.sql']) {
          const r = await timed(tabNamed(name), tabActive(name));
          into.total.push(r.total);
          into.work.push(r.work);
        }
      };
      for (let i = 0; i < ROUNDS; i++) {
        await switchPair(expandedSwitch);
        await timed(rowNamed('big'), folded);
        await switchPair(foldedSwitch);
        await timed(rowNamed('big'), hasRow('f00000.sql'));
      }
      await timed(rowNamed('big'), folded);

      const drawn = await app.script("return document.querySelectorAll('#file-explorer .fe-row').length");
      const peer = median(listing);
      const reopenMs = median(reopen);
      const switchWork = median(expandedSwitch.work);
      console.log(`# load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
      console.log(`# list_dir of ${FILES} files through the bridge (peer): ${fmt(peer)}`);
      console.log(`# expand, first: ${fmt(first.total)} (ratio to the peer ${(first.total / peer).toFixed(2)}), of which tree work ${fmt(first.work)}`);
      console.log(`# expand again (cached), median of ${ROUNDS}: ${fmt(reopenMs)} (ratio to the peer ${(reopenMs / peer).toFixed(2)}), tree work ${fmt(median(reopenWork))}`);
      console.log(`# expand target ${EXPAND_TARGET_MS} ms: first ${first.total <= EXPAND_TARGET_MS ? 'met' : 'MISSED'}, cached ${reopenMs <= EXPAND_TARGET_MS ? 'met' : 'MISSED'}, tree work ${first.work <= EXPAND_TARGET_MS ? 'met' : 'MISSED'}`);
      console.log(`# tab switch, folder expanded: ${fmt(median(expandedSwitch.total))}; folded (peer): ${fmt(median(foldedSwitch.total))} (ratio ${(median(expandedSwitch.total) / median(foldedSwitch.total)).toFixed(2)})`);
      console.log(`# tree work per tab switch: ${fmt(switchWork)}  target ${SWITCH_TARGET_MS} ms: ${switchWork <= SWITCH_TARGET_MS ? 'met' : 'MISSED'}`);
      console.log(`# rows in the document with the folder folded again: ${drawn}`);
    } finally {
      await app.quit();
    }
  } finally {
    await driver.stop();
  }
});

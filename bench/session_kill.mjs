// Session reliability: in each cycle the program starts (restoring the last document), the user
// types bursts of tokens with pauses, and the program is killed with SIGKILL at a random moment.
// A scratch tab of 2 MB is open throughout, and every other cycle the typing goes to its end.
// After each kill "session.json" must parse as a version-1 document, the 2 MB tab must be whole
// (its text kept beside the document, the typing since as an edit in it; never cut), and every
// token typed more than one second before the kill must be in it. Prints the number of corrupt
// documents, the cycles that lost more than the last second, and the loss figures (time from the
// earliest lost token to the kill), next to the autosave's own bound of 800 ms as the peer.
// Run on demand: bench/session_kill.sh [BUILD_DIR]   (CYCLES=200 by default)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Key, withDriver } from '../tests/e2e/lib/harness.mjs';
import { waitUntil } from '../tests/e2e/lib/page.mjs';
import path from 'node:path';
import { killProgram, sessionFile, storedTabText } from '../tests/e2e/lib/workspace.mjs';

// 2 MB of SQL with multi-byte characters throughout, so a cut anywhere would split one.
const BIG = (() => {
  const lines = [];
  for (let i = 0, bytes = 0; bytes < 2_000_000; i++) {
    lines.push(`SELECT ${i} AS n, 'é€${'x'.repeat(30)}' AS t;\n`);
    bytes += Buffer.byteLength(lines[i]);
  }
  return lines.join('');
})();

const CYCLES = Number(process.env.SESSION_KILL_CYCLES ?? 200);
const BOUND_MS = 1000;
const AUTOSAVE_BOUND_MS = 800;

const pct = (xs, p) => {
  if (xs.length === 0) return 0;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

test(`session document under ${CYCLES} random kills`, { timeout: CYCLES * 30000 + 60000 }, async () => {
  let corrupt = 0;
  let overBound = 0;
  let restoreMismatch = 0;
  let lossCycles = 0;
  const losses = [];
  let tokensTyped = 0;
  let cut = 0;
  let largest = 0;
  // The first start restores the 2 MB tab and an empty one to type in.
  fs.mkdirSync(path.dirname(sessionFile()), { recursive: true });
  fs.writeFileSync(sessionFile(), JSON.stringify({ version: 1, savedAt: '', activeIndex: 1, tabs: [
    { filePath: null, content: BIG, connectionId: null, truncated: false, dirty: true },
    { filePath: null, content: '', connectionId: null, truncated: false, dirty: true },
  ] }));
  let previousTabs = 2;
  await withDriver(async (driver) => {
    for (let cycle = 0; cycle < CYCLES; cycle++) {
      const app = await driver.launch();
      const sent = [];
      let killedAt = 0;
      try {
        if (previousTabs === null) {
          await (await app.find('#new-tab')).click();
          await (await app.find('.menu button')).click();
        }
        await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length > 0", 'a tab', 30000);
        const tabs = await app.script("return document.querySelectorAll('#tabs .tab').length");
        if (previousTabs !== null && tabs !== previousTabs) restoreMismatch++;
        const intoBig = cycle % 2 === 1 && tabs >= 2;
        await app.script(`document.querySelector('#tabs .tab:${intoBig ? 'first' : 'last'}-child').click()`);
        await waitUntil(app, "return !!document.querySelector('#editor-container .monaco-editor textarea')", 'the editor', 60000);
        await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
        if (intoBig) await app.session.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
        else await app.session.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
        const killAfter = 200 + Math.random() * 4000;
        const start = Date.now();
        const killing = (async () => {
          await sleep(killAfter);
          killedAt = await killProgram(app);
        })();
        // Bursts of typing with pauses between them, until the kill ends the session.
        for (let i = 0; killedAt === 0 && Date.now() - start < killAfter + 50; i++) {
          if (Math.random() < 0.15) {
            await sleep(Math.random() * 1500);
            continue;
          }
          const token = ` c${cycle}k${i}`;
          try {
            await app.session.actions().sendKeys(token).perform();
          } catch {
            break;
          }
          if (killedAt === 0) sent.push({ token, at: Date.now() });
        }
        await killing;
      } catch (err) {
        await app.quit().catch(() => undefined);
        throw err;
      }
      tokensTyped += sent.length;
      let doc = null;
      try {
        doc = JSON.parse(fs.readFileSync(sessionFile(), 'utf8'));
        if (doc.version !== 1 || !Array.isArray(doc.tabs)) throw new Error('not a version-1 document');
      } catch (err) {
        corrupt++;
        console.log(`# cycle ${cycle}: corrupt session document: ${err.message}`);
        previousTabs = null;
        continue;
      }
      previousTabs = doc.tabs.length;
      let texts;
      try {
        texts = doc.tabs.map(storedTabText);
      } catch (err) {
        corrupt++;
        console.log(`# cycle ${cycle}: a tab text named by the document is missing: ${err.message}`);
        continue;
      }
      largest = Math.max(largest, ...texts.map((t) => Buffer.byteLength(t)));
      if (!texts.some((t) => t.startsWith(BIG))) {
        cut++;
        console.log(`# cycle ${cycle}: the 2 MB tab is not whole (tab sizes ${texts.map((t) => Buffer.byteLength(t)).join(', ')})`);
      }
      // Every token is followed by a space: the last one of a tab ends its text.
      const text = texts.map((t) => t + ' ').join('\n');
      const missing = sent.filter((s) => !text.includes(s.token + ' '));
      if (missing.length > 0) {
        lossCycles++;
        const loss = killedAt - missing[0].at;
        losses.push(loss);
        if (loss > BOUND_MS) {
          overBound++;
          console.log(`# cycle ${cycle}: lost ${missing.length} tokens, the first typed ${loss} ms before the kill`);
        }
      } else {
        losses.push(0);
      }
    }
  });
  console.log(`# load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  console.log(`# cycles ${CYCLES}, tokens typed ${tokensTyped}`);
  console.log(`# corrupt session documents: ${corrupt}`);
  console.log(`# kills with the 2 MB tab cut or missing: ${cut} (largest tab kept: ${largest} bytes)`);
  console.log(`# restores with a different tab count than the document: ${restoreMismatch}`);
  console.log(`# cycles losing any typing: ${lossCycles}; losing more than the last ${BOUND_MS} ms: ${overBound}`);
  console.log(`# loss before the kill: median ${pct(losses, 50)} ms, p95 ${pct(losses, 95)} ms, max ${Math.max(0, ...losses)} ms`);
  console.log(`# max loss / autosave bound (${AUTOSAVE_BOUND_MS} ms): ${(Math.max(0, ...losses) / AUTOSAVE_BOUND_MS).toFixed(2)}`);
  assert.equal(corrupt, 0);
  assert.equal(cut, 0);
  assert.equal(overBound, 0);
});

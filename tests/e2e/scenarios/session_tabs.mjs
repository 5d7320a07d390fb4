// Unsaved text in the real window: a 1.5 MB file tab edited and killed comes back whole and
// saves every byte; closing a tab that would lose text asks; a file changed by another program
// is never written over unseen; a session document that cannot be read is kept as a copy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Driver, Key, tempDir } from '../lib/harness.mjs';
import { setEditorText, toastText, waitForEditor, waitUntil } from '../lib/page.mjs';
import { activeTabLabel, killProgram, readSessionFile, sessionFile, storedTabText, tabLabels, typeAtEnd } from '../lib/workspace.mjs';

const SCENARIO = 'session_tabs';
let driver;

test.before(async () => {
  driver = await new Driver().start();
});

test.after(async () => {
  await driver?.stop();
});

const textsFolder = () => path.join(path.dirname(sessionFile()), 'session-texts');
const keys = (app, ...k) => app.session.actions().keyDown(Key.CONTROL).sendKeys(...k).keyUp(Key.CONTROL).perform();
// Ctrl+S in the editor.
async function save(app) {
  await focusEditor(app);
  await keys(app, 's');
}
async function focusEditor(app) {
  await waitForEditor(app);
  await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
}

// The open question's buttons, drawn where a click lands.
async function answer(app, value) {
  await waitUntil(app, "const d = document.getElementById('choice-dialog'); return !!d && d.open", 'the question');
  const hit = await app.script(
    `const b = document.getElementById(arguments[0]);
     if (!b) return 'no button';
     const r = b.getBoundingClientRect();
     return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b ? 'hit' : 'covered';`,
    `choice-${value}`,
  );
  assert.equal(hit, 'hit', `the ${value} button`);
  const question = await app.script("return document.querySelector('#choice-dialog .confirm-text').textContent");
  await (await app.find(`#choice-${value}`)).click();
  await waitUntil(app, "return !document.getElementById('choice-dialog')", 'the question to close');
  return question;
}

async function withApp(fn) {
  const app = await driver.launch();
  try {
    await fn(app);
  } catch (err) {
    await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
    throw err;
  } finally {
    await app.quit().catch(() => undefined);
  }
}

test('a 1.5 MB file edited and killed comes back whole; outside changes and closing ask first', { timeout: 180000 }, async () => {
  const file = path.join(tempDir('big'), 'mid2.sql');
  // 1.5 MB with two-byte characters on both sides of the 1 MiB mark.
  const line = (i) => `SELECT ${i} AS n, 'é${'x'.repeat(40)}' AS t;\n`;
  const lines = [];
  for (let i = 0, bytes = 0; bytes < 1_500_000; i++) {
    lines.push(line(i));
    bytes += Buffer.byteLength(lines[i]);
  }
  const original = lines.join('');
  fs.writeFileSync(file, original);
  fs.mkdirSync(path.dirname(sessionFile()), { recursive: true });
  fs.writeFileSync(sessionFile(), JSON.stringify({ version: 1, savedAt: '', activeIndex: 0,
    tabs: [{ filePath: file, content: '', connectionId: null, truncated: false, dirty: false }] }));

  const EDIT = '-- edit kept through a kill';
  let app = await driver.launch();
  try {
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label')?.textContent === 'mid2.sql'", 'the file tab');
    await typeAtEnd(app, EDIT);
    // Written whole beside the document, which stays small.
    const deadline = Date.now() + 10000;
    let kept = null;
    while (Date.now() < deadline) {
      const doc = readSessionFile();
      const ref = doc?.tabs[0]?.textRef;
      if (ref && doc.tabs[0].dirty && fs.existsSync(path.join(textsFolder(), `${ref}.txt`))) {
        kept = storedTabText(doc.tabs[0]);
        if (kept.endsWith(EDIT)) break;
      }
      await sleep(100);
    }
    assert.equal(kept, original + EDIT, 'the whole text is kept beside the document');
    assert.ok(fs.statSync(sessionFile()).size < 10_000, 'the document itself stays small');
    await killProgram(app);
  } catch (err) {
    await app.screenshot(`${SCENARIO}-kill`).catch(() => undefined);
    await app.quit().catch(() => undefined);
    throw err;
  }
  assert.equal(fs.readFileSync(file, 'utf8'), original, 'nothing was saved before the kill');

  await withApp(async (a) => {
    app = a;
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label')?.textContent === '• mid2.sql'", 'the dirty file tab');
    await save(app);
    await toastText(app, 'Saved mid2.sql');
    assert.ok(fs.readFileSync(file).equals(Buffer.from(original + EDIT)), 'every byte and the edit');
    assert.equal(await activeTabLabel(app), 'mid2.sql');

    // Another program writes the file: Save asks, and Cancel leaves their text.
    fs.writeFileSync(file, 'SELECT 1 AS theirs;\n');
    await typeAtEnd(app, ' ');
    await save(app);
    const asked = await answer(app, 'cancel');
    assert.match(asked, /^mid2\.sql was changed by another program since it was opened or last saved\./);
    assert.equal(fs.readFileSync(file, 'utf8'), 'SELECT 1 AS theirs;\n');
    assert.equal(await activeTabLabel(app), '• mid2.sql');
    // Reload shows their text, clean.
    await save(app);
    await answer(app, 'reload');
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label')?.textContent === 'mid2.sql'", 'the reloaded tab');
    await waitUntil(app, "return [...document.querySelectorAll('#editor-container .view-line')].map((l) => l.textContent).join('\\n').includes('theirs')", 'their text');
    // Changed again outside; Overwrite writes the tab's text over it, knowingly.
    await typeAtEnd(app, '-- mine');
    fs.writeFileSync(file, 'SELECT 2 AS theirs_again;\n');
    await save(app);
    await answer(app, 'overwrite');
    await toastText(app, 'Saved mid2.sql');
    assert.equal(fs.readFileSync(file, 'utf8'), 'SELECT 1 AS theirs;\n-- mine');

    // Closing the edited file tab asks: Cancel keeps it, Don't Save (by Ctrl+W) closes it unsaved.
    await typeAtEnd(app, ' unsaved');
    await app.script("document.querySelector('#tabs .tab.active .tab-close').click()");
    assert.equal(await answer(app, 'cancel'), 'Save the changes to mid2.sql before closing?');
    assert.deepEqual(await tabLabels(app), ['• mid2.sql']);
    await focusEditor(app);
    await keys(app, 'w');
    await answer(app, 'discard');
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 0", 'the tab closed');
    assert.equal(fs.readFileSync(file, 'utf8'), 'SELECT 1 AS theirs;\n-- mine');

    // A scratch tab with text asks Close / Cancel; a fresh one closes at once.
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button')).click();
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 1", 'a scratch tab');
    await setEditorText(app, 'SELECT 5 AS keep_me;');
    await app.script("document.querySelector('#tabs .tab.active .tab-close').click()");
    assert.equal(await answer(app, 'close'), 'Close Scratch? Its text has not been saved and will be lost.');
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 0", 'the scratch tab closed');
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button')).click();
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 1", 'a fresh scratch tab');
    await app.script("document.querySelector('#tabs .tab.active .tab-close').click()");
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 0", 'closed without a question');
    // No tab names a kept text any more: the texts beside the document are gone.
    const gone = Date.now() + 5000;
    while (fs.readdirSync(textsFolder()).length > 0 && Date.now() < gone) await sleep(100);
    assert.deepEqual(fs.readdirSync(textsFolder()), []);
  });
});

test('a session document that cannot be read is kept as a copy, said once, and a new one started', { timeout: 120000 }, async () => {
  const folder = path.dirname(sessionFile());
  for (const f of fs.readdirSync(folder)) if (f.startsWith('session.json.unreadable-')) fs.rmSync(path.join(folder, f));
  const broken = Buffer.concat([Buffer.from('{"version":1,"tabs":[{"filePath":null,"content":"SELECT \''), Buffer.from([0xff]), Buffer.from("'\"")]);
  fs.writeFileSync(sessionFile(), broken);
  await withApp(async (app) => {
    const shown = await toastText(app, /^The saved tabs could not be read; the document was kept as session\.json\.unreadable-\d{8}T\d{6}Z and a new one started$/);
    const copy = shown.match(/(session\.json\.unreadable-\S+)/)[1];
    assert.ok(fs.readFileSync(path.join(folder, copy)).equals(broken), 'the copy holds the unreadable bytes');
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button')).click();
    await setEditorText(app, 'SELECT 9 AS fresh;');
    const deadline = Date.now() + 5000;
    while (!(readSessionFile()?.tabs?.[0]?.content ?? '').includes('fresh') && Date.now() < deadline) await sleep(100);
    assert.match(readSessionFile().tabs[0].content, /SELECT 9 AS fresh;/);
    assert.ok(fs.readFileSync(path.join(folder, copy)).equals(broken), 'the copy stays');
  });
});

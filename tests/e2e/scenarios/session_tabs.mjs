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
import { activeTabLabel, killProgram, readSessionFile, sessionFile, tabLabels, typeAtEnd } from '../lib/workspace.mjs';

const SCENARIO = 'session_tabs';
let driver;
const step = (n) => console.log(`# step ${n} ${new Date().toISOString()}`);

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
    step(1);
    await fn(app);
  } catch (err) {
    step(2);
    await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
    throw err;
  } finally {
    step(3);
    await app.quit().catch(() => undefined);
  }
}

test('a 1.5 MB file edited and killed comes back whole; outside changes and closing ask first', { timeout: 300000 }, async () => {
  const file = path.join(tempDir('big'), 'mid2.sql');
  // 1.5 MB with two-byte characters on both sides of the 1 MiB mark.
  const line = (i) => `SELECT ${i} AS n, 'é${'x'.repeat(40)}' AS t;\n`;
  let original = '';
  for (let i = 0; Buffer.byteLength(original) < 1_500_000; i++) original += line(i);
  fs.writeFileSync(file, original);
  fs.mkdirSync(path.dirname(sessionFile()), { recursive: true });
  fs.writeFileSync(sessionFile(), JSON.stringify({ version: 1, savedAt: '', activeIndex: 0,
    tabs: [{ filePath: file, content: '', connectionId: null, truncated: false, dirty: false }] }));

  const EDIT = '-- edit kept through a kill';
  let app = await driver.launch();
  try {
    step(4);
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label')?.textContent === 'mid2.sql'", 'the file tab');
    step(5);
    await typeAtEnd(app, EDIT);
    // Written whole beside the document, which stays small.
    const deadline = Date.now() + 10000;
    let kept = null;
    while (Date.now() < deadline) {
      const doc = readSessionFile();
      const ref = doc?.tabs[0]?.textRef;
      if (ref && doc.tabs[0].dirty && fs.existsSync(path.join(textsFolder(), `${ref}.txt`))) {
        kept = fs.readFileSync(path.join(textsFolder(), `${ref}.txt`), 'utf8');
        if (kept.endsWith(EDIT)) break;
      }
      await sleep(100);
    }
    assert.equal(kept, original + EDIT, 'the whole text is kept beside the document');
    assert.ok(fs.statSync(sessionFile()).size < 10_000, 'the document itself stays small');
    step(6);
    await killProgram(app);
  } catch (err) {
    step(7);
    await app.screenshot(`${SCENARIO}-kill`).catch(() => undefined);
    step(8);
    await app.quit().catch(() => undefined);
    throw err;
  }
  assert.equal(fs.readFileSync(file, 'utf8'), original, 'nothing was saved before the kill');

  await withApp(async (a) => {
    app = a;
    step(9);
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label')?.textContent === '• mid2.sql'", 'the dirty file tab');
    step(10);
    await save(app);
    step(11);
    await toastText(app, 'Saved mid2.sql');
    assert.ok(fs.readFileSync(file).equals(Buffer.from(original + EDIT)), 'every byte and the edit');
    assert.equal(await activeTabLabel(app), 'mid2.sql');

    // Another program writes the file: Save asks, and Cancel leaves their text.
    fs.writeFileSync(file, 'SELECT 1 AS theirs;\n');
    step(12);
    await typeAtEnd(app, ' ');
    step(13);
    await save(app);
    step(14);
    const asked = await answer(app, 'cancel');
    assert.match(asked, /^mid2\.sql was changed by another program since it was opened or last saved\./);
    assert.equal(fs.readFileSync(file, 'utf8'), 'SELECT 1 AS theirs;\n');
    assert.equal(await activeTabLabel(app), '• mid2.sql');
    // Reload shows their text, clean.
    step(15);
    await save(app);
    step(16);
    await answer(app, 'reload');
    step(17);
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label')?.textContent === 'mid2.sql'", 'the reloaded tab');
    step(18);
    await waitUntil(app, "return [...document.querySelectorAll('#editor-container .view-line')].map((l) => l.textContent).join('\\n').includes('theirs')", 'their text');
    // Changed again outside; Overwrite writes the tab's text over it, knowingly.
    step(19);
    await typeAtEnd(app, '-- mine');
    fs.writeFileSync(file, 'SELECT 2 AS theirs_again;\n');
    step(20);
    await save(app);
    step(21);
    await answer(app, 'overwrite');
    step(22);
    await toastText(app, 'Saved mid2.sql');
    assert.equal(fs.readFileSync(file, 'utf8'), 'SELECT 1 AS theirs;\n-- mine');

    // Closing the edited file tab asks: Cancel keeps it, Don't Save (by Ctrl+W) closes it unsaved.
    step(23);
    await typeAtEnd(app, ' unsaved');
    step(24);
    await app.script("document.querySelector('#tabs .tab.active .tab-close').click()");
    step(25);
    assert.equal(await answer(app, 'cancel'), 'Save the changes to mid2.sql before closing?');
    assert.deepEqual(await tabLabels(app), ['• mid2.sql']);
    step(26);
    await focusEditor(app);
    step(27);
    await keys(app, 'w');
    step(28);
    await answer(app, 'discard');
    step(29);
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 0", 'the tab closed');
    assert.equal(fs.readFileSync(file, 'utf8'), 'SELECT 1 AS theirs;\n-- mine');

    // A scratch tab with text asks Close / Cancel; a fresh one closes at once.
    step(30);
    await (await app.find('#new-tab')).click();
    step(31);
    await (await app.find('.menu button')).click();
    step(32);
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 1", 'a scratch tab');
    step(33);
    await setEditorText(app, 'SELECT 5 AS keep_me;');
    step(34);
    await app.script("document.querySelector('#tabs .tab.active .tab-close').click()");
    step(35);
    assert.equal(await answer(app, 'close'), 'Close Scratch? Its text has not been saved and will be lost.');
    step(36);
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 0", 'the scratch tab closed');
    step(37);
    await (await app.find('#new-tab')).click();
    step(38);
    await (await app.find('.menu button')).click();
    step(39);
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 1", 'a fresh scratch tab');
    step(40);
    await app.script("document.querySelector('#tabs .tab.active .tab-close').click()");
    step(41);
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
    step(42);
    await (await app.find('#new-tab')).click();
    step(43);
    await (await app.find('.menu button')).click();
    step(44);
    await setEditorText(app, 'SELECT 9 AS fresh;');
    const deadline = Date.now() + 5000;
    while (!(readSessionFile()?.tabs?.[0]?.content ?? '').includes('fresh') && Date.now() < deadline) await sleep(100);
    assert.match(readSessionFile().tabs[0].content, /SELECT 9 AS fresh;/);
    assert.ok(fs.readFileSync(path.join(folder, copy)).equals(broken), 'the copy stays');
  });
});

// The workspace in the real window: the folder tree, Open/Save/Save As of .sql files, the
// open tabs surviving a normal quit and a SIGKILL, and snippets made in their dialog.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Driver, Key, tempDir } from '../lib/harness.mjs';
import { editorText, makeDemoDb, setEditorText, toastText, waitText, waitUntil } from '../lib/page.mjs';
import { activeTabLabel, clickTab, killProgram, readSessionFile, tabLabels, typeAtEnd } from '../lib/workspace.mjs';

const dialogScript = path.join(process.env.HOME, 'dialog-answers.json');
// The n-th entry of the script answers the n-th picker of one program run.
let answers = [];
const answerNextPicker = (answer) => {
  answers.push(answer);
  fs.writeFileSync(dialogScript, JSON.stringify(answers));
};
const resetPickers = () => {
  answers = [];
  fs.writeFileSync(dialogScript, '[]');
};

let driver;
let project;

test.before(async () => {
  project = tempDir('project');
  fs.mkdirSync(path.join(project, 'reports'));
  fs.mkdirSync(path.join(project, 'archive'));
  fs.mkdirSync(path.join(project, 'empty'));
  fs.writeFileSync(path.join(project, 'reports', 'daily.sql'), 'SELECT 1 AS daily;\n');
  fs.writeFileSync(path.join(project, 'b.sql'), 'SELECT 2 AS b;\n');
  fs.writeFileSync(path.join(project, 'C.sql'), 'SELECT 3 AS c;\n');
  fs.writeFileSync(path.join(project, 'notes.txt'), 'not sql\n');
  fs.writeFileSync(path.join(project, 'archive', 'b.sql'), 'SELECT 20 AS old_b;\n');
  resetPickers();
  driver = await new Driver().start();
});

test.after(async () => {
  await driver?.stop();
});

const rows = (app) =>
  app.script("return [...document.querySelectorAll('#file-explorer .fe-row, #file-explorer .fe-note')].map((r) => r.textContent)");

async function clickRow(app, name) {
  const index = await app.script(
    "return [...document.querySelectorAll('#file-explorer .fe-row .fe-name')].findIndex((e) => e.textContent === arguments[0])",
    name,
  );
  if (index < 0) throw new Error(`no explorer row ${name} (rows: ${(await rows(app)).join(' | ')})`);
  await app.script("document.querySelectorAll('#file-explorer .fe-row')[arguments[0]].click()", index);
}

// Waits until the editor shows text matching the pattern (the editor draws a moment after a switch).
async function waitEditor(app, pattern, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let last = '';
  for (;;) {
    last = (await editorText(app)).replace(/\u00a0/g, ' ');
    if (pattern.test(last)) return last;
    if (Date.now() > deadline) throw new Error(`editor: expected ${pattern}, last seen ${JSON.stringify(last)}`);
    await sleep(50);
  }
}

async function clickTabAt(app, index) {
  await app.script("document.querySelectorAll('#tabs .tab')[arguments[0]].click()", index);
  await waitUntil(app, `return document.querySelectorAll('#tabs .tab')[${index}].classList.contains('active')`, `tab ${index} active`);
  await sleep(100);
}

// Waits until the stored document holds the text (the autosave has run).
async function waitSaved(text, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const doc = readSessionFile();
    if (doc && doc.tabs.some((tab) => tab.content.includes(text))) return doc;
    if (Date.now() > deadline) throw new Error(`the session document never held ${JSON.stringify(text)}`);
    await sleep(50);
  }
}

test('folder tree, open, Save in place and Save As', { timeout: 120000 }, async () => {
  const app = await (resetPickers(), driver.launch({ dialogScript }));
  try {
    await app.waitForText('#status-left', 'Not connected');
    await waitText(app, '#file-explorer .fe-empty', /^No folder open\. Pick one to browse your SQL files\./);

    answerNextPicker(project);
    await (await app.find('#file-explorer .fe-open-btn')).click();
    await waitUntil(app, "return document.querySelectorAll('#file-explorer .fe-row').length === 7", 'the tree');
    // Folders first, then files, names compared without case.
    assert.deepEqual(await rows(app), [
      `▾📁${path.basename(project)}`, '▸📁archive', '▸📁empty', '▸📁reports', '📄b.sql', '📄C.sql', '📄notes.txt',
    ]);
    await clickRow(app, 'empty');
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-note')].some((e) => e.textContent === '(empty)')", 'the empty note');
    await clickRow(app, 'empty');
    assert.equal(await app.script("return document.querySelector('#file-explorer .fe-row.fe-file:not(.fe-sql) .fe-name').textContent"), 'notes.txt');
    assert.deepEqual(app.dialogRequests()[0].options.directory, true);

    await clickRow(app, 'reports');
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-name')].some((e) => e.textContent === 'daily.sql')", 'reports listed');
    await clickRow(app, 'daily.sql');
    await waitText(app, '#tabs', /daily\.sql/);
    await waitEditor(app, /SELECT 1 AS daily;/);
    await waitUntil(app, "const a = document.querySelector('#file-explorer .fe-row.active .fe-name'); return a && a.textContent === 'daily.sql'", 'the active row');
    await app.screenshot('workspace-explorer');

    // Two files of one name from two folders are two tabs.
    await clickRow(app, 'b.sql');
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 2", 'b.sql open');
    await clickRow(app, 'archive');
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-row')].filter((r) => r.textContent === '📄b.sql').length === 2", 'archive listed');
    await app.script("[...document.querySelectorAll('#file-explorer .fe-row')].filter((r) => r.textContent === '📄b.sql')[0].click()");
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 3", 'the second b.sql open');
    await waitEditor(app, /old_b/);
    // Clicking an open file again focuses its tab.
    await clickTab(app, 'daily.sql');
    await clickRow(app, 'C.sql');
    await clickRow(app, 'daily.sql');
    await waitUntil(app, "const t = document.querySelector('#tabs .tab.active .tab-label'); return t && t.textContent === 'daily.sql'", 'daily.sql focused');
    assert.equal((await tabLabels(app)).length, 4);

    // Save writes the file in place: replaced as a whole (a new inode), no temporary file left.
    const daily = path.join(project, 'reports', 'daily.sql');
    const before = fs.statSync(daily).ino;
    await setEditorText(app, 'SELECT 42 AS daily;');
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label').textContent === '• daily.sql'", 'dirty mark');
    await app.session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await toastText(app, 'Saved daily.sql');
    assert.equal(fs.readFileSync(daily, 'utf8'), 'SELECT 42 AS daily;');
    assert.notEqual(fs.statSync(daily).ino, before);
    assert.deepEqual(fs.readdirSync(path.dirname(daily)), ['daily.sql']);
    assert.equal(await activeTabLabel(app), 'daily.sql');

    // Save As of a scratch tab: the picker offers the default name and the SQL filter.
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button')).click();
    await waitUntil(app, "return document.querySelector('#tabs .tab.active .tab-label').textContent === 'Scratch'", 'scratch tab');
    await setEditorText(app, 'SELECT 7 AS saved_as;');
    // Save of a tab without a file downloads it under the default name; the tab is clean and still has no file.
    await app.session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    const downloaded = await toastText(app, /^Downloaded query-\d{4}-\d\d-\d\d-\d{4}\.sql — use Open to load it back$/);
    const name = downloaded.split(' ')[1];
    const downloads = path.join(process.env.HOME, 'Downloads');
    const downloadDeadline = Date.now() + 10000;
    while (!fs.existsSync(path.join(downloads, name)) && Date.now() < downloadDeadline) await sleep(100);
    assert.equal(fs.readFileSync(path.join(downloads, name), 'utf8'), 'SELECT 7 AS saved_as;');
    assert.equal(await activeTabLabel(app), 'Scratch');
    await typeAtEnd(app, ' ');
    await app.session.actions().sendKeys(Key.BACK_SPACE).perform();
    const target = path.join(project, 'saved-as.sql');
    answerNextPicker(target);
    await (await app.find('#save-file-as')).click();
    await toastText(app, 'Saved saved-as.sql');
    assert.equal(fs.readFileSync(target, 'utf8'), 'SELECT 7 AS saved_as;');
    const save = app.dialogRequests().at(-1);
    assert.equal(save.kind, 'save');
    assert.match(save.options.defaultPath, /^query-\d{4}-\d\d-\d\d-\d{4}\.sql$/);
    assert.deepEqual(save.options.filters, [{ name: 'SQL', extensions: ['sql'] }]);
    assert.equal(await activeTabLabel(app), 'saved-as.sql');

    // A cancelled Save As leaves the tab dirty and shows nothing.
    await typeAtEnd(app, ' -- more');
    answerNextPicker(null);
    const asked = app.dialogRequests().length;
    await (await app.find('#save-file-as')).click();
    const deadline = Date.now() + 5000;
    while (app.dialogRequests().length === asked && Date.now() < deadline) await sleep(50);
    assert.equal(app.dialogRequests().length, asked + 1);
    await sleep(200);
    assert.equal(await activeTabLabel(app), '• saved-as.sql');

    // A folder that cannot be read says so once.
    fs.rmSync(path.join(project, 'archive'), { recursive: true });
    await clickRow(app, 'archive'); // collapse (cached), then open again from the cache
    await clickRow(app, 'archive');
    assert.ok((await rows(app)).includes('📄b.sql'));
    await app.script("document.querySelector('#file-explorer .fe-header button:last-child').click()");
    await waitUntil(app, "return ![...document.querySelectorAll('#file-explorer .fe-name')].some((e) => e.textContent === 'archive')", 'archive gone after refresh');
    await waitSaved('-- more');
  } finally {
    await app.quit();
  }
});

test('tabs come back after a normal quit, with the explorer as it was', { timeout: 120000 }, async () => {
  let app = await (resetPickers(), driver.launch({ dialogScript }));
  try {
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 5", 'the restored tabs');
    // The second b.sql's folder was removed: it comes back as a scratch tab with its text.
    // That text exists nowhere else, so the tab holds it unsaved.
    assert.deepEqual(await tabLabels(app), ['daily.sql', 'b.sql', '• Scratch', 'C.sql', '• saved-as.sql']);
    assert.equal(await activeTabLabel(app), '• saved-as.sql');
    await waitEditor(app, /SELECT 7 AS saved_as; -- more/);
    // The tree is listed again at start, with the open folders still open.
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-name')].some((e) => e.textContent === 'daily.sql')", 'the tree');
    // Closing every tab saves an empty list.
    // One tab at a time, each waited out: a close that asks ends only once it is answered, so
    // the next click must not race the strip being drawn again.
    for (let open = (await tabLabels(app)).length; open > 0; open--) {
      await app.script("document.querySelector('#tabs .tab .tab-close').click()");
      const closedOrAsked = `return document.querySelectorAll('#tabs .tab').length < ${open}
        || !!document.querySelector('#choice-discard, #choice-close')`;
      await waitUntil(app, closedOrAsked, `tab ${open} closed or a question`);
      // A tab whose text would be lost asks first.
      await app.script("document.querySelector('#choice-discard, #choice-close')?.click()");
      await waitUntil(app, `return document.querySelectorAll('#tabs .tab').length < ${open}`, `tab ${open} closed`);
    }
    const deadline = Date.now() + 5000;
    while (readSessionFile()?.tabs.length !== 0 && Date.now() < deadline) await sleep(50);
    assert.deepEqual(readSessionFile().tabs, []);
  } finally {
    await app.quit();
  }
  app = await (resetPickers(), driver.launch({ dialogScript }));
  try {
    await sleep(1500);
    assert.deepEqual(await tabLabels(app), []);
  } finally {
    await app.quit();
  }
});

test('three edited tabs survive a SIGKILL one second after the last keystroke', { timeout: 120000 }, async () => {
  const file = path.join(project, 'C.sql');
  let app = await (resetPickers(), driver.launch({ dialogScript }));
  try {
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-name')].some((e) => e.textContent === 'C.sql')", 'the tree');
    await clickRow(app, 'C.sql');
    await waitText(app, '#tabs', /C\.sql/);
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button')).click();
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 2", 'scratch 1');
    await setEditorText(app, 'SELECT 11 AS first_scratch;');
    // The third tab is bound to a connection, which the restore opens again.
    const saved = await app.invoke('save_connection', {
      req: { name: 'Demo', kind: 'sqlite', host: '', database: '', username: '', password: '', encrypt: false,
        authMethod: 'sql', tenantId: '', clientId: '', filePath: makeDemoDb(), color: null },
    });
    assert.ok(saved.ok, JSON.stringify(saved));
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button:nth-child(2)')).click();
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 3", 'the Demo tab');
    await setEditorText(app, 'SELECT 22 AS second_scratch;');
    await clickTab(app, 'C.sql');
    await typeAtEnd(app, '-- unsaved edit');
    await clickTabAt(app, 2);
    await typeAtEnd(app, ' -- last');
    await sleep(1000);
    await killProgram(app);
  } catch (err) {
    await app.quit().catch(() => undefined);
    throw err;
  }
  assert.equal(fs.readFileSync(file, 'utf8'), 'SELECT 3 AS c;\n', 'the file itself was never saved');

  app = await (resetPickers(), driver.launch({ dialogScript }));
  try {
    await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length === 3", 'the restored tabs');
    // The connection opens after its tab is back, so its title follows a moment later.
    await waitUntil(app, "return [...document.querySelectorAll('#tabs .tab .tab-label')].map((e) => e.textContent).join('|') === '• C.sql|• Scratch|• Demo'", 'the tabs bound again');
    // Bound again: the active tab shows the schema the restore read.
    await waitText(app, '#status-right', /^[1-9]\d* tables$/);
    assert.equal(await app.script("return [...document.querySelectorAll('#tabs .tab')].findIndex((t) => t.classList.contains('active'))"), 2);
    await waitEditor(app, /SELECT 22 AS second_scratch; -- last/);
    await clickTabAt(app, 1);
    await waitEditor(app, /SELECT 11 AS first_scratch;/);
    await clickTabAt(app, 0);
    await waitEditor(app, /SELECT 3 AS c;\s*-- unsaved edit/);
    // Saving it clears the mark and writes the kept edit.
    await app.session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await toastText(app, 'Saved C.sql');
    assert.match(fs.readFileSync(file, 'utf8'), /-- unsaved edit/);
  } finally {
    await app.quit();
  }
});

test('ten kills at random moments of typing: the document always parses, at most a second lost', { timeout: 240000 }, async () => {
  let driverFaults = 0;
  for (let cycle = 0; cycle < 10; cycle++) {
    const app = await (resetPickers(), driver.launch({ dialogScript }));
    const sent = [];
    let killedAt = 0;
    try {
      await waitUntil(app, "return document.querySelectorAll('#tabs .tab').length > 0", 'a tab');
      await app.script("document.querySelector('#tabs .tab:last-child').click()");
      await typeAtEnd(app, '\n');
      const stopAt = Date.now() + 300 + Math.random() * 2500;
      for (let i = 0; Date.now() < stopAt; i++) {
        const token = ` c${cycle}k${i}`;
        await app.session.actions().sendKeys(token).perform();
        sent.push({ token, at: Date.now() });
      }
      killedAt = await killProgram(app);
    } catch (err) {
      await app.quit().catch(() => undefined);
      // On a busy machine the driver now and then answers a key action with an empty error
      // right after the previous program was killed: that cycle says nothing of the document,
      // so it is taken again (twice at most in a run).
      if (err?.name === 'WebDriverError' && err.message === '' && killedAt === 0 && ++driverFaults <= 2) {
        console.log(`cycle ${cycle}: the driver failed a key action; the cycle is taken again`);
        cycle--;
        continue;
      }
      throw err;
    }
    const doc = readSessionFile();
    assert.equal(doc.version, 1);
    const text = doc.tabs.map((t) => t.content).join('\n');
    const missing = sent.filter((s) => !text.includes(s.token + ' ') && !text.endsWith(s.token));
    if (missing.length > 0) {
      const lostMs = killedAt - missing[0].at;
      assert.ok(lostMs <= 1000, `cycle ${cycle}: lost ${missing.length} tokens typed up to ${lostMs} ms before the kill`);
    }
  }
});

test('snippets made in the dialog are listed, kept, confirmed before deletion and expand in the editor', { timeout: 120000 }, async () => {
  const app = await (resetPickers(), driver.launch({ dialogScript }));
  try {
    await app.waitForText('#status-left', /./);
    await (await app.find('#snippets-btn')).click();
    await waitText(app, '#snippet-list', 'No snippets yet.Click + Add snippet to create your first abbreviation.');

    await (await app.find('#snippet-add')).click();
    await waitText(app, '#snippet-form-title', 'New snippet');
    await (await app.find('#snippet-abbr')).sendKeys('_top');
    await (await app.find('#snippet-expansion')).sendKeys('SELECT TOP 10 * FROM ${1:table};');
    await (await app.find('#snippet-save')).click();
    await toastText(app, 'Snippet "_top" saved — type it in the editor and press Tab');
    await waitText(app, '#snippet-list', /_top\(no description\)Edit×/);

    // A duplicate in another case stays in the form with the core's text.
    await (await app.find('#snippet-add')).click();
    await (await app.find('#snippet-abbr')).sendKeys('_TOP');
    await (await app.find('#snippet-expansion')).sendKeys('x');
    await (await app.find('#snippet-save')).click();
    await waitText(app, '#snippet-error', /./);
    assert.equal(await app.script("return document.getElementById('snippet-form-view').hidden"), false);
    await (await app.find('#snippet-cancel')).click();

    await app.screenshot('workspace-snippets');
    await (await app.find('#snippet-add')).click();
    await (await app.find('#snippet-abbr')).sendKeys('_cnt');
    await (await app.find('#snippet-desc')).sendKeys('Count rows');
    await (await app.find('#snippet-expansion')).sendKeys('SELECT COUNT(*) FROM ${1:table};');
    await (await app.find('#snippet-save')).click();
    await waitText(app, '#snippet-list', /^_cntCount rowsEdit×_top/);

    // Deleting asks first (confirmDelete is on by default); Cancel keeps it.
    await app.script("document.querySelector('#snippet-list .snippet-row .danger').click()");
    await waitText(app, '#confirm-dialog .confirm-text', 'Delete snippet "_cnt"?');
    await (await app.find('#confirm-cancel')).click();
    await sleep(200);
    assert.equal((await app.invoke('list_snippets', {})).value.length, 2);
    await app.script("document.querySelector('#snippet-list .snippet-row .danger').click()");
    await (await app.find('#confirm-ok')).click();
    await toastText(app, 'Snippet "_cnt" deleted');
    assert.deepEqual((await app.invoke('list_snippets', {})).value.map((s) => s.abbreviation), ['_top']);

    // Editing keeps the snippet's id.
    const [before] = (await app.invoke('list_snippets', {})).value;
    await app.script("document.querySelector('#snippet-list .snippet-row button').click()");
    await waitText(app, '#snippet-form-title', 'Edit snippet');
    assert.equal(await app.script("return document.getElementById('snippet-abbr').value"), '_top');
    await (await app.find('#snippet-desc')).sendKeys('Top ten rows');
    await (await app.find('#snippet-save')).click();
    await waitText(app, '#snippet-list', /^_topTop ten rowsEdit×$/);
    const [after] = (await app.invoke('list_snippets', {})).value;
    assert.equal(after.id, before.id);
    assert.equal(after.description, 'Top ten rows');
    await (await app.find('#snippet-close')).click();

    // In the editor: the abbreviation and Tab give the expansion.
    await (await app.find('#new-tab')).click();
    await (await app.find('.menu button')).click();
    await setEditorText(app, '_top');
    await sleep(500);
    await app.session.actions().sendKeys(Key.TAB).perform();
    // The expansion is painted a frame or more after the key; the editor shows spaces as U+00A0.
    const deadline = Date.now() + 10000;
    let text;
    for (;;) {
      text = (await editorText(app)).replace(/\u00a0/g, ' ');
      if (text.includes('SELECT TOP 10 * FROM table;') || Date.now() > deadline) break;
      await sleep(100);
    }
    assert.match(text, /SELECT TOP 10 \* FROM table;/);
  } finally {
    await app.quit();
  }
});

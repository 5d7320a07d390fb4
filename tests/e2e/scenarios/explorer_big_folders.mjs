// The folder tree with a folder of thousands of files and names beyond ASCII, in the real
// window: only the rows in view are drawn and the last one is reached by scrolling; a tab
// switch moves the active mark without drawing the tree again; accented names sort with their
// letter; a file whose name is not valid UTF-8 opens and saves into itself.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Driver, Key, tempDir } from '../lib/harness.mjs';
import { setEditorText, toastText, waitUntil } from '../lib/page.mjs';
import { activeTabLabel } from '../lib/workspace.mjs';

const FILES = 3000;
const dialogScript = path.join(process.env.HOME, 'dialog-answers.json');

let driver;
let project;
// "bad<0xFF>.sql": a name that is not UTF-8, made from its bytes.
const badName = Buffer.concat([Buffer.from('bad'), Buffer.from([0xff]), Buffer.from('.sql')]);

test.before(async () => {
  project = tempDir('big-folder');
  const names = path.join(project, 'names');
  fs.mkdirSync(names);
  for (const name of ['zeta.sql', 'éclair.sql', 'eagle.sql', 'Ärger.sql']) {
    fs.writeFileSync(path.join(names, name), `SELECT '${name}';\n`);
  }
  fs.writeFileSync(Buffer.concat([Buffer.from(names + '/'), badName]), 'SELECT 255;\n');
  for (let i = 0; i < FILES; i++) fs.writeFileSync(path.join(project, `f${String(i).padStart(4, '0')}.sql`), '');
  fs.writeFileSync(dialogScript, JSON.stringify([project]));
  driver = await new Driver().start();
});

test.after(async () => {
  await driver?.stop();
});

const drawnNames = (app) =>
  app.script("return [...document.querySelectorAll('#file-explorer .fe-row .fe-name')].map((e) => e.textContent)");

async function clickRow(app, name) {
  const found = await app.script(
    `const row = [...document.querySelectorAll('#file-explorer .fe-row')].find((r) => r.querySelector('.fe-name').textContent === arguments[0]);
     if (!row) return false;
     row.click();
     return true;`,
    name,
  );
  if (!found) throw new Error(`no drawn explorer row ${name} (rows: ${(await drawnNames(app)).join(' | ')})`);
}

test('a big folder draws only what is in view; names keep their order and their bytes', { timeout: 180000 }, async () => {
  const app = await driver.launch({ dialogScript });
  try {
    await app.waitForText('#status-left', 'Not connected');
    await (await app.find('#file-explorer .fe-open-btn')).click();
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-name')].some((e) => e.textContent === 'f0000.sql')", 'the root listed');

    // Every line has its place in the scroll height, but only a window of them is drawn.
    const sizes = await app.script(`const t = document.querySelector('#file-explorer .fe-tree');
      return { drawn: t.querySelectorAll('.fe-row').length, height: t.scrollHeight, view: t.clientHeight };`);
    assert.ok(sizes.drawn < 200, `drawn rows: ${sizes.drawn}`);
    assert.ok(sizes.height >= (FILES + 2) * 22, `scroll height ${sizes.height}`);

    // Scrolled to the end, the last file is drawn where the user sees it.
    await app.script("const t = document.querySelector('#file-explorer .fe-tree'); t.scrollTop = t.scrollHeight;");
    await waitUntil(app, `const names = [...document.querySelectorAll('#file-explorer .fe-row .fe-name')];
      const last = names.find((e) => e.textContent === 'f${FILES - 1}.sql');
      if (!last) return false;
      const box = last.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + 4, box.top + box.height / 2);
      return hit === last || last.contains(hit);`, 'the last row drawn and hit at its place');
    await app.script("document.querySelector('#file-explorer .fe-tree').scrollTop = 0;");
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-name')].some((e) => e.textContent === 'names')", 'the top again');

    // Accented names sort with their letter (in the locale's order, not by code units).
    await clickRow(app, 'names');
    await waitUntil(app, "return [...document.querySelectorAll('#file-explorer .fe-name')].some((e) => e.textContent === 'zeta.sql')", 'names listed');
    const shown = (await drawnNames(app)).filter((n) => /\.sql$/.test(n) && !/^f\d{4}/.test(n));
    assert.deepEqual(shown, ['Ärger.sql', 'bad\ufffd.sql', 'eagle.sql', 'éclair.sql', 'zeta.sql']);

    // The name that is not UTF-8 opens its own file, and Save writes into that same file.
    await clickRow(app, 'bad\ufffd.sql');
    await waitUntil(app, "return [...document.querySelectorAll('#tabs .tab')].some((t) => t.textContent.includes('bad')) || /^Could not open/.test(document.getElementById('toast').textContent)", 'the file opened');
    assert.doesNotMatch(await app.script("return document.getElementById('toast').textContent"), /^Could not open/);
    await waitUntil(app, "return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.replace(/\u00a0/g, ' ').includes('SELECT 255'))", 'its text', 60000);
    await setEditorText(app, 'SELECT 256;');
    await app.session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await toastText(app, /^Saved bad/);
    const folder = Buffer.from(path.join(project, 'names'));
    const entries = fs.readdirSync(folder, { encoding: 'buffer' });
    assert.equal(entries.length, 5, 'no second file');
    assert.equal(fs.readFileSync(Buffer.concat([folder, Buffer.from('/'), badName]), 'utf8'), 'SELECT 256;');

    // A tab switch moves the active mark on the drawn rows and draws nothing anew.
    await clickRow(app, 'eagle.sql');
    await waitUntil(app, "const a = document.querySelector('#file-explorer .fe-row.active .fe-name'); return a && a.textContent === 'eagle.sql'", 'eagle active');
    await app.script("for (const r of document.querySelectorAll('#file-explorer .fe-row')) r.__kept = true;");
    await app.script("[...document.querySelectorAll('#tabs .tab')].find((t) => t.textContent.includes('bad')).click()");
    await waitUntil(app, "const a = document.querySelector('#file-explorer .fe-row.active .fe-name'); return a && a.textContent === 'bad\\ufffd.sql'", 'the other row active');
    assert.match(await activeTabLabel(app), /^bad/);
    assert.equal(await app.script("return [...document.querySelectorAll('#file-explorer .fe-row')].every((r) => r.__kept === true)"), true,
      'the rows were drawn anew on a tab switch');
    assert.equal(await app.script("return document.querySelectorAll('#file-explorer .fe-row.active').length"), 1);
    await waitUntil(app, "return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.replace(/\u00a0/g, ' ').includes('SELECT 256'))", 'the saved text shown');
  } finally {
    await app.quit();
  }
});

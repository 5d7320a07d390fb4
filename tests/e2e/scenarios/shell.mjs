// The desktop shell: boot, the window, the command bridge and its rejection texts, the file
// pickers, the navigation lock and downloads.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, Driver, Key } from '../lib/harness.mjs';

let driver;
let app;
const dialogScript = path.join(process.env.HOME, 'dialog-answers.json');

test.before(async () => {
  fs.writeFileSync(dialogScript, '[]');
  driver = await new Driver().start();
  app = await driver.launch({ dialogScript });
});

test.after(async () => {
  await app?.quit();
  await driver?.stop();
});

test('the page boots to "Not connected" in the window "Dunmarrow"', async () => {
  await app.waitForText('#status-left', 'Not connected');
  assert.equal(await app.session.getTitle(), 'Dunmarrow');
  const url = await app.session.getCurrentUrl();
  assert.match(url, /^dunmarrow:\/\/app\//);
  // The web view fills the window below the menu bar; the window is 1360 x 860.
  const rect = await app.session.manage().window().getRect();
  assert.equal(rect.width, 1360);
  assert.equal(rect.height, 860);
  const viewport = await app.script('return [window.innerWidth, window.innerHeight]');
  assert.equal(viewport[0], 1360);
  assert.ok(viewport[1] > 780 && viewport[1] < 860, `viewport height ${viewport[1]}`);
  await app.screenshot('main-window');
});

test('page assets come from the app scheme with their types', async () => {
  const types = await app.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const scripts = [...document.querySelectorAll('script[type=module][src]')].map((s) => s.src);
    Promise.all(['/', '/no/such/page', ...scripts].map((u) => fetch(u).then((r) => [u, r.status, r.headers.get('content-type')])))
      .then(done, (e) => done(String(e)));`);
  assert.ok(Array.isArray(types), String(types));
  const [root, missing, ...scripts] = types;
  assert.equal(root[1], 200);
  assert.match(root[2], /^text\/html/);
  assert.match(missing[2], /^text\/html/, 'an unknown path falls back to index.html');
  for (const [url, status, type] of scripts) {
    assert.equal(status, 200, url);
    assert.match(type, /^text\/javascript/, url);
  }
});

test('a command goes through the bridge and back', async () => {
  assert.deepEqual(await app.invoke('list_connections', {}), { ok: true, value: [] });
  assert.deepEqual(await app.invoke('list_connections', { extra: 1 }), { ok: true, value: [] });
  assert.deepEqual(await app.invoke('list_connections'), { ok: true, value: [] });
  assert.deepEqual(await app.invoke('read_session', {}), { ok: true, value: null });
  // list_dir answers on the main thread.
  fs.mkdirSync(path.join(process.env.HOME, 'listed', 'sub'), { recursive: true });
  fs.writeFileSync(path.join(process.env.HOME, 'listed', 'a.sql'), 'select 1');
  const listed = await app.invoke('list_dir', { path: path.join(process.env.HOME, 'listed') });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.deepEqual(listed.value.map((e) => [e.name, e.isDir]).sort(), [['a.sql', false], ['sub', true]]);
  // Several calls at once all come back.
  const many = await app.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all(Array.from({ length: 20 }, () => window.__dunmarrow.invoke('list_snippets', {})))
      .then((all) => done(all.length), (e) => done(String(e)));`);
  assert.equal(many, 20);
});

test('a reply beyond ASCII reaches the page whole, as a value and as its text', async () => {
  // Two-byte, three-byte and four-byte characters, an escaped NUL, a line separator, quotes and
  // backslashes, long enough that the reply is far bigger than any buffer of a fixed size.
  const text = `SELECT 'é ß Ж 中文 🦀 \u0000 \u2028 " \\ end';\n${'ab🦀'.repeat(30000)}\n`;
  const file = path.join(process.env.HOME, 'beyond-ascii.sql');
  const seen = await app.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [file, text] = arguments;
    const b = window.__dunmarrow;
    (async () => {
      await b.invoke('write_text_file', { path: file, content: text });
      const value = await b.invoke('read_text_file', { path: file });
      const raw = await b.invokeText('read_text_file', { path: file });
      done({ value: value === text, text: JSON.parse(raw) === text, length: value.length });
    })().catch((e) => done({ error: String(e) }));`, file, text);
  assert.deepEqual(seen, { value: true, text: true, length: text.length });
  assert.equal(fs.readFileSync(file, 'utf8'), text);
});

test('rejections reach the page as plain texts', async () => {
  const cases = [
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['List_Connections', {}, 'Command List_Connections not found'],
    ['execute_query', {}, 'invalid args `id` for command `execute_query`: command execute_query missing required key id'],
    ['write_text_file', { path: path.join(process.env.HOME, 'never.sql') },
      'invalid args `content` for command `write_text_file`: command write_text_file missing required key content'],
    ['plugin:dialog|message', { message: 'hi' }, 'Command plugin:dialog|message not allowed by ACL'],
    ['plugin:window|close', {}, 'Command plugin:window|close not allowed by ACL'],
    ['plugin:dialog|open', {}, 'invalid args `options` for command `open`: command open missing required key options'],
  ];
  for (const [cmd, args, text] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { ok: false, error: text, type: 'string' }, cmd);
  }
  assert.equal(fs.existsSync(path.join(process.env.HOME, 'never.sql')), false);
  // A core failure is the body's text unchanged.
  assert.deepEqual(await app.invoke('execute_query', { id: 'nope', sql: '   ' }),
    { ok: false, error: 'nothing to run', type: 'string' });
  assert.deepEqual(await app.invoke('execute_query', { id: 'nope', sql: 'SELECT 1' }),
    { ok: false, error: 'unknown connection id: nope', type: 'string' });
  // The primitive cannot be replaced by page code.
  const replaced = await app.script(`
    try { window.__dunmarrow = null; } catch (e) {}
    try { window.__dunmarrow.invoke = null; } catch (e) {}
    return typeof window.__dunmarrow.invoke;`);
  assert.equal(replaced, 'function');
});

test('the file pickers answer from the script and get the page options', async () => {
  const chosen = path.join(process.env.HOME, 'chosen.db');
  fs.writeFileSync(dialogScript, JSON.stringify([chosen, null, path.join(process.env.HOME, 'q.sql'), null]));
  const open = await app.invoke('plugin:dialog|open', {
    options: { multiple: false, filters: [{ name: 'SQLite database', extensions: ['db', 'sqlite', 'sqlite3'] }] },
  });
  assert.deepEqual(open, { ok: true, value: chosen });
  assert.deepEqual(await app.invoke('plugin:dialog|open', { options: { directory: true, multiple: false } }),
    { ok: true, value: null });
  assert.deepEqual(await app.invoke('plugin:dialog|save', {
    options: { defaultPath: 'q.sql', filters: [{ name: 'SQL', extensions: ['sql'] }] },
  }), { ok: true, value: path.join(process.env.HOME, 'q.sql') });
  assert.deepEqual(await app.invoke('plugin:dialog|save', { options: {} }), { ok: true, value: null });
  const asked = app.dialogRequests();
  assert.equal(asked.length, 4);
  assert.deepEqual(asked[0], {
    kind: 'open',
    options: { multiple: false, directory: false, defaultPath: null,
      filters: [{ name: 'SQLite database', extensions: ['db', 'sqlite', 'sqlite3'] }] },
  });
  assert.equal(asked[1].options.directory, true);
  assert.equal(asked[2].kind, 'save');
  assert.equal(asked[2].options.defaultPath, 'q.sql');
});

test('the view never leaves the app page', async () => {
  await app.script('window.__stillHere = 42');
  const start = await app.session.getCurrentUrl();
  const attempts = [
    "location.href = 'https://example.invalid/'",
    "location.href = 'file:///etc/passwd'",
    "const a = document.createElement('a'); a.href = 'http://127.0.0.1:8123/'; document.body.append(a); a.click(); a.remove()",
    "location.href = 'dunmarrow://elsewhere/index.html'",
    "const a = document.createElement('a'); a.href = 'file:///etc/hostname'; a.target = '_blank'; document.body.append(a); a.click(); a.remove()",
    // window.open answers at once (null) and reports nothing.
    ["window.__opened = window.open('https://example.invalid/')", false],
    "const f = document.createElement('iframe'); f.id = 'foreign'; f.src = 'https://example.invalid/'; document.body.append(f)",
  ];
  // Refused by the shell (which says so) or by WebKit itself (a security error on the console).
  const refusals = () =>
    (driver.log().match(/^(dunmarrow: refused to open |CONSOLE SECURITY ERROR )/gm) ?? []).length;
  for (const entry of attempts) {
    const [attempt, reported] = Array.isArray(entry) ? entry : [entry, true];
    const before = refusals();
    await app.script(attempt);
    // Wait for the refusal to be reported, then check nothing moved.
    if (reported) {
      const deadline = Date.now() + 15000;
      while (refusals() === before && Date.now() < deadline) await sleep(50);
      assert.ok(refusals() > before, `the shell refused: ${attempt}`);
    }
    assert.equal(await app.session.getCurrentUrl(), start, attempt);
    assert.equal(await app.script('return window.__stillHere'), 42, attempt);
  }
  assert.equal(await app.script('return window.__opened'), null);
  assert.equal((await app.session.getAllWindowHandles()).length, 1);
  // Dropping a file onto the window is a navigation to file://, refused the same way.
  await app.script(`
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'dropped.sql'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));`);
  // A round trip through the shell comes after anything the drop asked of it.
  assert.equal((await app.invoke('list_connections', {})).ok, true);
  await app.pageTimersAfter(100);
  assert.equal(await app.script('return window.__stillHere'), 42);
  await app.script("document.getElementById('foreign')?.remove()");
  await app.waitForText('#status-left', /./);
});

test('downloads go to the Downloads folder under a unique name', async () => {
  const downloads = path.join(process.env.HOME, 'Downloads');
  fs.mkdirSync(downloads, { recursive: true });
  fs.writeFileSync(path.join(downloads, 'dunmarrow-export.csv'), 'older file');
  const start = async (name, text) => app.script(`
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([arguments[1]], { type: 'text/csv' }));
    a.download = arguments[0];
    document.body.append(a); a.click(); a.remove();`, name, text);
  await start('dunmarrow-export.csv', 'a,b\n1,2\n');
  await start('../../escape.csv', 'x\n');
  const wanted = [
    [path.join(downloads, 'dunmarrow-export.csv'), 'older file'],
    [path.join(downloads, 'dunmarrow-export (1).csv'), 'a,b\n1,2\n'],
    [path.join(downloads, 'escape.csv'), 'x\n'],
  ];
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline && !wanted.every(([file, text]) => fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text)) {
    await sleep(100);
  }
  for (const [file, text] of wanted) assert.equal(fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '(missing)', text, file);
  assert.equal(fs.existsSync(path.join(process.env.HOME, 'escape.csv')), false);
  assert.equal(await app.script('return window.location.protocol'), 'dunmarrow:');
});

test('the page keeps its own keys: the shell binds none of them', async () => {
  const body = await app.find('body');
  await body.click();
  await app.session.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
  await app.find('#settings-dialog', 5000);
  await app.session.actions().sendKeys(Key.ESCAPE).perform();
  await app.session.wait(async () => (await app.session.findElements(By.css('#settings-dialog'))).length === 0, 5000);
  const sidebarClass = async () => (await app.find('#sidebar')).getAttribute('class');
  const before = await sidebarClass();
  await app.session.actions().keyDown(Key.CONTROL).sendKeys('b').keyUp(Key.CONTROL).perform();
  await app.session.wait(async () => (await sidebarClass()) !== before, 5000);
  await app.session.actions().keyDown(Key.CONTROL).sendKeys('b').keyUp(Key.CONTROL).perform();
  await app.session.wait(async () => (await sidebarClass()) === before, 5000);
});

test('screens: a scratch query tab', async () => {
  await (await app.find('#new-tab')).click();
  // The menu is built after the click: wait for its item rather than read it at once.
  let scratch = null;
  await app.session.wait(async () => {
    for (const item of await app.session.findElements(By.css('.menu button'))) {
      if ((await item.getText()).startsWith('New scratch query')) scratch = item;
    }
    return scratch !== null;
  }, 10000).catch(() => undefined);
  assert.ok(scratch, 'the + New menu offers a scratch query');
  await scratch.click();
  await app.find('#editor-container .monaco-editor', 15000);
  await app.waitForText('#status-left', /^Scratch/);
  await app.screenshot('scratch-tab');
});

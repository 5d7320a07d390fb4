// Page-level steps shared by the connection, run, grid and history scenarios: typing into the code
// editor, filling the connection dialog, running, reading results, and the database servers.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, Key, tempDir } from './harness.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');

// Starts the PostgreSQL and MariaDB test servers; returns their settings and a stop function.
export function startDbServers() {
  // Outside the test's private HOME: the server accounts must be able to reach the folder.
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), 'dunmarrow-e2e-db-'));
  fs.chmodSync(parent, 0o755);
  const dir = path.join(parent, 'servers');
  execFileSync(path.join(repo, 'tests/support/db_servers.sh'), ['start', dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  const env = Object.fromEntries(
    fs.readFileSync(path.join(dir, 'servers.env'), 'utf8').split('\n').filter(Boolean).map((l) => l.split(/=(.*)/s).slice(0, 2)),
  );
  return {
    pgPort: Number(env.PG_PORT),
    myPort: Number(env.MY_PORT),
    // How many statements containing `marker` PostgreSQL runs (asked as its administrator).
    pgRunning: (marker) =>
      Number(
        execFileSync('runuser', ['-u', 'postgres', '--', path.join(env.PG_BIN, 'psql'), '-X', '-At', '-h', env.PG_SOCK,
          '-p', env.PG_PORT, '-U', 'postgres', '-d', 'postgres', '-c',
          `SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%${marker}%' AND pid <> pg_backend_pid() AND state = 'active'`],
        { encoding: 'utf8' }).trim(),
      ),
    stop: () => {
      execFileSync(path.join(repo, 'tests/support/db_servers.sh'), ['stop', dir], { stdio: 'ignore' });
      fs.rmSync(parent, { recursive: true, force: true });
    },
  };
}

// Builds the demo database into a fresh folder; returns its path.
export function makeDemoDb() {
  const file = path.join(tempDir('demo'), 'demo.sqlite');
  execFileSync(path.join(repo, 'scripts/make-demo-db.sh'), [file], { stdio: 'ignore' });
  return file;
}

export async function waitUntil(app, fn, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await app.script(fn);
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

// The code editor arrives as a chunk of its own after the page has painted.
export async function waitForEditor(app, timeout = 60000) {
  await waitUntil(app, "return !!document.querySelector('#editor-container .monaco-editor textarea')", 'the code editor', timeout);
}

// Replaces the editor's whole text by typing it.
export async function setEditorText(app, text) {
  await waitForEditor(app);
  await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
  const a = app.session.actions();
  await a.keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
  // Typed line by line: the editor indents new lines itself, so each line starts at column 1.
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) await app.session.actions().sendKeys(Key.ENTER, Key.HOME).perform();
    if (lines[i]) await app.session.actions().sendKeys(lines[i]).perform();
  }
  // Until the editor shows what was typed (for a text taller than the view: until the view
  // stops changing), never a fixed time.
  const deadline = Date.now() + 5000;
  let last = null;
  let stable = 0;
  for (;;) {
    const shown = (await editorText(app)).replace(/\u00a0/g, ' ');
    stable = shown === last ? stable + 1 : 0;
    if (shown === text || stable >= 5 || Date.now() > deadline) break;
    last = shown;
    await app.pageTimersAfter(50);
  }
}

export async function editorKeys(app, ...keys) {
  await waitForEditor(app);
  await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
  const a = app.session.actions();
  for (const k of keys) {
    if (Array.isArray(k)) {
      const [mod, key] = k;
      a.keyDown(mod).sendKeys(key).keyUp(mod);
    } else a.sendKeys(k);
  }
  await a.perform();
}

export const editorText = (app) =>
  app.script("return [...document.querySelectorAll('#editor-container .view-line')].map((l) => l.textContent).join('\\n')");

// Clicks Run and waits until the run has ended (Run enabled again).
export async function run(app, timeout = 60000) {
  // Run is disabled while the run lasts, however short: watch for that (or for the toast of a
  // run that never started), then for its end.
  await app.script(`
    const b = document.getElementById('run-btn');
    const t = document.getElementById('toast');
    window.__runStarted = false;
    window.__runWatch?.disconnect();
    window.__runWatch = new MutationObserver(() => {
      if (b.disabled || t?.classList.contains('show')) window.__runStarted = true;
    });
    window.__runWatch.observe(b, { attributes: true, attributeFilter: ['disabled'] });
    if (t) window.__runWatch.observe(t, { attributes: true, attributeFilter: ['class'] });`);
  await (await app.find('#run-btn')).click();
  await waitUntil(app, "return window.__runStarted && !document.getElementById('run-btn').disabled", 'the run to end', timeout);
}

// Sets a form field as typing would: its value, then an input event.
export async function setField(app, id, value) {
  await app.find(`#${id}`);
  await app.script(
    "const el = document.getElementById(arguments[0]); el.focus(); el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true }));",
    id,
    value,
  );
}

export async function selectKind(app, kind) {
  await app.script(
    "const k = document.getElementById('conn-kind'); k.value = arguments[0]; k.dispatchEvent(new Event('change'));",
    kind,
  );
}

export async function openNewConnectionDialog(app) {
  await (await app.find('#add-conn')).click();
  await waitUntil(app, "return document.getElementById('conn-dialog').open", 'the connection dialog');
}

export async function connectionRows(app) {
  return app.script("return [...document.querySelectorAll('#connection-list .conn-item .conn-name')].map((e) => e.textContent)");
}

// The toast fades in and out, so its text is read from the document, not from what is visible.
export async function toastText(app, expected, timeout = 8000) {
  const deadline = Date.now() + timeout;
  let last = '';
  for (;;) {
    last = await app.script("return document.getElementById('toast').textContent");
    if (expected instanceof RegExp ? expected.test(last) : last === expected) return last;
    if (Date.now() > deadline) throw new Error(`toast: expected ${expected}, last seen ${JSON.stringify(last)}`);
    await sleep(50);
  }
}

export async function resultTabs(app) {
  return app.script(
    "const t = document.getElementById('result-tabs'); return t.hidden ? [] : [...t.querySelectorAll('.result-tab')].map((b) => b.textContent)",
  );
}

// The grid's drawn rows in row order, as a script expression (the grid recycles a pool of row
// elements, so their document order is not the rows' order); `scope` selects the grid's container.
export const gridRowsExpr = (scope = '#results-container') =>
  `[...document.querySelectorAll('${scope} .grid .grid-body .grid-row:not([hidden])')].sort((a, b) => a.dataset.r - b.dataset.r)`;

export async function gridColumn(app, col = 1) {
  return app.script(`return ${gridRowsExpr()}.map((r) => r.children[arguments[0]].textContent)`, col);
}

export async function gridHeaders(app) {
  return app.script("return [...document.querySelectorAll('#results-container .grid .grid-head .col-label')].map((e) => e.textContent)");
}

// The cells a user would not see where they belong, among the rows inside the container's view:
// a cell whose box leaves its row's, or whose middle is covered by something else (the point
// hits neither it nor its text). An empty list is a grid drawn right.
export async function gridMisdrawnCells(app, scope = '#results-container') {
  return app.script(`
    const c = document.querySelector(arguments[0]);
    const view = c.getBoundingClientRect();
    const head = c.querySelector('.grid-head').getBoundingClientRect();
    const bad = [];
    for (const row of ${gridRowsExpr(scope)}) {
      const rb = row.getBoundingClientRect();
      if (rb.top < head.bottom || rb.bottom > view.top + c.clientHeight) continue;
      for (const cell of row.children) {
        const b = cell.getBoundingClientRect();
        const x = Math.min(b.left + b.width / 2, view.left + c.clientWidth - 2);
        if (b.left >= view.left + c.clientWidth) continue;
        const y = b.top + b.height / 2;
        const hit = document.elementFromPoint(x, y);
        const inside = b.top >= rb.top - 0.5 && b.bottom <= rb.bottom + 0.5 && Math.abs(b.height - 25) < 0.5;
        if (!inside || !(hit === cell || cell.contains(hit))) {
          bad.push({ row: row.dataset.r, col: cell.getAttribute('aria-colindex'), text: cell.textContent, hit: hit ? hit.className : null });
          if (bad.length > 5) return bad;
        }
      }
    }
    return bad;`, scope);
}

export async function rightClickRow(app, name) {
  const index = await app.script(
    "return [...document.querySelectorAll('#connection-list .conn-item .conn-name')].findIndex((e) => e.textContent === arguments[0])",
    name,
  );
  if (index < 0) throw new Error(`no connection row ${name} (rows: ${(await connectionRows(app)).join(', ')})`);
  // Dispatched from the page: the driver's right-click also sends a left click on release.
  await app.script(
    `const row = document.querySelectorAll('#connection-list .conn-item')[arguments[0]];
     const b = row.getBoundingClientRect();
     row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
       clientX: b.x + 20, clientY: b.y + b.height / 2 }));`,
    index,
  );
  await app.find('.context-menu');
}

export async function clickMenuItem(app, label) {
  // The menu is built after the click that opens it: wait for the item.
  const find = () => app.script(
    "return [...document.querySelectorAll('.context-menu .context-menu-item, .menu button')].findIndex((e) => e.firstChild && e.firstChild.textContent === arguments[0])",
    label,
  );
  const deadline = Date.now() + 10000;
  let index = await find();
  while (index < 0 && Date.now() < deadline) {
    await sleep(50);
    index = await find();
  }
  if (index < 0) throw new Error(`no menu item ${label}`);
  const items = await app.session.findElements(By.css('.context-menu .context-menu-item, .menu button'));
  await items[index].click();
}

// Waits until the element's text content equals `expected` (or matches it, for a RegExp).
// Text content, not the rendered text: some status texts sit in boxes the driver counts as hidden.
export async function waitText(app, css, expected, timeout = 15000) {
  const deadline = Date.now() + timeout;
  let last = null;
  for (;;) {
    last = await app.script('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', css);
    if (last !== null && (expected instanceof RegExp ? expected.test(last) : last === expected)) return last;
    if (Date.now() > deadline) throw new Error(`${css}: expected ${expected}, last seen ${JSON.stringify(last)}`);
    await sleep(50);
  }
}

export const textOf = (app, css) =>
  app.script('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', css);

export const downloads = () => path.join(process.env.HOME, 'Downloads');

// A file gone by the time it is read is not the download yet: the window reserves an empty file
// for each download, which WebKit replaces with the finished one.
function isComplete(complete, file) {
  try {
    return complete(file);
  } catch (err) {
    if (err.code === 'ENOENT') return false;
    throw err;
  }
}

// Waits for a new download with this extension whose file passes `complete`; returns its path.
export async function download(ext, seen, complete, timeout = 120000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const dir = downloads();
    const files = fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith(`.${ext}`) && !seen.has(f)) : [];
    for (const f of files) {
      const file = path.join(dir, f);
      if (isComplete(complete, file)) {
        seen.add(f);
        return file;
      }
    }
    if (Date.now() > deadline) throw new Error(`no complete .${ext} download (saw ${files.join(', ')})`);
    await sleep(100);
  }
}

// A `complete` test for `download`: the file's last bytes are `tail` (a download still being
// written is not yet complete).
export const endsWith = (tail) => (file) => {
  const bytes = Buffer.byteLength(tail);
  const size = fs.statSync(file).size;
  if (size < bytes) return false;
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.alloc(bytes);
  fs.readSync(fd, buf, 0, bytes, size - bytes);
  fs.closeSync(fd);
  return buf.toString('utf8') === tail;
};

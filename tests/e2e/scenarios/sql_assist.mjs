// SQL assistance in the real window on SQLite (the demo database), PostgreSQL and MariaDB:
// completion after FROM and after an alias's dot, snippets expanded with Tab, Format as one
// undo step, Ctrl+click to a definition, a failing lookup, and Refresh schema feeding completion.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Key, withDriver } from '../lib/harness.mjs';
import {
  clickMenuItem, editorKeys, editorText, makeDemoDb, run, setEditorText, startDbServers, toastText, waitText, waitUntil,
} from '../lib/page.mjs';

const SCENARIO = 'sql_assist';
let servers;
before(() => {
  servers = startDbServers();
});
after(() => servers?.stop());

const request = (name, kind, port, filePath = null) => ({
  name, kind, host: kind === 'sqlite' ? '' : '127.0.0.1', port, database: kind === 'sqlite' ? '' : 'dm_test',
  username: kind === 'sqlite' ? '' : 'dm_user', password: kind === 'sqlite' ? '' : 'dm_pass',
  encrypt: false, authMethod: 'sql', tenantId: '', clientId: '', filePath, color: null,
});

// The labels of the open suggestion list, in the order shown (once the first is the one expected).
async function suggestions(app, expectFirst = '') {
  const deadline = Date.now() + 15000;
  let rows = [];
  for (;;) {
    rows = await app.script(`return [...document.querySelectorAll('.suggest-widget.visible .monaco-list-row')]
       .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index))
       .map((r) => r.querySelector('.label-name')?.textContent ?? '');`);
    if (rows.length && (!expectFirst || rows[0] === expectFirst)) return rows;
    if (Date.now() > deadline) throw new Error(`the suggestion list: expected ${expectFirst || 'rows'}, shown ${JSON.stringify(rows)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const plainText = async (app) => (await editorText(app)).replace(/\u00a0/g, ' ');
const firstLine = `return (document.querySelector('#editor-container .view-line')?.textContent ?? '').replace(/\\u00a0/g, ' ')`;

async function closeSuggestions(app) {
  await editorKeys(app, Key.ESCAPE);
  await waitUntil(app, "return !document.querySelector('.suggest-widget.visible')", 'the suggestion list to close');
}

// The "+ New" menu lists the store's connections once its reply is in: wait for the entry.
async function openTab(app, name) {
  const listed = `return [...document.querySelectorAll('.context-menu .context-menu-item, .menu button')]
    .some((e) => e.firstChild && e.firstChild.textContent === ${JSON.stringify(name)})`;
  for (let attempt = 0; ; attempt++) {
    await (await app.find('#new-tab')).click();
    try {
      await waitUntil(app, listed, `the menu entry ${name}`, 5000);
      break;
    } catch (err) {
      if (attempt >= 3) throw err;
      await app.session.actions().sendKeys(Key.ESCAPE).perform();
    }
  }
  await clickMenuItem(app, name);
  await waitText(app, '#tabs', new RegExp(name));
}

// Ctrl+click in the middle of the first rendered occurrence of the word.
async function ctrlClickWord(app, word) {
  const at = await waitUntil(
    app,
    `const word = ${JSON.stringify(word)};
     for (const line of document.querySelectorAll('#editor-container .view-line')) {
       const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         const i = n.textContent.indexOf(word);
         if (i < 0) continue;
         const r = document.createRange();
         r.setStart(n, i);
         r.setEnd(n, i + word.length);
         const box = r.getBoundingClientRect();
         return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
       }
     }
     return null;`,
    `the word ${word} on screen`,
  );
  await app.session.actions().keyDown(Key.CONTROL).move({ origin: 'viewport', x: at.x, y: at.y }).press().release().keyUp(Key.CONTROL).perform();
}

async function tryEngine(app, { name, setup, table, columns, newTable, definitionPattern }) {
  await openTab(app, name);
  for (const sql of setup) {
    await setEditorText(app, sql);
    await run(app);
  }
  await (await app.find('#schema-btn')).click();
  await toastText(app, /^Schema refreshed — \d+ tables$/);

  // After "FROM ": the tables, ranked.
  await setEditorText(app, 'SELECT * FROM ');
  await editorKeys(app, [Key.CONTROL, ' ']);
  const tables = await suggestions(app);
  assert.ok(tables.includes(table), `${name}: tables after FROM: ${tables.join(', ')}`);
  assert.ok(!tables.includes('SELECT'), `${name}: no keywords after FROM`);
  await closeSuggestions(app);

  // After "alias.": that table's columns, and nothing else.
  await setEditorText(app, `SELECT * FROM ${table} t WHERE t.`);
  const cols = await suggestions(app);
  assert.deepEqual([...cols].sort(), [...columns].sort(), `${name}: columns after t.`);
  await closeSuggestions(app);

  // Semantic highlighting decorates known columns.
  await setEditorText(app, `SELECT ${columns[0]} FROM ${table}`);
  await waitUntil(app, "return document.querySelector('#editor-container .semantic-column')?.textContent ?? null", 'a decorated column');

  // Ctrl+click on the table opens its definition in a read-only tab.
  await ctrlClickWord(app, table);
  await waitUntil(
    app,
    `return document.querySelector('#tabs .tab.active .tab-label')?.textContent === ${JSON.stringify(table)}`,
    'the definition tab',
  );
  // The new tab's text is painted a frame or more after it becomes active.
  await waitUntil(app, `${firstLine}.startsWith('-- Definition of ')`, 'the definition text');
  const def = await plainText(app);
  assert.match(def.split('\n')[0], new RegExp(`^-- Definition of ${table} \\(\\w+\\)$`));
  assert.match(def, definitionPattern);
  // Read-only: typing changes nothing.
  await editorKeys(app, Key.HOME, 'xyz');
  assert.equal(await plainText(app), def);
  await (await app.find('#tabs .tab.active .tab-close')).click();
  await waitText(app, '#tabs .tab.active .tab-label', new RegExp(name));

  // A failing lookup tells so in the status bar.
  await setEditorText(app, 'SELECT * FROM no_such_thing_here');
  await ctrlClickWord(app, 'no_such_thing_here');
  await waitText(app, '#status-right', 'No definition found for no_such_thing_here');

  // A table created after the tab opened: completion knows it only after Refresh schema.
  await setEditorText(app, newTable.create);
  await run(app);
  await setEditorText(app, `SELECT * FROM ${newTable.name.slice(0, 10)}`);
  await editorKeys(app, [Key.CONTROL, ' ']);
  // Wait for the list before closing it: an Escape that comes first leaves it to open later.
  // (An explicit request that finds nothing shows the list with its "No suggestions." line.)
  const before = await waitUntil(
    app,
    `const w = document.querySelector('.suggest-widget.visible');
     return w ? [...w.querySelectorAll('.monaco-list-row .label-name')].map((e) => e.textContent) : null;`,
    'the suggestion list or its empty line',
  );
  assert.ok(!before.includes(newTable.name), `${name}: ${newTable.name} offered before the refresh`);
  await closeSuggestions(app);
  await (await app.find('#schema-btn')).click();
  await toastText(app, /^Schema refreshed — \d+ tables$/);
  await setEditorText(app, `SELECT * FROM ${newTable.name.slice(0, 10)}`);
  await editorKeys(app, [Key.CONTROL, ' ']);
  const afterRefresh = await suggestions(app, newTable.name);
  assert.equal(afterRefresh[0], newTable.name);
  await closeSuggestions(app);
}

test('sql assistance on SQLite, PostgreSQL and MariaDB', { timeout: 600000 }, async () => {
  const demo = makeDemoDb();
  await withDriver(async (driver) => {
    let app = await driver.launch();
    try {
      for (const req of [
        request('Demo', 'sqlite', 0, demo),
        request('PG', 'postgres', servers.pgPort),
        request('Maria', 'mysql', servers.myPort),
      ]) {
        const saved = await app.invoke('save_connection', { req });
        assert.ok(saved.ok, JSON.stringify(saved));
      }
      const snip = await app.invoke('save_snippet', {
        req: { abbreviation: 'selall', description: 'select everything', expansion: 'SELECT * FROM ${1:table_name};' },
      });
      assert.ok(snip.ok, JSON.stringify(snip));
      // The snippet list is read at start-up.
      await app.quit();
      app = await driver.launch();

      await tryEngine(app, {
        name: 'Demo',
        setup: [],
        table: 'customers',
        columns: ['id', 'name', 'email', 'city', 'joined_on', 'vip'],
        newTable: { name: 'assist_sqlite_fresh', create: 'CREATE TABLE assist_sqlite_fresh (x INTEGER);' },
        definitionPattern: /CREATE TABLE customers/,
      });

      // Snippets: the abbreviation's exact match is offered first and Tab expands it.
      await setEditorText(app, 'selall');
      await suggestions(app, 'selall');
      await editorKeys(app, Key.TAB);
      await waitUntil(app, `${firstLine} === 'SELECT * FROM table_name;'`, 'the expanded snippet');

      // Format rewrites the text in one edit: one undo brings the original back.
      const messy = "select id,name as n,email from customers where id=1 and (city='Delft' or city='Gent')";
      await setEditorText(app, messy);
      await (await app.find('#format-sql')).click();
      await waitUntil(app, `${firstLine} === 'select id,'`, 'the formatted text');
      assert.deepEqual((await plainText(app)).split('\n'), [
        'select id,',
        '       name as n,',
        '       email',
        'from customers',
        'where id=1',
        "      and (city='Delft' or city='Gent')",
      ]);
      await editorKeys(app, [Key.CONTROL, 'z']);
      await waitUntil(app, `${firstLine} === ${JSON.stringify(messy)}`, 'the text before formatting after one undo');
      // Ctrl+Alt+L formats too.
      await app.session.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('l').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
      await waitUntil(app, `${firstLine} === 'select id,'`, 'formatting by key');

      await tryEngine(app, {
        name: 'PG',
        setup: ['CREATE TABLE assist_pg_orders (id int PRIMARY KEY, total numeric(10,2), note text);'],
        table: 'assist_pg_orders',
        columns: ['id', 'total', 'note'],
        newTable: { name: 'assist_pg_fresh_table', create: 'CREATE TABLE assist_pg_fresh_table (x int);' },
        definitionPattern: /^--   total numeric$/m,
      });
      await tryEngine(app, {
        name: 'Maria',
        setup: ['CREATE TABLE assist_my_orders (id int PRIMARY KEY, total decimal(10,2), note text);'],
        table: 'assist_my_orders',
        columns: ['id', 'total', 'note'],
        newTable: { name: 'assist_my_fresh_table', create: 'CREATE TABLE assist_my_fresh_table (x int);' },
        definitionPattern: /CREATE TABLE `assist_my_orders`/,
      });
      await app.screenshot('sql-assist');
    } catch (err) {
      await app.screenshot(`${SCENARIO}-failure`).catch(() => undefined);
      const state = await app.script(
        "return ['status-left', 'status-right', 'results-meta', 'toast'].map((id) => id + '=' + (document.getElementById(id)?.textContent ?? ''))",
      ).catch(() => []);
      throw new Error(`${err.message}\npage: ${state.join(' | ')}\n${err.stack}`, { cause: err });
    } finally {
      await app.quit();
    }
  });
});

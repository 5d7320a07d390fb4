// SQL assistance in the real window on SQLite (the demo database), PostgreSQL and MariaDB:
// completion after FROM and after an alias's dot, snippets expanded with Tab, Format as one
// undo step, Ctrl+click to a definition, a failing lookup, and Refresh schema feeding completion.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Key, tempDir, withDriver } from '../lib/harness.mjs';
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
// Each label shown in the list's view must be drawn readably: its box inside its row, and the
// point in its middle hitting the label itself (not covered by the icon, the detail or a
// neighbour row).
async function suggestions(app, expectFirst = '') {
  const deadline = Date.now() + 15000;
  let rows = [];
  for (;;) {
    const seen = await app.script(`const widget = document.querySelector('.suggest-widget.visible');
       if (!widget) return { rows: [], undrawn: [] };
       const view = widget.getBoundingClientRect();
       const rows = [...widget.querySelectorAll('.monaco-list-row')].sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
       const undrawn = [];
       for (const row of rows) {
         const r = row.getBoundingClientRect();
         if (r.top < view.top || r.bottom > view.bottom) continue;
         const name = row.querySelector('.label-name');
         const b = name?.getBoundingClientRect();
         const inside = b && b.width > 0 && b.height > 0 && b.left >= r.left && b.right <= r.right + 0.5 && b.top >= r.top - 0.5 && b.bottom <= r.bottom + 0.5;
         const hit = b && document.elementFromPoint(b.left + Math.min(b.width / 2, 20), b.top + b.height / 2);
         if (!inside || !hit || !name.contains(hit)) {
           undrawn.push({ label: name?.textContent ?? '', row: [r.left, r.top, r.width, r.height].map(Math.round),
             name: b ? [b.left, b.top, b.width, b.height].map(Math.round) : null, hit: hit ? hit.className || hit.tagName : null });
         }
       }
       return { rows: rows.map((r) => r.querySelector('.label-name')?.textContent ?? ''), undrawn };`);
    rows = seen.rows;
    if (rows.length && (!expectFirst || rows[0] === expectFirst)) {
      // The editor keeps a list it has not placed yet hidden (a frame or two on a busy machine):
      // the names must be drawn by the deadline, not in the first frame that holds them.
      if (seen.undrawn.length === 0) return rows;
      if (Date.now() > deadline) assert.deepEqual(seen.undrawn, [], 'suggestion names drawn inside their rows and on top');
    } else if (Date.now() > deadline) {
      throw new Error(`the suggestion list: expected ${expectFirst || 'rows'}, shown ${JSON.stringify(rows)}`);
    }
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

// Accepting the first suggestion (Enter) and reading the line it leaves.
// Accepts the first suggestion; the editor paints the inserted text a frame or more later, so
// the first line is read until it shows `expected` (or a few seconds have passed).
async function acceptFirst(app, expectFirst, expected) {
  await suggestions(app, expectFirst);
  await editorKeys(app, Key.ENTER);
  await waitUntil(app, "return !document.querySelector('.suggest-widget.visible')", 'the suggestion list to close');
  const deadline = Date.now() + 5000;
  for (;;) {
    const line = (await plainText(app)).split('\n')[0];
    if (line === expected || Date.now() > deadline) return line;
    await sleep(100);
  }
}

async function tryEngine(app, { name, setup, table, columns, newTable, definitionPattern, names = [] }) {
  await openTab(app, name);
  for (const sql of [...setup, ...names.map((n) => n.create).filter(Boolean)]) {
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

  // Names that need quotes: a partial quoted name completes in its own quote, a name the engine
  // would fold is inserted quoted, and the quoted table's alias lists its columns.
  for (const n of names) {
    await setEditorText(app, n.typed);
    if (n.ask) await editorKeys(app, [Key.CONTROL, ' ']);
    assert.equal(await acceptFirst(app, n.label, n.accepted), n.accepted, `${name}: accepting ${n.label} after ${n.typed}`);
    if (n.columns) {
      await setEditorText(app, `${n.accepted} m WHERE m.`);
      assert.deepEqual([...(await suggestions(app))].sort(), n.columns, `${name}: columns of ${n.label}`);
      await closeSuggestions(app);
    }
  }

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
        names: [
          { create: 'CREATE TABLE "Assist Lite" (id INTEGER, "unit price" REAL);', typed: 'SELECT * FROM "Assist L', label: 'Assist Lite',
            accepted: 'SELECT * FROM "Assist Lite"', columns: ['id', 'unit price'] },
          { typed: 'SELECT * FROM [Assist L', label: 'Assist Lite', accepted: 'SELECT * FROM [Assist Lite]', columns: ['id', 'unit price'] },
          { typed: 'SELECT * FROM "custo', label: 'customers', accepted: 'SELECT * FROM "customers"' },
        ],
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
        names: [
          { create: 'CREATE TABLE "AssistPgMixed" (id int, "Total" int);', typed: 'SELECT * FROM AssistPgM', ask: true,
            label: 'AssistPgMixed', accepted: 'SELECT * FROM "AssistPgMixed"', columns: ['Total', 'id'] },
        ],
      });
      await tryEngine(app, {
        name: 'Maria',
        setup: ['CREATE TABLE assist_my_orders (id int PRIMARY KEY, total decimal(10,2), note text);'],
        table: 'assist_my_orders',
        columns: ['id', 'total', 'note'],
        newTable: { name: 'assist_my_fresh_table', create: 'CREATE TABLE assist_my_fresh_table (x int);' },
        definitionPattern: /CREATE TABLE `assist_my_orders`/,
        names: [
          { create: 'CREATE TABLE `assist my tab` (id int, `unit price` int);', typed: 'SELECT * FROM `assist my', label: 'assist my tab',
            accepted: 'SELECT * FROM `assist my tab`', columns: ['id', 'unit price'] },
        ],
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

// Go to definition on SQL Server through the real core against the scripted TDS server, which
// checks every statement it receives: the routine lookup, then the table batch of five catalogue
// queries, each exactly as SQL Server is to read it; the definition tab shows the script rebuilt
// from the scripted catalogue rows.
test('go to definition on SQL Server sends the catalogue batch and rebuilds the table', { timeout: 300000 }, async () => {
  const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
  const dir = tempDir('tds-definition');
  execFileSync('bash', [path.join(repo, 'tests/tds_server/gen_certs.sh'), '--self-signed', path.join(dir, 'tls'), 'localhost'], { stdio: 'ignore' });
  const R = "OBJECT_ID(N'sales.orders')";
  const routineSql = (ref) => `SELECT OBJECT_DEFINITION(${ref}) AS definition`;
  const tableBatch = [
    `SELECT c.column_id, c.name, t.name AS type_name, c.max_length, c.precision, c.scale, c.is_nullable, c.is_identity, CAST(ic.seed_value AS NVARCHAR(128)) AS seed_value, CAST(ic.increment_value AS NVARCHAR(128)) AS increment_value, c.is_computed, cc.is_persisted, cc.definition AS computed_definition, dc.name AS default_name, dc.definition AS default_definition FROM sys.columns c JOIN sys.types t ON t.user_type_id = c.user_type_id LEFT JOIN sys.identity_columns ic ON ic.object_id = c.object_id AND ic.column_id = c.column_id LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = c.column_id LEFT JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id WHERE c.object_id = ${R} ORDER BY c.column_id`,
    `SELECT kc.name AS constraint_name, kc.type AS kc_type, i.type_desc AS index_type, ic.key_ordinal, c.name AS column_name, ic.is_descending_key FROM sys.key_constraints kc JOIN sys.indexes i ON i.object_id = kc.parent_object_id AND i.index_id = kc.unique_index_id JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id AND ic.key_ordinal > 0 JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE kc.parent_object_id = ${R} ORDER BY kc.name, ic.key_ordinal`,
    `SELECT i.name AS index_name, i.type_desc, i.is_unique, i.has_filter, i.filter_definition, ic.key_ordinal, ic.is_included_column, c.name AS column_name, ic.is_descending_key FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE i.object_id = ${R} AND i.type IN (1, 2) AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 ORDER BY i.name, ic.key_ordinal`,
    `SELECT fk.name AS fk_name, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS parent_column, SCHEMA_NAME(ro.schema_id) AS ref_schema, ro.name AS ref_table, COL_NAME(fkc.referenced_object_id, fkc.referenced_column_id) AS ref_column, fkc.constraint_column_id AS ordinal, fk.delete_referential_action_desc, fk.update_referential_action_desc FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id JOIN sys.objects ro ON ro.object_id = fk.referenced_object_id WHERE fk.parent_object_id = ${R} ORDER BY fk.name, fkc.constraint_column_id`,
    `SELECT name, definition FROM sys.check_constraints WHERE parent_object_id = ${R} ORDER BY name`,
  ].join(';\n') + ';';
  const cols = (names) => names.split(' ').map((c) => {
    const [name, type] = c.split(':');
    return { name, type: type ?? 'nvarchar(128)' };
  });
  const result = (names, rows) => ({ result: { columns: cols(names), rows } });
  const tableReply = [
    result('column_id:int name type_name max_length:smallint precision:tinyint scale:tinyint is_nullable:bit is_identity:bit seed_value increment_value is_computed:bit is_persisted:bit computed_definition default_name default_definition', [
      [1, 'id', 'int', 4, 10, 0, false, true, '1', '1', false, null, null, null, null],
      [2, 'note', 'nvarchar', 100, 0, 0, true, false, null, null, false, null, null, 'DF_orders_note', "(N'')"],
      [3, 'total', 'decimal', 9, 10, 2, false, false, null, null, false, null, null, null, null],
      [4, 'doubled', 'decimal', 9, 11, 2, true, false, null, null, true, true, '([total]*(2))', null, null],
    ]),
    result('constraint_name kc_type index_type key_ordinal:tinyint column_name is_descending_key:bit', [['PK_orders', 'PK', 'CLUSTERED', 1, 'id', false]]),
    result('index_name type_desc is_unique:bit has_filter:bit filter_definition key_ordinal:tinyint is_included_column:bit column_name is_descending_key:bit', [
      ['IX_orders_total', 'NONCLUSTERED', false, true, '([total]>(0))', 1, false, 'total', true],
      ['IX_orders_total', 'NONCLUSTERED', false, true, '([total]>(0))', 0, true, 'note', false],
    ]),
    result('fk_name parent_column ref_schema ref_table ref_column ordinal:int delete_referential_action_desc update_referential_action_desc', [
      ['FK_orders_customers', 'id', 'sales', 'customers', 'id', 1, 'CASCADE', 'NO_ACTION'],
    ]),
    result('name definition', [['CK_orders_total', '([total]>=(0))']]),
  ];
  const step = (sql, reply) => ({ expect: { type: 'batch', sql }, reply });
  const script = path.join(dir, 'script.json');
  fs.writeFileSync(script, JSON.stringify({
    timeout: 240,
    connections: [{
      prelogin: { encryption: 'off' },
      steps: [
        // A procedure: its stored text.
        step(routineSql("OBJECT_ID(N'sales.usp_fill')"), [result('definition:nvarchar(max)', [['CREATE PROCEDURE sales.usp_fill AS SELECT 1']])]),
        // A table: no stored text, so the catalogue batch; a name with a quote goes in doubled.
        step(routineSql(R), [result('definition:nvarchar(max)', [[null]])]),
        step(tableBatch, tableReply),
        step(routineSql("OBJECT_ID(N'dbo.o''brien')"), [result('definition:nvarchar(max)', [[null]])]),
        step(tableBatch.split(R).join("OBJECT_ID(N'dbo.o''brien')"), [result('column_id:int name', [])]),
      ],
      // What connecting and the editor ask besides (schema, routines) gets empty answers.
      any_time: [{ expect: { type: 'any', sql_re: '^(?!SELECT OBJECT_DEFINITION|SELECT c\\.column_id)' }, reply: [{ done: { status: 0 } }] }],
    }],
  }));
  const portFile = path.join(dir, 'port');
  const logFile = path.join(dir, 'log.json');
  const server = spawn('/usr/bin/python3', [path.join(repo, 'tests/tds_server/tds_server.py'), '--script', script, '--port', '0',
    '--port-file', portFile, '--log', logFile, '--tls-cert', path.join(dir, 'tls/server.pem'), '--tls-key', path.join(dir, 'tls/server.key')],
  { stdio: 'ignore' });
  try {
    const deadline = Date.now() + 60000;
    while (!fs.existsSync(portFile) && Date.now() < deadline) await sleep(20);
    const port = Number(fs.readFileSync(portFile, 'utf8'));
    await withDriver(async (driver) => {
      const app = await driver.launch();
      try {
        const saved = await app.invoke('save_connection', {
          req: { ...request('MSSQL', 'sqlserver', port), host: 'localhost', database: 'master', username: 'sa', password: 'pw' },
        });
        assert.ok(saved.ok, JSON.stringify(saved));
        await openTab(app, 'MSSQL');

        const definitionOf = async (text, word, label) => {
          await setEditorText(app, text);
          await ctrlClickWord(app, word);
          await waitUntil(app, `return document.querySelector('#tabs .tab.active .tab-label')?.textContent === ${JSON.stringify(label)}`,
            `the definition tab of ${label}`, 30000);
          await waitUntil(app, `${firstLine}.startsWith('-- Definition of ')`, 'the definition text');
          const def = await plainText(app);
          await (await app.find('#tabs .tab.active .tab-close')).click();
          await waitText(app, '#tabs .tab.active .tab-label', /MSSQL/);
          return def;
        };
        assert.equal(await definitionOf('EXEC sales.usp_fill', 'usp_fill', 'sales.usp_fill'),
          '-- Definition of sales.usp_fill (routine)\n\nCREATE PROCEDURE sales.usp_fill AS SELECT 1\n');
        assert.equal(await definitionOf('SELECT * FROM sales.orders', 'orders', 'sales.orders'), [
          '-- Definition of sales.orders (table)',
          '',
          'CREATE TABLE [sales].[orders] (',
          '    [id] int IDENTITY(1,1) NOT NULL,',
          "    [note] nvarchar(50) NULL CONSTRAINT [DF_orders_note] DEFAULT (N''),",
          '    [total] decimal(10,2) NOT NULL,',
          '    [doubled] AS ([total]*(2)) PERSISTED,',
          '    CONSTRAINT [PK_orders] PRIMARY KEY CLUSTERED ([id] ASC),',
          '    CONSTRAINT [CK_orders_total] CHECK ([total]>=(0))',
          ');',
          'GO',
          'CREATE NONCLUSTERED INDEX [IX_orders_total] ON [sales].[orders] ([total] DESC) INCLUDE ([note]) WHERE ([total]>(0));',
          'GO',
          'ALTER TABLE [sales].[orders] ADD CONSTRAINT [FK_orders_customers] FOREIGN KEY ([id]) REFERENCES [sales].[customers] ([id]) ON DELETE CASCADE;',
          '',
        ].join('\n'));
        await setEditorText(app, 'SELECT * FROM [o\'brien]');
        await ctrlClickWord(app, 'brien');
        await waitText(app, '#status-right', "No definition found for o'brien", 30000);
      } catch (err) {
        await app.screenshot(`${SCENARIO}-sqlserver-failure`).catch(() => undefined);
        throw err;
      } finally {
        await app.quit();
      }
    });
  } finally {
    server.kill('SIGTERM');
    await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
  }
  const log = JSON.parse(fs.readFileSync(logFile, 'utf8'));
  assert.deepEqual(log.mismatches, []);
  const sent = log.connections.flatMap((c) => c.requests.map((r) => r.sql)).filter((q) => /^SELECT (OBJECT_DEFINITION|c\.column_id)/.test(q));
  assert.equal(sent.length, 5, JSON.stringify(sent));
  assert.equal(log.connections.reduce((n, c) => n + c.steps_done, 0), 5);
});

// The page shell in the real window: boot, settings dialog, shortcuts, menus, toast and the
// layout records, and that settings and layout survive a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, By, Key } from '../lib/harness.mjs';

let driver;
let app;

test.before(async () => {
  driver = await new Driver().start();
  app = await driver.launch();
});

test.after(async () => {
  await app?.quit();
  await driver?.stop();
});

// ---- small page probes (read what the page shows, through the DOM) ----

const stored = (key) => app.script('return JSON.parse(localStorage.getItem(arguments[0]));', key);
const exists = (css) => app.script('return document.querySelector(arguments[0]) !== null;', css);
const count = (css) => app.script('return document.querySelectorAll(arguments[0]).length;', css);
const styleOf = (css, prop) =>
  app.script('const e = document.querySelector(arguments[0]); return e ? getComputedStyle(e)[arguments[1]] : null;', css, prop);
const rootVar = (name) =>
  app.script('return document.documentElement.style.getPropertyValue(arguments[0]).trim();', name);
const sidebarWidth = () => app.script("return document.getElementById('sidebar').getBoundingClientRect().width;");
const sidebarCollapsed = () => app.script("return document.getElementById('sidebar').classList.contains('collapsed');");
const toast = () =>
  app.script("const t = document.getElementById('toast'); return { text: t.textContent, shown: t.classList.contains('show') };");

async function waitFor(what, probe, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(50);
  }
}

// How many events of `type` the page has seen (counted from the first call on). A check that an
// input did nothing first waits until the page has seen the input, never a fixed time.
async function eventCount(type) {
  return app.script(`
    if (!window.__seen) {
      window.__seen = {};
      for (const t of ['click', 'dblclick', 'keydown'])
        document.addEventListener(t, () => { window.__seen[t] = (window.__seen[t] ?? 0) + 1; }, true);
    }
    return window.__seen[arguments[0]] ?? 0;`, type);
}

async function seen(type, before) {
  await waitFor(`the page to see a ${type}`, async () => (await eventCount(type)) > before);
}

async function chord(modifier, key) {
  await app.session.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
}

async function press(key) {
  await app.session.actions().sendKeys(key).perform();
}

// Moves the keyboard focus off every text field (onto the page body).
async function focusBody() {
  await app.script('document.activeElement && document.activeElement.blur && document.activeElement.blur();');
}

async function dragBy(css, dx, dy) {
  const el = await app.find(css);
  await app.session
    .actions()
    .move({ origin: el })
    .press()
    // Relative to the pointer: the resizer itself moves while it is dragged.
    .move({ origin: 'pointer', x: Math.round(dx / 2), y: Math.round(dy / 2) })
    .move({ origin: 'pointer', x: dx - Math.round(dx / 2), y: dy - Math.round(dy / 2) })
    .release()
    .perform();
}

async function openScratchTab() {
  await (await app.find('#new-tab')).click();
  const item = await app.session.wait(
    async () => {
      const buttons = await app.session.findElements(By.css('.menu button'));
      for (const b of buttons) if ((await b.getText()).startsWith('New scratch query')) return b;
      return false;
    },
    10000,
    'no "New scratch query" item in the + New menu',
  );
  await item.click();
  await waitFor('the work area', async () => (await styleOf('#workbench-main', 'display')) === 'flex');
  await app.waitForText('#status-left', 'Scratch — no connection');
}

// ---- the tests, in order (one window; the last ones restart it) ----

test('boots into the shell with its dialogs and "Not connected"', async () => {
  assert.equal(await app.session.getTitle(), 'Dunmarrow');
  await app.waitForText('#status-left', 'Not connected');
  for (const id of ['conn-dialog', 'inserts-dialog', 'snippets-dialog', 'history-dialog', 'plan-dialog', 'diff-dialog']) {
    assert.equal(await app.script('const d = document.getElementById(arguments[0]); return d && d.tagName;', id), 'DIALOG', id);
  }
  assert.equal(await exists('#settings-dialog'), false, 'the settings dialog is built only on demand');
  assert.equal(await app.text('#new-tab'), '+ New');
  assert.equal(await (await app.find('#settings-btn')).getAttribute('title'), 'Settings (Ctrl+,)');
  assert.equal(await styleOf('#workbench-main', 'display'), 'none');
  assert.equal(await styleOf('#workbench-empty', 'display'), 'flex');
  assert.equal(await sidebarWidth(), 250);
  // The default shade is applied to the page's colours at boot.
  assert.equal(await rootVar('--bg'), '#1e1f22');
  await app.screenshot('shell-empty');
});

test('Ctrl+B toggles the sidebar everywhere; Ctrl+, opens settings only outside text fields; Escape closes', async () => {
  await focusBody();
  await chord(Key.CONTROL, 'b');
  await waitFor('a collapsed sidebar', sidebarCollapsed);
  assert.equal(await sidebarWidth(), 28);
  assert.equal(
    await (await app.find('#sidebar-resizer')).getAttribute('title'),
    'Show the connections sidebar',
  );
  await app.screenshot('shell-sidebar-collapsed');
  await chord(Key.CONTROL, 'b');
  await waitFor('an expanded sidebar', async () => !(await sidebarCollapsed()));
  assert.equal(await sidebarWidth(), 250);

  await chord(Key.CONTROL, ',');
  await waitFor('the settings dialog', () => exists('#settings-dialog[open]'));
  // The theme select has the focus; Ctrl+, there must not rebuild the dialog.
  await app.script("document.getElementById('settings-dialog').dataset.probe = 'first';");
  await (await app.find('#settings-font-size')).click();
  await chord(Key.CONTROL, ',');
  // Ctrl+B works inside a text field too; once it has, the Ctrl+, before it was seen as well.
  await chord(Key.CONTROL, 'b');
  await waitFor('a collapsed sidebar', sidebarCollapsed);
  assert.equal(await app.script("return document.getElementById('settings-dialog').dataset.probe;"), 'first');
  await chord(Key.CONTROL, 'b');
  await waitFor('an expanded sidebar', async () => !(await sidebarCollapsed()));

  await press(Key.ESCAPE);
  await waitFor('the settings dialog to be removed', async () => !(await exists('#settings-dialog')));
  assert.equal(await stored('dunmarrow.settings.v1'), null, 'closing without saving stores nothing');
});

test('the settings dialog shows the record, clamps on save, applies the shade and stores the record', async () => {
  await (await app.find('#settings-btn')).click();
  await waitFor('the settings dialog', () => exists('#settings-dialog[open]'));
  const values = await app.script(`
    const v = (id) => document.getElementById(id);
    return [v('settings-theme').value, v('settings-shade').value, v('settings-font-size').value,
            v('settings-row-limit').value, v('settings-keybinding-hints').checked, v('settings-confirm-delete').checked,
            document.activeElement.id, [...v('settings-shade').options].map((o) => o.textContent).join(',')];`);
  assert.deepEqual(values, ['darcula', 'darker', '13', '5000', true, true, 'settings-theme', 'Current,Darker,Darkest']);
  await app.screenshot('shell-settings-dialog');

  // Cancel keeps everything.
  const font = await app.find('#settings-font-size');
  await font.clear();
  await font.sendKeys('11');
  await (await app.find('#settings-cancel')).click();
  await waitFor('the settings dialog to be removed', async () => !(await exists('#settings-dialog')));
  assert.equal(await stored('dunmarrow.settings.v1'), null);

  // Save: an out-of-range font size is clamped, an off-step row limit kept, the shade applied.
  await (await app.find('#settings-btn')).click();
  await waitFor('the settings dialog', () => exists('#settings-dialog[open]'));
  const fontField = await app.find('#settings-font-size');
  await fontField.clear();
  await fontField.sendKeys('25');
  const limit = await app.find('#settings-row-limit');
  await limit.clear();
  await limit.sendKeys('150');
  await app.script(`const s = document.getElementById('settings-shade'); s.value = 'darkest';`);
  await (await app.find('#settings-confirm-delete')).click();
  await (await app.find('#settings-save')).click();
  await waitFor('the settings dialog to be removed', async () => !(await exists('#settings-dialog')));
  assert.deepEqual(await stored('dunmarrow.settings.v1'), {
    themeId: 'darcula',
    fontSize: 20,
    rowLimit: 150,
    keybindingHints: true,
    confirmDelete: false,
    surfaceShade: 'darkest',
  });
  assert.equal(await rootVar('--bg'), '#121316');
  assert.equal(await styleOf('body', 'backgroundColor'), 'rgb(18, 19, 22)');

  // An emptied number field keeps the current value.
  await (await app.find('#settings-btn')).click();
  await waitFor('the settings dialog', () => exists('#settings-dialog[open]'));
  assert.equal(await (await app.find('#settings-font-size')).getAttribute('value'), '20');
  await (await app.find('#settings-font-size')).clear();
  await (await app.find('#settings-save')).click();
  await waitFor('the settings dialog to be removed', async () => !(await exists('#settings-dialog')));
  assert.equal((await stored('dunmarrow.settings.v1')).fontSize, 20);
});

test('the toast shows one line as text and hides it after 2.6 s', async () => {
  // The Excel button with no result reports through the toast (clicked by script: it sits in
  // the hidden work area until a tab is open).
  // The page's own clock times it: a slow machine delays the checks, not the toast.
  const shownAt = await app.script(`
    const t = document.getElementById('toast');
    window.__toastHiddenAt = null;
    new MutationObserver(() => {
      if (!t.classList.contains('show') && window.__toastHiddenAt === null) window.__toastHiddenAt = performance.now();
    }).observe(t, { attributes: true, attributeFilter: ['class'] });
    document.getElementById('export-excel-btn').click();
    return performance.now();`);
  assert.deepEqual(await toast(), { text: 'Run a query first', shown: true });
  await waitFor('the toast to hide', async () => !(await toast()).shown, 15000);
  const shownFor = (await app.script('return window.__toastHiddenAt;')) - shownAt;
  assert.ok(shownFor >= 2500 && shownFor < 6000, `the toast was shown for ${shownFor} ms`);
  assert.equal(await count('#toast *'), 0, 'the toast holds text only');
});

test('the + New drop-down: placement, outside click, Escape, and choosing an item', async () => {
  const anchor = await app.find('#new-tab');
  await anchor.click();
  await waitFor('the drop-down', () => exists('.menu'));
  const placed = await app.script(`
    const m = document.querySelector('.menu').getBoundingClientRect();
    const a = document.getElementById('new-tab').getBoundingClientRect();
    return { left: Math.round(m.left), top: Math.round(m.top), expectLeft: Math.round(Math.min(a.left, innerWidth - 240)),
             expectTop: Math.round(a.bottom + 4), hint: document.querySelector('.menu .menu-hint')?.textContent ?? null };`);
  assert.equal(placed.left, placed.expectLeft);
  assert.equal(placed.top, placed.expectTop);
  assert.equal(placed.hint, 'Open an editor without connecting');
  await app.screenshot('shell-dropdown-menu');

  // A press outside closes it; a second opening replaces rather than stacks.
  await (await app.find('#workbench-empty')).click();
  await waitFor('the drop-down to close', async () => !(await exists('.menu')));
  await anchor.click();
  await waitFor('the drop-down', () => exists('.menu'));
  const clicks = await eventCount('click');
  await anchor.click();
  await seen('click', clicks);
  await app.pageTimersAfter(50);
  assert.ok((await count('.menu')) <= 1);
  if ((await count('.menu')) === 0) await anchor.click();
  await waitFor('the drop-down', () => exists('.menu'));
  await press(Key.ESCAPE);
  await waitFor('Escape to close the drop-down', async () => !(await exists('.menu')));

  await openScratchTab();
  assert.equal(await exists('.menu'), false, 'choosing an item closes the drop-down');
  await app.screenshot('shell-scratch-tab');
});

test('F5 runs outside text fields and in the editor, never in the row filter; the second toast replaces the first at once', async () => {
  await focusBody();
  await press(Key.F5);
  await waitFor('the run toast', async () => (await toast()).text === 'Pick a connection first (toolbar dropdown)');
  await app.script("document.getElementById('export-excel-btn').click();");
  assert.equal((await toast()).text, 'Run a query first');

  await waitFor('the toast to hide', async () => !(await toast()).shown, 4000);
  await (await app.find('#results-filter')).click();
  const keys = await eventCount('keydown');
  await press(Key.F5);
  await seen('keydown', keys);
  await app.pageTimersAfter(100);
  assert.equal((await toast()).shown, false, 'F5 in the row filter does nothing');
  // Shift+F5 counts as F5 without Cmd, Ctrl or Alt.
  await focusBody();
  await chord(Key.SHIFT, Key.F5);
  await waitFor('the run toast', async () => (await toast()).shown);
  assert.equal((await toast()).text, 'Pick a connection first (toolbar dropdown)');

  // The Run button's tooltip promises F5: in the editor it runs as well.
  await waitFor('the toast to hide', async () => !(await toast()).shown, 4000);
  await waitFor('the code editor', () => exists('#editor-container .monaco-editor textarea'), 60000);
  await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus();");
  await press(Key.F5);
  await waitFor('the run toast from the editor', async () => (await toast()).text === 'Pick a connection first (toolbar dropdown)' && (await toast()).shown);
});

test('the editor context menu stays inside the window and closes by Escape and outside clicks', async () => {
  const editor = await app.find('#editor-container');
  await app.session.actions().contextClick(editor).perform();
  await waitFor('the context menu', () => exists('.context-menu'));
  const labels = await app.script("return [...document.querySelectorAll('.context-menu .context-menu-item')].map((b) => b.textContent);");
  assert.ok(labels.length > 0);
  await app.screenshot('shell-context-menu');
  await press(Key.ESCAPE);
  await waitFor('Escape to close the context menu', async () => !(await exists('.context-menu')));

  // Opened near the bottom-right corner of the editor (clear of the results-pane resizer and
  // the editor's scroll bar), it moves left to stay inside the window.
  const rect = await editor.getRect();
  await app.session
    .actions()
    .move({ origin: editor, x: Math.floor(rect.width / 2) - 40, y: Math.floor(rect.height / 2) - 20 })
    .contextClick()
    .perform();
  await waitFor('the context menu', () => exists('.context-menu'));
  const inside = await app.script(`
    const m = document.querySelector('.context-menu').getBoundingClientRect();
    return m.left >= 0 && m.top >= 0 && m.right <= innerWidth + 0.5 && m.bottom <= innerHeight + 0.5 &&
      m.left < arguments[0];`, rect.x + rect.width - 40);
  assert.equal(inside, true);
  assert.equal(await count('.context-menu'), 1);
  await (await app.find('.statusbar')).click();
  await waitFor('an outside click to close the context menu', async () => !(await exists('.context-menu')));
});

test('closing the last tab hides the work area and reads "Not connected"; a new tab shows it again', async () => {
  for (let open = await count('#tabs .tab-close'); open > 0; open = await count('#tabs .tab-close')) {
    await (await app.find('#tabs .tab-close')).click();
    // A tab whose text would be lost asks first.
    await app.script("document.querySelector('#choice-discard, #choice-close')?.click()");
    await waitFor('the tab to close', async () => (await count('#tabs .tab-close')) < open);
  }
  await waitFor('the empty work area', async () => (await styleOf('#workbench-empty', 'display')) === 'flex');
  assert.equal(await styleOf('#workbench-main', 'display'), 'none');
  await app.waitForText('#status-left', 'Not connected');
  assert.equal(await app.text('#status-right'), '');
  await openScratchTab();
});

test('sidebar: drag resizes, a click toggles after a delay, a double click resets; all stored', async () => {
  await dragBy('#sidebar-resizer', 60, 0);
  await waitFor('the stored drag', async () => (await stored('dunmarrow.sidebar.v1'))?.width === 310);
  assert.equal(await sidebarWidth(), 310);
  assert.equal(await sidebarCollapsed(), false);

  await (await app.find('#sidebar-resizer')).click();
  await waitFor('the deferred toggle', sidebarCollapsed, 3000);
  assert.deepEqual(await stored('dunmarrow.sidebar.v1'), { collapsed: true, width: 310 });

  // A double click on a collapsed sidebar expands it (and cancels the toggles of its clicks):
  // checked once the page has seen it and its toggle delay has passed on the page's clock.
  let doubles = await eventCount('dblclick');
  await app.session.actions().doubleClick(await app.find('#sidebar-resizer')).perform();
  await seen('dblclick', doubles);
  await app.pageTimersAfter(500);
  assert.equal(await sidebarCollapsed(), false);
  assert.equal(await sidebarWidth(), 310);
  // On an expanded sidebar it resets the width without collapsing.
  doubles = await eventCount('dblclick');
  await app.session.actions().doubleClick(await app.find('#sidebar-resizer')).perform();
  await seen('dblclick', doubles);
  await app.pageTimersAfter(500);
  assert.equal(await sidebarCollapsed(), false);
  assert.deepEqual(await stored('dunmarrow.sidebar.v1'), { collapsed: false, width: 250 });

  // Enter and Space on the focused resizer toggle at once.
  await app.script("document.getElementById('sidebar-resizer').focus();");
  await press(Key.ENTER);
  await waitFor('Enter to collapse', sidebarCollapsed, 1000);
  await press(Key.SPACE);
  await waitFor('Space to expand', async () => !(await sidebarCollapsed()), 1000);

  await dragBy('#sidebar-resizer', 80, 0);
  await waitFor('the stored drag', async () => (await stored('dunmarrow.sidebar.v1'))?.width === 330);
});

test('results pane: drag up enlarges and is stored; a double click returns to the automatic layout', async () => {
  const before = await app.script("return document.getElementById('results-pane').getBoundingClientRect().height;");
  await dragBy('#results-pane-resizer', 0, -100);
  const stored1 = await waitFor('the stored pane height', async () => (await stored('dunmarrow.resultsPane.v1'))?.height);
  assert.ok(Math.abs(stored1 - (before + 100)) <= 2, `stored ${stored1}, before ${before}`);
  // flex "none" (WebKit reads it back as its longhand "0 0 auto").
  assert.ok(['none', '0 0 auto'].includes(await app.script("return document.getElementById('results-pane').style.flex;")));

  await app.session.actions().doubleClick(await app.find('#results-pane-resizer')).perform();
  await waitFor('the reset', async () => (await stored('dunmarrow.resultsPane.v1'))?.height === null);
  assert.equal(await app.script("return document.getElementById('results-pane').style.height;"), '');

  // A set height is clamped again when the window gets smaller, and the stored value stays.
  await dragBy('#results-pane-resizer', 0, -180);
  const tall = await waitFor('the stored pane height', async () => (await stored('dunmarrow.resultsPane.v1'))?.height);
  const rect = await app.session.manage().window().getRect();
  const fullHeight = await app.script('return innerHeight;');
  await app.session.manage().window().setRect({ width: rect.width, height: rect.height - 300 });
  try {
    await waitFor('the pane to fit the smaller work area', async () =>
      app.script(`
        const area = document.getElementById('workbench-main').clientHeight;
        const pane = document.getElementById('results-pane').getBoundingClientRect().height;
        return area < 700 && Math.abs(pane - Math.max(120, Math.min(arguments[0], area - 240))) <= 1;`, tall),
    );
    assert.equal((await stored('dunmarrow.resultsPane.v1')).height, tall);
  } finally {
    await app.session.manage().window().setRect({ width: rect.width, height: rect.height });
    await waitFor('the window to regain its size', async () => (await app.script('return innerHeight;')) === fullHeight);
    await app.pageTimersAfter(0);  // the resize observers have run
  }

  await app.session.actions().doubleClick(await app.find('#results-pane-resizer')).perform();
  await waitFor('the reset', async () => (await stored('dunmarrow.resultsPane.v1'))?.height === null);
  await dragBy('#results-pane-resizer', 0, -60);
  await waitFor('the stored pane height', async () => (await stored('dunmarrow.resultsPane.v1'))?.height);
});

test('a narrow window compacts the tab bar and the results toolbar; widening restores the labels', async () => {
  const rect = await app.session.manage().window().getRect();
  const labels = () =>
    app.script(`return {
      bar: document.getElementById('tabbar').classList.contains('tabbar-compact'),
      open: document.getElementById('open-file').textContent,
      excel: document.getElementById('export-excel-btn').textContent,
      plan: document.getElementById('plan-btn').textContent,
      level: [...document.querySelector('.results-toolbar').classList].filter((c) => c.startsWith('compact')).sort().join(' '),
      width: document.querySelector('.results-toolbar').clientWidth };`);
  await app.session.manage().window().setRect({ width: 860, height: rect.height });
  try {
    const narrow = await waitFor('compact labels', async () => {
      const l = await labels();
      return l.bar && l.width < 680 ? l : false;
    });
    assert.equal(narrow.open, '📂');
    assert.equal(narrow.excel, '📊');
    assert.equal(narrow.plan, '🗺️');
    assert.equal(narrow.level, 'compact compact-1 compact-2 compact-3 compact-4');
    assert.equal(await (await app.find('#plan-btn')).getAttribute('title'), 'Show the estimated execution plan (never executes the statement)');
    await app.screenshot('shell-narrow-window');
  } finally {
    await app.session.manage().window().setRect({ width: rect.width, height: rect.height });
  }
  const wide = await waitFor('full labels', async () => {
    const l = await labels();
    return !l.bar && l.width >= 980 ? l : false;
  });
  assert.deepEqual([wide.open, wide.excel, wide.plan, wide.level], ['📂 Open', 'Export Excel', 'Show plan', '']);
});

test('a page loaded again after its process crashed says so once, and a later reload does not', async () => {
  // The window loads the page with this address when its process ends unexpectedly.
  const reloadedPage = async (load) => {
    await app.script('window.__earlierPage = true;');
    await load();
    await waitFor('the page to boot again', () => app.script("return !window.__earlierPage && document.getElementById('status-left') !== null;"), 60000);
  };
  // From another page, so the address is loaded afresh rather than scrolled to its fragment.
  await reloadedPage(async () => {
    await app.session.get('about:blank');
    await app.session.get('dunmarrow://app/index.html#after-crash');
  });
  await waitFor('the crash notice', async () => (await toast()).shown);
  assert.deepEqual(await toast(), {
    text: 'The page stopped unexpectedly and was reloaded: your tabs are back as last saved; run again for results.',
    shown: true,
  });
  assert.equal(await app.script('return location.href;'), 'dunmarrow://app/index.html');
  await waitFor('the toast to hide', async () => !(await toast()).shown, 15000);
  await reloadedPage(() => app.script('location.reload();'));
  await app.pageTimersAfter(300);
  assert.deepEqual(await toast(), { text: '', shown: false });
});

test('after a restart the settings, the sidebar and the results pane are as they were', async () => {
  const paneHeight = (await stored('dunmarrow.resultsPane.v1')).height;
  // A stored theme id that names no theme must survive the dialog unchanged, and is shown as
  // text even when it looks like markup.
  const oddId = '<b>no-such-theme</b>';
  await app.script(`
    const s = JSON.parse(localStorage.getItem('dunmarrow.settings.v1'));
    localStorage.setItem('dunmarrow.settings.v1', JSON.stringify({ ...s, themeId: arguments[0] }));`, oddId);
  await app.quit();
  app = await driver.launch();
  await app.waitForText('#status-left', /Not connected|Scratch — no connection/);

  assert.equal(await sidebarWidth(), 330);
  assert.equal(await rootVar('--bg'), '#121316');
  await (await app.find('#settings-btn')).click();
  await waitFor('the settings dialog', () => exists('#settings-dialog[open]'));
  const shown = await app.script(`
    const t = document.getElementById('settings-theme');
    return [t.value, t.options[t.selectedIndex].textContent, document.getElementById('settings-font-size').value,
            document.getElementById('settings-row-limit').value, document.getElementById('settings-shade').value,
            document.getElementById('settings-confirm-delete').checked];`);
  assert.deepEqual(shown, ['', `Unknown (${oddId})`, '20', '150', 'darkest', false]);
  assert.equal(await count('#settings-dialog b'), 0);
  await (await app.find('#settings-save')).click();
  await waitFor('the settings dialog to be removed', async () => !(await exists('#settings-dialog')));
  assert.equal((await stored('dunmarrow.settings.v1')).themeId, oddId);

  if ((await styleOf('#workbench-main', 'display')) !== 'flex') await openScratchTab();
  const pane = await app.script("return Math.round(document.getElementById('results-pane').getBoundingClientRect().height);");
  assert.ok(Math.abs(pane - paneHeight) <= 1, `pane ${pane}, stored ${paneHeight}`);
  // The editor takes the stored font size.
  await waitFor('the editor', () => exists('#editor-container .monaco-editor'));
  assert.equal(await styleOf('#editor-container .view-lines', 'fontSize'), '20px');
  await app.screenshot('shell-after-restart');
});

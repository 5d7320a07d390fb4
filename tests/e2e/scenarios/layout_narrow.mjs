// A small window (900×600): every tab and every control stays reachable, where a pointer can
// hit it, and compact buttons stay distinguishable.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Driver } from '../lib/harness.mjs';
import { makeDemoDb, waitUntil } from '../lib/page.mjs';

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

// Whether a pointer at the middle of the element's box reaches the element: the box lies in the
// viewport and nothing is drawn over it.
const hitAtMiddle = (css) =>
  app.script(
    `const el = document.querySelector(arguments[0]);
     if (!el || el.hidden) return { css: arguments[0], ok: false, why: 'missing or hidden' };
     const r = el.getBoundingClientRect();
     const x = r.left + r.width / 2, y = r.top + r.height / 2;
     if (r.width < 4 || r.height < 4) return { css: arguments[0], ok: false, why: 'no box' };
     if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight)
       return { css: arguments[0], ok: false, why: 'outside the window ' + JSON.stringify(r) };
     const hit = document.elementFromPoint(x, y);
     return { css: arguments[0], ok: !!hit && (hit === el || el.contains(hit)), why: hit ? hit.outerHTML.slice(0, 80) : 'nothing' };`,
    css,
  );

test('at 900×600 every control and every tab can be reached and told apart', async () => {
  const db = makeDemoDb();
  await app.invoke('save_connection', {
    req: { name: 'Layout demo', kind: 'sqlite', host: '', database: '', username: '', password: '', filePath: db },
  });
  await app.script('location.reload()');
  await app.waitForText('#status-left', /Not connected|Scratch/);
  await app.session.manage().window().setRect({ width: 900, height: 600 });
  await waitUntil(app, 'return innerWidth <= 900 && innerHeight <= 600', 'the small window');

  // Six tabs through the page's own menu: the new-tab menu's scratch entry.
  for (let i = 0; i < 6; i++) {
    await app.script("document.getElementById('new-tab').click()");
    await waitUntil(app, "return [...document.querySelectorAll('.menu button')].some((b) => b.textContent.includes('New scratch query'))", 'the new-tab menu');
    await app.script("[...document.querySelectorAll('.menu button')].find((b) => b.textContent.includes('New scratch query')).click()");
    await waitUntil(app, `return document.querySelectorAll('#tabs .tab').length >= ${i + 1}`, `tab ${i + 1}`);
  }
  // The saved connection in a seventh tab, so the toolbar holds what a bound tab shows.
  await app.script("document.querySelector('.conn-item')?.click()");
  await waitUntil(app, "return /Layout demo/.test(document.getElementById('tabs').textContent)", 'the bound tab');
  await app.screenshot('layout-narrow');

  const controls = [
    '#new-tab', '#open-file', '#save-file', '#save-file-as', '#format-sql', '#settings-btn',
    '#run-btn', '#stop-btn', '#plan-btn', '#diff-btn', '#results-filter',
    '#export-excel-btn', '#export-html-btn', '#copy-btn', '#export-btn', '#schema-btn',
    '#add-conn', '#snippets-btn', '#history-btn',
  ];
  const missed = [];
  for (const css of controls) {
    const hit = await hitAtMiddle(css);
    if (!hit.ok) missed.push(hit);
  }
  assert.deepEqual(missed, [], 'controls out of reach at 900×600 on a bound tab');

  // A scratch tab adds its connection picker to the results toolbar.
  await app.script("document.querySelector('#tabs .tab').click()");
  await waitUntil(app, "return !document.getElementById('conn-picker').hidden", 'the scratch tab and its picker');
  await app.screenshot('layout-narrow-scratch');
  for (const css of [...controls, '#conn-picker']) {
    const hit = await hitAtMiddle(css);
    if (!hit.ok) missed.push(hit);
  }
  assert.deepEqual(missed, [], 'controls out of reach at 900×600 on a scratch tab');

  const [save, saveAs] = await app.script(
    "return [document.getElementById('save-file').textContent, document.getElementById('save-file-as').textContent]",
  );
  assert.notEqual(save, saveAs, 'Save and Save As look the same');

  // Every tab can be brought into view and then clicked where it is drawn: by the tab list
  // when it is out of sight.
  const count = await app.script("return document.querySelectorAll('#tabs .tab').length");
  assert.equal(count, 7);
  const tabHits = [];
  for (let i = 0; i < count; i++) {
    const id = await app.script("return document.querySelectorAll('#tabs .tab')[arguments[0]].dataset.tabId", i);
    const css = `#tabs .tab[data-tab-id="${id}"]`;
    if (!(await hitAtMiddle(css)).ok) {
      const list = await hitAtMiddle('#tab-list');
      assert.ok(list.ok, `tab ${i} is out of sight and the tab list cannot be reached: ${list.why}`);
      await (await app.find('#tab-list')).click();
      await waitUntil(app, 'return document.querySelectorAll(".menu button").length >= 7', 'the tab list menu');
      await app.script("document.querySelectorAll('.menu button')[arguments[0]].click()", i);
      await waitUntil(app, `return document.querySelector('${css}').classList.contains('active')`, `tab ${i} picked`);
    }
    tabHits.push(await waitUntil(app, `
      const el = document.querySelector('${css}');
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return r.left >= 0 && r.right <= innerWidth && hit && el.contains(hit) ? 'ok' : false;`, `tab ${i} drawn in reach`));
  }
  assert.deepEqual(tabHits, Array(count).fill('ok'));
});

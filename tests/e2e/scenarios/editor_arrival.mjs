// The code editor is a chunk of its own that the page loads when it first needs it. A tab
// opened before it has arrived shows its text in a plain field at once; what is typed there
// (and while the editor takes over) ends up in the editor, and the tab counts as changed.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Key, withDriver } from '../lib/harness.mjs';
import { editorText, waitForEditor, waitUntil } from '../lib/page.mjs';

test('a tab opened before the editor arrives keeps its text and keystrokes', { timeout: 120000 }, async () => {
  await withDriver(async (driver) => {
    const app = await driver.launch();
    try {
      // No key or click has reached the page yet, so the editor has not been asked for.
      assert.equal(await app.script("return document.querySelector('.monaco-editor') === null"), true);
      await app.script("document.getElementById('new-tab').click()");
      await waitUntil(app, "return document.querySelector('.menu button') !== null", 'the new-tab menu');
      // Opening the tab and typing happen in one task: the editor cannot have arrived in between.
      const early = await app.script(`
        [...document.querySelectorAll('.menu button')].find((b) => b.textContent.includes('New scratch query')).click();
        const field = document.getElementById('editor-standin');
        const state = { field: !!field, editor: document.querySelector('.monaco-editor') !== null, text: field ? field.value : null };
        if (field) {
          field.value += 'SELECT 42 AS typed_early;';
          field.selectionStart = field.selectionEnd = field.value.length;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }
        return state;`);
      assert.equal(early.field, true);
      assert.equal(early.editor, false);
      assert.match(early.text, /Scratch/);
      // Real keystrokes right away: they land in the field or in the editor that replaced it.
      await app.session.actions().sendKeys(Key.ENTER, 'SELECT 7 AS typed_late;').perform();
      await waitForEditor(app);
      await waitUntil(app, "return document.getElementById('editor-standin') === null", 'the field to give way');
      await waitUntil(app, "return [...document.querySelectorAll('#editor-container .view-line')].some((l) => l.textContent.includes('typed_late'))", 'the late keys in the editor');
      const text = await editorText(app);
      assert.match(text, /Scratch/);
      assert.equal(text.split('typed_early').length, 2, text);
      assert.equal(text.split('typed_late').length, 2, text);
      assert.match(await app.text('#tabs'), /•/);
    } catch (err) {
      await app.screenshot('editor-arrival-failure').catch(() => undefined);
      throw err;
    } finally {
      await app.quit();
    }
  });
});

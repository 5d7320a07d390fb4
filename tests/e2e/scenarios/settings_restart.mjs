// The settings dialog's font size and the sidebar layout persist in local storage across a
// restart of the program (same HOME, new process).
import assert from 'node:assert/strict';
import test from 'node:test';

import { By, Driver } from '../lib/harness.mjs';

let driver;

test.before(async () => {
  driver = await new Driver().start();
});

test.after(async () => {
  await driver?.stop();
});

const storedSettings = async (app) => app.script("return window.localStorage.getItem('dunmarrow.settings.v1')");

test('the font size set in the settings dialog survives a restart', async () => {
  let app = await driver.launch();
  try {
    await app.waitForText('#status-left', 'Not connected');
    await (await app.find('#settings-btn')).click();
    const size = await app.find('#settings-dialog #settings-font-size');
    assert.equal(await size.getAttribute('value'), '13');
    await app.screenshot('settings-dialog');
    await size.clear();
    await size.sendKeys('16');
    await (await app.find('#settings-save')).click();
    await app.session.wait(async () => (await app.session.findElements(By.css('#settings-dialog'))).length === 0, 5000);
    assert.equal(JSON.parse(await storedSettings(app)).fontSize, 16);
  } finally {
    await app.quit();
  }

  app = await driver.launch();
  try {
    await app.waitForText('#status-left', 'Not connected');
    assert.equal(JSON.parse(await storedSettings(app)).fontSize, 16);
    await (await app.find('#settings-btn')).click();
    const size = await app.find('#settings-dialog #settings-font-size');
    assert.equal(await size.getAttribute('value'), '16');
    await (await app.find('#settings-cancel')).click();
  } finally {
    await app.quit();
  }
});

test('a collapsed sidebar stays collapsed after a restart', async () => {
  let app = await driver.launch();
  try {
    await app.waitForText('#status-left', 'Not connected');
    await (await app.find('#sidebar-resizer')).click();
    // The toggle waits 220 ms for a possible double click: wait for the collapse itself.
    await app.session.wait(
      async () => /collapsed/.test(await (await app.find('#sidebar')).getAttribute('class')),
      10000,
      'the sidebar did not collapse',
    );
  } finally {
    await app.quit();
  }
  app = await driver.launch();
  try {
    await app.waitForText('#status-left', 'Not connected');
    assert.match(await (await app.find('#sidebar')).getAttribute('class'), /collapsed/);
    assert.equal(JSON.parse(await app.script("return localStorage.getItem('dunmarrow.sidebar.v1')")).collapsed, true);
  } finally {
    await app.quit();
  }
});

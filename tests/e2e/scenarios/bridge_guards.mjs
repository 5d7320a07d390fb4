// The command bridge's own guards, met from page code that goes around `window.__dunmarrow`:
// a message that is not `{ cmd, args }` and a document other than the app's page are refused
// with the shell's texts, and nothing runs.
import assert from 'node:assert/strict';
import test from 'node:test';

import { Driver } from '../lib/harness.mjs';

let driver;
let app;

test.before(async () => {
  driver = await new Driver().start();
  app = await driver.launch();
  await app.waitForText('#status-left', 'Not connected');
});

test.after(async () => {
  await app?.quit();
  await driver?.stop();
});

// Posts `message` straight to the message handler; answers { ok, value } or { ok: false, error }.
const post = (message) =>
  app.session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dunmarrow;
     if (!handler) { done({ ok: false, error: 'no message handler in this document' }); return; }
     handler.postMessage(arguments[0]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: error && error.message !== undefined ? error.message : String(error) }));`,
    message,
  );

test('a message that is not { cmd, args } is refused', async () => {
  const text = 'invalid command call: expected { cmd, args }';
  for (const message of ['list_connections', 42, null, { cmd: 'list_connections' }, { args: '{}' },
    { cmd: 7, args: '{}' }, { cmd: 'list_connections', args: {} }]) {
    assert.deepEqual(await post(message), { ok: false, error: text }, JSON.stringify(message));
  }
  // The same call in the right form goes through.
  assert.deepEqual(await post({ cmd: 'list_connections', args: '{}' }), { ok: true, value: '[]' });
});

test('a document other than the app page gets no commands', async () => {
  const page = await app.session.getCurrentUrl();
  // about:blank is the one document outside the app's scheme the view may show.
  await app.script("location.href = 'about:blank';");
  await app.session.wait(async () => (await app.session.getCurrentUrl()) === 'about:blank', 15000, 'no about:blank');
  const made = { name: 'from elsewhere', kind: 'sqlite', host: '', database: '', username: '', password: '',
    filePath: '/tmp/never.db' };
  assert.deepEqual(await post({ cmd: 'save_connection', args: JSON.stringify({ req: made }) }),
    { ok: false, error: 'commands are accepted only from the Dunmarrow page' });
  assert.equal(await app.script('return typeof window.__dunmarrow;'), 'undefined', 'no primitive outside the page');

  // Back on the page nothing was saved.
  await app.session.get(page);
  await app.waitForText('#status-left', 'Not connected');
  assert.deepEqual(await app.invoke('list_connections', {}), { ok: true, value: [] });
});

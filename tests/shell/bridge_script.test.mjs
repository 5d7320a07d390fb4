// The page-side bridge primitive (the user script in src/shell/bridge.cpp, read from there) in a
// fresh JavaScript context with a stand-in message handler: replies that are not JSON, replies
// that are not text, rejections, arguments that cannot be sent, and a primitive that stays put.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const source = fs.readFileSync(process.env.DUNMARROW_BRIDGE_CPP, 'utf8');
const script = /R"JS\(([\s\S]*?)\)JS"/.exec(source)?.[1];

// A window whose handler answers every post with `answer(message)` (a promise).
function page(answer) {
  const posted = [];
  const window = {
    webkit: { messageHandlers: { dunmarrow: { postMessage(message) { posted.push({ ...message }); return answer(message); } } } },
  };
  const context = vm.createContext({ window, JSON, Promise, String, Object, Error });
  vm.runInContext(script, context);
  return { window, posted };
}

test('the user script is found in the bridge source', () => {
  assert.ok(script && script.includes('__dunmarrow'), 'no R"JS(...)JS" script in bridge.cpp');
});

test('a reply is parsed from JSON text; a reply that is not JSON is a plain failure text', async () => {
  const { window, posted } = page(async (m) => (m.cmd === 'good' ? '{"a":[1,2]}' : 'not json {'));
  assert.deepEqual(await window.__dunmarrow.invoke('good', { x: 1 }), { a: [1, 2] });
  assert.deepEqual(posted[0], { cmd: 'good', args: '{"x":1}' });
  await assert.rejects(window.__dunmarrow.invoke('bad', {}), (e) => e === 'the core sent a reply that is not JSON');
});

test('the text call hands over the reply as sent, digits a double would round included', async () => {
  const { window } = page(async (m) => (m.cmd === 'odd' ? 42 : '[9223372036854775807,123.4500]'));
  assert.equal(await window.__dunmarrow.invokeText('big', {}), '[9223372036854775807,123.4500]');
  assert.equal(await window.__dunmarrow.invokeText('odd', {}), 'null');
});

test('a reply that is not text is null; a rejection is its message text', async () => {
  const { window } = page(async (m) => {
    if (m.cmd === 'fail') throw new Error('Command fail not found');
    return 42;
  });
  assert.equal(await window.__dunmarrow.invoke('odd', {}), null);
  await assert.rejects(window.__dunmarrow.invoke('fail', {}), (e) => e === 'Command fail not found');
});

test('no arguments send {}; arguments that cannot be sent fail before posting', async () => {
  const { window, posted } = page(async () => 'null');
  assert.equal(await window.__dunmarrow.invoke('none'), null);
  assert.deepEqual(posted[0], { cmd: 'none', args: '{}' });
  const loop = {};
  loop.self = loop;
  await assert.rejects(window.__dunmarrow.invoke('loop', loop), (e) => typeof e === 'string' && /circular/i.test(e));
  assert.equal(posted.length, 1, 'nothing was posted');
});

test('the primitive cannot be replaced', () => {
  const { window } = page(async () => 'null');
  const first = window.__dunmarrow;
  assert.throws(() => { window.__dunmarrow = null; }, TypeError);
  assert.equal(window.__dunmarrow, first);
  assert.ok(Object.isFrozen(first));
});

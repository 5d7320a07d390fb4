// The shipped program's own window, without WebDriver: size, minimum size, title, icon, the
// menu bar, and its bound keys (Ctrl+Shift+W closes the window, Ctrl+Q quits), driven through
// the X server with xdotool.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { appBinary, artifactsDir, descendants } from '../lib/harness.mjs';

const display = process.env.DUNMARROW_E2E_DISPLAY;
const program = path.join(path.dirname(appBinary()), 'dunmarrow');
const x = (tool, ...args) => execFileSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

async function start() {
  const child = spawn(program, [], {
    env: {
      ...process.env,
      DISPLAY: display,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      AT_SPI_BUS_ADDRESS: 'unix:path=/nonexistent/dunmarrow-e2e-a11y',
      LANG: 'en_US.UTF-8',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, stderr })));
  let window = '';
  const deadline = Date.now() + 60000;
  while (!window) {
    if (Date.now() > deadline) throw new Error('the Dunmarrow window did not appear');
    try {
      const ids = x('xdotool', 'search', '--onlyvisible', '--name', '^Dunmarrow$').trim().split('\n').filter(Boolean);
      for (const id of ids) {
        if (/Geometry: 1360x860/.test(x('xdotool', 'getwindowgeometry', id))) window = id;
      }
    } catch {
      // not mapped yet
    }
    await sleep(100);
  }
  return { child, exited, window };
}

// Waits until the page has painted: a point inside the work area turns from the window's light
// default to the page's dark background.
async function waitForPage(run) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const pixel = x('import', '-window', 'root', '-crop', '1x1+700+400', '-depth', '8', 'txt:-');
    const hex = /#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})/.exec(pixel);
    if (hex && parseInt(hex[1], 16) + parseInt(hex[2], 16) + parseInt(hex[3], 16) < 200) return;
    if (Date.now() > deadline) throw new Error(`the page did not paint (last pixel ${pixel.trim()})`);
    await sleep(250);
  }
}

// The program's visible windows (the main window and any popup menu).
const visibleWindows = () => {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--class', 'com.pellith.dunmarrow').trim().split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool fails when it finds none
  }
};

// Waits (at most 20 s) until `count(visible windows)` holds.
async function waitForWindows(check, what) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const windows = visibleWindows();
    if (check(windows.length)) return windows;
    if (Date.now() > deadline) throw new Error(`${what} (visible windows: ${windows.length})`);
    await sleep(50);
  }
}

// Opens the Edit menu (the menu bar's third title) and waits until its popup shows.
async function openEditMenu(run) {
  x('xdotool', 'mousemove', '--window', run.window, '150', '10', 'click', '1');
  return waitForWindows((n) => n >= 2, 'no popup menu window was shown');
}

async function expectExit(run, keys) {
  const helpers = descendants(run.child.pid);
  x('xdotool', 'windowfocus', '--sync', run.window);
  x('xdotool', 'key', '--clearmodifiers', keys);
  // The deadline's timer is cancelled once the program has ended, or node would wait it out.
  const deadline = new AbortController();
  const result = await Promise.race([run.exited, sleep(20000, null, { signal: deadline.signal }).catch(() => null)]);
  deadline.abort();
  if (!result) {
    run.child.kill('SIGKILL');
    assert.fail(`${keys} did not end the program`);
  }
  assert.equal(result.code, 0, result.stderr);
  const running = (pid) => {
    try {
      return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
      return false;
    }
  };
  const until = Date.now() + 10000;
  while (helpers.some(running) && Date.now() < until) await sleep(100);
  const left = helpers.filter(running).map((pid) => `${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8')}`);
  assert.deepEqual(left, [], 'the web and network processes end with the program');
}

test('the window: 1360x860, minimum 900x600, title, icon and menu bar; Ctrl+Shift+W closes it', async () => {
  const run = await start();
  try {
    const hints = x('xprop', '-id', run.window, 'WM_NORMAL_HINTS', 'WM_CLASS', '_NET_WM_ICON');
    assert.match(hints, /minimum size: 900 by 600/);
    assert.match(hints, /WM_CLASS\(STRING\) = "com\.pellith\.dunmarrow"/);
    assert.match(hints, /Icon \(32 x 32\)/);
    await waitForPage(run);
    // Open the Edit menu and keep a picture of it.
    const menus = await openEditMenu(run);
    assert.ok(menus.length >= 2, 'a popup menu window is shown');
    x('import', '-window', 'root', path.join(artifactsDir(), 'native-edit-menu.png'));
    x('xdotool', 'key', 'Escape');
    await waitForWindows((n) => n === 1, 'the popup menu did not close');
    await expectExit(run, 'ctrl+shift+w');
  } finally {
    run.child.kill('SIGKILL');
  }
});

test('Ctrl+Q quits', async () => {
  const run = await start();
  try {
    await waitForPage(run);
    await expectExit(run, 'ctrl+q');
  } finally {
    run.child.kill('SIGKILL');
  }
});

test('the page keeps Ctrl+S, Ctrl+B and F5: they do not close or quit the program', async () => {
  const run = await start();
  try {
    await waitForPage(run);
    x('xdotool', 'windowfocus', '--sync', run.window);
    for (const keys of ['ctrl+s', 'ctrl+b', 'ctrl+b', 'F5', 'ctrl+w', 'ctrl+t', 'ctrl+comma', 'Escape']) {
      x('xdotool', 'key', '--clearmodifiers', keys);
    }
    // The shell handles X events in order: once a click after the keys has opened a menu, the
    // keys were all seen, and had one of them closed or quit, no menu would ever show.
    await openEditMenu(run);
    assert.equal(run.child.exitCode, null, 'still running');
    x('xdotool', 'key', 'Escape');
    await waitForWindows((n) => n === 1, 'the popup menu did not close');
    assert.equal(fs.existsSync(`/proc/${run.child.pid}`), true);
    await expectExit(run, 'ctrl+q');
  } finally {
    run.child.kill('SIGKILL');
  }
});

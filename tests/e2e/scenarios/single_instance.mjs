// One window per configuration folder: a second start of the shipped program with the same HOME
// brings the first window to the front and exits, without a session bus; a start with another
// HOME opens a window of its own; once the first window is closed, a new start owns the folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { appBinary, tempDir } from '../lib/harness.mjs';

const display = process.env.DUNMARROW_E2E_DISPLAY;
const program = path.join(path.dirname(appBinary()), 'dunmarrow');
const x = (tool, ...args) => execFileSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

// Starts the program with its own HOME (and so its own configuration folder).
function launch(home) {
  const child = spawn(program, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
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
  return { child, exited };
}

// The program's main window (the 1360x860 one), once it is mapped.
function windowOf(pid) {
  try {
    const ids = x('xdotool', 'search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Dunmarrow$')
      .trim().split('\n').filter(Boolean);
    return ids.find((id) => /Geometry: 1360x860/.test(x('xdotool', 'getwindowgeometry', id))) ?? '';
  } catch {
    return '';
  }
}

async function start(home) {
  const run = launch(home);
  const deadline = Date.now() + 60000;
  for (;;) {
    run.window = windowOf(run.child.pid);
    if (run.window) return run;
    if (run.child.exitCode !== null) throw new Error(`the program exited early: ${run.child.exitCode}`);
    if (Date.now() > deadline) throw new Error('the Dunmarrow window did not appear');
    await sleep(100);
  }
}

// The process whose window has the keyboard focus ('' when no window of a process has it).
function focusedPid() {
  try {
    return x('xdotool', 'getwindowfocus', 'getwindowpid').trim();
  } catch {
    return '';
  }
}

async function finished(run, what) {
  const result = await Promise.race([run.exited, sleep(20000).then(() => null)]);
  if (!result) {
    run.child.kill('SIGKILL');
    assert.fail(`${what} did not exit`);
  }
  return result;
}

async function quit(run) {
  if (run.child.exitCode !== null) return;
  x('xdotool', 'windowfocus', '--sync', run.window);
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+q');
  const result = await finished(run, 'the window');
  assert.equal(result.code, 0, result.stderr);
}

test('a second start with the same HOME presents the first window and exits; another HOME gets its own', async () => {
  const homeA = process.env.HOME;
  const homeB = tempDir('other-home');
  const runs = [];
  try {
    const first = await start(homeA);
    runs.push(first);
    // A window on another configuration folder is its own program, and takes the focus.
    const other = await start(homeB);
    runs.push(other);
    assert.notEqual(other.window, first.window);
    x('xdotool', 'windowfocus', '--sync', other.window);
    assert.equal(focusedPid(), String(other.child.pid));

    const second = launch(homeA);
    runs.push(second);
    const result = await finished(second, 'the second start');
    assert.equal(result.code, 0, result.stderr);
    assert.equal(windowOf(second.child.pid), '', 'the second start opened no window');
    assert.equal(first.child.exitCode, null, 'the first window still runs');
    // The first window was brought to the front.
    const until = Date.now() + 5000;
    while (focusedPid() !== String(first.child.pid) && Date.now() < until) await sleep(50);
    assert.equal(focusedPid(), String(first.child.pid));

    await quit(other);
    await quit(first);
    // With the first window closed, a new start owns the folder and opens its window.
    const again = await start(homeA);
    runs.push(again);
    await quit(again);
  } finally {
    for (const run of runs) run.child.kill('SIGKILL');
    fs.rmSync(homeB, { recursive: true, force: true });
  }
});

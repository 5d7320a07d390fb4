// Workspace steps shared by the workspace scenario and the session benchmark: killing the
// program outright, reading its session document from disk, and the editor tabs.
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Key } from './harness.mjs';
import { waitForEditor } from './page.mjs';

export const sessionFile = () =>
  path.join(process.env.XDG_CONFIG_HOME || path.join(process.env.HOME, '.config'), 'dunmarrow', 'session.json');

// The program's own process among those the driver started (the web processes are its children).
export function programPid(app) {
  for (const pid of app.pids()) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('dunmarrow')) return pid;
    } catch {
      // gone already
    }
  }
  return null;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// SIGKILL to the program, as a crash or a power cut of the process would be; waits until
// it and its web processes are gone, then drops the dead WebDriver session.
export async function killProgram(app) {
  const pids = app.pids();
  const pid = programPid(app);
  if (pid === null) throw new Error('the program is not running');
  const killedAt = Date.now();
  process.kill(pid, 'SIGKILL');
  const deadline = Date.now() + 10000;
  while (pids.some(alive) && Date.now() < deadline) await sleep(20);
  for (const p of pids.filter(alive)) {
    try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
  }
  await app.session.quit().catch(() => undefined);
  return killedAt;
}

// The stored session document, parsed (throws when the file does not parse), or null when absent.
export function readSessionFile() {
  let text;
  try {
    text = fs.readFileSync(sessionFile(), 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  return JSON.parse(text);
}

// A stored tab's whole text: in the document, or kept beside it under its name with the edit
// made since (throws when a named text is missing).
export function storedTabText(tab) {
  if (!tab.textRef) return tab.content;
  const kept = fs.readFileSync(path.join(path.dirname(sessionFile()), 'session-texts', `${tab.textRef}.txt`), 'utf8');
  const edit = tab.textEdit;
  if (!edit) return kept;
  if (edit.at + edit.cut > kept.length) throw new Error(`the edit of ${tab.textRef} does not fit its text`);
  return kept.slice(0, edit.at) + edit.insert + kept.slice(edit.at + edit.cut);
}

export const tabLabels = (app) =>
  app.script("return [...document.querySelectorAll('#tabs .tab .tab-label')].map((e) => e.textContent)");

export const activeTabLabel = (app) =>
  app.script("const t = document.querySelector('#tabs .tab.active .tab-label'); return t ? t.textContent : null");

export async function clickTab(app, label) {
  const index = (await tabLabels(app)).indexOf(label);
  if (index < 0) throw new Error(`no tab ${label} (tabs: ${(await tabLabels(app)).join(', ')})`);
  await app.script("document.querySelectorAll('#tabs .tab')[arguments[0]].click()", index);
}

// Types at the end of the editor's text, as the user would. The editor arrives as a chunk
// of its own after the first tab is shown, so it is waited for first.
export async function typeAtEnd(app, text) {
  await waitForEditor(app);
  await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
  await app.session.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(text).perform();
}

// The end-to-end harness: starts WebKitWebDriver, which starts the real program (dunmarrow-e2e)
// with the real core, real stores in the test's temporary HOME and the real Secret Service, and
// drives its window. Scenario files import from here (see ../README.md).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import webdriver from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

export const { By, until, Key } = webdriver;

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the scenario through tests/e2e/run.sh`);
  return value;
}

export const buildDir = () => required('DUNMARROW_E2E_BUILD_DIR');
export const appBinary = () => required('DUNMARROW_E2E_APP');
export const artifactsDir = () => {
  const dir = path.join(buildDir(), 'e2e-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
};

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Every process below `pid` (children first in the list order of discovery), from /proc.
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const child of children.get(p) ?? []) {
      out.push(child);
      walk(child);
    }
  };
  walk(pid);
  return out;
}

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

// A process's name, for messages about processes left running.
function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '(ended)';
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function stopPids(pids, graceMs = 3000) {
  for (const pid of pids) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
  }
  const deadline = Date.now() + graceMs;
  while (pids.some(alive) && Date.now() < deadline) await sleep(50);
  for (const pid of pids.filter(alive)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

// One WebKitWebDriver for one HOME (the driver hands its own environment to the program).
export class Driver {
  constructor(env = {}) {
    this.env = env;
    this.proc = null;
    this.port = 0;
  }

  async start() {
    // The port is free when picked but not held until WebKitWebDriver binds it: a driver that
    // exits at once (the port was taken meanwhile) is started again on a new port.
    for (let attempt = 1; ; ++attempt) {
      if (await this.startOn(await freePort())) return this;
      if (attempt >= 5) throw new Error(`WebKitWebDriver exited with ${this.proc.exitCode}`);
    }
  }

  async startOn(port) {
    this.port = port;
    const env = {
      ...process.env,
      DISPLAY: required('DUNMARROW_E2E_DISPLAY'),
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      // No accessibility bus: otherwise the session bus starts at-spi daemons that outlive the test.
      AT_SPI_BUS_ADDRESS: 'unix:path=/nonexistent/dunmarrow-e2e-a11y',
      LANG: process.env.DUNMARROW_E2E_LANG ?? 'en_US.UTF-8',
      LC_ALL: process.env.DUNMARROW_E2E_LANG ?? 'en_US.UTF-8',
      ...this.env,
    };
    this.logPath = path.join(artifactsDir(), `webdriver-${this.port}.log`);
    const log = fs.openSync(this.logPath, 'w');
    this.proc = spawn('WebKitWebDriver', [`--port=${this.port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    this.exited = new Promise((resolve) => this.proc.once('exit', resolve));
    const deadline = Date.now() + 15000;
    for (;;) {
      if (this.proc.exitCode !== null || this.proc.signalCode !== null) return false;
      try {
        const res = await fetch(`http://127.0.0.1:${this.port}/status`);
        if (res.ok && this.proc.exitCode === null) return true;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
      await sleep(50);
    }
  }

  // Starts the program in a new session and waits for the status bar; returns an App.
  // (`binary` and `waitFor` are for the benchmark's bare window.)
  async launch({ dialogScript = null, args = [], binary = appBinary(), waitFor = '#status-left' } = {}) {
    const appArgs = ['--automation', ...args];
    if (dialogScript) appArgs.push(`--dialog-script=${dialogScript}`);
    const caps = new webdriver.Capabilities();
    caps.set('webkitgtk:browserOptions', { binary, args: appArgs });
    const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${this.port}`));
    const session = await webdriver.WebDriver.createSession(executor, caps);
    const app = new App(this, session, dialogScript);
    if (waitFor) await app.find(waitFor, 60000);
    return app;
  }

  // What the driver, the program and the page have written so far (the program's standard
  // output and error land here).
  log() {
    return this.logPath ? fs.readFileSync(this.logPath, 'utf8') : '';
  }

  // Whether the program reported a crash of its page (it then reloads the page and stays open).
  pageCrashed() {
    return /the page's process (crashed|ran out of memory)/.test(this.log());
  }

  // Ends the driver and anything it left running.
  async stop() {
    if (!this.proc) return;
    const left = descendants(this.proc.pid);
    await stopPids([this.proc.pid]);
    await this.exited;
    await stopPids(left.filter(alive));
    this.proc = null;
  }
}

export class App {
  constructor(driver, session, dialogScript) {
    this.driver = driver;
    this.session = session;
    this.dialogScript = dialogScript;
  }

  // The program's process (a child of the driver).
  pids() {
    return descendants(this.driver.proc.pid);
  }

  async find(css, timeout = 20000) {
    return this.session.wait(until.elementLocated(By.css(css)), timeout, `no element ${css}`);
  }

  async text(css) {
    return (await this.find(css)).getText();
  }

  // Resolves once the page's own timers due within `ms` from now have run (a page timer set
  // earlier for a shorter delay fires first, whatever the load), and the page has painted.
  async pageTimersAfter(ms) {
    await this.session.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; setTimeout(() => requestAnimationFrame(() => done()), arguments[0]);',
      ms,
    );
  }

  // Waits until the element's text equals `expected` (or matches it, for a RegExp).
  async waitForText(css, expected, timeout = 30000) {
    let last = '';
    try {
      await this.session.wait(async () => {
        try {
          last = await (await this.session.findElement(By.css(css))).getText();
        } catch {
          return false;
        }
        return expected instanceof RegExp ? expected.test(last) : last === expected;
      }, timeout);
    } catch {
      throw new Error(`${css}: expected ${expected}, last seen ${JSON.stringify(last)}`);
    }
    return last;
  }

  // Calls a command through the page's bridge: { ok: true, value } or { ok: false, error, type }.
  // Pass `undefined` as args to send none.
  async invoke(cmd, args) {
    return this.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [cmd, args, hasArgs] = arguments;
       const call = hasArgs ? window.__dunmarrow.invoke(cmd, args) : window.__dunmarrow.invoke(cmd);
       call.then((value) => done({ ok: true, value }),
                 (error) => done({ ok: false, error, type: typeof error }));`,
      cmd,
      args === undefined ? null : args,
      args !== undefined,
    );
  }

  async script(source, ...args) {
    return this.session.executeScript(source, ...args);
  }

  // The requests the scripted file pickers received so far (one object per picker).
  dialogRequests() {
    if (!this.dialogScript) return [];
    const file = `${this.dialogScript}.log`;
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async screenshot(name) {
    const png = await this.session.takeScreenshot();
    const file = path.join(artifactsDir(), `${name}.png`);
    fs.writeFileSync(file, png, 'base64');
    return file;
  }

  // Ends the session; the program closes its window and exits.
  async quit() {
    const pids = this.pids();
    const names = new Map(pids.map((pid) => [pid, processName(pid)]));
    // The program is the driver's child; WebKit's page and network processes are the program's.
    const children = pids.filter((pid) => parentOf(pid) === this.driver.proc.pid);
    const program = children.length > 0 ? children : pids;
    await this.session.quit();
    // The program itself must end within 10 s. WebKit's helpers end on their own once it is gone,
    // but a page process holding a large result (1.2-1.4 GB after a 1,000,000-row grid) takes
    // about 2 s to wind down at load 20 and longer on a busier machine: they get 30 s.
    const waitFor = async (list, ms) => {
      const deadline = Date.now() + ms;
      while (list.some(alive) && Date.now() < deadline) await sleep(50);
      return list.filter(alive);
    };
    const left = [...(await waitFor(program, 10000)), ...(await waitFor(pids.filter((pid) => !program.includes(pid)), 30000))];
    if (left.length > 0) {
      await stopPids(left);
      throw new Error(`the program did not exit after its session ended (pids ${left.map((pid) => `${pid} ${names.get(pid)}`).join(', ')})`);
    }
  }
}

// A fresh temporary folder inside the test's HOME.
export function tempDir(name) {
  const dir = fs.mkdtempSync(path.join(process.env.HOME ?? '/tmp', `${name}-`));
  return dir;
}

// The common frame of a scenario: one driver for the scenario's HOME, stopped at the end whatever happens.
export async function withDriver(fn, env = {}) {
  const driver = await new Driver(env).start();
  try {
    return await fn(driver);
  } finally {
    await driver.stop();
  }
}

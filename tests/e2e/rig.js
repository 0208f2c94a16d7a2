'use strict';
// The end-to-end rig: starts a program of the build under its own Xvfb
// display (with a small window manager), with fresh data and config folders
// and a loopback debugging port, connects puppeteer to its pages, and stops
// everything it started, also when a test fails.
//
//   const rig = await startRig();                 // display + window manager
//   const app = await rig.launch({ program: 'quillery' });  // fresh folders
//   const page = await app.page('settings.html');  // a window's page by URL
//   await app.invoke(page, 'get_app_settings');    // a command through the bridge
//   await app.stop(); await rig.close();           // in after(), always

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '..', '..');
const started = new Set(); // child processes still to stop

// Whatever happens, nothing started here outlives the test process.
process.on('exit', () => {
  for (const child of started) killGroup(child, 'SIGKILL');
});

function killGroup(child, signal) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, signal);
  } catch {
    try {
      child.kill(signal);
    } catch {}
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitFor(what, fn, { timeout = 15000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    await sleep(interval);
  }
}

// Resolves once the page's transitions and finite animations have run out:
// what a screenshot or a colour read after a change of look must wait for.
function animationsDone(page, what = 'the animations to end') {
  return waitFor(what, () =>
    page.evaluate(() =>
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity)
    )
  );
}

function buildDir() {
  return process.env.QUILLERY_BUILD_DIR ? path.resolve(process.env.QUILLERY_BUILD_DIR) : path.join(ROOT, 'build');
}

// A program of the build folder by its name, looked for a few levels deep.
function findProgram(name) {
  const base = buildDir();
  const queue = [[base, 0]];
  while (queue.length) {
    const [dir, depth] = queue.shift();
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      continue;
    }
    for (const e of entries) {
      const full = path.join(dir, e.name);
      if (e.isFile() && e.name === name) {
        try {
          fs.accessSync(full, fs.constants.X_OK);
          return full;
        } catch {}
      }
    }
    if (depth < 3)
      for (const e of entries) if (e.isDirectory() && e.name !== 'CMakeFiles') queue.push([path.join(dir, e.name), depth + 1]);
  }
  throw new Error(`program ${name} not found under ${base}; build first (bash scripts/test)`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function track(child) {
  started.add(child);
  child.on('exit', () => started.delete(child));
  return child;
}

async function stopChild(child, { signal = 'SIGTERM', timeout = 10000, group = true } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    if (group) process.kill(-child.pid, signal);
    else child.kill(signal);
  } catch {}
  const done = await Promise.race([exited.then(() => true), sleep(timeout).then(() => false)]);
  if (!done) {
    killGroup(child, 'SIGKILL');
    await Promise.race([exited, sleep(3000)]);
  }
  // Helper processes of the program go with it.
  killGroup(child, 'SIGKILL');
}

// An X display of our own, found free by the server itself.
async function startDisplay() {
  const xvfb = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      detached: true,
    })
  );
  let stderr = '';
  xvfb.stderr.on('data', (d) => (stderr += d));
  const display = await Promise.race([
    new Promise((resolve) => {
      let text = '';
      xvfb.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(`:${text.trim()}`);
      });
    }),
    new Promise((_, reject) => xvfb.once('exit', () => reject(new Error(`Xvfb did not start: ${stderr}`)))),
    sleep(15000).then(() => {
      throw new Error(`Xvfb gave no display in time: ${stderr}`);
    }),
  ]);
  const wm = track(
    spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore', detached: true })
  );
  // The window manager owns the screen once it has set its check window.
  await waitFor('the window manager', () => {
    const out = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], {
      env: { ...process.env, DISPLAY: display },
      encoding: 'utf8',
      timeout: 5000,
    });
    return out.includes('window id');
  });
  return { display, xvfb, wm };
}

// The folders one run of a program keeps its data in.
function makeHome(prefix = 'quillery-e2e-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const dir of ['data', 'config', 'share', 'runtime', 'bin']) fs.mkdirSync(path.join(root, dir), { mode: 0o700 });
  // The system's URL handler, recording what it was asked to open.
  const log = path.join(root, 'opened.log');
  fs.writeFileSync(path.join(root, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`, { mode: 0o755 });
  return {
    root,
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    remove: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

class Rig {
  constructor(display) {
    this.display = display;
    this.apps = new Set();
    this.homes = [];
  }

  home() {
    const h = makeHome();
    this.homes.push(h);
    return h;
  }

  // Starts a program of the build and connects to its pages.
  // With `debugging: false` no debugging port is asked for; the launch then
  // waits for the program's first window instead of connecting.
  async launch({ program = 'quillery-host-testapp', home = this.home(), args = [], env = {}, debugging = true } = {}) {
    const binary = findProgram(program);
    const port = await freePort();
    const child = track(
      spawn(binary, args, {
        detached: true,
        stdio: ['ignore', 'pipe', 'pipe'],
        env: {
          ...process.env,
          DISPLAY: this.display.display,
          PATH: `${path.join(home.root, 'bin')}:${process.env.PATH}`,
          QUILLERY_DATA_DIR: path.join(home.root, 'data'),
          XDG_CONFIG_HOME: path.join(home.root, 'config'),
          XDG_DATA_HOME: path.join(home.root, 'share'),
          XDG_RUNTIME_DIR: path.join(home.root, 'runtime'),
          QTWEBENGINE_DISABLE_SANDBOX: '1',
          ...(debugging ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } : {}),
          QTWEBENGINE_CHROMIUM_FLAGS:
            '--disable-gpu --disable-background-networking --disable-component-update --disable-domain-reliability --disable-sync --no-pings',
          // No session bus: nothing may start one for the program.
          DBUS_SESSION_BUS_ADDRESS: 'disabled:',
          ...env,
        },
      })
    );
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const app = new App(this, child, home, port, () => output);
    this.apps.add(app);
    try {
      if (!debugging) {
        await waitFor('the first window', () => {
          if (child.exitCode !== null) throw new Error(`program exited with ${child.exitCode}:\n${output}`);
          return this.x('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)]).trim();
        }, { timeout: 30000, interval: 200 });
        return app;
      }
      await waitFor(
        'the debugging port',
        async () => {
          if (child.exitCode !== null) throw new Error(`program exited with ${child.exitCode}:\n${output}`);
          return (await getJson(`http://127.0.0.1:${port}/json/version`)).webSocketDebuggerUrl;
        },
        { timeout: 30000, interval: 200 }
      );
      app.browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
    } catch (e) {
      await app.stop();
      throw e;
    }
    return app;
  }

  // A private session bus; give its address to launch() in DBUS_SESSION_BUS_ADDRESS.
  async sessionBus() {
    const dir = this.home().root;
    const daemon = track(
      spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${path.join(dir, 'bus')}`], {
        stdio: ['ignore', 'pipe', 'ignore'],
        detached: true,
      })
    );
    this.buses = [...(this.buses || []), daemon];
    const address = await Promise.race([
      new Promise((resolve) => {
        let text = '';
        daemon.stdout.on('data', (d) => {
          text += d;
          if (text.includes('\n')) resolve(text.trim());
        });
      }),
      sleep(10000).then(() => {
        throw new Error('the session bus did not start');
      }),
    ]);
    return {
      address,
      send: (...args) =>
        execFileSync('dbus-send', [`--bus=${address}`, ...args], { encoding: 'utf8', timeout: 10000 }),
    };
  }

  async close() {
    for (const app of [...this.apps]) await app.stop();
    for (const bus of this.buses || []) await stopChild(bus, { timeout: 3000 });
    await stopChild(this.display.wm, { timeout: 3000 });
    await stopChild(this.display.xvfb, { timeout: 3000 });
    for (const h of this.homes) h.remove();
  }

  // Runs `open` and finds the visible X window it brought up, by a name
  // pattern; `open`'s result (often a promise still waiting on that window)
  // comes back unawaited.
  async windowOpenedBy(open, name = '.') {
    const list = () => {
      try {
        return this.x('xdotool', ['search', '--onlyvisible', '--name', name]).trim().split('\n').filter(Boolean);
      } catch {
        return []; // xdotool fails when nothing matches
      }
    };
    const before = list();
    const result = { pending: open() };
    const id = await waitFor('a new window', () => list().find((w) => !before.includes(w)));
    return { id, list, result: result.pending };
  }

  // Runs an X client (xdotool, xprop) on our display.
  x(command, args) {
    return execFileSync(command, args, {
      env: { ...process.env, DISPLAY: this.display.display },
      encoding: 'utf8',
      timeout: 10000,
    });
  }

  // Closes window `id` as a user does, with Alt+F4 to the window manager, and
  // waits for `closed()`. Under load the window manager now and then never
  // acts on the key (the window stays active, visible and focused); the key
  // goes again only while the window is still the active one and not closed.
  async closeWithAltF4(id, what, closed, { tries = 3, wait = 5000 } = {}) {
    for (let i = 1; ; i += 1) {
      this.x('xdotool', ['windowactivate', '--sync', id]);
      this.x('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
      try {
        return await waitFor(what, closed, { timeout: wait });
      } catch (e) {
        let active = null;
        try {
          active = this.x('xdotool', ['getactivewindow']).trim();
        } catch (_) {}
        if (i === tries || active !== id) return waitFor(what, closed);
        console.error(`# ${what}: no close after Alt+F4, sent again`);
      }
    }
  }
}

class App {
  constructor(rig, child, home, port, output) {
    this.rig = rig;
    this.child = child;
    this.home = home;
    this.port = port;
    this.output = output;
    this.browser = null;
  }

  // The page of a window, by a part of its URL.
  async page(urlPart, { timeout = 15000 } = {}) {
    const target = await waitFor(`a page at ${urlPart}`, () =>
      this.browser.targets().find((t) => t.type() === 'page' && t.url().includes(urlPart))
    , { timeout });
    const page = await target.page();
    await waitFor(`${urlPart} to load`, () => page.evaluate(() => document.readyState === 'complete'), { timeout });
    return page;
  }

  // A command call made from a page through the bridge.
  invoke(page, command, args) {
    return page.evaluate((c, a) => window.__QUILLERY__.core.invoke(c, a), command, args);
  }

  // The same, giving a rejection's value as { error } instead of throwing.
  settle(page, command, args) {
    return page.evaluate(
      (c, a) => window.__QUILLERY__.core.invoke(c, a).then((value) => ({ value }), (error) => ({ error })),
      command,
      args
    );
  }

  async stop() {
    this.rig.apps.delete(this);
    if (this.browser) {
      try {
        this.browser.disconnect();
      } catch {}
      this.browser = null;
    }
    // Asked to quit first, so the browsing data is written out.
    await stopChild(this.child, { group: false, timeout: 15000 });
  }
}

function getJson(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: 2000 }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => {
        try {
          resolve(JSON.parse(body));
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

// Runs page scripts of this tree's frontend/ in a page, by file name, as
// classic scripts sharing the page's global: pages of the test program do not
// load them themselves.
async function addFrontendScripts(page, names) {
  for (const name of names) await page.evaluate(fs.readFileSync(path.join(ROOT, 'frontend', name), 'utf8'));
}

async function startRig() {
  return new Rig(await startDisplay());
}

// Within a describe: a rig of its own, started before the first test (then
// `started(rig)` runs), every program stopped after each test, and the rig
// closed after the last. The holder's `rig` is set once started.
function rigPerSuite({ started } = {}) {
  const { before, afterEach, after } = require('node:test');
  const holder = { rig: null };
  before(async () => {
    holder.rig = await startRig();
    if (started) await started(holder.rig);
  });
  afterEach(async () => {
    for (const app of [...(holder.rig?.apps || [])]) await app.stop();
  });
  after(async () => {
    if (holder.rig) await holder.rig.close();
  });
  return holder;
}

// Within a describe: one program for the whole file, on a rig of its own,
// started before the first test with its dock's page found; then
// `started(program)` runs the file's own set-up, given `{ rig, app, dock }`
// (also the holder returned). Everything stops after the last test.
function programPerSuite(started) {
  const { before, after } = require('node:test');
  const holder = { rig: null, app: null, dock: null };
  before(async () => {
    holder.rig = await startRig();
    holder.app = await holder.rig.launch({ program: 'quillery' });
    holder.dock = await holder.app.page('quillery://localhost/index.html');
    if (started) await started(holder);
  });
  after(async () => {
    if (holder.rig) await holder.rig.close();
  });
  return holder;
}

module.exports = { startRig, rigPerSuite, programPerSuite, findProgram, waitFor, sleep, animationsDone, makeHome, freePort, addFrontendScripts };

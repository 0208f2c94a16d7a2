'use strict';
// Start-up time and memory of quillery beside a bare Qt WebEngine window
// showing an empty page, both built and measured here on one Xvfb display.
//   node bench/startup.js [runs]        (build first: bash scripts/test)
// Start-up: from just before the process is spawned to the load event of the
// dock's page (its scripts have run), read in the page through the debugging
// port that both programs open alike. Memory: PSS summed over the program and
// every process under it (the web engine's), 3 seconds after that load.
// Quillery runs on a database of 1,000 notes made by demofill.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { startRig, findProgram, waitFor, sleep, freePort, makeHome } = require('../tests/e2e/rig');

const RUNS = Number(process.argv[2] || 3);
const SETTLE_MS = 3000;

function buildBare(dir) {
  const source = path.join(dir, 'bare.cpp');
  fs.writeFileSync(
    source,
    `#include <QApplication>
#include <QWebEngineView>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(390, 640);
    view.setHtml("<!doctype html><html><head><title>bare</title></head><body></body></html>");
    view.show();
    return app.exec();
}
`
  );
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'Qt6WebEngineWidgets', 'Qt6Widgets'], {
    encoding: 'utf8',
  })
    .trim()
    .split(/\s+/);
  const binary = path.join(dir, 'bare');
  execFileSync('g++', ['-std=c++20', '-O2', '-fPIC', source, '-o', binary, ...flags], { stdio: 'inherit' });
  return binary;
}

// PSS of a process and all its descendants, in KiB.
function pssTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  let total = 0;
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const m = rollup.match(/^Pss:\s+(\d+) kB/m);
      if (m) total += Number(m[1]);
    } catch {}
    queue.push(...(children.get(pid) || []));
  }
  return total;
}

async function measure(rig, binary, env, pageUrlPart) {
  const port = await freePort();
  const t0 = Date.now();
  const child = spawn(binary, [], {
    detached: true,
    stdio: 'ignore',
    env: {
      ...process.env,
      ...env,
      DISPLAY: rig.display.display,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --disable-background-networking',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    },
  });
  let browser;
  try {
    browser = await waitFor(
      'the debugging port',
      () => puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null }),
      { timeout: 60000, interval: 20 }
    );
    const target = await waitFor(
      `the page ${pageUrlPart}`,
      () => browser.targets().find((t) => t.type() === 'page' && t.url().includes(pageUrlPart)),
      { timeout: 60000, interval: 20 }
    );
    const page = await target.page();
    const loaded = await waitFor(
      'the load event',
      () => page.evaluate(() => performance.timing.loadEventEnd || 0),
      { timeout: 60000, interval: 20 }
    );
    await sleep(SETTLE_MS);
    return { startupMs: loaded - t0, pssKiB: pssTree(child.pid) };
  } finally {
    if (browser) browser.disconnect();
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    await Promise.race([new Promise((r) => child.once('exit', r)), sleep(10000)]);
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quillery-bench-'));
  const rig = await startRig();
  try {
    const bare = buildBare(scratch);
    const home = makeHome('quillery-bench-home-');
    const env = {
      QUILLERY_DATA_DIR: path.join(home.root, 'data'),
      XDG_CONFIG_HOME: path.join(home.root, 'config'),
      XDG_DATA_HOME: path.join(home.root, 'share'),
    };
    const demofill = findProgram('demofill');
    execFileSync(demofill, ['--clear'], { env: { ...process.env, ...env }, stdio: 'ignore' });
    for (let i = 1; i < 20; i++) execFileSync(demofill, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
    const quillery = findProgram('quillery');

    // One unmeasured start of each warms the file cache.
    await measure(rig, bare, {}, '');
    await measure(rig, quillery, env, 'index.html');
    const results = { bare: [], quillery: [] };
    for (let i = 0; i < RUNS; i++) {
      results.bare.push(await measure(rig, bare, {}, ''));
      results.quillery.push(await measure(rig, quillery, env, 'index.html'));
    }
    home.remove();

    const row = (name, rs) => ({
      name,
      startup: median(rs.map((r) => r.startupMs)),
      pss: median(rs.map((r) => r.pssKiB)) / 1024,
    });
    const b = row('bare Qt WebEngine window', results.bare);
    const q = row('quillery, 1,000 notes', results.quillery);
    console.log(`median of ${RUNS} runs each`);
    for (const r of [b, q])
      console.log(`${r.name.padEnd(26)} start-up ${String(r.startup).padStart(6)} ms   PSS ${r.pss.toFixed(1).padStart(7)} MiB`);
    const startupRatio = q.startup / b.startup;
    const memoryRatio = q.pss / b.pss;
    console.log(`start-up ratio ${startupRatio.toFixed(2)} (target at most 1.30) ${startupRatio <= 1.3 ? 'met' : 'NOT met'}`);
    console.log(`memory ratio   ${memoryRatio.toFixed(2)} (target at most 1.50) ${memoryRatio <= 1.5 ? 'met' : 'NOT met'}`);
  } finally {
    await rig.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

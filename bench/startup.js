'use strict';
// Start-up time and memory of quillery with no notes and with many, beside
// three bare Qt WebEngine windows showing an empty page (quillery creates
// its three pages at start: the dock, All Notes and Settings), all built and
// measured here on one Xvfb display.
//   node bench/startup.js [runs] [sizes...]     (build first: bash scripts/test)
//   sizes default to 0 100 10000 50000 notes of about 1 KiB (notes-fill.js)
// Start-up: from just before the process is spawned to the load event of the
// dock's page (its scripts have run; for the bare program, the last of its
// windows), read in the page through the debugging port that both programs
// open alike. Memory: PSS summed over the program and every process under
// it (the web engine's), 3 seconds after the dock holds its list.
// Each row of quillery gives its ratios to the three bare windows, to the
// first size (no notes by default) and to 100 notes, and how much the main
// process grew apart from the pages. Targets at 10,000 notes: start-up at most
// 1.3x and memory at most 1.5x the three bare windows; start-up at most 1.2x
// and memory at most 40 MiB over quillery with no notes.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { startRig, findProgram, waitFor, sleep, freePort, makeHome } = require('../tests/e2e/rig');
const { fill, median } = require('../tests/e2e/notes-fill');

const RUNS = Number(process.argv[2] || 3);
const SIZES = process.argv.slice(3).length ? process.argv.slice(3).map(Number) : [0, 100, 10000, 50000];
const SETTLE_MS = 3000;
const BARE_WINDOWS = 3;

function buildBare(dir) {
  const source = path.join(dir, 'bare.cpp');
  fs.writeFileSync(
    source,
    `#include <QApplication>
#include <QWebEngineView>
#include <cstdlib>
#include <memory>
#include <vector>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    std::vector<std::unique_ptr<QWebEngineView>> views;
    for (int i = 0; i < count; ++i) {
        auto view = std::make_unique<QWebEngineView>();
        view->resize(390, 640);
        view->setHtml("<!doctype html><html><head><title>bare</title></head><body></body></html>");
        view->show();
        views.push_back(std::move(view));
    }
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

// PSS of the process alone (the main process), in KiB.
function pssOf(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Memory the process alone holds (clean and dirty private pages), in KiB:
// unlike PSS, it does not shrink when other programs map the same libraries,
// so it shows what the notes cost on a machine shared with other work.
function privateOf(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    let total = 0;
    for (const m of rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) total += Number(m[1]);
    return total;
  } catch {
    return 0;
  }
}

// Reads an expression in a page over a bare debugging session: a page object
// would turn on the network domain, whose copy of every response the page
// loads (the lists among them) would count as the program's memory.
function evaluator(target) {
  let session = null;
  return async (expression) => {
    if (!session) session = await target.createCDPSession();
    const { result } = await session.send('Runtime.evaluate', { expression, returnByValue: true });
    return result.value;
  };
}

// `load` picks the pages whose load ends the start-up (and how many there
// are); `ready` says when the pages hold what they load after it.
async function measure(rig, binary, args, env, { pages, count, ready }) {
  const port = await freePort();
  const t0 = Date.now();
  const child = spawn(binary, args, {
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
    const targets = await waitFor(
      'the pages',
      () => {
        const found = browser.targets().filter((t) => t.type() === 'page' && pages(t.url()));
        return found.length >= count && found;
      },
      { timeout: 60000, interval: 20 }
    );
    const loads = [];
    for (const target of targets) {
      const read = evaluator(target);
      loads.push(await waitFor('the load event', () => read('performance.timing.loadEventEnd || 0'), { timeout: 60000, interval: 20 }));
    }
    if (ready) await waitFor('the lists', () => ready(browser), { timeout: 120000, interval: 50 });
    await sleep(SETTLE_MS);
    return {
      startupMs: Math.max(...loads) - t0,
      pssKiB: pssTree(child.pid),
      mainKiB: pssOf(child.pid),
      mainPrivateKiB: privateOf(child.pid),
    };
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

// A data folder holding `count` imported notes (and the first start's own).
async function filledHome(rig, count) {
  const home = makeHome('quillery-bench-home-');
  const app = await rig.launch({ program: 'quillery', home });
  const page = await app.page('quillery://localhost/index.html');
  if (count > 0) await fill(app, page, count);
  // Only the count comes back over the debugging port: at 50,000 notes the
  // list itself would take longer to carry than the fill.
  const total = await page.evaluate(() => window.__QUILLERY__.core.invoke('get_active_notes').then((notes) => notes.length));
  await app.stop();
  return { home, total };
}

// The dock shows its count once its list has arrived (All Notes fetches its
// list when first shown).
function listsShown(total) {
  const readers = new Map();
  return async (browser) => {
    const read = async (part, id) => {
      const target = browser.targets().find((t) => t.type() === 'page' && t.url().includes(part));
      if (!target) return null;
      if (!readers.has(target)) readers.set(target, evaluator(target));
      const el = `document.getElementById(${JSON.stringify(id)})`;
      return readers.get(target)(`${el} && ${el}.textContent`);
    };
    return (await read('index.html', 'note-count')) === String(total);
  };
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quillery-bench-'));
  const rig = await startRig();
  const homes = [];
  try {
    const bare = buildBare(scratch);
    const quillery = findProgram('quillery');
    const setups = [];
    for (const count of SIZES) {
      const { home, total } = await filledHome(rig, count);
      homes.push(home);
      setups.push({
        count,
        total,
        env: {
          QUILLERY_DATA_DIR: path.join(home.root, 'data'),
          XDG_CONFIG_HOME: path.join(home.root, 'config'),
          XDG_DATA_HOME: path.join(home.root, 'share'),
        },
      });
    }
    const bareOne = { pages: () => true, count: 1 };
    const bareThree = { pages: () => true, count: BARE_WINDOWS };
    const dock = (total) => ({ pages: (url) => url.includes('index.html'), count: 1, ready: listsShown(total) });

    // One unmeasured start of each warms the file cache.
    await measure(rig, bare, ['1'], {}, bareOne);
    await measure(rig, quillery, [], setups[0].env, dock(setups[0].total));
    const results = { one: [], three: [] };
    for (const s of setups) results[s.count] = [];
    for (let i = 0; i < RUNS; i++) {
      results.one.push(await measure(rig, bare, ['1'], {}, bareOne));
      results.three.push(await measure(rig, bare, [String(BARE_WINDOWS)], {}, bareThree));
      for (const s of setups) results[s.count].push(await measure(rig, quillery, [], s.env, dock(s.total)));
    }

    const row = (name, rs) => ({
      name,
      startup: median(rs.map((r) => r.startupMs)),
      pss: median(rs.map((r) => r.pssKiB)) / 1024,
      main: median(rs.map((r) => r.mainKiB)) / 1024,
      mainPrivate: median(rs.map((r) => r.mainPrivateKiB)) / 1024,
    });
    const one = row('one bare window', results.one);
    const three = row(`${BARE_WINDOWS} bare windows (floor)`, results.three);
    const rows = setups.map((s) => row(`quillery, ${s.count} notes`, results[s.count]));
    const empty = rows[0];
    const hundred = rows.find((r, i) => setups[i].count === 100);
    console.log(
      `median of ${RUNS} runs each; ratios to the ${BARE_WINDOWS} bare windows, to quillery with ${setups[0].count} notes` +
        (hundred ? ' and to quillery with 100 notes' : '')
    );
    const times = (a, b) => `${(a / b).toFixed(2)}x`;
    const over = (a, b) => `${a - b >= 0 ? '+' : ''}${(a - b).toFixed(1)} MiB`;
    for (const r of [one, three, ...rows]) {
      let ratios = '';
      if (rows.includes(r)) {
        ratios = `   start-up ${times(r.startup, three.startup)}`;
        if (r !== empty) ratios += ` / ${times(r.startup, empty.startup)}`;
        if (hundred && r !== hundred && r !== empty) ratios += ` / ${times(r.startup, hundred.startup)}`;
        ratios += `, memory ${times(r.pss, three.pss)}`;
        if (r !== empty) {
          ratios +=
            ` / ${over(r.pss, empty.pss)} (main process ${over(r.main, empty.main)},` +
            ` its private memory ${over(r.mainPrivate, empty.mainPrivate)})`;
        }
        if (hundred && r !== hundred && r !== empty) ratios += ` / ${times(r.pss, hundred.pss)}`;
      }
      console.log(
        `${r.name.padEnd(28)} start-up ${String(r.startup).padStart(6)} ms   PSS ${r.pss.toFixed(1).padStart(7)} MiB` +
          ` (main process ${r.main.toFixed(1).padStart(6)} MiB, private ${r.mainPrivate.toFixed(1).padStart(6)} MiB)${ratios}`
      );
    }
    const big = rows.find((r, i) => setups[i].count === 10000);
    if (big) {
      const checks = [
        ['start-up vs bare windows', big.startup / three.startup, 1.3, 'x'],
        ['memory vs bare windows', big.pss / three.pss, 1.5, 'x'],
        ['start-up vs no notes', big.startup / empty.startup, 1.2, 'x'],
        ['memory over no notes', big.pss - empty.pss, 40, ' MiB'],
      ];
      console.log('targets at 10,000 notes:');
      for (const [what, value, target, unit] of checks) {
        console.log(`  ${what.padEnd(26)} ${value.toFixed(2)}${unit} (target at most ${target}${unit}) ${value <= target ? 'met' : 'NOT met'}`);
      }
    }
  } finally {
    for (const h of homes) h.remove();
    await rig.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

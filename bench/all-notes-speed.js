'use strict';
// Speed of the All Notes window in the real engine with 100, 10,000 and
// 50,000 notes whose bodies are about 1 KiB (notes-fill.js; one in five
// archived): showing the window until its list is painted (target 200 ms at
// 10,000), and one character typed into its search until the list is
// painted again (target 50 ms). Beside each figure a floor from the same
// run: the bare fetch of the list, and filtering the notes without drawing
// them. The fetched list is shown twice: at once after the window closed,
// and after a pause in which the program gave its idle memory back, as on
// the first open after start or one after a while.
//
//   node bench/all-notes-speed.js [sizes...]   (after a build; uses build/ like the e2e tests)

const { startRig, waitFor } = require('../tests/e2e/rig');
const { fill, quietDebugger } = require('../tests/e2e/notes-fill');

const SIZES = process.argv.slice(2).length ? process.argv.slice(2).map(Number) : [100, 10000, 50000];
const OPEN_TARGET_MS = 200;
const TYPE_TARGET_MS = 50;
const OPEN_ROUNDS = 5;
// Longer than the main process waits before it gives its idle memory back.
const IDLE_MS = 2500;
const TYPE_ROUNDS = 15;

// Counts in the page when the list is drawn, and gives a promise of the time
// just after the next frame is painted.
async function installMeter(page) {
  await page.evaluate(() => {
    if (window.__meter) return;
    window.__meter = { drawn: 0 };
    const draw = window.renderList;
    window.renderList = function (...args) {
      const out = draw.apply(this, args);
      window.__meter.drawn += 1;
      return out;
    };
    // The frame's paint follows its animation callbacks: a task queued from
    // the callback runs right after it.
    window.__painted = () =>
      new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
  });
}

// From the call that shows the window: first to the frame that paints the
// window with the list it kept, then to the frame that paints the list as
// it is then drawn. With `stale` the window has to fetch its list first, as
// when it may have missed a change (the kept list is marked as after a
// failed fetch); else it draws the list it kept.
async function openOnce(page, stale) {
  return page.evaluate(async (stale) => {
    if (stale) keptList.fetching().failed();
    const before = window.__meter.drawn;
    let shown = null;
    const onShow = () => {
      if (document.visibilityState === 'visible') window.__painted().then((t) => (shown = t));
    };
    document.addEventListener('visibilitychange', onShow, { once: true });
    const t0 = performance.now();
    await window.__QUILLERY__.core.invoke('open_all_notes_window');
    while (window.__meter.drawn === before) await new Promise((r) => setTimeout(r, 1));
    const t1 = await window.__painted();
    while (shown === null) await new Promise((r) => setTimeout(r, 1));
    return { shown: shown - t0, drawn: t1 - t0 };
  }, stale);
}

async function fetchFloor(page) {
  return page.evaluate(async () => {
    const t0 = performance.now();
    await window.__QUILLERY__.core.invoke('get_all_notes', { filter: null });
    return performance.now() - t0;
  });
}

async function typeOnce(page, key) {
  await page.evaluate(() => {
    window.__meter.keyAt = 0;
    window.addEventListener('keydown', () => (window.__meter.keyAt = performance.now()), { capture: true, once: true });
    window.__meter.before = window.__meter.drawn;
  });
  await page.keyboard.press(key);
  return page.evaluate(async () => {
    while (window.__meter.drawn === window.__meter.before) await new Promise((r) => setTimeout(r, 0));
    const t1 = await window.__painted();
    return t1 - window.__meter.keyAt;
  });
}

async function filterFloor(page) {
  return page.evaluate(() => {
    const t0 = performance.now();
    window.filterNotes();
    return performance.now() - t0;
  });
}

async function measure(app, dock, count) {
  await fill(app, dock, count, { archivedEvery: 5 });
  const total = (await app.invoke(dock, 'get_all_notes', { filter: null })).length;
  const page = await app.page('all-notes.html');
  await quietDebugger(page);
  await installMeter(page);
  await app.invoke(dock, 'open_all_notes_window');
  const listed = () => page.evaluate(() => Number(document.getElementById('count-all').textContent));
  await waitFor('the notes', async () => (await listed()) === total, { timeout: 120000 });

  const shows = [];
  const opens = [];
  const idleOpens = [];
  const fetches = [];
  for (let i = 0; i < OPEN_ROUNDS; i += 1) {
    await app.invoke(page, 'close_window');
    shows.push((await openOnce(page, false)).drawn);
    await app.invoke(page, 'close_window');
    opens.push((await openOnce(page, true)).drawn);
    fetches.push(await fetchFloor(page));
    await app.invoke(page, 'close_window');
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    idleOpens.push((await openOnce(page, true)).drawn);
  }

  await page.click('#search-input');
  const types = [];
  const filters = [];
  for (let i = 0; i < TYPE_ROUNDS; i += 1) {
    // One character on, one off: "e" matches most notes, so most cards redraw.
    types.push(await typeOnce(page, i % 2 ? 'Backspace' : 'e'));
    filters.push(await filterFloor(page));
  }
  await page.evaluate(() => {
    const input = document.getElementById('search-input');
    input.value = '';
    input.dispatchEvent(new Event('input'));
  });
  await app.invoke(page, 'close_window');
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  return {
    count: total,
    shown: median(shows),
    fresh: median(opens),
    idle: median(idleOpens),
    fetch: median(fetches),
    type: median(types),
    filter: median(filters),
  };
}

async function main() {
  const rig = await startRig();
  try {
    const app = await rig.launch({ program: 'quillery' });
    const dock = await app.page('quillery://localhost/index.html');
    const results = [];
    for (const count of SIZES) results.push(await measure(app, dock, count));
    const base = results[0];
    const rows = [
      ['open until the kept list is painted', 'shown'],
      ['open until the fetched list is painted', 'fresh'],
      ['  the same, after the program idled', 'idle'],
      ['  floor: the list fetch alone', 'fetch'],
      ['search keystroke until painted', 'type'],
      ['  floor: filtering alone', 'filter'],
    ];
    console.log(`All Notes, medians; ratio = figure / figure at ${base.count} notes`);
    console.log(['step'.padEnd(42), ...results.map((r) => `${r.count} notes`.padStart(20))].join(''));
    for (const [label, key] of rows) {
      console.log([label.padEnd(42), ...results.map((r) => `${r[key].toFixed(1)} ms (${(r[key] / base[key]).toFixed(1)}x)`.padStart(20))].join(''));
    }
    const big = results.find((r) => r.count >= 10000 && r.count < 20000);
    if (big) {
      const line = (what, value, target) =>
        console.log(`${what} at ${big.count} notes: ${value.toFixed(1)} ms, target < ${target} ms: ${value < target ? 'met' : 'MISSED'}`);
      line('open until the fetched list is painted', big.fresh, OPEN_TARGET_MS);
      line('the same, after the program idled', big.idle, OPEN_TARGET_MS);
      line('search keystroke until painted', big.type, TYPE_TARGET_MS);
    }
  } finally {
    await rig.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

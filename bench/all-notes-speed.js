'use strict';
// Speed of the All Notes window in the real engine with 10,000 notes:
// showing the window until its list is painted (target 300 ms), and one
// character typed into its search until the list is painted again (target
// 50 ms). Beside each figure a floor from the same run: the bare fetch of
// the list, and filtering the notes without drawing them.
//
//   node bench/all-notes-speed.js        (after a build; uses build/ like the e2e tests)

const { startRig, waitFor } = require('../tests/e2e/rig');

const NOTES = 10000;
const OPEN_TARGET_MS = 300;
const TYPE_TARGET_MS = 50;
const OPEN_ROUNDS = 5;
const TYPE_ROUNDS = 15;
const COLORS = ['yellow', 'pink', 'blue', 'green', 'orange', 'purple'];
const WORDS = ['budget', 'meeting', 'groceries', 'travel', 'ideas', 'recipe', 'books', 'garden', 'code', 'call'];

function uuid(i) {
  return `10000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
}

function backup() {
  const now = Date.now();
  const notes = [];
  for (let i = 0; i < NOTES; i += 1) {
    const at = new Date(now - i * 60000).toISOString();
    const w = (k) => WORDS[(i + k) % WORDS.length];
    const archived = i % 5 === 4;
    notes.push({
      id: uuid(i),
      title: `${w(0)} ${w(3)} ${i}`,
      body:
        `<div>Notes about ${w(1)} and ${w(2)} number ${i}.</div>` +
        `<div class="quillo-task-item"><input class="quillo-task-checkbox" type="checkbox"><span class="quillo-task-text">Follow up on ${w(4)} #${w(5)}</span></div>` +
        `<ul><li>first ${w(6)}</li><li>second ${w(7)}</li></ul>`,
      color: COLORS[i % COLORS.length],
      state: archived ? 'archived' : 'active',
      sort_order: i,
      is_locked: false,
      created_at: at,
      updated_at: at,
      archived_at: archived ? at : null,
    });
  }
  return JSON.stringify({ version: '1.0', exported_at: new Date(now).toISOString(), notes });
}

// The debugger connection keeps a copy of every response a page loads (the
// bridge reads large replies that way), which no user's window pays for.
async function quietDebugger(page) {
  if (typeof page._client === 'function') await page._client().send('Network.disable');
}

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
// window with the list it kept, then to the frame that paints the list
// fetched anew.
async function openOnce(page) {
  return page.evaluate(async () => {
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
    return { shown: shown - t0, fresh: t1 - t0 };
  });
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

async function main() {
  const rig = await startRig();
  try {
    const app = await rig.launch({ program: 'quillery' });
    const dock = await app.page('quillery://localhost/index.html');
    const imported = await app.invoke(dock, 'import_notes', { jsonData: backup(), mode: 'merge' });
    const page = await app.page('all-notes.html');
    await quietDebugger(page);
    await installMeter(page);
    await app.invoke(dock, 'open_all_notes_window');
    const listed = () => page.evaluate(() => Number(document.getElementById('count-all').textContent));
    await waitFor('the notes', async () => (await listed()) >= NOTES, { timeout: 60000 });

    const shows = [];
    const opens = [];
    const fetches = [];
    for (let i = 0; i < OPEN_ROUNDS; i += 1) {
      await app.invoke(page, 'close_window');
      const open = await openOnce(page);
      shows.push(open.shown);
      opens.push(open.fresh);
      fetches.push(await fetchFloor(page));
    }

    await page.click('#search-input');
    const types = [];
    const filters = [];
    for (let i = 0; i < TYPE_ROUNDS; i += 1) {
      // One character on, one off: "e" matches most notes, so most cards redraw.
      types.push(await typeOnce(page, i % 2 ? 'Backspace' : 'e'));
      filters.push(await filterFloor(page));
    }

    const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
    const line = (what, value, floor, floorWhat, target) =>
      console.log(
        `${what}: ${value.toFixed(1)} ms (median), floor ${floor.toFixed(1)} ms (${floorWhat}), target < ${target} ms: ${
          value < target ? 'met' : 'MISSED'
        }`
      );
    console.log(`All Notes with ${imported.imported} imported notes (${await listed()} listed)`);
    line('open until the kept list is painted', median(shows), median(fetches), 'the list fetch alone', OPEN_TARGET_MS);
    line('open until the fetched list is painted', median(opens), median(fetches), 'the list fetch alone', OPEN_TARGET_MS);
    line('search keystroke until painted', median(types), median(filters), 'filtering alone', TYPE_TARGET_MS);
  } finally {
    await rig.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

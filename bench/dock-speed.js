'use strict';
// How fast the dock opens in the real program, with 100 and with 10,000 notes
// in the database:
//   node bench/dock-speed.js [runs]        (build first: bash scripts/test)
// Measured in the dock's page from the pointer reaching the strip (the
// pill's mouseenter, moved there with xdotool) to the first animation frame
// in which the deck shows its first batch of cards, and on to the frame after
// the fresh list from the back end has been drawn. The notes are imported as
// one backup. Target: the first batch under 150 ms at 10,000 notes, and
// within 2x of the same at 100 notes.

const { startRig, waitFor, sleep } = require('../tests/e2e/rig');

const RUNS = Number(process.argv[2] || 7);
const DOCK = 'quillery://localhost/index.html';
const SIZES = [100, 10000];

function uuid(i) {
  return `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
}

function backup(count) {
  const now = Date.now();
  const notes = [];
  for (let i = 0; i < count; i += 1) {
    const at = new Date(now - i * 60000).toISOString().replace('Z', '+00:00');
    notes.push({
      id: uuid(i + 1),
      title: `Note ${i + 1}`,
      body: `<p>Something to remember, number ${i + 1}, with a #tag and a few more words.</p>`,
      color: ['yellow', 'pink', 'blue', 'green', 'orange', 'purple'][i % 6],
      state: 'active',
      sort_order: 0,
      created_at: at,
      updated_at: at,
      archived_at: null,
      is_locked: false,
    });
  }
  return JSON.stringify({ version: '1.0', exported_at: new Date(now).toISOString().replace('Z', '+00:00'), notes });
}

function dockGeometry(rig) {
  try {
    const id = rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery$']).trim().split('\n')[0];
    const out = rig.x('xdotool', ['getwindowgeometry', '--shell', id]);
    const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
  } catch {
    return null;
  }
}

// Arms the page: the pill's mouseenter starts the clock; frames are watched
// for the deck with cards, then for the redraw of the fresh list.
function arm(page) {
  return page.evaluate(() => {
    window.__bench = { start: null, firstBatch: null, freshList: null };
    const list = document.getElementById('deck-cards-list');
    const pill = document.getElementById('pill-trigger');
    const container = document.getElementById('dock-container');
    pill.addEventListener(
      'mouseenter',
      (e) => {
        window.__bench.start = e.timeStamp;
        const before = list.firstElementChild;
        new MutationObserver((records, observer) => {
          if (list.firstElementChild !== before) {
            observer.disconnect();
            requestAnimationFrame(() => (window.__bench.freshList = performance.now()));
          }
        }).observe(list, { childList: true });
        const watch = () => {
          const card = list.querySelector('.deck-card');
          if (container.classList.contains('state-deck') && card) {
            // The frame that paints it.
            requestAnimationFrame(() => (window.__bench.firstBatch = performance.now()));
            return;
          }
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      },
      { once: true, capture: true }
    );
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(rig, app, count) {
  let page = await app.page(DOCK);
  const imported = await app.invoke(page, 'import_notes', { jsonData: backup(count), mode: 'replace' });
  if (!imported || imported.imported !== count) throw new Error(`imported ${JSON.stringify(imported)}`);
  // A fresh page loads the whole list once, as at start-up.
  await page.reload();
  page = await app.page(DOCK);
  const total = String((await app.invoke(page, 'get_active_notes')).length);
  await waitFor('the notes', () => page.$eval('#note-count', (el, n) => el.textContent === n, total), { timeout: 60000 });
  const first = [];
  const fresh = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.evaluate(() => window.closeToPill());
    await waitFor('the strip', () => dockGeometry(rig)?.width === 12);
    await sleep(400);
    rig.x('xdotool', ['mousemove', '5', '5']);
    await arm(page);
    const g = dockGeometry(rig);
    for (let i = 0; i < 3; i += 1) {
      rig.x('xdotool', ['mousemove', String(g.x + 4 + i), String(g.y + Math.trunc(g.height / 2) + 2 * i)]);
    }
    const r = await waitFor('the deck', () =>
      page.evaluate(() => window.__bench.firstBatch && window.__bench.freshList && window.__bench), { timeout: 60000 }
    );
    first.push(r.firstBatch - r.start);
    fresh.push(r.freshList - r.start);
    rig.x('xdotool', ['mousemove', '5', '5']);
  }
  return { count, first: median(first), fresh: median(fresh) };
}

async function main() {
  const rig = await startRig();
  try {
    const app = await rig.launch({ program: 'quillery' });
    // The deck slides in under a pointer resting at the screen edge; a long
    // hover-out delay keeps it open while the frames are read.
    const page = await app.page(DOCK);
    const settings = await app.invoke(page, 'get_app_settings');
    await app.invoke(page, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
    const results = [];
    for (const count of SIZES) results.push(await measure(rig, app, count));
    console.log(`median of ${RUNS} openings each, pointer on the strip to the frame painted`);
    for (const r of results) {
      console.log(
        `${String(r.count).padStart(6)} notes   first batch ${r.first.toFixed(1).padStart(7)} ms   fresh list ${r.fresh.toFixed(1).padStart(8)} ms`
      );
    }
    const [small, large] = results;
    const ratio = large.first / small.first;
    console.log(`first batch at 10,000 notes: ${large.first.toFixed(1)} ms (target under 150) ${large.first < 150 ? 'met' : 'NOT met'}`);
    console.log(`ratio 10,000 / 100 notes:    ${ratio.toFixed(2)} (target at most 2) ${ratio <= 2 ? 'met' : 'NOT met'}`);
    await app.stop();
  } finally {
    await rig.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

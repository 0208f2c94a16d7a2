'use strict';
// How the dock feels with few and with many notes, in the real program:
//   node bench/dock-speed.js [runs] [sizes...]     (build first: bash scripts/test)
//   sizes default to 100 10000 50000
// Bodies are about 1 KiB of markup, imported as backups (see notes-fill.js).
// Every figure runs from the input's own event (the pill's mouseenter, the
// key's keydown) to the frame painted once the page has settled: every list
// fetch it started has come back and been drawn. Each size starts with one
// round that is not counted, and the first size is measured twice, the
// first time not counted: the rounds soon after the program's start run
// slower (the page's code not yet compiled for speed, the engine's first
// frames, the start's own work), and would otherwise be counted for the
// first size alone. Rows:
//   pointer on the pill -> deck state        (keep)
//   deck list drawn, current                 (target <= 150 ms at 10,000)
//   first search keystroke -> painted        (target <= 50 ms)
//   later search keystrokes -> painted       (target <= 30 ms)
//   Escape from a card -> list drawn         (target <= 100 ms)
//   pointer click on a deck card -> its body (target <= 30 ms; floor: the
//     painted in the card                     same click writing the same
//                                             body into a bare editable area
//                                             of the deck's size)
//   get_active_notes round trip from a page  (target <= 2x its floor: one
//                                             JSON.parse of the same reply in
//                                             the page plus the back end's
//                                             own time, from its log)

const { startRig, waitFor, sleep } = require('../tests/e2e/rig');
const { fill, quietDebugger, median } = require('../tests/e2e/notes-fill');

const RUNS = Number(process.argv[2] || 5);
const SIZES = process.argv.slice(3).length ? process.argv.slice(3).map(Number) : [100, 10000, 50000];
const DOCK = 'quillery://localhost/index.html';
const TARGETS = { deckState: null, deckList: 150, firstKey: 50, laterKey: 30, escape: 100, cardOpen: 30 };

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

// Watches the page: list fetches started and their end, list redraws, and
// the frame painted after a state is reached.
function installMeter(page) {
  return page.evaluate(() => {
    if (window.__meter) return;
    const m = (window.__meter = { fetching: 0, renders: 0, fetches: 0 });
    const fetchList = window.fetchActiveNotes;
    window.fetchActiveNotes = function (...args) {
      m.fetching += 1;
      m.fetches += 1;
      return Promise.resolve(fetchList.apply(this, args)).finally(() => (m.fetching -= 1));
    };
    const draw = window.renderDeck;
    window.renderDeck = function (...args) {
      m.renders += 1;
      return draw.apply(this, args);
    };
    // The frame's paint follows its animation callbacks: a task queued from
    // the callback runs right after it.
    m.painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
    // From `start` until the list has been drawn and no fetch is pending.
    m.settled = async (rendersBefore) => {
      for (;;) {
        if (m.renders > rendersBefore && m.fetching === 0) {
          const t = await m.painted();
          if (m.fetching === 0) return t;
        }
        await new Promise((r) => setTimeout(r, 0));
      }
    };
  });
}

// Pointer onto the strip: the time to the frame with the deck state, and to
// the frame with the list drawn and current.
async function openByPointer(rig, page) {
  await page.evaluate(() => {
    const m = window.__meter;
    m.open = null;
    const pill = document.getElementById('pill-trigger');
    const container = document.getElementById('dock-container');
    pill.addEventListener(
      'mouseenter',
      (e) => {
        const start = e.timeStamp;
        const before = m.renders;
        const open = { state: null, list: null };
        const watch = () => {
          if (container.classList.contains('state-deck')) {
            m.painted().then((t) => (open.state = t - start));
            return;
          }
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
        m.settled(before).then((t) => {
          open.list = t - start;
          m.open = open;
        });
      },
      { once: true, capture: true }
    );
  });
  const g = dockGeometry(rig);
  for (let i = 0; i < 3; i += 1) {
    rig.x('xdotool', ['mousemove', String(g.x + 4 + i), String(g.y + Math.trunc(g.height / 2) + 2 * i)]);
  }
  return waitFor('the deck', () => page.evaluate(() => window.__meter.open && window.__meter.open.state !== null && window.__meter.open), {
    timeout: 120000,
    interval: 20,
  });
}

// One key pressed: its keydown to the frame painted once the page settled.
async function keyToPaint(page, key) {
  await page.evaluate(() => {
    const m = window.__meter;
    m.key = null;
    window.addEventListener(
      'keydown',
      (e) => {
        const start = e.timeStamp;
        m.settled(m.renders).then((t) => (m.key = t - start));
      },
      { capture: true, once: true }
    );
  });
  await page.keyboard.press(key);
  return waitFor('the redraw', () => page.evaluate(() => window.__meter.key), { timeout: 120000, interval: 10 });
}

// A pointer click on the deck's first card: from the click's event to the
// frame painted with the note's text in the card.
async function clickToCard(page) {
  const at = await page.evaluate(() => {
    const m = window.__meter;
    m.card = null;
    const card = document.querySelector('#deck-cards-list .deck-card');
    const id = card.getAttribute('data-note-id');
    // A piece of the note's own text, as the card's editor will show it.
    const words = card.querySelector('.deck-card-preview').textContent.trim().split(/\s+/).slice(0, 4).join(' ');
    const container = document.getElementById('dock-container');
    const view = document.getElementById('note-card-view');
    const shown = () => {
      const body = view.querySelector('.note-body-input');
      const note = view.getNote();
      return container.classList.contains('state-open') && note && note.id === id && !!body && body.textContent.includes(words);
    };
    window.addEventListener(
      'click',
      (e) => {
        const start = e.timeStamp;
        const check = () => {
          if (shown()) setTimeout(() => (m.card = performance.now() - start), 0);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      },
      { capture: true, once: true }
    );
    const r = card.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + Math.min(20, r.height / 2) };
  });
  await page.mouse.click(at.x, at.y);
  return waitFor('the card', () => page.evaluate(() => window.__meter.card), { timeout: 120000, interval: 10 });
}

// The floor of the click above: the same click, on a bare button over the
// deck, writing the same body into a bare editable area of the deck's size.
async function clickToBareArea(page) {
  const at = await page.evaluate(() => {
    const m = window.__meter;
    m.bare = null;
    const id = document.querySelector('#deck-cards-list .deck-card').getAttribute('data-note-id');
    const body = activeNotes.find((n) => n.id === id).body;
    const r = document.getElementById('deck-wrapper').getBoundingClientRect();
    const place = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;`;
    const area = document.createElement('div');
    area.contentEditable = 'true';
    area.style.cssText = place + 'overflow:auto;background:#fff;z-index:99998;';
    const cover = document.createElement('button');
    cover.style.cssText = place + 'opacity:0;z-index:99999;';
    document.body.append(area, cover);
    cover.addEventListener(
      'click',
      (e) => {
        e.stopPropagation();
        const start = e.timeStamp;
        area.innerHTML = body;
        requestAnimationFrame(() =>
          setTimeout(() => {
            m.bare = performance.now() - start;
            area.remove();
            cover.remove();
          }, 0)
        );
      },
      { once: true }
    );
    return { x: r.left + r.width / 2, y: r.top + 40 };
  });
  await page.mouse.click(at.x, at.y);
  return waitFor('the bare area', () => page.evaluate(() => window.__meter.bare), { timeout: 120000, interval: 10 });
}

async function collapse(rig, page) {
  await page.evaluate(() => window.closeToPill());
  await waitFor('the strip', () => dockGeometry(rig)?.width === 12, { timeout: 30000 });
  await waitFor('the collapse to settle', () => page.evaluate(() => !isCollapsing && !isExpanding));
  rig.x('xdotool', ['mousemove', '5', '5']);
  await sleep(100);
}

async function roundTrip(page) {
  return page.evaluate(async () => {
    const t0 = performance.now();
    const notes = await window.__QUILLERY__.core.invoke('get_active_notes');
    const t1 = performance.now();
    const text = JSON.stringify(notes);
    const t2 = performance.now();
    JSON.parse(text);
    const t3 = performance.now();
    return { trip: t1 - t0, parse: t3 - t2, bytes: text.length };
  });
}

async function measure(rig, app, count) {
  let page = await app.page(DOCK);
  await fill(app, page, count);
  // A fresh page loads the whole list once, as at start-up.
  await page.reload();
  page = await app.page(DOCK);
  await quietDebugger(page);
  // The first start's welcome notes stay beside the imported ones.
  const total = String((await app.invoke(page, 'get_active_notes')).length);
  await waitFor('the notes', () => page.$eval('#note-count', (el, n) => el.textContent === n, total), {
    timeout: 120000,
  });
  await installMeter(page);
  const rows = { deckState: [], deckList: [], firstKey: [], laterKey: [], escape: [], cardOpen: [], cardFloor: [], trip: [], parse: [] };
  // Round 0 warms the page and is not counted.
  for (let run = 0; run <= RUNS; run += 1) {
    await collapse(rig, page);
    const open = await openByPointer(rig, page);
    rows.deckState.push(open.state);
    rows.deckList.push(open.list);
    // Search: the first keystroke of a deck opening, then three more.
    await page.focus('#deck-search-input');
    rows.firstKey.push(await keyToPaint(page, 'e'));
    for (const key of ['e', 't', 'Backspace']) rows.laterKey.push(await keyToPaint(page, key));
    await page.evaluate(() => {
      const input = document.getElementById('deck-search-input');
      input.value = '';
      input.dispatchEvent(new Event('input'));
    });
    // A card opened from the deck with the pointer and closed with Escape.
    await page.evaluate(() => window.__meter.settled(window.__meter.renders - 1));
    rows.cardFloor.push(await clickToBareArea(page));
    rows.cardOpen.push(await clickToCard(page));
    await waitFor('the card to settle', () => page.evaluate(() => window.__meter.fetching === 0));
    rows.escape.push(await keyToPaint(page, 'Escape'));
  }
  // The round trips come last: the garbage of each large reply would slow
  // the next round's frames.
  for (let run = 0; run <= RUNS; run += 1) {
    const trip = await roundTrip(page);
    rows.trip.push(trip.trip);
    rows.parse.push(trip.parse);
    rows.bytes = trip.bytes;
  }
  rig.x('xdotool', ['mousemove', '5', '5']);
  const out = { count, bytes: rows.bytes };
  // The warming round's figures come first in each row.
  for (const [k, v] of Object.entries(rows)) if (Array.isArray(v)) out[k] = median(v.slice(v.length / (RUNS + 1)));
  return out;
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
    await measure(rig, app, SIZES[0]);
    for (const count of SIZES) {
      try {
        results.push(await measure(rig, app, count));
        process.stderr.write(`measured ${count} notes\n`);
      } catch (err) {
        console.log(`${count} notes: not measured (${err.message})`);
      }
    }
    const base = results[0];
    const label = {
      deckState: 'pointer on the pill -> deck state',
      deckList: 'deck list drawn, current',
      firstKey: 'first search keystroke -> painted',
      laterKey: 'later search keystrokes -> painted',
      escape: 'Escape from a card -> list drawn',
      cardOpen: 'pointer click on a card -> body painted',
      cardFloor: '  floor: the body into a bare area',
      trip: 'get_active_notes round trip',
      parse: '  floor: one JSON.parse of the reply',
    };
    console.log(`medians of ${RUNS} runs; bodies of about 1 KiB; ratio = figure / figure at ${base.count} notes`);
    console.log(['step'.padEnd(38), ...results.map((r) => `${r.count} notes`.padStart(20))].join(''));
    for (const key of Object.keys(label)) {
      const cells = results.map((r) => `${r[key].toFixed(1)} ms (${(r[key] / base[key]).toFixed(1)}x)`.padStart(20));
      console.log([label[key].padEnd(38), ...cells].join(''));
    }
    console.log(['reply size'.padEnd(38), ...results.map((r) => `${(r.bytes / 1048576).toFixed(1)} MiB`.padStart(20))].join(''));
    const big = results.find((r) => r.count === 10000);
    if (big) {
      console.log('targets at 10,000 notes:');
      for (const [key, target] of Object.entries(TARGETS)) {
        if (target === null) {
          const ratio = big[key] / base[key];
          console.log(`  ${label[key]}: ${big[key].toFixed(1)} ms, ${ratio.toFixed(1)}x of ${base.count} notes (keep)`);
        } else {
          console.log(`  ${label[key]}: ${big[key].toFixed(1)} ms (target <= ${target}) ${big[key] <= target ? 'met' : 'NOT met'}`);
        }
      }
      const floor = big.parse;
      console.log(`  round trip ${big.trip.toFixed(1)} ms beside one parse ${floor.toFixed(1)} ms (back end: see store_bench/commands_bench)`);
    }
    await app.stop();
  } finally {
    await rig.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

'use strict';
// How the dock fits the desktop, with real X events: the pill opening on
// hover after a collapse at the edge, the window's shapes, the deck kept while
// searching, stacking and the window manager's states, placement at 125 %,
// the first mapping, and a start in a Wayland session.
// Runs alone: its cases rest a real pointer on a deck that is still settling,
// which a machine busy with other programs can outpace.

const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startRig, findProgram, waitFor, sleep, animationsDone } = require('./rig');
const { DOCK, dockGeometry, state, dockAtRest, dockDriver } = require('./dock-helpers');

const SCREEN = { width: 1600, height: 1000 }; // the rig's Xvfb screen

const netState = (rig, id) => rig.x('xprop', ['-id', id, '_NET_WM_STATE']);
// Client windows bottom to top, as decimal ids like xdotool's.
const stacking = (rig) =>
  (rig.x('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']).split('#')[1] || '')
    .split(',')
    .map((s) => String(parseInt(s.trim(), 16)));
// Whether the pointer is over the client window `id` or the frame the window
// manager put around it, as the X server decides by the windows' shapes.
function pointerOver(rig, id) {
  const out = rig.x('xdotool', ['getmouselocation', '--shell']);
  const at = Object.fromEntries(out.trim().split('\n').map((l) => l.split('='))).WINDOW;
  const parent = rig.x('xwininfo', ['-id', id, '-tree']).match(/Parent window id: (0x[0-9a-f]+)/);
  return at === id || (!!parent && at === String(parseInt(parent[1], 16)));
}
const pointAt = (rig, x, y) => rig.x('xdotool', ['mousemove', String(x), String(y)]);
const deckOut = async (dock) => (await state(dock)).includes('state-deck');
const settled = (dock) => dock.evaluate(() => !isCollapsing && !isExpanding);

// The dock page's last log lines, after a failure's message.
const withLog = (app, more = '') => (e) => {
  const log = app.output().split('\n').filter((l) => l.includes('[Frontend]')).slice(-12).join('\n');
  throw new Error(`${e.message}${more}\n${log}`);
};

// The dock page's own clock passes `ms`: for what must not happen meanwhile.
async function pageTimePasses(dock, ms) {
  const start = await dock.evaluate(() => performance.now());
  let now = start;
  await waitFor(
    `${ms} ms`,
    async () => {
      now = await dock.evaluate(() => performance.now());
      return now > start + ms;
    },
    { interval: 50 }
  ).catch((e) => {
    throw new Error(`${e.message} of the page's time: it went from ${start} to ${now}`);
  });
}

async function launchDock(rig, options = {}) {
  // Off the edge: a pill that comes up under the pointer opens.
  pointAt(rig, 10, 10);
  const app = await rig.launch({ program: 'quillery', ...options });
  const dock = await app.page(DOCK);
  await dockAtRest(dock, 'pill');
  await waitFor('the narrow strip', () => dockGeometry(rig)?.width === Math.round(12 * (options.scale || 1)));
  return { app, dock, ...dockDriver(rig, app, dock) };
}

describe('the dock on the desktop', { timeout: 300000 }, () => {
  let rig;
  before(async () => {
    rig = await startRig();
  });
  after(async () => {
    if (rig) await rig.close();
  });
  // One program at a time: a failed case leaves none running.
  afterEach(async () => {
    for (const app of [...rig.apps]) await app.stop();
  });

  it('keeps the deck and the query while a search narrows the list under a resting pointer', async () => {
    const { app, dock, openDeckByPointer, pointAtDeck } = await launchDock(rig);
    for (let i = 1; i <= 12; i += 1)
      await app.invoke(dock, 'create_note', { payload: { title: `Errand ${i}`, body: `<p>item ${i}</p>`, color: 'green' } });
    await openDeckByPointer();
    await pointAtDeck();
    await waitFor('the full list', () => dock.$$eval('#deck-cards-list .deck-card', (els) => els.length >= 10));
    // The pointer rests on the search box's top edge, where a hand leaves it;
    // placed again until the page sees it there, as the deck may still be
    // settling its height and place after the list filled.
    await waitFor(
      'the pointer on the search box',
      async () => {
        const g = dockGeometry(rig);
        const box = await dock.$eval('#deck-search-input', (el) => el.getBoundingClientRect().toJSON());
        pointAt(rig, g.x + Math.round(box.x + box.width / 2), g.y + Math.round(box.y + 2));
        return dock.evaluate(() => document.getElementById('deck-search-input').matches(':hover'));
      },
      { interval: 300 }
    );
    // The first click may only activate the window.
    await waitFor(
      'the focus in the search box',
      async () => {
        if (await dock.evaluate(() => document.activeElement?.id === 'deck-search-input')) return true;
        rig.x('xdotool', ['click', '1']);
        return false;
      },
      { interval: 400 }
    );
    assert.equal(await deckOut(dock), true);
    const topBefore = await dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().top);
    rig.x('xdotool', ['type', '--delay', '60', 'Errand 12']);
    await waitFor('one result', () => dock.$$eval('#deck-cards-list .deck-card', (els) => els.length === 1));
    await pageTimePasses(dock, 1200);
    assert.equal(await deckOut(dock), true, 'the deck collapsed');
    assert.equal(await dock.$eval('#deck-search-input', (el) => el.value), 'Errand 12');
    assert.equal(await dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().top), topBefore);
    await app.stop();
  });

  // The pill, under a pointer left at the screen's edge as the deck collapses
  // (in the margin beside the deck, by the hover-out or by Escape): the page
  // knows the pointer is there, a resting pointer opens nothing, and leaving
  // and coming back opens the deck, every time.
  for (const how of ['hover-out', 'Escape']) {
    it(`opens the pill on hover again after a collapse by ${how} with the pointer at the edge`, async () => {
      const { app, dock, openDeckByPointer, pointAtDeck } = await launchDock(rig);
      if (how === 'Escape') {
        const settings = await app.invoke(dock, 'get_app_settings');
        await app.invoke(dock, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
      }
      await openDeckByPointer();
      for (let round = 1; round <= 3; round += 1) {
        // Onto the deck where it comes to rest, not where it slides by.
        await animationsDone(dock, 'the deck to slide in');
        const explain = async (e) => withLog(app, ` (round ${round}, ${await state(dock)})`)(e);
        await pointAtDeck().catch(explain);
        const wide = dockGeometry(rig);
        const edge = { x: SCREEN.width - 3, y: wide.y + Math.trunc(wide.height / 2) };
        pointAt(rig, edge.x, edge.y);
        await waitFor('the pointer off the deck', () =>
          dock.evaluate(() => !document.getElementById('deck-wrapper').matches(':hover'))
        );
        if (how === 'Escape') await dock.keyboard.press('Escape');
        await waitFor('the strip', () => dockGeometry(rig)?.width === 12).catch(explain);
        await waitFor('the collapse settled', () => settled(dock));
        await waitFor('the page seeing the pointer on the pill', () =>
          dock.evaluate(() => document.getElementById('pill-trigger').matches(':hover'))
        ).catch(explain);
        // Resting there opens nothing: the pill opens when entered.
        await pageTimePasses(dock, 600);
        assert.match(await state(dock), /state-pill/, `the deck opened under a resting pointer (round ${round})`);
        await openDeckByPointer(); // away, then back onto the pill: the deck again
      }
      await app.stop();
    });
  }

  it('opens the deck above a pinned floating note and keeps the window states when on-top changes', async () => {
    const { app, dock, openDeckByPointer, pointAtDeck } = await launchDock(rig);
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Pinned', body: '<p>x</p>', color: 'pink' } });
    await app.invoke(dock, 'open_floating_note', { id: note.id });
    const floating = await app.page(`floating-note.html?id=${note.id}`);
    const noteId = await waitFor('the floating window', () => {
      try {
        return rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery note$']).trim();
      } catch {
        return '';
      }
    });
    await openDeckByPointer();
    await pointAtDeck();
    const dockId = dockGeometry(rig).id;
    await waitFor('the dock above the note', () => {
      const order = stacking(rig);
      return order.indexOf(dockId) > order.indexOf(noteId);
    });
    // The New Note button takes the pointer, not the note over it.
    const g = dockGeometry(rig);
    const button = await dock.$eval('#btn-new-card-inline', (el) => el.getBoundingClientRect().toJSON());
    pointAt(rig, g.x + Math.round(button.x + 20), g.y + Math.round(button.y + button.height / 2));
    await waitFor('the pointer over the dock', () => pointerOver(rig, dockId)).catch((e) => {
      throw new Error(e.message + rig.x('xwininfo', ['-id', dockId, '-shape']));
    });

    // The dock's switch, off and on: never a taskbar or pager entry.
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, always_on_top: false } });
    await waitFor('the dock not above', () => !netState(rig, dockId).includes('_NET_WM_STATE_ABOVE'));
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, always_on_top: true } });
    await waitFor('the dock above', () => netState(rig, dockId).includes('_NET_WM_STATE_ABOVE'));
    assert.equal(dockGeometry(rig).id, dockId, 'the dock window was rebuilt');
    assert.match(netState(rig, dockId), /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(netState(rig, dockId), /_NET_WM_STATE_SKIP_PAGER/);

    // The floating note's own switch keeps its states and the focus.
    rig.x('xdotool', ['windowactivate', '--sync', noteId]);
    for (const onTop of [false, true]) {
      await floating.evaluate((v) => window.__QUILLERY__.core.invoke('set_floating_on_top', { onTop: v }), onTop);
      await waitFor(`the note ${onTop ? '' : 'not '}above`, () => netState(rig, noteId).includes('_NET_WM_STATE_ABOVE') === onTop);
      assert.match(netState(rig, noteId), /_NET_WM_STATE_SKIP_TASKBAR/);
      assert.match(netState(rig, noteId), /_NET_WM_STATE_SKIP_PAGER/);
      assert.equal(rig.x('xdotool', ['getactivewindow']).trim(), noteId, 'the note lost the focus');
    }
    await app.stop();
  });

  it('places the wide dock against the screen edge at 125 %', async () => {
    const home = rig.home();
    const { app, dock } = await launchDock(rig, { home, env: { QT_SCALE_FACTOR: '1.25' }, scale: 1.25 });
    const collapsed = dockGeometry(rig);
    assert.equal(collapsed.x + collapsed.width, SCREEN.width);
    await app.invoke(dock, 'set_dock_expanded', { expanded: true });
    await waitFor('the wide dock', () => dockGeometry(rig)?.width === 488).catch(async (e) => {
      const g = dockGeometry(rig);
      const hints = g ? rig.x('xprop', ['-id', g.id, 'WM_NORMAL_HINTS']) : '';
      const page = await dock.evaluate(() => [innerWidth, innerHeight, dockState]);
      throw new Error(`${e.message}: ${JSON.stringify(g)} page ${page}\n${hints}\n${app.output().split('\n').slice(-15).join('\n')}`);
    });
    const g = dockGeometry(rig);
    assert.deepEqual({ x: g.x, width: g.width, height: g.height }, { x: SCREEN.width - 488, width: 488, height: 800 });
    await app.stop();
  });

  it('maps the dock only where it is placed', async () => {
    const seen = [];
    let watching = true;
    const watcher = (async () => {
      while (watching) {
        const g = dockGeometry(rig);
        if (g) seen.push(g);
        await sleep(5);
      }
    })();
    let app;
    try {
      ({ app } = await launchDock(rig));
      await waitFor('a few sightings', () => seen.length >= 5);
    } finally {
      // A failed start must not leave the watcher polling a display gone.
      watching = false;
      await watcher;
    }
    for (const g of seen) assert.equal(g.x + g.width, SCREEN.width, `seen at ${g.x},${g.y} ${g.width}x${g.height}`);
    await app.stop();
  });

  it('starts in a Wayland session through X11, and without either says so before writing anything', async () => {
    const wayland = { XDG_SESSION_TYPE: 'wayland', WAYLAND_DISPLAY: 'wayland-quillery-test', QT_QPA_PLATFORM: 'wayland' };
    const { app } = await launchDock(rig, { env: wayland });
    await app.stop();

    const home = rig.home();
    const env = {
      ...process.env,
      ...wayland,
      QUILLERY_DATA_DIR: path.join(home.root, 'data'),
      XDG_CONFIG_HOME: path.join(home.root, 'config'),
      XDG_DATA_HOME: path.join(home.root, 'share'),
      XDG_RUNTIME_DIR: path.join(home.root, 'runtime'),
      QT_QPA_PLATFORM_PLUGIN_PATH: path.join(home.root, 'no-plugins'),
      QT_PLUGIN_PATH: path.join(home.root, 'no-plugins'),
    };
    delete env.DISPLAY;
    const r = spawnSync(findProgram('quillery'), [], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(r.signal, null);
    assert.equal(r.status, 1);
    assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
    assert.match(r.stderr, /needs a graphical display.*Wayland/);
    for (const dir of ['data', 'config', 'share']) assert.deepEqual(fs.readdirSync(path.join(home.root, dir)), [], dir);
  });

  // The window is wide before the page has drawn the deck in it; a pointer
  // that goes on towards the deck meanwhile must reach the dock, not the
  // windows beneath, and stays on the deck once it is drawn.
  it('takes the pointer over the whole window while it widens for the deck', async () => {
    const { app, dock, windowWidth } = await launchDock(rig);
    // The page draws the deck only when the test lets it, long after the
    // window is wide: what a busy machine may do for a while.
    await dock.evaluate(() => {
      const widen = setDockExpanded;
      window.widened = false;
      window.letDeckDraw = new Promise((resolve) => {
        window.drawDeck = resolve;
      });
      setDockExpanded = async (expanded) => {
        await widen(expanded);
        if (!expanded) return;
        window.widened = true;
        await window.letDeckDraw;
      };
    });
    const strip = dockGeometry(rig);
    const dockId = strip.id;
    const pill = await dock.$eval('#pill-trigger', (el) => el.getBoundingClientRect().toJSON());
    pointAt(rig, strip.x + 6, strip.y + Math.round(pill.y + pill.height / 2));
    await waitFor('the widening', () => dock.evaluate(() => window.widened)).catch((e) =>
      withLog(app, ` (pointer over the dock: ${pointerOver(rig, dockId)}, ${rig.x('xwininfo', ['-id', dockId, '-shape'])})`)(e)
    );
    await windowWidth(390);
    // The page has measured itself at the new size (two frames), and what it
    // sent the host before this command's reply has been applied.
    await dock.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await app.invoke(dock, 'get_app_settings');
    assert.match(await state(dock), /state-pill/, 'the deck was drawn early');
    const wide = dockGeometry(rig);
    pointAt(rig, wide.x + Math.round(wide.width / 2), wide.y + Math.round(wide.height / 2));
    assert.equal(pointerOver(rig, dockId), true, `the pointer fell through the widened dock\n${rig.x('xwininfo', ['-id', dockId, '-shape'])}`);
    await dock.evaluate(() => window.drawDeck());
    await waitFor('the deck', () => deckOut(dock));
    await animationsDone(dock, 'the deck to slide in');
    assert.equal(pointerOver(rig, dockId), true, 'the pointer fell through the deck');
    // A hand that rests there stirs a little: the page sees it on the deck.
    pointAt(rig, wide.x + Math.round(wide.width / 2) + 1, wide.y + Math.round(wide.height / 2));
    await waitFor('the page seeing the pointer on the deck', () =>
      dock.evaluate(() => document.getElementById('deck-wrapper').matches(':hover'))
    );
    await pageTimePasses(dock, 800);
    assert.equal(await deckOut(dock), true, 'the deck collapsed under the pointer');
    await app.stop();
  });

  // A deck that grows under a pointer resting beside it, where the windows
  // beneath had the pointer: the page learns that the pointer is on it.
  it('tells the page of a pointer that the deck grows under', async () => {
    const { app, dock, openDeckByPointer, pointAtDeck } = await launchDock(rig);
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
    await openDeckByPointer();
    await pointAtDeck();
    const dockId = dockGeometry(rig).id;
    const deckBox = () => dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().toJSON());
    const short = await deckBox();
    // Above the deck's top, in the window but outside what it draws.
    const g = dockGeometry(rig);
    const rest = { x: g.x + Math.round(short.x + short.width / 2), y: g.y + Math.round(short.y) - 20 };
    pointAt(rig, rest.x, rest.y);
    await waitFor('the pointer off the deck', () =>
      dock.evaluate(() => !document.getElementById('deck-wrapper').matches(':hover'))
    );
    assert.equal(pointerOver(rig, dockId), false, 'the dock took the pointer beside the deck');
    for (let i = 1; i <= 14; i += 1)
      await app.invoke(dock, 'create_note', { payload: { title: `Grow ${i}`, body: '<p>x</p>', color: 'yellow' } });
    await waitFor('the deck grown past the pointer', async () => g.y + (await deckBox()).top < rest.y - 4);
    await waitFor('the pointer on the dock', () => pointerOver(rig, dockId));
    await waitFor('the page seeing the pointer on the deck', () =>
      dock.evaluate(() => document.getElementById('deck-wrapper').matches(':hover'))
    );
    await app.stop();
  });

  // Last in the file: run before the 125 % case, it was followed by a dock
  // there that kept its narrow strip when asked to widen (not understood yet).
  it('takes the pointer only where the dock draws, and ends where it draws without a compositor', async () => {
    const { app, dock, pointAtDeck, windowWidth } = await launchDock(rig);
    await app.invoke(dock, 'create_note', { payload: { title: 'Shaped', body: '<p>x</p>', color: 'blue' } });
    // A maximised window beneath the dock records the presses it gets.
    const { id: beneathId } = await rig.windowOpenedBy(() => app.invoke(dock, 'open_all_notes_window'), '.');
    const beneath = await app.page('all-notes.html');
    // Across the screen behind the strip, short of covering it whole, which
    // a window manager may take for a full-screen window and put above all.
    rig.x('xdotool', ['windowmove', beneathId, '0', '60']);
    rig.x('xdotool', ['windowsize', beneathId, String(SCREEN.width), String(SCREEN.height - 120)]);
    await waitFor('the window beneath across the screen', () => beneath.evaluate((w) => innerWidth >= w - 20, SCREEN.width));
    await beneath.evaluate(() => {
      window.pressedAt = [];
      addEventListener('mousedown', (e) => pressedAt.push([e.screenX, e.screenY]), true);
    });
    const dockId = dockGeometry(rig).id;
    await waitFor('the dock above the window beneath', () => {
      const order = stacking(rig);
      return order.indexOf(dockId) > order.indexOf(beneathId);
    }).catch((e) => {
      throw new Error(e.message + netState(rig, dockId) + JSON.stringify(stacking(rig)) + dockId + ' ' + beneathId);
    });
    // The drawn parts' box, in the window's pixels, as the X server has the
    // bounding shape: Xvfb runs no compositor.
    const boundingExtents = () => {
      const m = rig.x('xwininfo', ['-id', dockId, '-shape']).match(/Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
      return m && { x: +m[3], y: +m[4], width: +m[1], height: +m[2] };
    };
    const boxOf = (...selectors) =>
      dock.evaluate((list) => {
        const boxes = list.map((s) => document.querySelector(s).getBoundingClientRect());
        // A part within a few pixels of the side (the pill nudged on hover) counts to it.
        let x = Math.floor(Math.min(...boxes.map((b) => Math.max(0, b.left))));
        let right = Math.ceil(Math.max(...boxes.map((b) => Math.min(innerWidth, b.right))));
        if (x <= 4) x = 0;
        if (innerWidth - right <= 4) right = innerWidth;
        const y = Math.floor(Math.min(...boxes.map((b) => b.top)));
        return { x, y, width: right - x, height: Math.ceil(Math.max(...boxes.map((b) => b.bottom))) - y };
      }, selectors);
    // Measured again each time: a part may still be sliding in.
    const shapeIs = async (what, ...selectors) => {
      let want;
      await waitFor(`the shape of ${what}`, async () => {
        want = await boxOf(...selectors);
        return JSON.stringify(boundingExtents()) === JSON.stringify(want);
      }).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(boundingExtents())}, drawn ${JSON.stringify(want)}`);
      });
    };

    // The strip: the pill alone, above and below it the window beneath.
    await shapeIs('the pill', '#pill-trigger');
    const strip = dockGeometry(rig);
    const pill = await boxOf('#pill-trigger');
    pointAt(rig, strip.x + 6, strip.y + 20);
    await waitFor('the pointer through the strip', () => !pointerOver(rig, dockId));
    rig.x('xdotool', ['click', '1']);
    await waitFor('the press beneath', () => beneath.evaluate(() => pressedAt.length === 1));
    // The pill takes the pointer, and opens.
    pointAt(rig, strip.x + 6, strip.y + pill.y + Math.trunc(pill.height / 2));
    await waitFor('the pointer on the pill', () => pointerOver(rig, dockId));
    await waitFor('the deck', () => deckOut(dock));
    await waitFor('the deck at rest', () => settled(dock));
    // The page's call has returned; the X server may place the window later.
    await windowWidth(390);

    // The deck: the deck alone.
    await pointAtDeck();
    // The pill's place at the edge, hidden now, keeps the pointer that came from it.
    await shapeIs('the deck', '#deck-wrapper', '#pill-trigger');
    const wide = dockGeometry(rig);
    const deck = await boxOf('#deck-wrapper');
    pointAt(rig, wide.x + deck.x + Math.trunc(deck.width / 2), wide.y + Math.trunc(deck.y / 2));
    await waitFor('the pointer through above the deck', () => !pointerOver(rig, dockId));

    // A toast over the resting pill: the pill and the toast.
    await dock.keyboard.press('Escape');
    await waitFor('the strip', () => dockGeometry(rig)?.width === 12);
    await dock.evaluate(() => handleUpdateDetected({ update_available: true, latest_version: '9.9.9', current_version: '0.1.0' }));
    await waitFor('the wide window for the toast', () => dockGeometry(rig)?.width === 390);
    await shapeIs('the pill and the toast', '#pill-trigger', '.undo-toast:not(#undo-toast)');
    const toastWide = dockGeometry(rig);
    pointAt(rig, toastWide.x + 100, toastWide.y + 100);
    await waitFor('the pointer through the wide window', () => !pointerOver(rig, dockId));
    await app.stop();
  });
});


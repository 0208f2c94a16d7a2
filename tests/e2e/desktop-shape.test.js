'use strict';
// How the dock sits on the desktop, with real X events: above a pinned
// floating note, the window manager's states, placement at 125 %, the first
// mapping, a start in a Wayland session, and the window's shapes (the pointer
// taken only where the dock draws, the whole window while it widens).
// Runs alone: its cases rest a real pointer on a deck that is still settling,
// which a machine busy with other programs can outpace.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { rigPerSuite, findProgram, waitFor, sleep, animationsDone } = require('./rig');
const { dockGeometry, state } = require('./dock-helpers');
const {
  SCREEN,
  netState,
  stacking,
  pointerOver,
  pointAt,
  deckOut,
  settled,
  withLog,
  pageTimePasses,
  launchDock,
} = require('./desktop-helpers');

describe('the dock and its window on the desktop', { timeout: 300000 }, () => {
  let rig;
  rigPerSuite({ started: (r) => (rig = r) });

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

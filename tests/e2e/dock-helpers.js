'use strict';
// What the dock's end-to-end tests share: the dock window's X geometry, the
// page's state, moving the pointer onto the strip as a hand does, collapsing,
// screenshots, and reading the colours of what an element shows.

const fs = require('node:fs');
const path = require('node:path');
const { waitFor, sleep, animationsDone } = require('./rig');

const DOCK = 'quillery://localhost/index.html';
const SHOTS = path.resolve(__dirname, '..', '..', 'build', 'e2e-screenshots');

function dockGeometry(rig) {
  let ids;
  try {
    ids = rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery$']).trim().split('\n').filter(Boolean);
  } catch {
    return null;
  }
  if (ids.length !== 1) return null;
  const out = rig.x('xdotool', ['getwindowgeometry', '--shell', ids[0]]);
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { id: ids[0], x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

const state = (page) => page.evaluate(() => document.getElementById('dock-container').className);
const deckTitles = (page) =>
  page.$$eval('#deck-cards-list .deck-card-title', (els) => els.map((el) => el.textContent));

// Waits until the dock page has started and rests in `want` ('pill', 'deck'
// or 'open') with no collapse or widening under way. A first sight of the
// pill is not enough: the start-up collapse shows it while it still holds
// the page, which then ignores the pointer and the deck's opening.
async function dockAtRest(dock, want = 'pill') {
  await dock.evaluate(() => window.__quilleryDockReady);
  await waitFor(`the dock at rest as ${want}`, () =>
    dock.evaluate((w) => dockState === w && !isCollapsing && !isExpanding, want)
  ).catch(async (e) => {
    // Which of the three held it, for a failure seen only on a busy machine.
    const seen = await dock.evaluate(() => ({ dockState, isCollapsing, isExpanding })).catch(() => null);
    e.message += `; last seen: ${JSON.stringify(seen)}`;
    throw e;
  });
}

// The dock page of a launched program, driven by pointer and keys.
function dockDriver(rig, app, dock) {
  const frontendLog = () =>
    app.output().split('\n').filter((l) => l.includes('[Frontend]')).slice(-12).join('\n');

  // The window and the page inside it both at `width`.
  async function windowWidth(width) {
    await waitFor(`the window ${width} px wide`, () => dockGeometry(rig)?.width === width);
    await waitFor(`the page ${width} px wide`, () => dock.evaluate((w) => innerWidth === w, width));
  }

  // Moves the pointer off the dock, then onto the middle of the strip, once
  // the collapse has settled (the pill ignores the pointer until then).
  // With `steps` 1 the pointer stops where it lands on the strip, `first`
  // steps down from the first spot.
  async function hoverStrip({ steps = 4, first = 0 } = {}) {
    await dockAtRest(dock, 'pill');
    await windowWidth(12);
    const g = dockGeometry(rig);
    rig.x('xdotool', ['mousemove', '10', '10']);
    // The pointer's path, paced as a hand moves it: away first, so that the
    // strip sees it come in, then a few steps on the strip.
    await sleep(150);
    for (let i = first; i < first + steps; i += 1) {
      rig.x('xdotool', ['mousemove', String(g.x + 4 + i), String(g.y + Math.trunc(g.height / 2) + 2 * i)]);
      await sleep(60);
    }
  }

  async function openDeckByPointer(options) {
    await hoverStrip(options);
    await waitFor('the deck', async () => (await state(dock)).includes('state-deck')).catch((e) => {
      throw new Error(e.message + '\n' + frontendLog());
    });
    await dockAtRest(dock, 'deck');
    await windowWidth(390);
  }

  // Opens the deck through the page's own call, as the tray and the pill's
  // click do, once the dock is at rest.
  async function openDeckByCall() {
    await dockAtRest(dock, 'pill');
    await dock.evaluate(() => openDeck());
    await dockAtRest(dock, 'deck').catch((e) => {
      throw new Error(e.message + '\n' + frontendLog());
    });
    await windowWidth(390);
  }

  // Rests the pointer on the deck's header, where a hand goes once the deck
  // is out: a pointer left in the margin beside the deck lets it collapse.
  async function pointAtDeck() {
    const g = dockGeometry(rig);
    const box = await dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().toJSON());
    rig.x('xdotool', ['mousemove', String(g.x + Math.round(box.x + box.width / 2)), String(g.y + Math.round(box.y + 20))]);
    await waitFor('the pointer on the deck', () => dock.evaluate(() => document.getElementById('deck-wrapper').matches(':hover')));
  }

  async function collapse() {
    await dock.keyboard.press('Escape');
    await dockAtRest(dock, 'pill');
    await windowWidth(12);
    rig.x('xdotool', ['mousemove', '10', '10']);
  }

  async function shot(name) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await animationsDone(dock, 'the slide-in to end');
    await dock.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  }

  return { hoverStrip, openDeckByPointer, openDeckByCall, pointAtDeck, collapse, shot, windowWidth };
}

// How many pixels of an element's screenshot are strongly coloured (their
// channels far apart): a colour emoji gives many, text and the pale note
// colours none. Decoded in the page itself, which has an image decoder.
async function colourfulPixels(page, selector) {
  const el = await page.$(selector);
  const data = await el.screenshot({ encoding: 'base64' });
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 100) count += 1;
    }
    return count;
  }, data);
}

module.exports = { DOCK, SHOTS, dockGeometry, state, deckTitles, dockAtRest, dockDriver, colourfulPixels };

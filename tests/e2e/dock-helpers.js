'use strict';
// What the dock's end-to-end tests share: the dock window's X geometry, the
// page's state, moving the pointer onto the strip as a hand does, collapsing,
// screenshots, and reading the colours of what an element shows.

const fs = require('node:fs');
const path = require('node:path');
const { waitFor, sleep } = require('./rig');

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

// The dock page of a launched program, driven by pointer and keys.
function dockDriver(rig, app, dock) {
  // Moves the pointer off the dock, then onto the middle of the strip, once
  // the collapse has settled (the pill ignores the pointer until then).
  // With `steps` 1 the pointer stops where it lands on the strip, `first`
  // steps down from the first spot.
  async function hoverStrip({ steps = 4, first = 0 } = {}) {
    const g = await waitFor('the collapsed strip', () => {
      const d = dockGeometry(rig);
      return d && d.width === 12 && d;
    });
    await waitFor('the collapse to settle', () => dock.evaluate(() => !isCollapsing && !isExpanding));
    rig.x('xdotool', ['mousemove', '10', '10']);
    await sleep(150);
    // A few steps on the strip, as a hand makes them.
    for (let i = first; i < first + steps; i += 1) {
      rig.x('xdotool', ['mousemove', String(g.x + 4 + i), String(g.y + Math.trunc(g.height / 2) + 2 * i)]);
      await sleep(60);
    }
  }

  async function openDeckByPointer(options) {
    await hoverStrip(options);
    await waitFor('the deck', async () => (await state(dock)).includes('state-deck')).catch((e) => {
      throw new Error(e.message + '\n' + app.output().split('\n').filter((l) => l.includes('[Frontend]')).slice(-12).join('\n'));
    });
    await waitFor('the wide window', () => dockGeometry(rig)?.width === 390);
  }

  // Rests the pointer on the deck's header, where a hand goes once the deck
  // is out: a pointer left in the margin beside the deck lets it collapse.
  async function pointAtDeck() {
    const g = dockGeometry(rig);
    const box = await dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().toJSON());
    rig.x('xdotool', ['mousemove', String(g.x + Math.round(box.x + box.width / 2)), String(g.y + Math.round(box.y + 20))]);
    await sleep(100);
  }

  async function collapse() {
    await dock.keyboard.press('Escape');
    await waitFor('the pill', async () => (await state(dock)).includes('state-pill'));
    await waitFor('the narrow window', () => dockGeometry(rig)?.width === 12);
    rig.x('xdotool', ['mousemove', '10', '10']);
  }

  async function shot(name) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await sleep(400); // the slide-in ends
    await dock.screenshot({ path: path.join(SHOTS, `${name}.png`) });
  }

  return { hoverStrip, openDeckByPointer, pointAtDeck, collapse, shot };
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

module.exports = { DOCK, SHOTS, dockGeometry, state, deckTitles, dockDriver, colourfulPixels };

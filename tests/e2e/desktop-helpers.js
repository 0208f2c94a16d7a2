'use strict';
// The dock on a real X desktop: what the desktop-fit and desktop-shape files
// share, with the window manager's states, the pointer and a dock launched
// at rest.

const { waitFor } = require('./rig');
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

module.exports = { SCREEN, netState, stacking, pointerOver, pointAt, deckOut, settled, withLog, pageTimePasses, launchDock };

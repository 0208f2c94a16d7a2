'use strict';
// The dock's drawn parts as whole-pixel rectangles for the window's shape.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { rectangles, watch } = require('../../frontend/dock-shape.js');

const covers = (rects, x, y) => rects.some(([rx, ry, w, h]) => x >= rx && x < rx + w && y >= ry && y < ry + h);

describe('the dock shape rectangles', () => {
  it('gives a square box whole, clipped to the window, and nothing for a box outside it', () => {
    const cases = [
      { box: { x: 10, y: 20, width: 100, height: 50 }, want: [[10, 20, 100, 50]] },
      { box: { x: 10.5, y: 20.2, width: 99.2, height: 49.5 }, want: [[10, 20, 100, 50]] },
      { box: { x: 300, y: -10, width: 200, height: 30 }, want: [[300, 0, 90, 20]] },
      { box: { x: 400, y: 10, width: 40, height: 40 }, want: [] },
      { box: { x: 10, y: 10, width: 0, height: 40 }, want: [] },
    ];
    for (const { box, want } of cases) assert.deepEqual(rectangles(box, 390, 640), want, JSON.stringify(box));
  });

  it('keeps a part nudged off the side it rests against up to that side', () => {
    // The pill moves 2 px inwards under the pointer; the pointer at the
    // window's edge must stay on it.
    assert.deepEqual(rectangles({ x: -2, y: 250, width: 12, height: 140 }, 12, 640), [[0, 250, 12, 140]]);
    assert.deepEqual(rectangles({ x: 2, y: 250, width: 12, height: 140 }, 12, 640), [[0, 250, 12, 140]]);
    // The deck 10 px from the side keeps its margin.
    assert.deepEqual(rectangles({ x: 20, y: 80, width: 360, height: 480 }, 390, 640), [[20, 80, 360, 480]]);
  });

  it('leaves out the rounded corners and covers every row of the box', () => {
    const box = { x: 20, y: 80, width: 360, height: 480, radius: [16, 16, 16, 16] };
    const rects = rectangles(box, 390, 640);
    for (const [x, y] of [[20, 80], [379, 80], [20, 559], [379, 559], [21, 81]])
      assert.equal(covers(rects, x, y), false, `corner pixel ${x},${y}`);
    for (const [x, y] of [[36, 80], [20, 96], [200, 320], [379, 300], [200, 559], [363, 559]])
      assert.equal(covers(rects, x, y), true, `inner pixel ${x},${y}`);
    for (let y = 80; y < 560; y += 1) assert.equal(covers(rects, 200, y), true, `row ${y}`);
    // A band per corner row and one for the middle, not one per pixel.
    assert.ok(rects.length <= 2 * 16 + 1, `${rects.length} rectangles`);
  });

  it('rounds only the corners that are round', () => {
    // The pill: round on the side away from the edge only.
    const rects = rectangles({ x: 0, y: 250, width: 12, height: 140, radius: [6, 0, 0, 6] }, 12, 640);
    assert.equal(covers(rects, 0, 250), false);
    assert.equal(covers(rects, 11, 250), true);
    assert.equal(covers(rects, 11, 389), true);
    assert.equal(covers(rects, 0, 389), false);
  });
});

describe('the dock shape reports', () => {
  const frames = (view, n) =>
    new Promise((resolve) => {
      const step = (left) => (left === 0 ? resolve() : view.requestAnimationFrame(() => step(left - 1)));
      step(n);
    });

  it('gives the whole window while held, and what is drawn as soon as the hold ends', async () => {
    const dom = new JSDOM('<body><div id="pill-trigger"></div></body>', { pretendToBeVisual: true });
    const view = dom.window;
    const reports = [];
    let holding = true;
    watch(view.document, (shape) => reports.push(shape), () => holding);
    await frames(view, 3);
    // A change while held is not measured: the state it shows is on its way out.
    view.document.body.appendChild(view.document.createElement('div')).className = 'undo-toast';
    await frames(view, 3);
    assert.deepEqual(reports, [null]);
    // The hold ends with nothing else changing: the watcher looks by itself.
    holding = false;
    await frames(view, 3);
    assert.equal(reports.length, 2);
    assert.deepEqual(Object.keys(reports[1]), ['width', 'height', 'rects', 'pointer']);
    assert.equal(reports[1].width, view.innerWidth);
    view.close();
  });
});

'use strict';
// What the dock window draws, as rectangles of the window, for the host: the
// pointer goes through everywhere else to the windows beneath, and where no
// compositor blends the transparent parts, nothing else is shown either.
// Each report names the window size it was measured at, so that the host
// keeps the whole window while a resize is under way and applies a report
// only once the window has that size. A report of null gives the pointer the
// whole window.
(function (root) {
  // The parts that can be drawn, each counted while it shows.
  const DRAWN = ['#pill-trigger', '.pill-tooltip', '#deck-wrapper', '#note-card-view', '.undo-toast', '.command-menu', '.pin-modal-overlay'];
  // The pill's place at the edge takes the pointer in every state, drawn or
  // not: a pointer that opened the deck from there and rests there stays in
  // the dock, as it did before the deck came out.
  const POINTER_ONLY = ['#pill-trigger'];

  const EDGE_SLACK = 4;

  // The element's box and look once its transitions and animations have run:
  // a deck sliding in is reported where it comes to rest, so that the shape
  // changes once per change of state, not on every frame of a slide.
  function atRest(el, view, always = false) {
    const running = el.getAnimations ? el.getAnimations().filter((a) => a.playState === 'running') : [];
    const saved = running.map((a) => a.currentTime);
    for (const a of running) {
      const end = a.effect && a.effect.getComputedTiming().endTime;
      if (Number.isFinite(end)) a.currentTime = end;
    }
    const style = view.getComputedStyle(el);
    const box = el.getBoundingClientRect();
    const shown = style.display !== 'none' && style.visibility !== 'hidden' && Number(style.opacity) > 0;
    const radius = ['borderTopLeftRadius', 'borderTopRightRadius', 'borderBottomRightRadius', 'borderBottomLeftRadius'].map(
      (k) => Math.min(parseFloat(style[k]) || 0, box.width / 2, box.height / 2)
    );
    running.forEach((a, i) => {
      a.currentTime = saved[i];
    });
    return shown || always ? { x: box.left, y: box.top, width: box.width, height: box.height, radius } : null;
  }

  // A box with rounded corners as whole-pixel rectangles: a band for each
  // row of the corners, one for the straight middle.
  function rectangles(box, viewWidth, viewHeight) {
    // A part that nudges off the side it rests against (the pill on hover)
    // still counts to that side: the pointer must not fall off the pill's
    // edge because the pill moved under it.
    let x0 = Math.max(0, Math.floor(box.x));
    let x1 = Math.min(viewWidth, Math.ceil(box.x + box.width));
    if (x0 <= EDGE_SLACK) x0 = 0;
    if (viewWidth - x1 <= EDGE_SLACK) x1 = viewWidth;
    const y0 = Math.max(0, Math.floor(box.y));
    const y1 = Math.min(viewHeight, Math.ceil(box.y + box.height));
    if (x1 <= x0 || y1 <= y0) return [];
    const [tl, tr, br, bl] = box.radius || [0, 0, 0, 0];
    // How far a corner of radius r cuts into the row at distance d from its edge.
    const cut = (r, d) => (r > 0 && d < r ? Math.floor(r - Math.sqrt(Math.max(0, r * r - (r - d - 1) * (r - d - 1)))) : 0);
    const out = [];
    const top = Math.ceil(Math.max(tl, tr));
    const bottom = Math.ceil(Math.max(bl, br));
    for (let y = y0; y < y1; y += 1) {
      const fromTop = y - Math.floor(box.y);
      const fromBottom = Math.ceil(box.y + box.height) - 1 - y;
      if (fromTop >= top && fromBottom >= bottom) {
        // The straight middle, in one piece.
        const end = Math.min(y1, Math.ceil(box.y + box.height) - bottom);
        out.push([x0, y, x1 - x0, end - y]);
        y = end - 1;
        continue;
      }
      const left = fromTop < top ? cut(tl, fromTop) : cut(bl, fromBottom);
      const right = fromTop < top ? cut(tr, fromTop) : cut(br, fromBottom);
      if (x1 - right > x0 + left) out.push([x0 + left, y, x1 - right - x0 - left, 1]);
    }
    return out;
  }

  function measure(doc) {
    const view = doc.defaultView;
    const width = view.innerWidth;
    const height = view.innerHeight;
    const parts = (selectors, always) => {
      const out = [];
      for (const selector of selectors)
        for (const el of doc.querySelectorAll(selector)) {
          const box = atRest(el, view, always);
          if (box) out.push(...rectangles(box, width, height));
        }
      return out;
    };
    return { width, height, rects: parts(DRAWN, false), pointer: parts(POINTER_ONLY, true) };
  }

  // Reports after every change that can move or show a drawn part, once per
  // frame at most, and only what differs from the last report. While
  // `holding()` says the window is being widened for a state the page has yet
  // to draw, the report is null, looked at again each frame: what the page
  // shows meanwhile is the state it leaves, and a pointer on its way to the
  // new part would fall through to the windows beneath.
  function watch(doc, report, holding = () => false) {
    const view = doc.defaultView;
    let last = '';
    let queued = false;
    const send = () => {
      queued = false;
      const held = holding();
      const shape = held ? null : measure(doc);
      if (held) soon();
      const text = JSON.stringify(shape);
      if (text === last) return;
      last = text;
      report(shape);
    };
    const soon = () => {
      if (queued) return;
      queued = true;
      view.requestAnimationFrame(send);
    };
    new view.MutationObserver(soon).observe(doc.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['class', 'hidden', 'style'],
    });
    view.addEventListener('resize', soon);
    for (const kind of ['transitionend', 'transitioncancel', 'animationend', 'mouseover', 'mouseout'])
      doc.addEventListener(kind, soon, true);
    soon();
  }

  // The page's own hold, named by the page once its state is known.
  let held = () => false;
  const holdWhile = (holding) => {
    held = holding;
  };

  const api = { measure, rectangles, watch, holdWhile };
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.DockShape = api;

  const host = root.__QUILLERY__ && root.__QUILLERY__.window && root.__QUILLERY__.window.getCurrentWindow();
  if (host && typeof host.setShape === 'function' && root.document)
    watch(root.document, (shape) => host.setShape(shape), () => held());
})(typeof window !== 'undefined' ? window : globalThis);

'use strict';
// Typing speed of the note editor in the real engine, in every window that
// shows one: the dock's card, a floating note and the All Notes detail pane
// of the program itself. One figure per key: from the key's event to the end
// of the next frame's rendering (script, style, layout and paint), for a
// character typed at the end of a long note. Beside it, in the same page and
// run, the same key in a bare editable area holding the same HTML at the
// same place and size: the floor. Target: the editor at most 1.5 times the
// floor (median of the keys).
//
// Notes, each one the store accepts (under 100,000 characters of HTML): the
// largest note of the kinds people write, 2,000 short lines, and 1,000 lines
// with a link each.
//
//   node bench/card-speed.js          (after a build; uses build/ like the e2e tests)
//   node bench/card-speed.js --quick  fewer keys

const { startRig, waitFor } = require('../tests/e2e/rig');

const KEYS = process.argv.includes('--quick') ? 5 : 15;
const RATIO_TARGET = 1.5;
const MAX_BODY = 100000; // the store's limit, in characters

// A body of the kinds people write (lines, headings, tasks, lists, links,
// inline code), as long as the store takes.
function mixedBody() {
  let html = '';
  for (let i = 0; ; i++) {
    let piece;
    switch (i % 8) {
      case 0:
        piece = `<h2>Section ${i}</h2>`;
        break;
      case 1:
        piece =
          `<div class="quillo-task-item${i % 3 ? '' : ' done'}"><input class="quillo-task-checkbox" type="checkbox"${i % 3 ? '' : ' checked=""'}>` +
          `<span class="quillo-task-text">Follow up with the team about item ${i} #work</span></div>`;
        break;
      case 2:
        piece = `<ul><li>first point of ${i}</li><li>second point with <b>bold</b> text</li></ul>`;
        break;
      case 3:
        piece = `<div>See <a href="https://example.com/docs/${i}" target="_blank" rel="noopener noreferrer">example.com/docs/${i}</a> for the details.</div>`;
        break;
      case 4:
        piece = `<div>Use <code>npm run build</code> before shipping release ${i}, then check the logs.</div>`;
        break;
      default:
        piece = `<div>Meeting notes line ${i}: we talked about the roadmap, the budget and who owns which part of it.</div>`;
    }
    if (html.length + piece.length >= MAX_BODY - 30) return html;
    html += piece;
  }
}

const lines = (count, line) => Array.from({ length: count }, (_, i) => line(i)).join('');

const NOTES = [
  { name: 'largest mixed note', body: mixedBody() },
  { name: '2,000 lines', body: lines(2000, (i) => `<div>line ${i}: milk</div>`) },
  {
    name: '1,000 lines with links',
    body: lines(1000, (i) => `<div><a href="https://x.io/${i}" target="_blank" rel="noopener noreferrer">x.io/${i}</a> ok</div>`),
  },
];

// The windows, each with its editor and how it shows a note.
const WINDOWS = [
  {
    name: 'dock card',
    url: 'quillery://localhost/index.html',
    editor: '#note-card-view',
    show: (page, note) => page.evaluate((n) => openNote(n, { fresh: true }), note),
  },
  {
    name: 'floating note',
    url: 'floating-note.html',
    editor: '#floating-editor',
    show: (page, note) =>
      page.evaluate(async (id) => {
        floatingNoteId = id;
        await loadFloatingNote();
      }, note.id),
  },
  {
    name: 'All Notes detail',
    url: 'all-notes.html',
    editor: '#detail-note-editor',
    show: (page, note) => page.evaluate((n) => selectNote(n), note),
  },
];

// In the page: one key's time from its event to the end of the next frame.
// The frame's rendering follows its animation callbacks, and a message posted
// from the last of them is handled right after it.
function installMeter() {
  if (window.__keyMeter) return;
  window.__keyMeter = {
    arm() {
      this.pending = new Promise((resolve) => {
        let start = 0;
        let handled = 0;
        addEventListener('keydown', (e) => (start = e.timeStamp), { capture: true, once: true });
        // After every listener of the input: the script's part of the key.
        addEventListener('input', () => (handled = performance.now()), { once: true });
        addEventListener(
          'input',
          () =>
            requestAnimationFrame(() => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => resolve({ frame: performance.now() - start, script: handled - start });
              channel.port2.postMessage(null);
            }),
          { capture: true, once: true }
        );
      });
    },
    // Two frames with nothing to do.
    idle: () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))),
    // Puts the caret at the end of an editable element and shows it.
    caretAtEnd(el) {
      el.focus({ preventScroll: true });
      const s = getSelection();
      s.selectAllChildren(el);
      s.collapseToEnd();
      el.scrollTop = el.scrollHeight;
    },
  };
}

async function typeKeys(page, editorSelector) {
  const times = [];
  const scripts = [];
  for (let i = 0; i < KEYS; i++) {
    await page.evaluate(() => window.__keyMeter.arm());
    await page.keyboard.press('x');
    const key = await page.evaluate(() => window.__keyMeter.pending);
    times.push(key.frame);
    scripts.push(key.script);
    // The autosave of a pause in typing runs and ends between two keys.
    await page.evaluate(async (sel) => {
      const ed = sel && document.querySelector(sel);
      await new Promise((r) => setTimeout(r, 400));
      if (ed) while (ed._saveTimer) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 100));
      await window.__keyMeter.idle();
    }, editorSelector);
  }
  const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
  return { min: Math.min(...times), median: median(times), script: median(scripts) };
}

// The editor's keys, then the bare area's in its place with the editor gone.
async function measure(page, win, note) {
  await win.show(page, note);
  await waitFor(`the note in the ${win.name}`, () =>
    page.evaluate((sel, id) => {
      const ed = document.querySelector(sel);
      return !!ed.note && ed.note.id === id && ed.body.childNodes.length > 100;
    }, win.editor, note.id)
  );
  await page.evaluate((sel) => window.__keyMeter.caretAtEnd(document.querySelector(sel).body), win.editor);
  await page.evaluate(() => window.__keyMeter.idle());
  const editor = await typeKeys(page, win.editor);

  await page.evaluate((sel) => {
    const ed = document.querySelector(sel);
    const body = ed.body;
    const box = body.getBoundingClientRect();
    const cs = getComputedStyle(body);
    const bare = document.createElement('div');
    bare.id = 'bench-bare';
    bare.contentEditable = 'true';
    bare.style.cssText =
      `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;` +
      `overflow-y:auto;white-space:pre-wrap;font:${cs.font};line-height:${cs.lineHeight};` +
      `letter-spacing:${cs.letterSpacing};color:${cs.color};background:#fff;outline:none`;
    bare.innerHTML = body.innerHTML;
    ed.dataset.benchDisplay = ed.style.display;
    ed.style.display = 'none';
    document.body.appendChild(bare);
    window.__keyMeter.caretAtEnd(bare);
  }, win.editor);
  await page.evaluate(() => window.__keyMeter.idle());
  const bare = await typeKeys(page, null);
  await page.evaluate((sel) => {
    document.getElementById('bench-bare').remove();
    const ed = document.querySelector(sel);
    ed.style.display = ed.dataset.benchDisplay;
  }, win.editor);
  return { editor, bare };
}

async function main() {
  const rig = await startRig();
  let failed = false;
  try {
    const app = await rig.launch({ program: 'quillery' });
    const dock = await app.page('quillery://localhost/index.html');
    const notes = [];
    for (const n of NOTES) {
      // The store refuses a body over its limit: each note here is one it keeps.
      const note = await app.invoke(dock, 'create_note', { payload: { title: n.name, body: n.body, color: 'yellow' } });
      notes.push({ ...n, note });
    }
    await app.invoke(dock, 'open_floating_note', { id: notes[0].note.id, handoff: null });
    await app.invoke(dock, 'open_all_notes_window');

    console.log(`note editor typing, real engine: key to the end of the next frame, ms (min / median of ${KEYS} keys)`);
    console.log(`${'window'.padEnd(18)} ${'note'.padEnd(24)} ${'HTML'.padStart(7)}   editor (script)         bare area       ratio`);
    for (const win of WINDOWS) {
      const page = await app.page(win.url);
      await page.evaluate(installMeter);
      for (const n of notes) {
        const r = await measure(page, win, n.note);
        const ratio = r.editor.median / r.bare.median;
        if (ratio > RATIO_TARGET) failed = true;
        const pair = (t) => `${t.min.toFixed(1).padStart(6)} / ${t.median.toFixed(1).padStart(6)}`;
        console.log(
          `${win.name.padEnd(18)} ${n.name.padEnd(24)} ${String(n.body.length).padStart(7)}   ${pair(r.editor)} (${r.editor.script.toFixed(1).padStart(5)})   ${pair(r.bare)}   ` +
            `${ratio.toFixed(2)}x ${ratio > RATIO_TARGET ? 'OVER' : 'ok'}`
        );
      }
    }
    console.log(`target: the editor's median at most ${RATIO_TARGET}x the bare area's`);
    process.exitCode = failed ? 1 : 0;
  } finally {
    await rig.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

'use strict';
// Speed of the note card in the real engine: the script time of one typed
// character in a 100,000-character note (target: one frame, 16 ms) and of
// loading that note into the card (target: 50 ms). Each figure is printed
// beside a floor measured in the same run: the same keystroke in an empty
// note, and putting the same markup into a plain element. The word count
// and tags of a loaded note follow its first paint and are timed apart.
//
//   node bench/card-speed.js        (after a build; uses build/ like the e2e tests)

const { startRig } = require('../tests/e2e/rig');
const { mountCard } = require('../tests/e2e/card-fixture');

const TYPE_TARGET_MS = 16;
const LOAD_TARGET_MS = 50;
const ROUNDS = 15;

// A note body of about `size` characters of the kinds people write: lines,
// headings, tasks, lists, links, inline code and a code block now and then.
function bigBody(size) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    let piece;
    switch (i % 8) {
      case 0:
        piece = `<h2>Section ${i}</h2>`;
        break;
      case 1:
        piece = `<div class="quillo-task-item${i % 3 ? '' : ' done'}"><input class="quillo-task-checkbox" type="checkbox"${i % 3 ? '' : ' checked'}><span class="quillo-task-text">Follow up with the team about item ${i} #work</span></div>`;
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
    parts.push(piece);
    length += piece.replace(/<[^>]+>/g, '').length;
  }
  return parts.join('');
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Script time of one typed character at the end of the body: the time the
// page spends in its handlers of the key's events and in the frame callbacks
// they ask for. The autosave (250 ms later) is left out; it is timed apart.
async function installMeter(page) {
  await page.evaluate(() => {
    if (window.__meter) return;
    window.__meter = { total: 0 };
    for (const type of ['keydown', 'keypress', 'beforeinput', 'input', 'keyup']) {
      let start = 0;
      window.addEventListener(type, () => (start = performance.now()), true);
      window.addEventListener(type, () => (window.__meter.total += performance.now() - start), false);
    }
    const frame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) =>
      frame((ts) => {
        const t = performance.now();
        try {
          fn(ts);
        } finally {
          window.__meter.total += performance.now() - t;
        }
      });
  });
}

async function keystroke(page) {
  await page.evaluate(() => (window.__meter.total = 0));
  await page.keyboard.type('x');
  return page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(window.__meter.total), 20)))
  );
}

async function typingCost(page, body) {
  await installMeter(page);
  await page.evaluate(async (html) => {
    const card = document.getElementById('note-card-view');
    await card.saveNow();
    card.loadNote({ ...card.note, id: crypto.randomUUID(), body: html });
    const editor = card.body;
    editor.focus();
    const s = getSelection();
    s.selectAllChildren(editor.lastElementChild || editor);
    s.collapseToEnd();
  }, body);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const costs = [];
  for (let i = 0; i < ROUNDS; i++) {
    costs.push(await keystroke(page));
    // the autosave runs and ends between two keys
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 600)));
  }
  return median(costs);
}

async function main() {
  const rig = await startRig();
  try {
    const app = await rig.launch();
    const dock = await app.page('quillery://localhost/index.html');
    await app.invoke(dock, 'open_window', { label: 'bench', url: 'test-blank.html?bench=1', width: 460, height: 640 });
    const page = await app.page('test-blank.html?bench=1');
    await mountCard(page);

    const body = bigBody(100000);
    const chars = await page.evaluate((html) => {
      const d = document.createElement('div');
      d.innerHTML = html;
      return d.textContent.length;
    }, body);

    const load = await page.evaluate(
      async (html, rounds) => {
        const card = document.getElementById('note-card-view');
        const plain = document.createElement('div');
        document.body.appendChild(plain);
        const cardTimes = [];
        const floorTimes = [];
        const convertTimes = [];
        const countTimes = [];
        // The word count and tags of a loaded note wait for its first paint;
        // their time is taken apart.
        let counting = 0;
        const recount = card._recount;
        card._recount = function () {
          const t = performance.now();
          try {
            return recount.call(this);
          } finally {
            counting += performance.now() - t;
          }
        };
        for (let i = 0; i < rounds; i++) {
          let c = performance.now();
          RichEditor.markdownToHtml(html);
          convertTimes.push(performance.now() - c);
          const note = { ...card.note, id: crypto.randomUUID(), body: html };
          let t = performance.now();
          card.loadNote(note);
          cardTimes.push(performance.now() - t);
          t = performance.now();
          plain.innerHTML = html;
          floorTimes.push(performance.now() - t);
        }
        // The count of a load, after its paint; each load in a task of its own.
        const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 20)));
        for (let i = 0; i < 5; i++) {
          await painted();
          counting = 0;
          card.loadNote({ ...card.note, id: crypto.randomUUID(), body: html });
          await painted();
          countTimes.push(counting);
        }
        // Leaving the body of a note that was only read.
        const leaveTimes = [];
        for (let i = 0; i < 5; i++) {
          card.loadNote({ ...card.note, id: crypto.randomUUID(), body: html });
          card.body.focus();
          await painted();
          const t = performance.now();
          card.body.blur();
          leaveTimes.push(performance.now() - t);
        }
        delete card._recount;
        plain.remove();
        const mid = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
        return {
          card: mid(cardTimes),
          floor: mid(floorTimes),
          convert: mid(convertTimes),
          count: mid(countTimes),
          leave: mid(leaveTimes),
        };
      },
      body,
      ROUNDS
    );

    const save = await page.evaluate(async (html) => {
      const card = document.getElementById('note-card-view');
      card.loadNote({ ...card.note, id: crypto.randomUUID(), body: html });
      card.isDirty = true;
      const t = performance.now();
      await card.saveNow();
      return performance.now() - t;
    }, body);

    const typeFloor = await typingCost(page, '');
    const typeBig = await typingCost(page, body);

    const row = (name, value, floor, target) =>
      `${name.padEnd(34)} ${value.toFixed(2).padStart(8)} ms   floor ${floor.toFixed(2).padStart(8)} ms   target < ${target} ms   ${
        value < target ? 'ok' : 'OVER'
      }`;
    console.log(`note card speed, real engine, a note of ${chars} characters (median of ${ROUNDS})`);
    console.log(row('type one character (script time)', typeBig, typeFloor, TYPE_TARGET_MS));
    console.log(row('load the note into the card', load.card, load.floor, LOAD_TARGET_MS));
    console.log(`${'  of which reading the body markup'.padEnd(34)} ${load.convert.toFixed(2).padStart(8)} ms   (markdownToHtml: sanitiser and links)`);
    console.log(`${'  then words and tags'.padEnd(34)} ${load.count.toFixed(2).padStart(8)} ms   (after the first paint)`);
    console.log(`${'leave the body of the loaded note'.padEnd(34)} ${load.leave.toFixed(2).padStart(8)} ms   (its links as loaded)`);
    console.log(`${'autosave of the note (read + send)'.padEnd(34)} ${save.toFixed(2).padStart(8)} ms   (once, after the pause)`);
    process.exitCode = typeBig < TYPE_TARGET_MS && load.card < LOAD_TARGET_MS ? 0 : 1;
  } finally {
    await rig.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

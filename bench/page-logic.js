'use strict';
// Speed of the note-body logic in the real engine: the page scripts of this
// tree run in a window of the host's test program under the end-to-end rig,
// over a corpus of real Markdown documents (the documentation that the
// installed Debian and npm packages bring) and a table of hostile inputs.
// Every figure is printed beside a floor measured in the same run: the
// engine's own parse and serialisation of the same HTML.
//
//   node bench/page-logic.js            build first (bash scripts/test)
//   node bench/page-logic.js --quick    fewer repetitions
//   node bench/page-logic.js --note     only the 100,000-character note
//   node bench/page-logic.js --hostile  only the hostile inputs
//   node bench/page-logic.js --compare[=REV]
//                                       only compare the outputs of this tree's
//                                       functions with those of REV (default
//                                       HEAD) over the corpus

const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const zlib = require('node:zlib');
const { startRig, addFrontendScripts } = require('../tests/e2e/rig');
const { RICH_EDITOR_SCRIPTS } = require('../tests/editor-scripts');

const ROOT = path.resolve(__dirname, '..');
const QUICK = process.argv.includes('--quick');
const ONLY_HOSTILE = process.argv.includes('--hostile');
const ONLY_NOTE = process.argv.includes('--note');
const COMPARE = process.argv.find((a) => a === '--compare' || a.startsWith('--compare='));
const REPEAT = QUICK ? 3 : 15;
const NOTE_CHARS = 100000;

// Markdown files under a folder, compressed ones included.
function markdownFiles(dir, depth = 0, out = []) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return out;
  }
  for (const e of entries) {
    const full = path.join(dir, e.name);
    if (e.isDirectory() && depth < 8) markdownFiles(full, depth + 1, out);
    else if (e.isFile() && /\.(md|markdown)(\.gz)?$/i.test(e.name)) out.push(full);
  }
  return out;
}

function readDocument(file) {
  try {
    const raw = fs.readFileSync(file);
    const text = (file.endsWith('.gz') ? zlib.gunzipSync(raw) : raw).toString('utf8');
    return text.includes('\u0000') ? null : text;
  } catch {
    return null;
  }
}

function corpus() {
  const seen = new Set();
  const docs = [];
  for (const file of [...markdownFiles('/usr/share/doc'), ...markdownFiles(path.join(ROOT, 'node_modules'))]) {
    let real;
    try {
      real = fs.realpathSync(file);
    } catch {
      continue;
    }
    if (seen.has(real)) continue;
    seen.add(real);
    const text = readDocument(real);
    if (text && text.trim()) docs.push({ name: path.relative('/', file), text });
  }
  return docs;
}

// Lines of Markdown among which HTML stands, each with a link.
const HTML_LINES = '<h5>Heading</h5>\nsee <a href="https://example.com/docs">docs</a> or https://example.com/x\n';

// Hostile inputs of one note's size: each aims at a slow path that a
// backtracking expression, a quadratic scan or a deep recursion would take.
function hostile(n) {
  const rep = (s) => s.repeat(Math.floor(n / s.length));
  return [
    ['extractTags', '#a, full stops, b', '#a' + '.'.repeat(n - 3) + 'b'],
    ['extractTags', 'many distinct tags', Array.from({ length: Math.floor(n / 8) }, (_, i) => '#t' + i.toString(36)).join(' ')],
    ['extractTags', 'hash signs', rep('#')],
    ['markdownToHtml', 'opening brackets', rep('[')],
    ['markdownToHtml', 'line of > ended by CR', rep('>') + '\r\r'],
    ['markdownToHtml', 'line of > then CR and text', rep('>') + '\rx'],
    ['markdownToHtml', 'blanks ended by CR', rep(' ') + '\r\rx'],
    ['markdownToHtml', 'line of ** a', rep('**a')],
    ['markdownToHtml', 'line of ~~ a', rep('~~a')],
    ['markdownToHtml', 'line of __ a', rep('__a')],
    ['markdownToHtml', 'backquotes', rep('`')],
    ['markdownToHtml', 'unclosed links', rep('[a](https://x')],
    ['markdownToHtml', 'link titles, no address', rep('[a](')],
    ['markdownToHtml', 'short lines', rep('a\n')],
    ['markdownToHtml', 'bullets', rep('- a\n')],
    ['markdownToHtml', 'dotted run', rep('a.')],
    ['markdownToHtml', 'www run', rep('www.')],
    ['markdownToHtml', 'dividers of blanks', rep('- ') + '\rx'],
    ['markdownToHtml', 'fences', rep('```\n')],
    ['markdownToHtml', 'tab-indented tasks', rep('\t') + '- [ ] x'],
    ['sanitizeRichHtml', '<b><i><a> repeated', rep('<b><i><a>')],
    ['sanitizeRichHtml', 'nested div', rep('<div>')],
    ['sanitizeRichHtml', 'nested b with text', rep('<b>x')],
    ['sanitizeRichHtml', 'pre of line feeds', '<pre>' + rep('\n') + '</pre>'],
    ['sanitizeRichHtml', 'many classes', '<span class="' + rep('done ') + '">x</span>'],
    ['htmlToMarkdown', '<b><i><a> repeated', rep('<b><i><a>')],
    ['htmlToMarkdown', 'nested code in pre', '<pre>' + rep('<code>x')],
    ['htmlToMarkdown', 'many lines', rep('<div>a</div>')],
    ['linkifyHtml', 'x.com. repeated', rep('x.com.')],
    ['linkifyHtml', 'address, full stops', 'x.com' + '.'.repeat(n - 6) + 'y'],
    ['linkifyHtml', 'links falling back', rep('[a](https://a.io)')],
    ['linkifyHtml', 'a.iomailto:a.io', rep('a.iomailto:a.io ')],
    ['linkifyHtml', 'nested b with addresses', rep('<b>x.io ')],
    ['linkifyHtml', 'b between addresses', rep('<b>x.io</b>y.io')],
    ['linkifyHtml', 'formatted link, then glued', '<a href="https://a.io"><b>a</b></a>' + rep('a.iomailto:a.io ')],
    ['linkifyHtml', 'formatted links', rep('<a href="https://a.io"><b>a.io</b></a>b.io ')],
    ['markdownToHtml', 'lines of glued addresses', rep('a.iomailto:a.io\n')],
    ['markdownToHtml', 'Markdown links, glued', rep('[a](https://a.io)b.io')],
    ['stripHtml', 'tasks', rep('<div class="quillo-task-item"><input type="checkbox"><span class="quillo-task-text">t</span></div>')],
    ['stripHtml', '<b><i><a> repeated', rep('<b><i><a>')],
    ['sanitizeRichHtml', 'runs of comments', rep('<!--x-->')],
    ['stripHtml', 'runs of comments', rep('<!--x-->')],
    ['htmlToMarkdown', 'runs of comments', rep('<!--x-->')],
    ['markdownToHtml', 'Markdown lines holding HTML', rep(HTML_LINES)],
    ['linkifyHtml', 'Markdown lines holding HTML', rep(HTML_LINES)],
  ];
}

// Runs in the page: times `fn` on each input, median of `repeat` runs.
function pageTimer() {
  window.__pageLogicBench = {
    time(fn, input, repeat) {
      const times = [];
      let error = null;
      let size = 0;
      for (let i = 0; i < repeat; i++) {
        const start = performance.now();
        try {
          const out = fn(input);
          size = typeof out === 'string' ? out.length : Array.isArray(out) ? out.length : 0;
        } catch (e) {
          error = String(e && e.message ? e.message : e).slice(0, 60);
        }
        times.push(performance.now() - start);
        if (error) break;
      }
      times.sort((a, b) => a - b);
      return { ms: times[Math.floor(times.length / 2)], min: times[0], error, size };
    },
    // The floor: the engine parses the HTML and serialises it again.
    floor(html) {
      const t = document.createElement('template');
      t.innerHTML = html;
      const d = document.createElement('div');
      d.appendChild(t.content);
      return d.innerHTML;
    },
  };
}

const fmt = (ms) => (ms >= 100 ? ms.toFixed(0) : ms.toFixed(2)).padStart(8);

// The four conversions over every document of the corpus, per KB of text.
async function corpusFigures(page, docs) {
  const totalKb = docs.reduce((s, d) => s + d.text.length, 0) / 1024;
  console.log(`\ncorpus: ${docs.length} Markdown documents, ${totalKb.toFixed(0)} KB of text`);
  const sums = { floor: 0, markdownToHtml: 0, sanitizeRichHtml: 0, htmlToMarkdown: 0, linkifyHtml: 0, stripHtml: 0 };
  let worst = { perKb: 0 };
  let failures = 0;
  const repeat = QUICK ? 1 : 3;
  for (const doc of docs) {
    const r = await page.evaluate(
      (md, repeat) => {
        const B = window.__pageLogicBench;
        const R = window.RichEditor;
        const html = R.markdownToHtml(md);
        const out = {
          markdownToHtml: B.time(R.markdownToHtml, md, repeat),
          sanitizeRichHtml: B.time(R.sanitizeRichHtml, html, repeat),
          htmlToMarkdown: B.time(R.htmlToMarkdown, html, repeat),
          linkifyHtml: B.time(R.linkifyHtml, html, repeat),
          stripHtml: B.time(R.stripHtml, html, repeat),
          floor: B.time(B.floor, html, repeat),
        };
        out.stable = R.markdownToHtml(html) === html && R.sanitizeRichHtml(html) === html;
        return out;
      },
      doc.text,
      repeat
    );
    const kb = doc.text.length / 1024;
    for (const k of Object.keys(sums)) sums[k] += r[k].ms;
    const all = ['markdownToHtml', 'sanitizeRichHtml', 'htmlToMarkdown', 'linkifyHtml'].reduce((s, k) => s + r[k].ms, 0);
    if (kb > 4 && all / kb > worst.perKb) worst = { perKb: all / kb, name: doc.name, kb };
    if (!r.stable) failures++;
  }
  console.log('function            total ms   ms per KB');
  for (const [k, v] of Object.entries(sums)) {
    console.log(`${(k === 'floor' ? 'floor (parse+serialise)' : k).padEnd(18)} ${fmt(v)}  ${(v / totalKb).toFixed(3).padStart(9)}`);
  }
  if (worst.name) {
    console.log(`slowest document (four functions): ${worst.name}, ${worst.kb.toFixed(0)} KB, ${worst.perKb.toFixed(3)} ms per KB`);
  }
  console.log(`documents whose body changes at a second load: ${failures} of ${docs.length}`);
}

// One note of the longest documents' text, cut to 100,000 characters.
async function noteFigures(page, docs) {
  let note = '';
  for (const d of [...docs].sort((a, b) => b.text.length - a.text.length)) {
    if (note.length >= NOTE_CHARS) break;
    note += d.text + '\n';
  }
  note = note.slice(0, NOTE_CHARS);
  const round = await page.evaluate(
    (md, repeat) => {
      const B = window.__pageLogicBench;
      const R = window.RichEditor;
      const html = R.markdownToHtml(md);
      return {
        round: B.time((m) => R.htmlToMarkdown(R.sanitizeRichHtml(R.markdownToHtml(m))), md, repeat),
        floor: B.time(B.floor, html, repeat),
        htmlKb: html.length / 1024,
        parts: ['markdownToHtml', 'sanitizeRichHtml', 'htmlToMarkdown', 'linkifyHtml', 'stripHtml'].map((f) => {
          const t = B.time(R[f], f === 'markdownToHtml' ? md : html, repeat);
          return [f, t.ms, t.min];
        }),
      };
    },
    note,
    REPEAT
  );
  console.log(
    `\n100,000-character note (${round.htmlKb.toFixed(0)} KB of HTML): converted, sanitised and converted back ` +
      `in ${round.round.ms.toFixed(1)} ms (target 50 ms); floor ${round.floor.ms.toFixed(1)} ms`
  );
  console.log(`  fastest run ${round.round.min.toFixed(1)} ms; floor ${round.floor.min.toFixed(1)} ms`);
  console.log('  each (median, fastest): ' + round.parts.map(([f, ms, min]) => `${f} ${ms.toFixed(1)}, ${min.toFixed(1)} ms`).join('; '));
}

async function hostileFigures(page) {
  console.log(`\nhostile inputs of ${NOTE_CHARS.toLocaleString('en')} characters (target: each under 100 ms)`);
  console.log('function          input                              ms  parse floor  note');
  let over = 0;
  for (const [fn, name, input] of hostile(NOTE_CHARS)) {
    const r = await page.evaluate(
      (fn, input, repeat) => {
        const B = window.__pageLogicBench;
        const floor = B.time((t) => { const el = document.createElement('template'); el.innerHTML = t; return ''; }, input, repeat);
        return { ...B.time(window.RichEditor[fn], input, repeat), floor: floor.ms };
      },
      fn,
      input,
      QUICK ? 1 : 5
    );
    if (r.ms > 100 || r.error) over++;
    console.log(
      `${fn.padEnd(17)} ${name.padEnd(30)} ${fmt(r.ms)}  ${fmt(r.floor)}  ${r.error ? 'threw: ' + r.error : ''}`
    );
  }
  console.log(`${over} hostile runs over 100 ms or failing`);
}

// The outputs of this tree's functions beside those of an earlier revision,
// over every document of the corpus as Markdown and as the HTML that either
// makes of it. The plain text is compared without its white space, which
// only the line ends of this tree may change.
async function compareOutputs(page, docs, rev) {
  const show = (file) => execFileSync('git', ['show', `${rev}:frontend/${file}`], { cwd: ROOT, encoding: 'utf8' });
  // The editor's scripts as that revision's dock page loads them.
  const names = [...show('index.html').matchAll(/<script src="(rich-editor[\w-]*\.js)">/g)].map((m) => m[1]);
  const source = names.map(show).join('\n');
  await page.evaluate((old) => {
    const current = window.RichEditor;
    new Function(old)();
    window.__oldRichEditor = window.RichEditor;
    window.RichEditor = current;
  }, source);
  const differ = new Map();
  for (const doc of docs) {
    const r = await page.evaluate((md) => {
      const A = window.__oldRichEditor;
      const B = window.RichEditor;
      const text = (s) => s.replace(/\s+/g, '');
      const out = [];
      const same = (fn, input, norm = (s) => s) => {
        let a;
        let b;
        try {
          a = norm(A[fn](input));
        } catch (e) {
          a = 'threw ' + e.message;
        }
        try {
          b = norm(B[fn](input));
        } catch (e) {
          b = 'threw ' + e.message;
        }
        if (a !== b) out.push(fn);
      };
      same('markdownToHtml', md);
      same('htmlToMarkdown', md);
      same('stripHtml', md, text);
      for (const html of new Set([A.markdownToHtml(md), B.markdownToHtml(md)])) {
        for (const fn of ['sanitizeRichHtml', 'markdownToHtml', 'htmlToMarkdown', 'linkifyHtml']) same(fn, html);
        same('stripHtml', html, text);
      }
      return [...new Set(out)];
    }, doc.text);
    for (const fn of r) {
      if (!differ.has(fn)) differ.set(fn, []);
      differ.get(fn).push(doc.name);
    }
  }
  console.log(`\noutputs compared with ${rev} over ${docs.length} documents`);
  if (!differ.size) console.log('no function gives another output');
  for (const [fn, names] of differ) console.log(`${fn}: ${names.length} documents differ, e.g. ${names.slice(0, 3).join(', ')}`);
}

async function main() {
  const docs = corpus();
  const rig = await startRig();
  let app;
  try {
    app = await rig.launch();
    const main = await app.page('quillery://localhost/index.html');
    // A blank page of ours: the page logic without the dock page around it.
    await app.invoke(main, 'open_window', { label: 'logic', url: 'test-blank.html', width: 800, height: 600 });
    const page = await app.page('test-blank.html');
    // Each part in a fresh document with the scripts of this tree, not the
    // copies embedded at build time: the heap that the corpus leaves behind
    // would slow the note's figures by a third.
    const fresh = async () => {
      await page.reload({ waitUntil: 'load' });
      await addFrontendScripts(page, ['commands.js', ...RICH_EDITOR_SCRIPTS]);
      await page.evaluate(pageTimer);
      return page;
    };
    await fresh();
    const ua = await page.evaluate(() => navigator.userAgent);
    console.log(`engine: ${ua.match(/Chrome\/[\d.]+/)?.[0] ?? ua}`);
    if (COMPARE) {
      await compareOutputs(page, docs, COMPARE.includes('=') ? COMPARE.split('=')[1] : 'HEAD');
      return;
    }
    if (!ONLY_HOSTILE && !ONLY_NOTE) await corpusFigures(page, docs);
    if (!ONLY_HOSTILE) await noteFigures(await fresh(), docs);
    if (!ONLY_NOTE) await hostileFigures(await fresh());
  } finally {
    if (app) await app.stop();
    await rig.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

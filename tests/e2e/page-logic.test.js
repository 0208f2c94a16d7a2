'use strict';
// The note-body logic on hostile bodies in the real engine: deep nesting that
// the engine's parser keeps, long runs that a backtracking expression or a
// rescan would choke on, and bodies that must settle in one load. Speed is
// measured by bench/page-logic.js; here every case must simply finish and
// give the right body.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, addFrontendScripts } = require('./rig');
const { RICH_EDITOR_SCRIPTS } = require('../editor-scripts');

describe('note-body logic on hostile bodies', { timeout: 180000 }, () => {
  let rig;
  let app;
  let page;

  before(async () => {
    rig = await startRig();
    app = await rig.launch();
    const main = await app.page('quillery://localhost/index.html');
    // A blank page of ours: the page logic without the dock page around it.
    await app.invoke(main, 'open_window', { label: 'logic', url: 'test-blank.html', width: 800, height: 600 });
    page = await app.page('test-blank.html');
    await addFrontendScripts(page, ['commands.js', ...RICH_EDITOR_SCRIPTS]);
  });

  after(async () => {
    if (rig) await rig.close();
  });

  // Runs RichEditor functions in the page; a throw comes back as { error }.
  const run = (body, ...args) =>
    page.evaluate(
      (source, args) => {
        try {
          return { value: new Function('R', 'args', source)(window.RichEditor, args) };
        } catch (e) {
          return { error: String(e && e.message) };
        }
      },
      body,
      args
    );

  it('loads, previews and saves a deeply nested body without failing', async () => {
    // The engine's parser keeps re-opened formatting tags nested past its own
    // depth cap, so this is about 18,000 levels deep.
    const r = await run(`
      const deep = '<b><i><a>'.repeat(6055) + 'end';
      const clean = R.sanitizeRichHtml(deep);
      const t = document.createElement('template');
      t.innerHTML = clean;
      let depth = 0;
      for (let n = t.content.lastChild; n && n.nodeType === 1; n = n.lastChild) depth++;
      return {
        stable: R.sanitizeRichHtml(clean) === clean,
        depth,
        loaded: R.markdownToHtml(deep) === R.markdownToHtml(R.markdownToHtml(deep)),
        text: R.stripHtml(deep),
        markdown: R.htmlToMarkdown(deep).replace(/[^a-z]/g, ''),
        // Past the depth where elements are unwrapped, a link has no room.
        linked: R.linkifyHtml('<b><i>'.repeat(9000) + 'see x.io').includes('>see x.io<'),
      };
    `);
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.value.stable, true);
    assert.ok(r.value.depth > 0 && r.value.depth <= 256, `depth ${r.value.depth}`);
    assert.equal(r.value.loaded, true);
    assert.equal(r.value.text, 'end');
    assert.equal(r.value.markdown, 'end'); // only emphasis marks and empty links around it
    assert.equal(r.value.linked, true);
  });

  it('cuts bodies nested tens of thousands deep to the cap before parsing, keeping their text', async () => {
    const r = await run(`
      const depthOf = (html) => {
        const t = document.createElement('template');
        t.innerHTML = html;
        let deepest = 0;
        const stack = [[t.content, 0]];
        while (stack.length) {
          const [node, depth] = stack.pop();
          deepest = Math.max(deepest, depth);
          for (const child of node.children) stack.push([child, depth + 1]);
        }
        return deepest;
      };
      const n = 100000;
      const rep = (s) => s.repeat(Math.floor(n / s.length));
      return [rep('<div>') + 'end', rep('<b>x'), rep('<b><i><a>') + 'end', rep('<b>x.io ')].map((body) => {
        const clean = R.sanitizeRichHtml(body);
        const loaded = R.markdownToHtml(body);
        return {
          body: body.slice(0, 12),
          depth: depthOf(clean),
          stable: R.sanitizeRichHtml(clean) === clean,
          settled: R.markdownToHtml(loaded) === loaded,
          text: R.stripHtml(body).replace(/\\s+/g, ''),
          markdown: R.htmlToMarkdown(body).replace(/[^a-z.]/g, ''),
        };
      });
    `);
    assert.equal(r.error, undefined, r.error);
    const texts = ['end', 'x'.repeat(25000), 'end', 'x.io'.repeat(12500)];
    r.value.forEach((v, i) => {
      assert.ok(v.depth > 0 && v.depth <= 256, `${v.body}: depth ${v.depth}`);
      assert.equal(v.stable, true, v.body);
      assert.equal(v.settled, true, v.body);
      // Compared whole but reported short: the texts are long.
      assert.ok(v.text === texts[i], `${v.body}: plain text of ${v.text.length} characters`);
      assert.ok(v.markdown === texts[i], `${v.body}: Markdown text of ${v.markdown.length} characters`);
    });
  });

  it('gives each line of a body a line of its own in plain text', async () => {
    const r = await run(`
      return [
        R.stripHtml('<div>Buy milk</div><div>Call mom</div>'),
        R.stripHtml('<h1>List</h1><ul><li>one</li><li>two</li></ul><p>a<br>b</p>'),
        R.stripHtml('<div class="quillo-task-item done"><input type="checkbox"><span class="quillo-task-text">Pay</span></div><div>next</div>'),
      ];
    `);
    assert.equal(r.error, undefined, r.error);
    assert.deepEqual(r.value, ['Buy milk\nCall mom', 'List\none\ntwo\na\nb', '✓ Pay\nnext']);
  });

  it('keeps the leading line feeds of a pre through every pass', async () => {
    const r = await run(`
      const text = (html) => { const t = document.createElement('template'); t.innerHTML = html; return t.content.querySelector('pre').textContent; };
      const out = [];
      for (const feeds of [1, 2, 6, 9]) {
        const html = '<pre>' + '\\n'.repeat(feeds) + 'x</pre>';
        let body = html;
        for (let i = 0; i < 3; i++) body = R.sanitizeRichHtml(body);
        out.push([text(html), text(body), R.sanitizeRichHtml(body) === body]);
      }
      return out;
    `);
    assert.equal(r.error, undefined, r.error);
    for (const [before, afterPasses, stable] of r.value) {
      assert.equal(afterPasses, before);
      assert.equal(stable, true);
    }
  });

  it('gives the right result on long runs that would make an expression backtrack', async () => {
    const r = await run(`
      const n = 100000;
      const rep = (s) => s.repeat(Math.floor(n / s.length));
      return {
        dotsTag: R.extractTags('#a' + '.'.repeat(n) + 'b'),
        trailingDots: R.extractTags('#a' + '.'.repeat(n)),
        distinct: R.extractTags(Array.from({ length: 12000 }, (_, i) => '#t' + i.toString(36)).join(' ')).length,
        brackets: R.markdownToHtml(rep('[')).length,
        quoteCr: R.markdownToHtml(rep('>') + 'a\\rb'),
        blanksCr: R.markdownToHtml(rep(' ') + '\\r\\rx'),
        slashTask: R.markdownToHtml(' '.repeat(n) + '/todo' + ' '.repeat(n) + 'a\\rb'),
        unclosedLinks: R.markdownToHtml(rep('[a](https://x')).includes('<a '),
        divider: R.markdownToHtml(rep('- ') + '\\r'),
      };
    `);
    assert.equal(r.error, undefined, r.error);
    const v = r.value;
    assert.deepEqual(v.dotsTag, ['#a' + '.'.repeat(100000) + 'b']);
    assert.deepEqual(v.trailingDots, ['#a']);
    assert.equal(v.distinct, 12000);
    assert.equal(v.brackets, '<div></div>'.length + 100000);
    // A carriage return inside a line after its text keeps it from being a
    // quote or a task, as the dialect's patterns read it; the parser makes it
    // a line feed.
    assert.equal(v.quoteCr, `<div>${'&gt;'.repeat(100000)}a\nb</div>`);
    assert.equal(v.blanksCr, `<div>${' '.repeat(100000)}\n\nx</div>`);
    assert.equal(v.slashTask, `<div>${' '.repeat(100000)}/todo${' '.repeat(100000)}a\nb</div>`);
    assert.equal(v.unclosedLinks, true);
    assert.equal(v.divider, '<hr class="quillo-divider">');
  });

  it('settles every body in one load', async () => {
    const r = await run(`
      const bodies = [
        'a.iomailto:a.io',
        '[docs](https://x.io)[t](https://t.io)',
        '[a](https://a.io)'.repeat(2000),
        'a.iomailto:a.io '.repeat(2000),
        '<h5>see <a href="https://x.io">docs</a>\\nx **y**</h5>',
        '<!-- <div> -->x **y**',
      ];
      return bodies.map((body) => {
        const once = R.markdownToHtml(body);
        return [body.slice(0, 40), R.markdownToHtml(once) === once];
      });
    `);
    assert.equal(r.error, undefined, r.error);
    for (const [body, settled] of r.value) assert.equal(settled, true, body);
  });
});

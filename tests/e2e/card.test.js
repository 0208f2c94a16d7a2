'use strict';
// The note card and its editor in the real engine: a window of the host's
// test program on our origin gets a card mounted by script (the card's own
// files, loaded as a page would), and the tests type into it with real keys.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startRig, waitFor, animationsDone } = require('./rig');

const { mountCard } = require('./card-fixture');

async function freshBody(page) {
  await page.evaluate(async () => {
    const card = document.getElementById('note-card-view');
    await card.saveNow(); // a dirty card keeps its text on a load of the same note
    card.loadNote({ ...card.note, body: '' });
  });
  await page.click('#note-card-view .note-body-input');
}

const bodyHtml = (page) => page.$eval('#note-card-view .note-body-input', (el) => el.value);
const bodyPart = (page, selector) => page.$eval('#note-card-view .note-body-input', (el, s) => {
  const found = el.querySelector(s);
  return found ? found.textContent : null;
}, selector);

describe('note card in the real engine', { timeout: 150000 }, () => {
  let rig;
  let app;
  let page;
  // Kept beside the build for a look after the run.
  const build = process.env.QUILLERY_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
  const shots = path.join(build, 'e2e-screenshots');
  fs.mkdirSync(shots, { recursive: true });

  before(async () => {
    rig = await startRig();
    app = await rig.launch();
    const dock = await app.page('quillery://localhost/index.html');
    await app.invoke(dock, 'open_window', { label: 'card', url: 'test-blank.html?card=1', width: 460, height: 640 });
    page = await app.page('test-blank.html?card=1');
    await mountCard(page);
  });

  after(async () => {
    if (rig) await rig.close();
  });

  it('lists and tasks: typed markers, Enter and Backspace', async () => {
    await freshBody(page);
    await page.keyboard.type('- milk');
    await page.keyboard.press('Enter');
    await page.keyboard.type('eggs');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter'); // an empty item leaves the list
    await page.keyboard.type('[] call mom');
    await page.keyboard.press('Enter');
    await page.keyboard.type('pay rent');
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter'); // at the start: an empty task above
    await page.keyboard.press('Backspace'); // that empty task becomes a line
    const html = await bodyHtml(page);
    assert.match(html, /^<ul><li>milk<\/li><li>eggs<\/li><\/ul>/);
    const tasks = await page.$$eval('#note-card-view .quillo-task-item', (items) => items.map((i) => i.textContent));
    assert.deepEqual(tasks, ['call mom', 'pay rent']);
    assert.equal(await page.$eval('#note-card-view .note-stats-text', (el) => el.textContent), '7 words • 2 items');

    // A click on a checkbox ticks it and the body reads back ticked.
    await page.click('#note-card-view .quillo-task-checkbox');
    assert.match(await bodyHtml(page), /class="quillo-task-item done"><input class="quillo-task-checkbox" type="checkbox" checked="">/);
    await waitFor('the autosave', () => page.evaluate(() => window.__saves.length > 0));
  });

  it('the first line typed into an empty body is saved as a line and reads back as typed', async () => {
    await freshBody(page);
    await page.evaluate(() => (window.__saves.length = 0));
    await page.keyboard.type('x **y**');
    await page.keyboard.press('Enter');
    await page.keyboard.type('_z_');
    // the engine leaves the first line loose in the body
    assert.equal(await page.$eval('#note-card-view .note-body-input', (el) => el.firstChild.nodeType), 3);
    await waitFor('the autosave', () => page.evaluate(() => window.__saves.length > 0));
    const saved = await page.evaluate(() => window.__saves[window.__saves.length - 1].body);
    assert.equal(saved, '<div>x **y**</div><div>_z_</div>');
    const reread = await page.evaluate((body) => {
      const card = document.getElementById('note-card-view');
      card.loadNote({ ...card.note, body });
      return { html: card.body.innerHTML, value: card.body.value };
    }, saved);
    assert.equal(reread.html, saved, 'no Markdown at the next load');
    assert.equal(reread.value, saved);
  });

  it('a code block keeps its lines and Enter twice at the end leaves it', async () => {
    await freshBody(page);
    await page.keyboard.type('/code');
    await page.keyboard.press('Enter');
    await page.keyboard.type('let a = 1;');
    await page.keyboard.press('Enter');
    await page.keyboard.type('let b = 2;');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.type('after');
    assert.equal(await bodyPart(page, '.quillo-code-content'), 'let a = 1;\nlet b = 2;');
    assert.match(await bodyHtml(page), /<\/pre><div>after<\/div>$/);
    // Markdown markers typed in code stay text.
    await page.click('#note-card-view .quillo-code-content');
    await page.keyboard.press('End');
    await page.keyboard.type(' - x');
    assert.equal(await page.$('#note-card-view .note-body-input ul'), null);
  });

  it('the code block copy button puts its text on the system clipboard', async () => {
    await freshBody(page);
    await page.keyboard.type('/code');
    await page.keyboard.press('Enter');
    await page.keyboard.type('echo copied');
    await page.click('#note-card-view .btn-copy-code');
    await waitFor('the copied mark', () =>
      page.$eval('#note-card-view .btn-copy-code', (el) => el.classList.contains('copied')),
    );
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'echo copied');
  });

  it('a calculation block shows its result and moves below', async () => {
    await freshBody(page);
    await page.keyboard.type('/calc 25 * 4');
    await page.keyboard.press('Enter');
    assert.equal(await bodyPart(page, '.quillo-calc-result'), '100');
    await page.keyboard.type('next');
    assert.match(await bodyHtml(page), /<\/div><div>next<\/div>$/);
    await page.keyboard.press('Enter');
    await page.keyboard.type('Total: /math 6 * 7=');
    assert.match(await bodyHtml(page), /Total: 42 <\/div>$/);
  });

  it('the slash menu opens at the caret and follows the keys', async () => {
    await freshBody(page);
    await page.keyboard.type('/da');
    const menu = await page.$eval('.command-menu', (el) => ({
      shown: getComputedStyle(el).display !== 'none',
      items: Array.from(el.querySelectorAll('.command-menu-label'), (l) => l.textContent),
      top: el.getBoundingClientRect().top,
    }));
    assert.equal(menu.shown, true);
    assert.deepEqual(menu.items, ['Dark Mode', 'Current Date', 'Date & Time', 'Daily Standup', 'Light Mode', 'Toggle Theme']);
    assert.ok(menu.top > 40, 'below the caret, inside the window');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.match(await page.$eval('#note-card-view .note-body-input', (el) => el.textContent), / · .*\d/);
    assert.equal(await page.$eval('.command-menu', (el) => getComputedStyle(el).display), 'none');

    await page.keyboard.type(' /h');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('.command-menu', (el) => getComputedStyle(el).display), 'none');
    assert.deepEqual(await page.evaluate(() => window.__events.filter((e) => e === 'close')), [], 'Escape closed only the menu');
  });

  it('a paste of hostile HTML arrives as sanitised text', async () => {
    await page.evaluate(() => {
      const scratch = document.getElementById('scratch');
      scratch.innerHTML = '<b>bold</b><img src="x" onerror="window.__pwned = (window.__pwned || 0) + 1"> tail';
      const range = document.createRange();
      range.selectNodeContents(scratch);
      const s = getSelection();
      s.removeAllRanges();
      s.addRange(range);
      scratch.focus();
    });
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await freshBody(page);
    await page.keyboard.type('x ');
    const ranInSource = await page.evaluate(() => window.__pwned);
    await page.keyboard.down('Control');
    await page.keyboard.press('v');
    await page.keyboard.up('Control');
    await waitFor('the paste', () => page.$eval('#note-card-view .note-body-input', (el) => el.textContent.includes('tail')));
    // An image of ours failing to load after it: had the copy's image come
    // alive, its own error would have been handled by now.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const probe = new Image();
          probe.onerror = probe.onload = resolve;
          probe.src = 'x?probe';
        })
    );
    const result = await page.evaluate(() => ({
      html: document.querySelector('#note-card-view .note-body-input').innerHTML,
      pwned: window.__pwned,
    }));
    assert.equal(result.pwned, ranInSource, 'no handler ran from the pasted copy');
    assert.doesNotMatch(result.html, /<img|<b>|onerror/);
    assert.match(result.html, /x bold\s*tail/);

    // Markup as plain text stays literal text.
    await page.evaluate(() => {
      const plain = document.getElementById('plain');
      plain.value = '<img src=x onerror="window.__pwned = 2">';
      plain.focus();
      plain.select();
    });
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await freshBody(page);
    await page.keyboard.down('Control');
    await page.keyboard.press('v');
    await page.keyboard.up('Control');
    await waitFor('the paste', () => page.$eval('#note-card-view .note-body-input', (el) => el.textContent.includes('onerror')));
    const literal = await page.evaluate(() => ({
      text: document.querySelector('#note-card-view .note-body-input').textContent,
      img: !!document.querySelector('#note-card-view .note-body-input img'),
      // The page's policy may keep even the source's handler from running.
      pwned: window.__pwned || 0,
    }));
    assert.deepEqual(literal, { text: '<img src=x onerror="window.__pwned = 2">', img: false, pwned: ranInSource || 0 });
  });

  it('Ctrl+K makes a link of the selection with the address typed in the prompt', async () => {
    await freshBody(page);
    await page.keyboard.type('read the docs');
    await page.keyboard.down('Shift');
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowLeft');
    await page.keyboard.up('Shift');
    const before = rig.x('xdotool', ['search', '--onlyvisible', '--name', '.']).trim().split('\n');
    // The prompt blocks the page until it is answered, so the key press is
    // not awaited before the answer is typed.
    await page.keyboard.down('Control');
    const pressed = page.keyboard.press('k');
    const dialog = await waitFor('the prompt', () => {
      const now = rig.x('xdotool', ['search', '--onlyvisible', '--name', '.']).trim().split('\n');
      return now.find((id) => !before.includes(id));
    });
    rig.x('xdotool', ['windowactivate', '--sync', dialog]);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
    rig.x('xdotool', ['type', '--delay', '20', 'example.com/guide']);
    rig.x('xdotool', ['key', 'Return']);
    await pressed;
    await page.keyboard.up('Control');
    const link = await waitFor('the link', () =>
      page.$eval('#note-card-view .note-body-input', (el) => {
        const a = el.querySelector('a');
        return a && { href: a.getAttribute('href'), text: a.textContent, target: a.target };
      })
    );
    assert.deepEqual(link, { href: 'https://example.com/guide', text: 'docs', target: '_blank' });
  });

  it('the colour menu recolours the card and the choice is saved', async () => {
    await page.evaluate(() => (window.__saves = []));
    await page.click('#note-card-view .color-swatch');
    assert.equal(await page.$eval('#note-card-view .color-palette', (el) => getComputedStyle(el).display), 'flex');
    await page.click('#note-card-view .color-dot.color-pink');
    await animationsDone(page, "the paper's colour transition");
    const look = await page.$eval('#note-card-view', (el) => ({
      paper: getComputedStyle(el.querySelector('.note-editor-inner')).backgroundColor,
      palette: getComputedStyle(el.querySelector('.color-palette')).display,
      swatch: el.querySelector('.color-swatch').title,
    }));
    assert.deepEqual(look, { paper: 'rgb(255, 230, 234)', palette: 'none', swatch: 'Note color: Coral Pink (Ctrl+.)' });
    const saved = await waitFor('the colour save', () => page.evaluate(() => window.__saves.find((s) => s.color === 'pink')));
    assert.equal(saved.id, '11111111-2222-4333-8444-555555555555');
  });

  it('looks right in the light and the dark theme (screenshots)', async () => {
    await page.evaluate(() => {
      const card = document.getElementById('note-card-view');
      card.loadNote({
        ...card.note,
        title: 'Weekend #plans',
        color: 'yellow',
        body:
          '<h2>Saturday</h2><div class="quillo-task-item done"><input class="quillo-task-checkbox" type="checkbox" checked><span class="quillo-task-text">Farmers market</span></div>' +
          '<div class="quillo-task-item"><input class="quillo-task-checkbox" type="checkbox"><span class="quillo-task-text">Call mom</span></div>' +
          '<ul><li>bread</li><li>apples</li></ul><div>Budget: <code>42</code></div>',
      });
    });
    await animationsDone(page, 'the note to show');
    const menuBg = {};
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => {
        document.documentElement.classList.toggle('theme-dark', t === 'dark');
        document.getElementById('note-card-view').applyTheme(t);
      }, theme);
      await page.click('#note-card-view .btn-more');
      await waitFor('the menu', () =>
        page.$eval('#note-card-view .editor-menu', (el) => getComputedStyle(el).display !== 'none')
      );
      await animationsDone(page, 'the menu to open');
      menuBg[theme] = await page.$eval('#note-card-view .editor-menu', (el) => getComputedStyle(el).backgroundColor);
      const paper = await page.$eval('#note-card-view .note-editor-inner', (el) => getComputedStyle(el).backgroundColor);
      assert.equal(paper, 'rgb(254, 249, 217)', 'paper keeps its colour in both themes');
      const card = await page.$('#note-card-view');
      const file = path.join(shots, `card-${theme}.png`);
      await card.screenshot({ path: file, clip: undefined });
      assert.ok(fs.statSync(file).size > 5000, `${file} holds a picture`);
      await page.keyboard.press('Escape');
    }
    assert.equal(menuBg.light, 'rgba(255, 255, 255, 0.96)');
    assert.equal(menuBg.dark, 'rgba(24, 27, 34, 0.96)');
    const box = await page.$eval('#note-card-view', (el) => [el.offsetWidth, el.offsetHeight]);
    assert.deepEqual(box, [360, 500]);
    console.log(`# screenshots in ${shots}`);
  });
});

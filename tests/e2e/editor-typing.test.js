'use strict';
// Typing into a note as a person does, in the real program: a floating note
// window, real key events and the real clipboard, and what the store then
// holds. Slash commands keep the line's text, undo and redo step back through
// typed and scripted changes alike, code takes pasted text as it is, inline
// code can be left, moved lines keep the caret, links on the first line
// follow their text, Tab shows the same before and after a reload, task
// boxes take the note's text colour, and a command that is not available is
// not replaced by another.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, waitFor } = require('./rig');

const DOCK = 'quillery://localhost/index.html';
const BODY = '#floating-editor .note-body-input';
const TASK_BOX = '<input class="quillo-task-checkbox" type="checkbox">';
const task = (text) => `<div class="quillo-task-item">${TASK_BOX}<span class="quillo-task-text">${text}</span></div>`;

describe('typing into a note', { timeout: 240000 }, () => {
  let rig;
  let app;
  let dock;
  let page;
  let noteId;

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    dock = await app.page(DOCK);
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Typing', body: '', color: 'blue' } });
    noteId = note.id;
    await app.invoke(dock, 'open_floating_note', { id: noteId, handoff: null });
    page = await app.page('floating-note.html');
    await waitFor('the note in its window', () =>
      page.evaluate((id) => document.getElementById('floating-editor').note?.id === id, noteId)
    );
  });

  after(async () => {
    if (rig) await rig.close();
  });

  const stored = async () => (await app.invoke(dock, 'get_all_notes', { filter: null })).find((n) => n.id === noteId).body;

  // Waits until the store holds `expected` (a text, or a test of the text)
  // and fails with the last body it held.
  async function storedBody(expected, what = 'the stored body') {
    const fits = (body) => (typeof expected === 'function' ? expected(body) : body === expected);
    let last;
    try {
      await waitFor(what, async () => fits((last = await stored())), { timeout: 6000 });
    } catch {
      if (typeof expected === 'function') assert.fail(`${what}: ${JSON.stringify(last)}`);
      assert.equal(last, expected, what);
    }
    return last;
  }

  // The note's body replaced (the change before it saved first), then the
  // caret at its end, as after a click there.
  async function fresh(html = '') {
    await page.evaluate(async (h) => {
      const card = document.getElementById('floating-editor');
      await card.saveNow();
      card.loadNote({ ...card.note, body: h });
    }, html);
    await page.click(BODY);
    await caretAtEnd();
  }

  // The caret goes to the end on the next frame; the frame after it has it.
  const caretAtEnd = () =>
    page.evaluate(
      (sel) =>
        new Promise((resolve) => {
          RichEditor.focusAtEnd(document.querySelector(sel));
          requestAnimationFrame(() => requestAnimationFrame(resolve));
        }),
      BODY
    );

  const chord = async (keys) => {
    for (const k of keys.slice(0, -1)) await page.keyboard.down(k);
    await page.keyboard.press(keys[keys.length - 1]);
    for (const k of keys.slice(0, -1).reverse()) await page.keyboard.up(k);
  };
  const undo = () => chord(['Control', 'z']);
  const redo = () => chord(['Control', 'Shift', 'z']);
  const copy = (text) => page.evaluate((t) => navigator.clipboard.writeText(t), text);
  const paste = () => chord(['Control', 'v']);
  const menuOpen = () => page.evaluate(() => CommandMenu.isOpen);

  it('a slash command from the menu keeps the other text of its line', async () => {
    const cases = [
      ['Buy milk and eggs /to', task('Buy milk and eggs')],
      ['- b /h1', '<h1>b</h1>'],
      [
        'Total /calc',
        (body) =>
          body.startsWith('<div>Total</div><div class="quillo-calc-block"><span class="quillo-calc-icon"') &&
          body.endsWith('<span class="quillo-calc-content"><br></span></div>'),
      ],
      ['Plan /standup', (body) => body.startsWith('<div>Plan</div><h3>Standup — ')],
    ];
    for (const [typed, expected] of cases) {
      await fresh();
      await page.keyboard.type(typed);
      assert.equal(await menuOpen(), true, typed);
      await page.keyboard.press('Enter');
      await storedBody(expected, typed);
    }
    // On a line of its own the command takes the line, and a blank after a
    // command in mid-sentence stays a blank.
    await fresh();
    await page.keyboard.type('/todo ');
    await storedBody(task('<br>'), '/todo and a blank');
    await fresh();
    await page.keyboard.type('call /todo now');
    await storedBody('<div>call /todo now</div>', 'mid-sentence');
    // Enter on a line of a command and its text: the text is the block's.
    await fresh();
    await page.keyboard.type('Plans');
    await page.keyboard.press('Home');
    await page.keyboard.type('/h2 ');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await storedBody('<h2>Plans</h2>', 'a command line with text');
  });

  it('undo takes back what was done last: a paste, a Markdown marker, a slash command; redo mirrors it', async () => {
    await fresh();
    await page.keyboard.type('typed words h');
    await copy('PASTED TEXT');
    await paste();
    await storedBody('<div>typed words hPASTED TEXT</div>', 'the paste');
    await undo();
    await storedBody('<div>typed words h</div>', 'the paste undone');
    await redo();
    await storedBody('<div>typed words hPASTED TEXT</div>', 'the paste redone');

    // A marker converts; one undo gives back the typed text, and text typed
    // after it stays text.
    for (const [marker, converted] of [
      ['- ', '<ul><li><br></li></ul>'],
      ['# ', '<h1><br></h1>'],
      ['[ ] ', task('<br>')],
    ]) {
      await fresh();
      await page.keyboard.type(marker);
      await storedBody(converted, marker);
      await undo();
      await storedBody(`<div>${marker}</div>`, `${marker} undone`);
      await page.keyboard.type('x');
      await storedBody(`<div>${marker}x</div>`, `${marker} then x`);
      await redo(); // nothing to redo after typing
      await storedBody(`<div>${marker}x</div>`, `${marker} then x, after redo`);
    }

    await fresh();
    await page.keyboard.type('Buy milk /to');
    await page.keyboard.press('Enter');
    await storedBody(task('Buy milk'), 'the command');
    await undo();
    await storedBody('<div>Buy milk /to</div>', 'the command undone');
    await redo();
    await storedBody(task('Buy milk'), 'the command redone');
  });

  it('typing undoes as a bare editable area in the same page does', async () => {
    await page.evaluate(() => {
      const bare = document.createElement('div');
      bare.id = 'bare';
      bare.contentEditable = 'true';
      bare.style.cssText = 'position:fixed;bottom:0;left:0;width:200px;height:30px;background:#fff';
      document.body.appendChild(bare);
    });
    const sequences = [
      async () => page.keyboard.type('hello world'),
      async () => {
        await page.keyboard.type('help');
        await page.keyboard.press('Backspace');
        await page.keyboard.type('lo');
      },
      async () => {
        await page.keyboard.type('abc');
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.type('X');
      },
    ];
    for (const typing of sequences) {
      await page.$eval('#bare', (el) => (el.textContent = ''));
      await page.click('#bare');
      await typing();
      const bareTyped = await page.$eval('#bare', (el) => el.textContent);
      await undo();
      const bareUndone = await page.$eval('#bare', (el) => el.textContent);

      await fresh();
      await typing();
      await storedBody(`<div>${bareTyped}</div>`, `typed: ${bareTyped}`);
      await undo();
      await storedBody((body) => body === (bareUndone ? `<div>${bareUndone}</div>` : ''), `undone to: ${bareUndone}`);
      await redo();
      await storedBody(`<div>${bareTyped}</div>`, `redone: ${bareTyped}`);
    }
    await page.$eval('#bare', (el) => el.remove());
  });

  it('a paste into a code block is its text, line feeds and all', async () => {
    await fresh();
    await page.keyboard.type('/code');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Enter');
    await copy('a_b_c = example.com\nsecond *line*');
    await paste();
    const body = await storedBody((b) => b.includes('second'), 'the pasted code');
    const code = body.match(/<code class="quillo-code-content">([\s\S]*?)<\/code>/g);
    assert.deepEqual(code, ['<code class="quillo-code-content">a_b_c = example.com\nsecond *line*</code>']);
    const md = await page.$eval(BODY, (el) => RichEditor.htmlToMarkdown(el.value));
    assert.match(md, /a_b_c = example\.com\nsecond \*line\*/);
  });

  it('inline code is left by Right at its end or a second Ctrl+`, Enter leaves it behind, and Ctrl+` on code unwraps it', async () => {
    const cases = [
      ['Right at the end', ['ArrowRight'], '<div>x <code>\u200bcode</code> after</div>'],
      ['a second Ctrl+`', [['Control', '`']], '<div>x <code>\u200bcode</code> after</div>'],
      ['Enter', ['Enter'], '<div>x <code>\u200bcode</code></div><div> after</div>'],
    ];
    for (const [what, keys, expected] of cases) {
      await fresh();
      await page.keyboard.type('x ');
      await chord(['Control', '`']);
      await page.keyboard.type('code');
      for (const k of keys) await (Array.isArray(k) ? chord(k) : page.keyboard.press(k));
      await page.keyboard.type(' after');
      await storedBody(expected, what);
    }
    // Ctrl+` inside code takes the code away, keeping its text.
    await fresh('<div>see <code>deleted_note</code> here</div>');
    await page.evaluate((sel) => {
      const text = document.querySelector(sel + ' code').firstChild;
      getSelection().collapse(text, 3);
    }, BODY);
    await chord(['Control', '`']);
    await page.keyboard.type('!');
    await storedBody('<div>see del!eted_note here</div>', 'unwrapped');
  });

  it('Alt+Up keeps the caret in the moved line, and a second Alt+Up moves it again', async () => {
    await fresh('<div>one</div><div>two</div><div>three</div>');
    await chord(['Alt', 'ArrowUp']);
    await chord(['Alt', 'ArrowUp']);
    await page.keyboard.type('!');
    await storedBody('<div>three!</div><div>one</div><div>two</div>');
    await chord(['Alt', 'ArrowDown']);
    await page.keyboard.type('?');
    await storedBody('<div>one</div><div>three!?</div><div>two</div>');
  });

  it('editing a link on the first line updates its address, as on other lines', async () => {
    for (const [where, start] of [
      ['first line', ''],
      ['second line', '<div>top</div><div><br></div>'],
    ]) {
      await fresh(start);
      await page.keyboard.type('exmaple.com ');
      await storedBody((b) => b.includes('href="https://exmaple.com"'), `${where}: linked`);
      // Back over the blank and "aple.com", then fix the swapped letters.
      for (let i = 0; i < 9; i++) await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.type('m');
      await storedBody(
        (b) => b.includes('href="https://example.com"') && b.includes('>example.com</a>') && !b.includes('exmaple'),
        `${where}: the address follows`
      );
    }
  });

  it('Tab on a plain line shows after a reload what it showed while typing', async () => {
    await fresh();
    await page.keyboard.type('first');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('indented');
    const body = await storedBody((b) => b.includes('indented'), 'the indented line');
    // Where the word stands and how it is drawn.
    const look = () =>
      page.$eval(BODY, (el) => {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        let text = walker.nextNode();
        while (text && !text.data.includes('indented')) text = walker.nextNode();
        const word = document.createRange();
        word.setStart(text, text.data.indexOf('indented'));
        word.setEnd(text, text.data.indexOf('indented') + 8);
        const style = getComputedStyle(text.parentElement);
        return { left: Math.round(word.getBoundingClientRect().left), style: style.fontStyle, text: el.textContent };
      });
    const live = await look();
    await page.evaluate(async (h) => {
      const card = document.getElementById('floating-editor');
      card.loadNote({ ...card.note, body: h });
    }, body);
    assert.deepEqual(await look(), live);
    // Shift+Tab takes the indent away again.
    await caretAtEnd();
    await chord(['Shift', 'Tab']);
    await storedBody('<div>first</div><div>indented</div>', 'Shift+Tab');
  });

  it('task boxes are drawn in the note text colour', async () => {
    await fresh(task('milk'));
    const colours = await page.$eval(BODY, (el) => {
      const box = getComputedStyle(el.querySelector('.quillo-task-checkbox'));
      return { box: box.borderTopColor, text: getComputedStyle(el.querySelector('.quillo-task-text')).color };
    });
    assert.notEqual(colours.text, 'rgb(0, 0, 0)', 'the note colour writes in another colour than black');
    assert.equal(colours.box, colours.text);
  });

  it('"/lock" without a PIN runs nothing in its place', async () => {
    assert.equal((await app.invoke(dock, 'get_vault_status')).has_pin, false);
    await fresh();
    await page.keyboard.type('/lock');
    assert.equal(await menuOpen(), false);
    await page.keyboard.press('Enter');
    await page.keyboard.type('next');
    await storedBody('<div>/lock</div><div>next</div>');
  });
});

'use strict';
// What the editor turns typed and pasted text into, as the store keeps it:
// real keys and the system clipboard in a floating note window of the
// program, each note read back from the store after its save.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { programPerSuite, waitFor } = require('./rig');

const LINK = (href, text) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${text}</a>`;
const WIKI = 'https://en.wikipedia.org/wiki/New_York_City';
const GUIDE = 'https://docs.example.com/guide';
const PAGE = 'https://example.com/very/specific/page?id=42';

describe('typed and pasted text in the stored note', { timeout: 240000 }, () => {
  let app;
  let dock;
  let page;

  programPerSuite(async (program) => {
    ({ app, dock } = program);
    const first = await app.invoke(dock, 'create_note', { payload: { title: 'Conversions', body: '', color: 'yellow' } });
    await app.invoke(dock, 'open_floating_note', { id: first.id, handoff: null });
    page = await app.page('floating-note.html');
    await waitFor('the note in its window', () =>
      page.evaluate((id) => !!floatingEditor.note && floatingEditor.note.id === id, first.id)
    );
  });

  const chord = async (key, ...modifiers) => {
    for (const m of modifiers) await page.keyboard.down(m);
    await page.keyboard.press(key);
    for (const m of modifiers.reverse()) await page.keyboard.up(m);
  };

  // Puts `text` on the system clipboard by a real copy from a field of the page.
  async function copy(text) {
    await page.evaluate((t) => {
      const field = document.createElement('textarea');
      field.id = 'clip-source';
      field.value = t;
      document.body.appendChild(field);
      field.focus();
      field.select();
    }, text);
    await chord('c', 'Control');
    await waitFor('the clipboard', () => page.evaluate(async (t) => (await navigator.clipboard.readText()) === t, text));
    await page.evaluate(() => document.getElementById('clip-source').remove());
  }

  // A new note with `body` shown in the window, the caret at the end of its
  // body, as the window itself loads a note.
  async function openNote(body) {
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Case', body, color: 'yellow' } });
    await page.evaluate(async (id) => {
      await floatingEditor.saveNow();
      floatingNoteId = id;
      await loadFloatingNote();
    }, note.id);
    await page.click('#floating-editor .note-body-input');
    await chord('End', 'Control');
    return note.id;
  }

  async function stored(id) {
    await page.evaluate(() => floatingEditor.saveNow());
    const notes = await app.invoke(dock, 'get_all_notes', { filter: null });
    return notes.find((n) => n.id === id).body;
  }

  it('Markdown keeps code, addresses and markers inside words or between blanks', async () => {
    const cases = [
      {
        what: 'several lines pasted',
        paste: `Read ${WIKI}\nsave my_file_name.txt\n2 * 3 * 4\n\`deleted_note_undo\``,
        body:
          `<div>Read ${LINK(WIKI, WIKI)}</div><div>save my_file_name.txt</div>` +
          '<div>2 * 3 * 4</div><div><code>deleted_note_undo</code></div>',
      },
      { what: 'one line pasted', paste: `see ${WIKI} and a_b_c`, body: `<div>see ${LINK(WIKI, WIKI)} and a_b_c</div>` },
      {
        what: 'a Markdown note loaded, then typed into',
        load: `Run \`deleted_note_undo\` on my_file_name.txt\n2 * 3 * 4 at ${WIKI}`,
        type: ' ok',
        body:
          '<div>Run <code>deleted_note_undo</code> on my_file_name.txt</div>' +
          `<div>2 * 3 * 4 at ${LINK(WIKI, WIKI)} ok</div>`,
      },
    ];
    for (const c of cases) {
      if (c.paste) await copy(c.paste);
      const id = await openNote(c.load || '');
      if (c.paste) await chord('v', 'Control');
      if (c.type) await page.keyboard.type(c.type);
      assert.equal(await stored(id), c.body, c.what);
    }
  });

  it('a link the user made keeps its address', async () => {
    const cases = [
      {
        what: 'a Markdown link typed',
        type: `[docs](${GUIDE}) more`,
        body: `<div>${LINK(GUIDE, 'docs')} more</div>`,
      },
      { what: 'Ctrl+K on a word', type: 'read the docs', select: 4, clip: GUIDE, body: `<div>read the ${LINK(GUIDE, 'docs')}</div>` },
      {
        what: 'Ctrl+K on a domain with a longer address',
        type: 'see example.com',
        select: 11,
        clip: PAGE,
        body: `<div>see ${LINK(PAGE.replace('&', '&amp;'), 'example.com')}</div>`,
      },
    ];
    for (const c of cases) {
      if (c.clip) await copy(c.clip);
      const id = await openNote('');
      await page.keyboard.type(c.type);
      if (c.select) {
        for (let i = 0; i < c.select; i++) await chord('ArrowLeft', 'Shift');
        await chord('k', 'Control');
        await waitFor('the link', () => page.$('#floating-editor .note-body-input a'));
      }
      // Leaving the body runs the clean-up over every link, as a blur does.
      await page.evaluate(() => floatingEditor.body.blur());
      assert.equal(await stored(id), c.body, c.what);
    }
  });
});

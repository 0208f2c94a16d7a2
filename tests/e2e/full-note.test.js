'use strict';
// A note at what the store takes, in the real program: typing that would grow
// its HTML past the limit (escapes, a link made of an address) is refused as
// it lands, so the card never holds typed text the store refuses; a floating
// note that holds such text anyway (a larger copy from another window) keeps
// its window open when closed, and the program's end saves it uncut.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { rigPerSuite, waitFor } = require('./rig');
const { DOCK } = require('./dock-helpers');

const MAX = 100000;
const FULL = 'Note full: 100,000 characters at most';

const textOf = (html) =>
  html
    .replace(/<[^>]*>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&')
    .replace(/&nbsp;|\u00a0/g, ' ');

// What a card shows of its state.
function cardState(page, editor) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const line = el.querySelector('.note-size-text');
    return {
      line: line.hidden ? null : line.textContent,
      status: el.querySelector('.save-status-text').textContent,
      dirty: el.isDirty,
      body: el.body.value,
      title: el.titleInput.value,
    };
  }, editor);
}

// Puts the caret at the end of the card's body, and waits until it is there.
async function caretAtEnd(page, editor) {
  await page.click(`${editor} .note-body-input`);
  await waitFor('the caret at the end', () =>
    page.evaluate((sel) => {
      const body = document.querySelector(`${sel} .note-body-input`);
      RichEditor.focusAtEnd(body);
      const s = getSelection();
      if (!s.rangeCount || !body.contains(s.anchorNode)) return false;
      const r = document.createRange();
      r.selectNodeContents(body);
      r.setEnd(s.anchorNode, s.anchorOffset);
      return r.toString().length === body.textContent.length;
    }, editor)
  );
}

const storedNote = async (app, page, id) => (await app.invoke(page, 'get_all_notes', { filter: null })).find((n) => n.id === id);

function floatingOpen(home, id) {
  const db = path.join(home.root, 'data', 'Quillery', 'quillery.db');
  return execFileSync('sqlite3', [db, `SELECT is_open FROM floating_notes WHERE note_id = '${id}'`], { encoding: 'utf8' }).trim();
}

describe('a note at what the store takes', { timeout: 300000 }, () => {
  const suite = rigPerSuite();

  async function start() {
    const app = await suite.rig.launch({ program: 'quillery' });
    const dock = await app.page(DOCK);
    await waitFor('the dock ready', () => dock.evaluate(() => typeof openNote === 'function' && dockState === 'pill'));
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
    return { app, dock };
  }

  // Typed text whose HTML outgrows it, each at the end of a body `room`
  // characters short of the limit.
  // `line`: the card's word on its size at the end (Enter's new line is
  // taken, only the link is not).
  const TYPED = [
    { name: 'markup characters, stored escaped', room: 10, keys: ['<<<<<'], kept: 'a<<', refused: '<<<', line: FULL },
    { name: 'an address linked by the space after it', room: 40, keys: [' example.com/page', ' '], kept: 'a example.com/page', line: FULL },
    { name: 'an address linked by Enter', room: 40, keys: [' example.com/page', 'Enter'], kept: 'a example.com/page', line: 'Nearly full: 99,988 of 100,000' },
  ];

  for (const c of TYPED) {
    it(`refuses ${c.name} where the HTML would not fit, and saves what fits`, async () => {
      const { app, dock } = await start();
      const body = `<p>${'a'.repeat(MAX - c.room - 7)}</p>`;
      const note = await app.invoke(dock, 'create_note', { payload: { title: 'Full', body, color: 'yellow' } });
      await waitFor('the note listed', () => dock.evaluate((i) => activeNotes.some((n) => n.id === i), note.id));
      await dock.evaluate((i) => openNote(i), note.id);
      await waitFor('the open card', () => dock.evaluate(() => dockState === 'open'));
      await caretAtEnd(dock, '#note-card-view');
      // Every status the card shows on the way is kept.
      await dock.evaluate(() => {
        window.__statuses = [];
        const label = document.querySelector('#note-card-view .save-status-text');
        new MutationObserver(() => window.__statuses.push(label.textContent)).observe(label, { childList: true, characterData: true, subtree: true });
      });
      for (const k of c.keys) {
        if (k === 'Enter') await dock.keyboard.press('Enter');
        else await dock.keyboard.type(k);
      }
      const card = await waitFor('the card saved', async () => {
        const s = await cardState(dock, '#note-card-view');
        return !s.dirty && s.status === 'Encrypted & saved' && s;
      });
      assert.ok(!(await dock.evaluate(() => window.__statuses)).includes('Too long to save'), 'no save was refused');
      assert.equal(card.line, c.line);
      assert.ok(!/<a /.test(card.body), 'the address is not linked');
      const stored = (await storedNote(app, dock, note.id)).body;
      assert.ok(stored === card.body, `what the card shows is what the store holds: ${stored.length} and ${card.body.length} characters`);
      assert.ok(stored.length <= MAX, `${stored.length}`);
      assert.ok(textOf(stored).trimEnd().endsWith(c.kept), JSON.stringify(stored.slice(-60)));
      if (c.refused) assert.ok(!textOf(stored).includes(c.refused));
    });
  }

  // A floating note whose unsaved edit is joined with a copy saved in another
  // window (the store's notice of it): together they are more than the store
  // takes, and the card's save is refused for the size.
  async function unsaveableFloating() {
    const { app, dock } = await start();
    const body = `<p>${'a'.repeat(MAX - 122)}</p><p>b</p>`;
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Float', body, color: 'blue' } });
    await app.invoke(dock, 'open_floating_note', { id: note.id });
    const page = await app.page(`floating-note.html?id=${note.id}`);
    await waitFor('the floating card', () => page.evaluate(() => !!document.getElementById('floating-editor').note));
    // A line added above, the typing below: both kept, with no conflict.
    const theirs = { ...(await storedNote(app, dock, note.id)), body: `<p>${'z'.repeat(100)}</p>${body}` };
    assert.equal(theirs.body.length, MAX);
    await caretAtEnd(page, '#floating-editor');
    // The copy comes the moment the key is typed, before the card's own save.
    await page.evaluate((n) => {
      const input = document.querySelector('#floating-editor .note-body-input');
      input.addEventListener('keyup', () => window.__QUILLERY__.event.emit('note-updated', n), { once: true });
    }, theirs);
    await page.keyboard.type('x');
    const refused = await waitFor('the refused save', async () => {
      const s = await cardState(page, '#floating-editor');
      return s.status === 'Too long to save' && s;
    });
    assert.equal(refused.dirty, true);
    assert.equal(refused.line, 'Too long to save: 1 characters over');
    const shown = textOf(refused.body);
    assert.ok(shown.startsWith('z'.repeat(100)) && shown.endsWith('bx'), 'both edits shown');
    // Closed by the user: the window stays with its text and its reason.
    await app.invoke(page, 'close_window');
    assert.equal(floatingOpen(app.home, note.id), '1', 'the floating note is not marked closed');
    const kept = await cardState(page, '#floating-editor');
    assert.ok(kept.body === refused.body, 'the text stays');
    assert.equal(kept.line, refused.line);
    return { app, dock, page, note, theirs };
  }

  it('a floating note holding text the store refuses stays open when closed, and closes once it fits', async () => {
    const { app, dock, page, note } = await unsaveableFloating();
    // Shortened by the user, it saves and closes.
    await page.keyboard.press('Backspace');
    const saved = await waitFor('the shortened note saved', async () => {
      const s = await cardState(page, '#floating-editor');
      return !s.dirty && s.status === 'Encrypted & saved' && s;
    });
    assert.ok((await storedNote(app, dock, note.id)).body === saved.body, 'what the card shows is stored');
    const closed = new Promise((resolve) => page.once('close', resolve));
    await app.invoke(page, 'close_window').catch(() => {});
    await closed;
    assert.equal(floatingOpen(app.home, note.id), '0');
  });

  it('the end of the program saves the new title of a note too long to save, with the body last saved, uncut', async () => {
    const { app, page, note, theirs } = await unsaveableFloating();
    await page.click('#floating-editor .note-title-input');
    await page.keyboard.press('End');
    await page.keyboard.type(' (draft)');
    await waitFor('the title typed', async () => (await cardState(page, '#floating-editor')).title === 'Float (draft)');
    const started = Date.now();
    const ended = new Promise((resolve) => app.child.once('exit', (code, signal) => resolve({ code, signal })));
    app.child.kill('SIGTERM');
    const exit = await ended;
    assert.deepEqual(exit, { code: 0, signal: null }, app.output().slice(-2000));
    assert.ok(Date.now() - started < 2000, `ended after ${Date.now() - started} ms`);
    assert.equal(floatingOpen(app.home, note.id), '1');
    const again = await suite.rig.launch({ program: 'quillery', home: app.home });
    const dock = await again.page(DOCK);
    const stored = await storedNote(again, dock, note.id);
    assert.equal(stored.title, 'Float (draft)');
    assert.ok(stored.body === theirs.body, `the body last saved, ${stored.body.length} characters`);
  });
});

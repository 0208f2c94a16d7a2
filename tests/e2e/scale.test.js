'use strict';
// The dock at 10,000 notes in the real program: the list the deck keeps, and
// what its search finds, stay those that the back end's own list gives after
// notes are created, updated, deleted and archived from another window.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, waitFor } = require('./rig');
const { fill } = require('./notes-fill');

const DOCK = 'quillery://localhost/index.html';
const NOTES = 10000;

// The deck's list and a search's hits as the page holds them, beside the same
// worked out here from `get_all_notes`: the active notes in its order, and
// those whose title or body text (lower-cased) hold the query.
function compare(dock, query) {
  return dock.evaluate(async (q) => {
    const all = await window.__QUILLERY__.core.invoke('get_all_notes', { filter: null });
    const active = all.filter((n) => n.state === 'active');
    const key = (n) => [n.id, n.updated_at, n.title, n.body, n.color, n.is_locked].join('\u0001');
    const strip = (n) => window.RichEditor.stripHtml(n.body || '').toLowerCase();
    const expected = q
      ? active.filter((n) => (n.title || '').toLowerCase().includes(q) || strip(n).includes(q)).map((n) => n.id)
      : null;
    const cards = [...document.querySelectorAll('#deck-cards-list .deck-card')].map((c) => ({
      id: c.getAttribute('data-note-id'),
      preview: c.querySelector('.deck-card-preview').textContent,
    }));
    const previewOf = (id) => {
      const n = active.find((x) => x.id === id);
      return window.RichEditor.stripHtml(n.body || '').trim() || 'Empty note...';
    };
    // A drawn card shows the preview's line breaks as breaks, an updated one as spaces.
    const flat = (text) => text.replace(/\n/g, '');
    return {
      listSame: activeNotes.map(key).join('\n') === active.map(key).join('\n'),
      listed: activeNotes.length,
      active: active.length,
      hits: q ? getFilteredNotes().map((n) => n.id) : null,
      expected,
      cards: cards.map((c) => c.id),
      cardsExpected: (q ? expected : active.map((n) => n.id)).slice(0, cards.length),
      previewsSame: cards.every((c) => flat(c.preview) === flat(previewOf(c.id))),
    };
  }, query);
}

describe('the deck at 10,000 notes', { timeout: 600000 }, () => {
  let rig;
  let app;
  let dock;
  let other;

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    dock = await app.page(DOCK);
    await fill(app, dock, NOTES);
    await dock.reload();
    dock = await app.page(DOCK);
    other = await app.page('all-notes.html');
    const total = (await app.invoke(other, 'get_active_notes')).length;
    await waitFor('the list in the dock', () => dock.evaluate((n) => activeNotes.length === n, total), { timeout: 120000 });
    await dock.evaluate(() => window.openDeck());
  });

  after(async () => {
    if (app) await app.stop();
    if (rig) await rig.close();
  });

  it('keeps the list and the search hits equal to the back end after changes from another window', async () => {
    const before = await compare(dock, '');
    assert.ok(before.listSame && before.listed >= NOTES, 'the list as fetched');

    const listed = await app.invoke(other, 'get_active_notes');
    const made = [];
    for (const title of ['Zebra plans', 'Quokka budget']) {
      made.push(await app.invoke(other, 'create_note', { payload: { title, body: `<div>${title} #fresh</div>`, color: 'blue' } }));
    }
    // Updates move notes from deep in the list to the top; one changes only its colour.
    await app.invoke(other, 'update_note', {
      payload: { id: listed[5000].id, title: 'Moved up', body: '<div>Now about <b>xylophones</b></div>' },
    });
    await app.invoke(other, 'update_note', { payload: { id: listed[9000].id, body: '<ul><li>xylophones again</li></ul>' } });
    await app.invoke(other, 'update_note', { payload: { id: made[0].id, body: '<div>Zebra plans, later: xylophones</div>' } });
    await app.invoke(other, 'update_note', { payload: { id: listed[20].id, color: 'purple' } });
    await app.invoke(other, 'delete_note', { id: listed[1].id });
    await app.invoke(other, 'delete_note', { id: made[1].id });
    await app.invoke(other, 'archive_note', { id: listed[2].id });
    await app.invoke(other, 'archive_note', { id: listed[7000].id });

    // The deck closes and opens again: it draws what it holds.
    await dock.evaluate(() => window.closeToPill());
    await waitFor('the collapse to settle', () => dock.evaluate(() => !isCollapsing && !isExpanding), { timeout: 30000 });
    await dock.evaluate(() => window.openDeck());
    await waitFor('the deck', () => dock.evaluate(() => document.getElementById('dock-container').classList.contains('state-deck')));
    const now = await waitFor(
      'the changes in the dock',
      async () => {
        const r = await compare(dock, '');
        return r.listSame && r;
      },
      { timeout: 60000, interval: 250 }
    );
    assert.equal(now.listed, now.active);
    assert.deepEqual(now.cards, now.cardsExpected);
    assert.ok(now.previewsSame, 'the previews of the drawn cards');

    await dock.focus('#deck-search-input');
    // A task's mark is part of the text searched.
    const marked = ['\u2610 follow up on code', 'up on code #call'];
    for (const query of ['xylophones', 'zebra', 'moved up', 'groceries', '#fresh', 'nothing like this', ...marked]) {
      await dock.evaluate(() => {
        const input = document.getElementById('deck-search-input');
        input.value = '';
        input.dispatchEvent(new Event('input'));
      });
      await dock.keyboard.type(query);
      const r = await compare(dock, query);
      assert.deepEqual(r.hits, r.expected, query);
      assert.deepEqual(r.cards, r.cardsExpected, query);
      assert.ok(r.previewsSame, query);
      if (query === 'xylophones') assert.equal(r.hits.length, 3, 'the updated bodies are searched as they are now');
    }
  });
});

'use strict';
// The dock's deck list and note actions: search, batched rendering, in-place
// updates from other windows, and archive, delete with undo, pop-out and the
// toasts with the window width they ask for.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const { makeNote, readyDock, advance, flush } = require('./dock-fixture');

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval'] }));
afterEach(() => mock.timers.reset());

const titles = (env) => env.cards().map((c) => c.querySelector('.deck-card-title').textContent);

function search(env, text) {
  const input = env.$('deck-search-input');
  input.value = text;
  input.dispatchEvent(new env.window.Event('input'));
}

describe('search', () => {
  const notes = () => [
    makeNote({ title: 'Groceries', body: '<p>milk and #Work stuff</p>' }),
    makeNote({ title: 'Homework', body: '<p>maths</p>' }),
    makeNote({ title: 'Plans', body: '<p>a to-do list</p>' }),
    makeNote({ title: 'Vault', body: '<p>work secrets</p>', is_locked: true }),
    makeNote({
      title: 'Calls',
      body:
        '<div class="quillo-task-item"><input class="quillo-task-checkbox" type="checkbox"><span class="quillo-task-text">ring Mum \u2192 soon</span></div>' +
        '<div class="quillo-task-item done"><input class="quillo-task-checkbox" type="checkbox" checked><span class="quillo-task-text">ring Bob</span></div>',
    }),
  ];

  for (const [query, expected] of [
    ['work', ['Groceries', 'Homework']],
    ['  WORK  ', ['Groceries', 'Homework']],
    ['to-do', ['Plans']],
    ['to do', []],
    // A task's mark is part of its text.
    ['\u2610 ring mum', ['Calls']],
    ['\u2713 ring bob', ['Calls']],
    ['\u2713 ring mum', []],
    ['ring', ['Calls']],
    ['mum \u2192 soon', ['Calls']],
    ['\u2610 ring mum \u2192', ['Calls']],
  ]) {
    it(`"${query}" finds ${expected.join(', ') || 'nothing'} while the vault is locked`, async () => {
      const env = await readyDock({ notes: notes(), vault: { has_pin: true } });
      search(env, query);
      assert.deepEqual(titles(env), expected);
      assert.equal(env.dock.deckSearchQuery, query.trim().toLowerCase());
    });
  }

  it('finds a locked note by its text once the vault is open, and says when nothing matches', async () => {
    const env = await readyDock({ notes: notes(), vault: { has_pin: true, is_unlocked: true } });
    search(env, 'secrets');
    assert.deepEqual(titles(env), ['Vault']);
    search(env, 'zebra');
    assert.equal(env.$('deck-cards-list').textContent, 'No matching notesTry searching for something else');
  });

  it('typed and taken back a character at a time, finds what a fresh search finds, also after an update', async () => {
    const list = notes();
    const env = await readyDock({ notes: list, vault: { has_pin: true } });
    const steps = [
      ['w', ['Groceries', 'Homework']],
      ['wo', ['Groceries', 'Homework']],
      ['wor', ['Groceries', 'Homework']],
      ['work', ['Groceries', 'Homework']],
      ['works', []],
      ['work', ['Groceries', 'Homework']],
      ['wo', ['Groceries', 'Homework']],
      ['w', ['Groceries', 'Homework']],
      ['', ['Groceries', 'Homework', 'Plans', 'Vault', 'Calls']],
    ];
    for (const [query, expected] of steps) {
      search(env, query);
      assert.deepEqual(titles(env), expected, query);
    }
    search(env, 'wor');
    // Another window gives the plans a matching word while the query stands.
    env.emit('note-updated', { ...list[2], body: '<p>a to-do list for work</p>', updated_at: '2030-01-01T00:00:00+00:00' });
    await flush();
    search(env, 'work');
    assert.deepEqual(titles(env), ['Groceries', 'Homework', 'Plans']);
    search(env, 'wor');
    assert.deepEqual(titles(env), ['Groceries', 'Homework', 'Plans']);
  });

  it('an empty deck asks for a first note', async () => {
    const env = await readyDock();
    assert.match(env.$('deck-cards-list').textContent, /No notes yetPress N to create one/);
  });
});

describe('cards', () => {
  it('show title, preview, tags and the marks of locked and floating notes', async () => {
    const floating = makeNote({ title: '  Trip <b>', body: '<p>line one #travel #fun</p>', color: 'green' });
    const locked = makeNote({ title: '', is_locked: true, body: '' });
    const empty = makeNote({ title: '', body: '' });
    const env = await readyDock({ notes: [floating, locked, empty], floating: [floating.id] });
    const [a, b, c] = env.cards();
    assert.equal(a.className, 'deck-card theme-green is-floating');
    assert.equal(a.querySelector('.deck-card-title').textContent, 'Trip <b>');
    assert.ok(a.querySelector('.deck-card-floating-badge'));
    assert.deepEqual(Array.from(a.querySelectorAll('.deck-tag-pill'), (t) => t.textContent), ['#travel', '#fun']);
    assert.equal(b.querySelector('.deck-card-title').textContent, 'Untitled Note');
    assert.equal(b.querySelector('.deck-card-preview').className, 'deck-card-preview is-masked');
    assert.equal(b.querySelector('.deck-card-preview').textContent, 'Locked note');
    assert.ok(b.querySelector('.deck-card-lock-badge'));
    assert.equal(c.querySelector('.deck-card-preview').textContent, 'Empty note...');
    // The badge follows the floating windows.
    env.emit('floating-notes-changed', []);
    await flush();
    assert.equal(env.cards()[0].querySelector('.deck-card-floating-badge'), null);
    assert.ok(!env.cards()[0].classList.contains('is-floating'));
  });

  it("a long note's preview holds what its two lines show, not the whole text", async () => {
    const words = Array.from({ length: 3000 }, (_, i) => `word${i}`).join(' ');
    const env = await readyDock({ notes: [makeNote({ title: 'Long', body: `<div>${words}</div>` })] });
    const preview = env.cards()[0].querySelector('.deck-card-preview').textContent;
    assert.ok(preview.startsWith('word0 word1 word2'), preview.slice(0, 40));
    assert.ok(preview.length <= 1000, `${preview.length} characters`);
  });

  it('35 notes load 10 at a time as the list scrolls near its end', async () => {
    const notes = Array.from({ length: 35 }, (_, i) => makeNote({ title: `N${i}` }));
    const env = await readyDock({ notes });
    assert.equal(env.cards().length, 10);
    env.layout(300, 66); // 10 cards are 660 px in a 300 px box
    const list = env.$('deck-cards-list');
    list.scrollTop = 100; // 260 px left below: nothing yet
    list.dispatchEvent(new env.window.Event('scroll'));
    await advance(40);
    assert.equal(env.cards().length, 10);
    list.scrollTop = 200; // 160 px left
    list.dispatchEvent(new env.window.Event('scroll'));
    list.dispatchEvent(new env.window.Event('scroll'));
    await advance(40);
    assert.equal(env.cards().length, 20, 'one batch per frame');
    for (let i = 0; i < 5; i += 1) {
      list.scrollTop = list.scrollHeight - 300;
      list.dispatchEvent(new env.window.Event('scroll'));
      await advance(40);
    }
    assert.equal(env.cards().length, 35);
    assert.deepEqual(titles(env).slice(-2), ['N33', 'N34']);
  });

  it('fills a tall list past the first batch and restores the offset after a note closes', async () => {
    const notes = Array.from({ length: 35 }, (_, i) => makeNote({ title: `N${i}` }));
    const env = await readyDock({ notes });
    env.layout(900, 66); // 10 cards do not fill 900 px
    env.emit('notes-changed');
    await flush();
    assert.equal(env.cards().length, 20);
    const list = env.$('deck-cards-list');
    list.scrollTop = 700;
    env.cards()[12].click();
    await advance(100);
    env.key('Escape');
    await flush();
    assert.equal(env.dock.state, 'deck');
    assert.equal(list.scrollTop, 700);
  });

  it('another window recolours a card in place and an archived note leaves without a redraw', async () => {
    const notes = [makeNote({ title: 'One' }), makeNote({ title: 'Two' }), makeNote({ title: 'Three' })];
    const env = await readyDock({ notes });
    const first = env.cards()[0];
    const time = first.querySelector('.deck-card-time').textContent;
    env.emit('note-updated', { ...notes[0], color: 'purple', title: 'One again', updated_at: '2020-01-01T00:00:00Z' });
    await flush();
    assert.equal(env.cards()[0], first, 'the same element');
    assert.ok(first.classList.contains('theme-purple'));
    assert.equal(first.querySelector('.deck-card-dot').className, 'deck-card-dot color-purple');
    assert.equal(first.querySelector('.deck-card-title').textContent, 'One again');
    assert.equal(first.querySelector('.deck-card-time').textContent, time);
    assert.equal(env.$('pill-dots').children[0].className, 'pill-dot color-purple');

    const second = env.cards()[1];
    env.emit('note-archived', notes[1].id);
    await flush();
    assert.deepEqual(titles(env), ['One again', 'Three']);
    assert.equal(env.cards()[0], first);
    assert.equal(env.$('note-count').textContent, '2');
    assert.ok(!second.isConnected);
  });

  it('the open note archived elsewhere closes the card', async () => {
    const notes = [makeNote(), makeNote()];
    const env = await readyDock({ notes });
    env.cards()[1].click();
    await advance(100);
    assert.equal(env.dock.state, 'open');
    env.emit('note-deleted', notes[1].id);
    await flush();
    assert.equal(env.dock.state, 'deck');
  });
});

describe('the kept list', () => {
  const at = (minute) => `2026-03-01T10:${String(minute).padStart(2, '0')}:00.000000+00:00`;
  const dated = () => [
    makeNote({ title: 'A', updated_at: at(30) }),
    makeNote({ title: 'B', updated_at: at(20) }),
    makeNote({ title: 'C', updated_at: at(10), sort_order: 0 }),
  ];
  const reopen = async (env) => {
    env.window.closeToPill();
    await advance(400);
    env.window.openDeck();
    await advance(50);
  };
  const fetches = (env) => env.calls('get_active_notes').length;

  it('opening the deck and closing a card draw the list kept from events, in the back end order', async () => {
    const notes = dated();
    const env = await readyDock({ notes });
    const before = fetches(env);
    // Edited in another window: its card changes in place, the order at the next drawing.
    const edited = { ...notes[2], title: 'C edited', updated_at: at(40) };
    env.state.notes[2] = { ...edited };
    env.emit('note-updated', edited);
    await flush();
    assert.deepEqual(titles(env), ['A', 'B', 'C edited']);
    await reopen(env);
    assert.deepEqual(titles(env), ['C edited', 'A', 'B']);
    env.cards()[1].click();
    await advance(100);
    env.key('Escape');
    await flush();
    assert.equal(env.dock.state, 'deck');
    assert.deepEqual(titles(env), ['C edited', 'A', 'B']);
    assert.equal(fetches(env), before, 'no fetch');
    // A note made here comes first without a fetch; sort_order still ranks first.
    env.key('n');
    await advance(100);
    assert.equal(fetches(env), before);
    env.key('Escape');
    await flush();
    assert.deepEqual(titles(env), ['Untitled Note', 'C edited', 'A', 'B']);
  });

  it('fetches anew when a change came without a note event or what the lists hide changed', async () => {
    const env = await readyDock({ notes: dated(), vault: { has_pin: true, is_pin_configured: true } });
    let before = fetches(env);
    // An import or a reorder: no note event explains it.
    env.state.notes.push(makeNote({ title: 'Imported', updated_at: at(50) }));
    env.emit('notes-changed');
    await flush();
    assert.equal(fetches(env), before + 1);
    assert.ok(titles(env).includes('Imported'));
    // The dock lock turned on elsewhere: the kept titles must not show again.
    before = fetches(env);
    env.state.settings.dock_lock_enabled = true;
    env.state.status.dock_lock_enabled = true;
    env.emit('settings-changed', { ...env.state.settings });
    await flush();
    await reopen(env);
    assert.equal(fetches(env), before + 1);
    assert.deepEqual([...new Set(titles(env))], ['Untitled Note']);
  });

  it('a fetch that events overtook is made again at the next drawing', async () => {
    let release;
    const env = await readyDock({ notes: dated() });
    const list = env.state.notes.map((n) => ({ ...n }));
    env.host.commands.get_active_notes = () => new Promise((resolve) => (release = () => resolve(list)));
    env.emit('notes-changed');
    await flush();
    const late = { ...env.state.notes[1], title: 'B late', updated_at: at(45) };
    env.state.notes[1] = { ...late };
    env.emit('note-updated', late);
    await flush();
    release();
    await flush();
    assert.ok(!titles(env).includes('B late'), 'the reply was older than the event');
    env.host.commands.get_active_notes = () => env.state.notes.map((n) => ({ ...n }));
    await reopen(env);
    assert.ok(titles(env).includes('B late'));
  });
});

describe('note actions', () => {
  it('archive shows its toast, keeps the window wide while it shows and closes the card', async () => {
    const notes = [makeNote()];
    const env = await readyDock({ notes });
    env.cards()[0].click();
    await advance(100);
    env.key('a', { ctrlKey: true, shiftKey: true });
    await flush();
    assert.equal(env.state.notes[0].state, 'archived');
    assert.equal(env.dock.state, 'deck');
    assert.equal(env.document.querySelector('body > .undo-toast:not(#undo-toast)').textContent, 'Note moved to archive');
    env.key('Escape'); // collapse while the toast shows
    await advance(400);
    assert.equal(env.expands().at(-1), true, 'the toast keeps the window wide');
    await advance(2200);
    assert.equal(env.document.querySelector('body > .undo-toast:not(#undo-toast)'), null);
    assert.equal(env.expands().at(-1), false, 'the last toast narrows it');
  });

  it('delete counts down from 10, then discards the note and narrows a resting dock', async () => {
    const notes = [makeNote(), makeNote()];
    const env = await readyDock({ notes });
    env.cards()[0].click();
    await advance(100);
    env.card.dispatchEvent(new env.window.CustomEvent('delete', { detail: {} }));
    await flush();
    const toast = env.$('undo-toast');
    assert.equal(toast.hidden, false);
    assert.equal(env.$('btn-undo-action').textContent, 'Undo (10s)');
    assert.equal(env.dock.state, 'deck');
    await advance(1000);
    assert.equal(env.$('btn-undo-action').textContent, 'Undo (9s)');
    env.key('Escape');
    await advance(8000);
    assert.equal(env.$('btn-undo-action').textContent, 'Undo (1s)');
    assert.equal(env.expands().at(-1), true);
    await advance(1000);
    assert.equal(toast.hidden, true);
    assert.equal(env.calls('discard_deleted_note').length, 1);
    assert.equal(env.expands().at(-1), false);
    assert.equal(env.state.deleted.size, 0);
  });

  it('undo restores the note in its place and opens it', async () => {
    const notes = [makeNote({ title: 'A' }), makeNote({ title: 'B' }), makeNote({ title: 'C' })];
    const env = await readyDock({ notes });
    env.cards()[1].click();
    await advance(100);
    env.key('Delete', { ctrlKey: true, shiftKey: true });
    await flush();
    assert.deepEqual(titles(env), ['A', 'C']);
    await advance(3000);
    env.$('btn-undo-action').click();
    await advance(100);
    assert.deepEqual(titles(env), ['A', 'B', 'C']);
    assert.equal(env.dock.state, 'open');
    assert.equal(env.dock.currentNote.id, notes[1].id);
    assert.equal(env.$('undo-toast').hidden, true);
    assert.equal(env.dock.lastDeletedNote, null);
    await advance(10000);
    assert.equal(env.calls('discard_deleted_note').length, 0, 'the countdown stopped');
  });

  it('a second delete discards the first for good and restarts the countdown', async () => {
    const notes = [makeNote(), makeNote()];
    const env = await readyDock({ notes });
    env.cards()[0].click();
    await advance(100);
    env.key('Delete', { ctrlKey: true, shiftKey: true });
    await advance(3000);
    env.cards()[0].click();
    await advance(100);
    env.key('Backspace', { ctrlKey: true, shiftKey: true });
    await flush();
    assert.deepEqual(env.calls('discard_deleted_note').map((c) => c.args.id), [notes[0].id]);
    assert.equal(env.$('btn-undo-action').textContent, 'Undo (10s)');
    assert.equal(env.dock.lastDeletedNote.id, notes[1].id);
  });

  it('undo with nothing left to restore says so', async () => {
    const notes = [makeNote()];
    const env = await readyDock({ notes, commands: { restore_deleted_note: () => false } });
    env.cards()[0].click();
    await advance(100);
    env.key('Delete', { ctrlKey: true, shiftKey: true });
    await flush();
    env.$('btn-undo-action').click();
    await flush();
    const toast = env.document.querySelector('body > .undo-toast:not(#undo-toast)');
    assert.equal(toast.textContent, 'Undo is no longer available');
    await advance(2500);
    assert.ok(!toast.isConnected);
  });

  for (const [shown, handoff] of [
    [undefined, true],
    [false, false],
  ]) {
    it(`pop-out with shown ${shown} asks for hand-off ${handoff} and returns to the deck`, async () => {
      const env = await readyDock({ notes: [makeNote()] });
      env.cards()[0].click();
      await advance(100);
      env.card.dispatchEvent(new env.window.CustomEvent('pop-out', { detail: { shown } }));
      await flush();
      assert.equal(env.calls('open_floating_note')[0].args.handoff, handoff);
      assert.equal(env.dock.state, 'deck');
    });
  }

  it('a pop-out that fails keeps the card open and says so', async () => {
    const env = await readyDock({
      notes: [makeNote()],
      commands: {
        open_floating_note: () => {
          throw 'Window management error: no';
        },
      },
    });
    env.cards()[0].click();
    await advance(100);
    env.card.dispatchEvent(new env.window.CustomEvent('pop-out', { detail: { shown: true } }));
    await flush();
    assert.equal(env.dock.state, 'open');
    assert.equal(env.document.querySelector('body > .undo-toast:not(#undo-toast)').textContent, "Couldn't float this note");
  });
});

describe('logging', () => {
  it('names an opened note by its id and never writes a title to the log', async () => {
    const secret = makeNote({ title: 'Bank PIN list' });
    const env = await readyDock({ notes: [secret] });
    env.cards()[0].click();
    await advance(100);
    env.emit('note-updated', { ...secret, title: 'Bank PIN list 2' });
    env.emit('notes-changed');
    await flush();
    const lines = env.logs();
    assert.ok(lines.includes('Opening note card editor for: ' + secret.id));
    assert.ok(lines.every((l) => !l.includes('Bank')), lines.join('\n'));
  });
});

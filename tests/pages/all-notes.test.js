'use strict';
// The All Notes page against a fake back end with the real note card: the
// list with its tabs, counts and search, which note stays open after each
// change, the list cards, the keyboard, the note actions and the footer.

const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openAllNotes, note, id, DB_PATH } = require('./all-notes-fixture');
const { key, same } = require('./page-timing');

let page;
const paneClasses = () => [...page.$('.note-detail-pane').classList].sort();
afterEach(() => {
  if (page) page.window.close();
  page = null;
});

// Five notes: two active, one locked active, two archived.
const FIVE = () => [
  note(1, { title: 'Groceries', body: '<p>milk and <b>eggs</b> #shop</p>', color: 'green' }),
  note(2, { title: 'Trip', body: '<p>Lisbon in May</p>', color: 'pink' }),
  note(3, { title: 'Bank', body: '', is_locked: true, color: 'blue' }),
  note(4, { title: 'Old plan', body: '<p>span of the bridge</p>', state: 'archived', color: 'purple' }),
  note(5, { title: 'Receipts', body: '<p>tax <span class="x">2025</span></p>', state: 'archived' }),
];

describe('list, tabs, counts and search', () => {
  it('starts on All with every note, counts per state, and opens the first note', async () => {
    page = await openAllNotes({ notes: FIVE() });
    const v = page.view();
    assert.deepEqual(v.counts, ['5', '3', '2']);
    assert.deepEqual(v.cards, [id(1), id(2), id(3), id(4), id(5)]);
    assert.equal(v.selected, id(1));
    assert.deepEqual(v.highlighted, [id(1)]);
    assert.equal(page.$('#all-notes-version-tag').textContent, 'v2.3.4');
    assert.deepEqual(paneClasses(), ['has-note', 'note-detail-pane', 'theme-green']);
    same(page.host.invokes('get_all_notes').map((c) => c.args), [{ filter: null }]);
  });

  it('filters by tab and by a search that matches title, text or stored markup as typed', async () => {
    page = await openAllNotes({ notes: FIVE() });
    const cases = [
      // [tab, query, expected note numbers]
      ['active', '', [1, 2, 3]],
      ['archived', '', [4, 5]],
      ['all', 'EGGS', [1]],
      ['all', 'span', [4, 5]], // note 5 only through its markup
      ['archived', 'class', [5]],
      ['all', ' may', [2]], // the leading space is part of the query
      ['all', 'may ', []],
      ['all', '   ', [1, 2, 3, 4, 5]], // white space alone filters nothing
      ['active', 'plan', []],
      ['all', '#shop', [1]],
    ];
    for (const [tab, query, expected] of cases) {
      page.tab(tab);
      page.search(query);
      const v = page.view();
      assert.deepEqual(v.cards, expected.map(id), `${tab} / "${query}"`);
      assert.deepEqual(v.counts, ['5', '3', '2'], 'counts ignore tab and search');
    }
  });

  it('names an empty list by its cause and offers a new note', async () => {
    page = await openAllNotes({ notes: [note(1)] });
    const cases = [
      ['archived', '', 'No archived notes'],
      ['archived', 'zzz', 'No matching notes found'],
      ['active', 'zzz', 'No matching notes found'],
    ];
    for (const [tab, query, text] of cases) {
      page.tab(tab);
      page.search(query);
      assert.equal(page.view().empty, text);
      assert.ok(page.$('#btn-sidebar-new-note'));
    }
    await page.emit('note-deleted', id(1));
    page.search('');
    page.tab('active');
    assert.equal(page.view().empty, 'No active notes');
    page.tab('all');
    assert.equal(page.view().empty, 'No notes found');
  });

  it('keeps the open note across tab and search changes, highlighting it only where listed', async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.tab('active');
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    assert.equal(page.view().selected, id(2));
    page.tab('archived');
    let v = page.view();
    assert.equal(v.selected, id(2));
    assert.deepEqual(v.highlighted, []);
    page.search('receipts');
    assert.equal(page.view().selected, id(2));
    page.search('');
    page.tab('active');
    v = page.view();
    assert.deepEqual(v.highlighted, [id(2)]);
  });

  it('opens the first listed note when nothing is open or the open note vanished', async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.tab('archived');
    assert.equal(page.view().selected, id(1), 'still open from the start');
    await page.emit('note-deleted', id(1));
    assert.equal(page.view().selected, id(4), 'first of the current list');

    // Nothing open and an empty tab: switching to All opens its first note.
    page.state('clearSelection()');
    page.search('nothing matches');
    assert.equal(page.view().selected, null);
    page.search('');
    assert.equal(page.view().selected, id(4));
  });

  it("a reload keeps the open note and refreshes its copy; the shell's loadNotes draws the kept list", async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    // A change that no note event explains (an import, say) is fetched.
    page.db.notes.find((n) => n.id === id(2)).title = 'Trip to Porto';
    await page.emit('notes-changed');
    const v = page.view();
    assert.equal(v.selected, id(2));
    assert.equal(v.titles[1], 'Trip to Porto');
    assert.equal(page.$('#detail-note-editor .note-title-input').value, 'Trip to Porto');
    const fetches = page.host.invokes('get_all_notes').length;
    await page.window.loadNotes();
    assert.equal(page.host.invokes('get_all_notes').length, fetches, 'a show draws the kept list');
    assert.equal(page.view().titles[1], 'Trip to Porto');
  });

  it('a note moved by an update elsewhere takes its place in the back end order at the next show', async () => {
    page = await openAllNotes({ notes: [1, 2, 3].map((n) => note(n, { sort_order: 0 })) });
    const moved = { ...page.db.notes[2], title: 'Moved up', updated_at: new Date().toISOString() };
    await page.emit('note-updated', moved);
    assert.deepEqual(page.view().titles, ['Note 1', 'Note 2', 'Moved up'], 'in place until the list is drawn anew');
    await page.window.loadNotes();
    assert.deepEqual(page.view().titles, ['Moved up', 'Note 1', 'Note 2']);
  });

  it('a failed load keeps list and selection', async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.backend.commands.get_all_notes = () => {
      throw 'database is busy';
    };
    await page.emit('notes-changed');
    assert.equal(page.view().cards.length, 5);
    assert.equal(page.view().selected, id(1));
  });
});

describe('list cards', () => {
  it('shows title, colour, preview, the first three tags, and the lock and floating badges', async () => {
    page = await openAllNotes({
      notes: [
        note(1, { title: '  ', body: '<p>line one\r\n#a #b #c #d</p>', color: '' }),
        note(2, { title: 'Secret #x', body: '<p>#y</p>', is_locked: true, color: 'orange' }),
        note(3, { title: '<b>raw</b>', body: '', color: 'pink' }),
      ],
    });
    const card = (n) => page.$(`.list-item-card[data-id="${id(n)}"]`);
    const text = (n, sel) => card(n).querySelector(sel) && card(n).querySelector(sel).textContent;
    assert.match(card(1).className, /theme-yellow/);
    assert.equal(text(1, '.list-item-title-text'), 'Untitled Note');
    assert.ok(card(1).querySelector('.list-item-dot.color-yellow'));
    assert.equal(text(1, '.list-item-preview'), 'line one #a #b #c #d');
    assert.deepEqual([...card(1).querySelectorAll('.list-tag-pill')].map((p) => p.textContent), ['#a', '#b', '#c']);
    assert.equal(text(1, '.list-item-time'), '1h ago');

    assert.match(card(2).className, /is-locked/);
    assert.equal(text(2, '.list-item-preview'), 'Locked note');
    assert.ok(card(2).querySelector('.list-item-preview em'));
    assert.equal(card(2).querySelector('.list-item-tags'), null);
    assert.equal(card(2).querySelector('.list-item-lock-badge').title, 'Locked note');

    assert.equal(text(3, '.list-item-title-text'), '<b>raw</b>', 'titles are text, never markup');
    assert.equal(text(3, '.list-item-preview'), '\u00a0');

    await page.emit('floating-notes-changed', [id(3)]);
    assert.equal(card(3).querySelector('.list-item-floating-badge').title, 'Floating on your desktop');
    assert.equal(card(1).querySelector('.list-item-floating-badge'), null);
  });

  it('a long list draws its first cards at once and the rest as they are reached', async () => {
    const many = Array.from({ length: 120 }, (_, i) => note(i + 1));
    page = await openAllNotes({ notes: many });
    const drawn = page.view().cards.length;
    assert.ok(drawn >= 20 && drawn < 120, `${drawn} cards drawn`);
    // Drawn again from nothing, or over the cards it keeps, the list starts
    // with as many cards.
    page.search('no such note');
    page.search('');
    assert.equal(page.view().cards.length, drawn);
    assert.equal(page.view().counts[0], '120');
    key(page.window, 'ArrowUp'); // wraps to the last note, far below the drawn ones
    const v = page.view();
    assert.equal(v.selected, id(120));
    assert.deepEqual(v.highlighted, [id(120)]);
    assert.equal(v.cards.at(-1), id(120));
    assert.deepEqual(v.cards, many.slice(0, v.cards.length).map((n) => n.id), 'in list order, none skipped');
  });

  it('a search keeps the cards at the top that stay as they are, and draws anew every one that differs', async () => {
    page = await openAllNotes({ notes: FIVE() });
    const card = (n) => page.$(`.list-item-card[data-id="${id(n)}"]`);
    const first = card(1);
    const second = card(2);
    page.search('i'); // notes 1, 2, 4 and 5: the first two stay where they were
    assert.deepEqual(page.view().cards, [1, 2, 4, 5].map(id));
    assert.equal(card(1), first);
    assert.equal(card(2), second);
    // Another open note, then a search: the card that lost its highlight and
    // the one that gained it are drawn as they are now.
    key(page.window, 'ArrowDown');
    assert.equal(page.view().selected, id(2));
    page.search('');
    const v = page.view();
    assert.deepEqual(v.cards, FIVE().map((n) => n.id));
    assert.deepEqual(v.highlighted, [id(2)]);
    assert.equal(page.window.document.querySelectorAll('.list-item-card.selected').length, 1);
    // A changed note shows its change after the next search.
    await page.emit('note-updated', { ...note(1), title: 'Groceries (done)', color: 'green' });
    page.search('i');
    assert.equal(card(1).querySelector('.list-item-title-text').textContent, 'Groceries (done)');
    assert.deepEqual(page.view().cards, [1, 2, 4, 5].map(id));
  });

  it('follows typing and colour changes of the open note in place', async () => {
    page = await openAllNotes({ notes: FIVE() });
    const editor = page.$('#detail-note-editor');
    const title = editor.querySelector('.note-title-input');
    title.value = 'Groceries #weekly';
    title.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    const card = page.$(`.list-item-card[data-id="${id(1)}"]`);
    // The card follows once typing pauses.
    assert.equal(card.querySelector('.list-item-title-text').textContent, 'Groceries');
    await new Promise((resolve) => page.window.setTimeout(resolve, 200));
    assert.equal(card.querySelector('.list-item-title-text').textContent, 'Groceries #weekly');
    assert.deepEqual([...card.querySelectorAll('.list-tag-pill')].map((p) => p.textContent), ['#weekly', '#shop']);
    assert.equal(page.view().footer, '6 words • 37 characters • Encrypted SQLite blob');

    editor.setColor('purple');
    assert.match(card.className, /theme-purple/);
    assert.ok(card.querySelector('.list-item-dot.color-purple'));
    assert.ok(card.classList.contains('selected'));
    assert.deepEqual(paneClasses(), ['has-note', 'note-detail-pane', 'theme-purple']);
  });
});

describe('events from other windows', () => {
  it('merges updates, adds created notes first, moves archived and restored notes, and drops deleted ones', async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.tab('active');
    await page.emit('note-updated', { ...note(2), title: 'Trip (booked)' });
    assert.equal(page.view().titles[1], 'Trip (booked)');

    await page.emit('note-created', note(7, { title: 'Fresh' }));
    assert.deepEqual(page.view().cards.slice(0, 2), [id(7), id(1)]);
    assert.deepEqual(page.view().counts, ['6', '4', '2']);

    await page.emit('note-archived', id(1));
    let v = page.view();
    assert.equal(v.selected, id(1), 'the open note stays open');
    assert.ok(!v.cards.includes(id(1)));
    assert.deepEqual(v.counts, ['6', '3', '3']);
    assert.equal(page.$('#detail-note-editor .btn-archive-note').title, 'Restore (Ctrl+Shift+A)');

    await page.emit('note-restored', id(1));
    assert.ok(page.view().cards.includes(id(1)));

    await page.emit('note-deleted', id(1));
    v = page.view();
    assert.equal(v.selected, id(7));
    assert.deepEqual(v.counts, ['5', '3', '2']);

    // Payloads without an id change nothing.
    await page.emit('note-updated', null);
    await page.emit('note-created', { title: 'no id' });
    await page.emit('note-deleted', '');
    assert.deepEqual(page.view().counts, ['5', '3', '2']);
  });

  it('reloads on notes-changed and applies settings-changed', async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.db.notes.push(note(8, { title: 'From backup' }));
    await page.emit('notes-changed');
    assert.ok(page.view().titles.includes('From backup'));
    await page.emit('settings-changed', { theme: 'dark', font_family: 'Caveat' });
    assert.ok(page.document.documentElement.classList.contains('theme-dark'));
    assert.equal(page.document.documentElement.getAttribute('data-theme'), 'dark');
    assert.match(page.document.documentElement.style.getPropertyValue('--font-handwriting'), /^"Caveat"/);
    assert.equal(page.$('#btn-toggle-theme').title, 'Switch to Light Mode');
  });

  it('a window never shown reads no notes for changes; its first show reads them once, changes included', async () => {
    page = await openAllNotes({ notes: FIVE(), vault: { has_pin: true, unlocked: true }, hidden: true });
    const reads = () => page.host.invokes('get_all_notes').length;
    assert.equal(reads(), 0);
    const added = note(8, { title: 'Made in the dock' });
    page.db.notes.unshift(added);
    await page.emit('note-created', added);
    await page.emit('notes-changed');
    await page.emit('notes-changed');
    await page.emit('vault-locked');
    await page.emit('vault-unlocked');
    assert.equal(reads(), 0);

    Object.defineProperty(page.document, 'visibilityState', { configurable: true, get: () => 'visible' });
    page.document.dispatchEvent(new page.window.Event('visibilitychange'));
    await page.state('loadNotes()');
    await page.flush();
    assert.equal(reads(), 1);
    assert.equal(page.view().titles[0], 'Made in the dock');
    assert.deepEqual(page.view().counts, ['6', '4', '2']);
    // Shown once, the page keeps its list current from then on, also hidden.
    Object.defineProperty(page.document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    page.document.dispatchEvent(new page.window.Event('visibilitychange'));
    await page.emit('notes-changed');
    assert.equal(reads(), 2);
  });
});

describe('keyboard', () => {
  it('arrow keys move through the listed notes and wrap at both ends', async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.tab('active');
    const steps = [
      ['ArrowDown', 2],
      ['ArrowDown', 3],
      ['ArrowDown', 1],
      ['ArrowUp', 3],
    ];
    for (const [k, n] of steps) {
      key(page.window, k);
      // A locked note asks for its PIN but is selected all the same.
      assert.equal(page.view().selected, id(n), `${k} to ${n}`);
    }
    // The open note is not listed: Up takes the last card, Down the first.
    page.tab('archived');
    key(page.window, 'ArrowUp');
    assert.equal(page.view().selected, id(5));
    page.tab('active');
    page.search('trip');
    page.tab('archived');
    page.search('');
    page.tab('active');
    page.search('groceries');
    key(page.window, 'ArrowDown');
    assert.equal(page.view().selected, id(1));
  });

  it('Ctrl+F selects the search text; Escape there clears it; N makes a note only when not typing', async () => {
    page = await openAllNotes({ notes: FIVE() });
    const input = page.$('#search-input');
    page.search('trip');
    const body = page.$('#detail-note-editor .note-body-input');
    body.focus();
    const ctrlF = new page.window.KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true });
    body.dispatchEvent(ctrlF);
    assert.equal(ctrlF.defaultPrevented, true);
    assert.equal(page.document.activeElement, input);
    assert.equal(input.selectionStart, 0);
    assert.equal(input.selectionEnd, 4);

    key(page.window, 'Escape', input);
    assert.equal(input.value, '');
    assert.equal(page.state('searchQuery'), '');
    assert.notEqual(page.document.activeElement, input);
    assert.equal(page.view().cards.length, 5);

    input.focus();
    key(page.window, 'n', input);
    await page.flush();
    assert.equal(page.db.created, 0, 'typing n in the search makes no note');
    input.blur();
    key(page.window, 'n');
    await page.flush();
    assert.equal(page.db.created, 1);
  });

  it('the list keys act whatever modifiers are held, as long as nobody is typing', async () => {
    page = await openAllNotes({ notes: FIVE(), confirm: false });
    const press = (k, mods) => {
      const e = new page.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
      page.document.body.dispatchEvent(e);
      return e;
    };
    const cases = [
      ['ArrowDown', { altKey: true }, () => page.view().selected === id(2)],
      ['ArrowUp', { ctrlKey: true }, () => page.view().selected === id(1)],
      ['N', { shiftKey: true }, () => page.db.created === 1],
      ['Delete', { ctrlKey: true, shiftKey: true }, () => page.host.calls.some((c) => c.name === 'confirm')],
    ];
    for (const [k, mods, done] of cases) {
      const e = press(k, mods);
      await page.flush();
      assert.equal(e.defaultPrevented, true, `${k} ${JSON.stringify(mods)}`);
      assert.ok(done(), `${k} ${JSON.stringify(mods)} acted`);
    }
  });
});

describe('note actions', () => {
  it('a new note on the Archived tab with a search switches to All, clears the search and opens it first', async () => {
    page = await openAllNotes({ notes: FIVE(), settings: { default_color: 'blue' } });
    page.tab('archived');
    page.search(' ');
    page.click('#btn-create-note');
    await page.flush();
    const v = page.view();
    assert.equal(page.$('.filter-btn.active').dataset.filter, 'all');
    assert.equal(page.$('#search-input').value, '');
    assert.equal(v.cards[0], v.selected);
    assert.equal(page.host.invokes('create_note')[0].args.payload.color, 'blue');
    assert.deepEqual(v.counts, ['6', '4', '2']);
    // The event that follows the command lists it only once.
    await page.emit('note-created', { ...page.db.notes[0] });
    assert.deepEqual(page.view().counts, ['6', '4', '2']);
  });

  it('archiving the open note keeps it open with its button meaning Restore; restoring brings it back', async () => {
    page = await openAllNotes({ notes: FIVE() });
    page.tab('active');
    const button = page.$('#detail-note-editor .btn-archive-note');
    page.click(button);
    await page.flush();
    let v = page.view();
    assert.equal(v.selected, id(1));
    assert.ok(!v.cards.includes(id(1)));
    assert.equal(button.title, 'Restore (Ctrl+Shift+A)');
    same(page.host.invokes('archive_note').map((c) => c.args), [{ id: id(1) }]);
    page.click(button);
    await page.flush();
    v = page.view();
    same(page.host.invokes('restore_note').map((c) => c.args), [{ id: id(1) }]);
    assert.ok(v.cards.includes(id(1)));
    assert.equal(button.title, 'Archive (Ctrl+Shift+A)');
  });

  it('a failed archive changes nothing', async () => {
    page = await openAllNotes({ notes: FIVE(), fail: { archive_note: 'Database error' } });
    page.click('#detail-note-editor .btn-archive-note');
    await page.flush();
    assert.equal(page.state('allNotes[0].state'), 'active');
  });

  it('delete asks first: a refusal keeps the note, a confirmation opens the first remaining note', async () => {
    page = await openAllNotes({ notes: FIVE(), confirm: false });
    key(page.window, 'Delete');
    await page.flush();
    const asked = page.host.calls.filter((c) => c.kind === 'dialog' && c.name === 'confirm');
    assert.deepEqual(asked.map((c) => c.args), ['Permanently delete this note?']);
    assert.equal(page.host.invokes('delete_note').length, 0);
    assert.equal(page.view().selected, id(1));

    page.window.close();
    page = await openAllNotes({ notes: FIVE(), confirm: true });
    page.tab('archived');
    page.click(`.list-item-card[data-id="${id(4)}"]`);
    key(page.window, 'Delete');
    await page.flush();
    const v = page.view();
    assert.deepEqual(page.db.deleted, [id(4)]);
    assert.equal(v.selected, id(5));
    assert.deepEqual(v.counts, ['4', '3', '1']);
  });

  it('pop-out saves first and hands the note over only when its text shows here', async () => {
    page = await openAllNotes({ notes: FIVE() });
    const title = page.$('#detail-note-editor .note-title-input');
    title.value = 'Groceries for Sunday';
    title.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    page.$('#detail-note-editor').requestPopOut();
    await page.flush();
    const calls = page.host.calls.filter((c) => c.kind === 'invoke' && ['update_note', 'open_floating_note'].includes(c.name));
    assert.deepEqual(calls.map((c) => c.name), ['update_note', 'open_floating_note']);
    assert.equal(calls[0].args.payload.title, 'Groceries for Sunday');
    same(calls[1].args, { id: id(1), handoff: true });

    await page.emit('floating-notes-changed', [id(1)]);
    assert.equal(page.$('#detail-note-editor .btn-pop-out').title, 'Show it on the desktop (Ctrl+Shift+P)');
  });
});

describe('footer', () => {
  it('counts words and characters of title and text, plural always; names the database without a note', async () => {
    page = await openAllNotes({
      notes: [note(1, { title: 'a', body: '' }), note(2, { title: ' Two  words ', body: '<p>and more</p>' })],
    });
    assert.equal(page.view().footer, '1 words • 1 characters • Encrypted SQLite blob');
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    assert.equal(page.view().footer, '4 words • 19 characters • Encrypted SQLite blob');
    page.state('clearSelection()');
    await page.flush();
    assert.equal(page.view().footer, `Encrypted SQLite blob (${DB_PATH})`);
    assert.equal(page.view().detailEmpty, true);
    assert.deepEqual(paneClasses(), ['note-detail-pane']);
  });
});

describe('theme and page frame', () => {
  it('the theme button flips between dark and light and saves the whole settings copy', async () => {
    page = await openAllNotes({ notes: FIVE(), settings: { theme: 'light', card_preset: 'wide' } });
    assert.equal(page.$('#btn-toggle-theme').title, 'Switch to Dark Mode');
    page.click('#btn-toggle-theme');
    await page.flush();
    const saved = page.host.invokes('save_app_settings')[0].args.settings;
    assert.equal(saved.theme, 'dark');
    assert.equal(saved.card_preset, 'wide');
    assert.equal(page.window.localStorage.getItem('quillery_theme'), 'dark');
    assert.equal(page.$('#detail-note-editor').getAttribute('data-theme'), 'dark');
  });

  it('loads its fonts, sheets and scripts from our own files only', () => {
    const html = fs.readFileSync(path.join(__dirname, '..', '..', 'frontend', 'all-notes.html'), 'utf8');
    const refs = [...html.matchAll(/(?:href|src)="([^"]+)"/g)].map((m) => m[1]);
    for (const ref of refs) {
      assert.doesNotMatch(ref, /^[a-z]+:|^\/\//i, ref);
      assert.ok(fs.existsSync(path.join(__dirname, '..', '..', 'frontend', ref)), ref);
    }
    assert.deepEqual(
      refs.filter((r) => r.endsWith('.css')),
      ['fonts/fonts.css', 'fonts/note-fonts.css', 'all-notes.css', 'note-editor.css', 'pin-modal.css']
    );
  });

  it('a dark system under the "system" theme gets every dark rule but the four kept for the dark class', () => {
    const css = fs.readFileSync(path.join(__dirname, '..', '..', 'frontend', 'all-notes.css'), 'utf8');
    const { JSDOM } = require('jsdom');
    const sheet = new JSDOM(`<style>${css}</style>`).window.document.styleSheets[0];
    // Target selector -> declarations, for the class and for the system preference.
    const byClass = new Map();
    const bySystem = new Map();
    const take = (rule, prefix, into) => {
      for (const sel of rule.selectorText.split(',').map((s) => s.trim())) {
        if (sel.startsWith(prefix + ' ')) into.set(sel.slice(prefix.length + 1), rule.style.cssText);
      }
    };
    for (const rule of sheet.cssRules) {
      if (rule.selectorText) take(rule, ':root.theme-dark', byClass);
      else if (rule.media && /prefers-color-scheme:\s*dark/.test(rule.media.mediaText)) {
        for (const inner of rule.cssRules) take(inner, ':root:not(.theme-light) body:not(.theme-light)', bySystem);
      }
    }
    const classOnly = [
      '.titlebar-btn',
      '.titlebar-btn:hover',
      '.titlebar-btn.close:hover',
      '.list-item-lock-badge',
      '.list-item-floating-badge',
      '.note-detail-pane', // the page colour token carries it
      '.note-detail-pane.has-note .detail-pane-footer', // all but its top border
    ];
    assert.ok(byClass.size > 20);
    for (const [target, declarations] of byClass) {
      if (classOnly.includes(target)) continue;
      assert.equal(bySystem.get(target), declarations, target);
    }
    assert.equal(bySystem.has('.titlebar-btn'), false, 'the title-bar buttons keep their light colours');
    // The system's dark footer border must not reach the footer over a note.
    assert.match(bySystem.get('.note-detail-pane.has-note .detail-pane-footer'), /border-top-color: rgba\(0, 0, 0, 0.08\)/);
  });

  it('the committed fonts match their packages', () => {
    const { wanted, OUT } = require('../../scripts/fonts.js');
    const files = wanted();
    assert.deepEqual(fs.readdirSync(OUT).sort(), [...files.keys()].sort());
    for (const [name, bytes] of files) assert.ok(fs.readFileSync(path.join(OUT, name)).equals(bytes), name);
    const facesOf = (sheet) => {
      const css = files.get(sheet).toString();
      const faces = [...css.matchAll(/font-family: '([^']+)';[\s\S]*?font-weight: (\d+);[\s\S]*?src: url\(\.\/([^)]+)\)/g)];
      for (const m of faces) assert.ok(files.has(m[3]), m[3]);
      return [...new Set(faces.map((m) => `${m[1]} ${m[2]}`))];
    };
    assert.deepEqual(
      facesOf('fonts.css'),
      [400, 500, 600, 700, 800].map((w) => `Plus Jakarta Sans ${w}`).concat([400, 500, 600, 700].map((w) => `JetBrains Mono ${w}`))
    );
    // The ten note fonts of Settings, under the names the settings store.
    const noteFamilies = new Set(facesOf('note-fonts.css').map((face) => face.replace(/ \d+$/, '')));
    assert.deepEqual([...noteFamilies].sort(), [
      'Arial', 'Calibri', 'Cascadia Code', 'Comic Sans MS', 'Consolas', 'Georgia', 'Ink Free', 'Segoe Print', 'Segoe Script', 'Segoe UI',
    ]);
    for (const name of files.keys()) if (name.endsWith('.woff2')) assert.ok(files.has(`LICENSE-${name.split(/-latin/)[0]}.txt`), name);
  });

  it('without the host the page still loads, empty, with its markup version', async () => {
    page = await openAllNotes({ bridge: false });
    const v = page.view();
    assert.deepEqual(v.counts, ['0', '0', '0']);
    assert.equal(v.selected, null);
    assert.equal(v.empty, 'No notes found');
    assert.equal(page.$('#all-notes-version-tag').textContent, 'v0.1.14');
  });
});

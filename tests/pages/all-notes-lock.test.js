'use strict';
// The All Notes page and the PIN vault: the lock screen while the dock lock
// hides everything, the keypad inside the card for each locked note, the
// hold it tells the back end, and the rule that a blanked copy is never saved.

const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openAllNotes, note, id } = require('./all-notes-fixture');
const { key } = require('./page-timing');

const PIN = '4826';
let page;
afterEach(() => {
  if (page) page.window.close();
  page = null;
});

const NOTES = () => [
  note(1, { title: 'Shopping', body: '<p>apples</p>' }),
  note(2, { title: 'Door codes', body: '<p>4711</p>', is_locked: true }),
  note(3, { title: 'Bank', body: '<p>iban</p>', is_locked: true }),
];

// Everything hidden: the dock lock on, a PIN, the vault locked.
const hiddenStart = () => ({ notes: NOTES(), settings: { dock_lock_enabled: true }, vault: { has_pin: true, unlocked: false } });

async function typePin(pin) {
  for (const d of pin) key(page.window, d);
  await new Promise((resolve) => setTimeout(resolve, 150));
  await page.flush();
  await page.flush();
}

function cardView() {
  const card = page.$('#detail-note-editor');
  const pad = card.querySelector('.note-pin-overlay .pin-pad');
  const text = (sel) => (pad && pad.querySelector(sel) ? pad.querySelector(sel).textContent : null);
  return {
    keypad: pad ? text('.pin-modal-title') : null,
    subtitle: text('.pin-modal-subtitle'),
    message: text('.pin-error-text'),
    body: card.querySelector('.note-body-input').innerHTML,
    selected: page.state('selectedNote ? selectedNote.id : null'),
  };
}

const blankSaves = () => page.host.invokes('update_note').filter((c) => !c.args.payload.body);

describe('lock screen', () => {
  it('covers the page while the dock lock hides everything; the PIN opens the first note with its text', async () => {
    page = await openAllNotes(hiddenStart());
    const screen = page.$('#all-notes-lock-screen');
    assert.equal(screen.hidden, false);
    assert.equal(screen.querySelector('.pin-modal-title').textContent, 'Quillery is locked');
    assert.equal(screen.querySelector('.pin-modal-subtitle').textContent, 'Enter your PIN to see your notes.');
    assert.equal(screen.querySelector('[data-action="cancel"]'), null, 'no way to cancel');
    assert.equal(page.view().selected, null);
    assert.equal(page.view().detailEmpty, true);
    // Arrow keys select nothing from the hidden list.
    key(page.window, 'ArrowDown');
    assert.equal(page.view().selected, null);

    await typePin('0000');
    assert.equal(screen.querySelector('.pin-error-text').textContent, 'Wrong PIN. Try again.');
    assert.equal(screen.hidden, false);

    await typePin(PIN);
    assert.equal(screen.hidden, true);
    assert.equal(screen.querySelector('.pin-pad'), null);
    const v = cardView();
    assert.equal(v.selected, id(1));
    assert.equal(v.body, '<p>apples</p>');
    assert.equal(page.db.holds.at(-1), true, 'the dock lock setting holds the vault');
  });

  it('comes back when the vault locks and clears the open note, saving its real text only', async () => {
    page = await openAllNotes({
      notes: NOTES(),
      settings: { dock_lock_enabled: true },
      vault: { has_pin: true, unlocked: true },
    });
    assert.equal(page.$('#all-notes-lock-screen').hidden, true);
    assert.equal(page.view().selected, id(1));
    page.db.vault.unlocked = false;
    await page.emit('vault-locked');
    assert.equal(page.$('#all-notes-lock-screen').hidden, false);
    assert.equal(page.view().selected, null);
    assert.deepEqual(blankSaves(), []);
    // A reload while hidden selects nothing.
    await page.window.loadNotes();
    assert.equal(page.view().selected, null);
    assert.deepEqual(page.view().titles, ['Untitled Note', 'Untitled Note', 'Untitled Note']);
  });
});

describe('hidden notes', () => {
  it('a note made behind the lock screen opens from its own copy, not the blank list', async () => {
    page = await openAllNotes(hiddenStart());
    key(page.window, 'n');
    await page.flush();
    const made = page.db.notes[0];
    assert.equal(page.view().selected, made.id);
    assert.equal(page.$('#all-notes-lock-screen').hidden, false);
    // The hidden notes around it stay unselected and unsaved.
    assert.deepEqual(page.host.invokes('update_note'), []);
  });
});

describe('locked notes in the card', () => {
  it('each locked note asks for its PIN in the card, also while the vault is unlocked', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: true } });
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    let v = cardView();
    assert.equal(v.keypad, 'This note is locked');
    assert.equal(v.subtitle, 'Enter your PIN to open "Door codes".');
    assert.equal(v.body, '');
    assert.equal(page.view().footer, '2 words • 10 characters • Encrypted SQLite blob', 'the title only');

    await typePin(PIN);
    v = cardView();
    assert.equal(v.keypad, null);
    assert.equal(v.body, '<p>4711</p>');
    assert.equal(page.db.holds.at(-1), true, 'a locked note showing holds the vault');

    // The same note again does not ask.
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    assert.equal(cardView().keypad, null);

    // Moving to another locked note: its keypad goes up first, releasing the hold.
    page.click(`.list-item-card[data-id="${id(3)}"]`);
    assert.equal(cardView().keypad, 'This note is locked');
    assert.equal(page.db.holds.at(-1), false);
    assert.deepEqual(blankSaves(), []);
  });

  it('cancelling the keypad empties the pane; the next list change opens the first note again', async () => {
    page = await openAllNotes({
      notes: [NOTES()[1], NOTES()[0]],
      vault: { has_pin: true, unlocked: false },
    });
    assert.equal(cardView().keypad, 'This note is locked', 'the first note is locked');
    key(page.window, 'Escape');
    await page.flush();
    assert.equal(page.view().selected, null);
    assert.equal(page.view().detailEmpty, true);
    await page.emit('notes-changed');
    assert.equal(page.view().selected, id(2));
    assert.equal(cardView().keypad, 'This note is locked');
  });

  it('a lock of the vault while the text shows blanks it behind the keypad; the PIN brings it back in place', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: true } });
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    await typePin(PIN);
    assert.equal(cardView().body, '<p>4711</p>');

    page.db.vault.unlocked = false;
    await page.emit('vault-locked');
    let v = cardView();
    assert.equal(v.selected, id(2));
    assert.equal(v.keypad, 'This note is locked');
    assert.equal(v.body, '');
    assert.equal(page.document.body.textContent.includes('4711'), false);

    // Neither leaving the window nor an archive elsewhere saves the blank copy.
    page.window.dispatchEvent(new page.window.Event('blur'));
    await page.emit('note-archived', id(2));
    await page.flush();
    assert.deepEqual(blankSaves(), []);
    assert.equal(cardView().keypad, 'This note is locked');

    await typePin(PIN);
    v = cardView();
    assert.equal(v.selected, id(2));
    assert.equal(v.keypad, null);
    assert.equal(v.body, '<p>4711</p>');
  });

  it('an unlock in another window leaves a waiting note behind its keypad', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: false } });
    page.click(`.list-item-card[data-id="${id(3)}"]`);
    page.db.vault.unlocked = true;
    await page.emit('vault-unlocked');
    assert.equal(cardView().keypad, 'This note is locked');
    assert.equal(cardView().body, '');
  });

  it('a note behind its keypad is not popped out before its PIN', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: false } });
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    page.$('#detail-note-editor').requestPopOut();
    await page.flush();
    assert.deepEqual(page.host.invokes('open_floating_note'), []);
    assert.deepEqual(blankSaves(), []);
  });
});

describe('hold', () => {
  it('is sent again when the window gets the focus back', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: true } });
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    await typePin(PIN);
    const before = page.db.holds.length;
    page.window.dispatchEvent(new page.window.Event('focus'));
    await page.flush();
    assert.deepEqual(page.db.holds.slice(before), [true]);
    // Without a change and without a focus nothing more is sent.
    await page.emit('vault-status-changed');
    assert.equal(page.db.holds.length, before + 1);
  });

  it('locking the open note through its menu keeps it readable here', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: true } });
    page.$('#detail-note-editor').toggleLock();
    await page.flush();
    const v = cardView();
    assert.equal(v.keypad, null);
    assert.equal(v.body, '<p>apples</p>');
    assert.equal(page.state('selectedNote.is_locked'), true);
    assert.ok(page.$(`.list-item-card[data-id="${id(1)}"]`).classList.contains('is-locked'));
    assert.equal(page.db.holds.at(-1), true);
  });
});

describe('out of view', () => {
  // The window hidden (closed) or shown again, as the engine tells the page.
  async function setVisible(visible) {
    Object.defineProperty(page.document, 'visibilityState', { configurable: true, get: () => (visible ? 'visible' : 'hidden') });
    page.document.dispatchEvent(new page.window.Event('visibilitychange'));
    await page.flush();
    await page.state("typeof returning === 'undefined' ? null : returning");
    await page.flush();
  }
  // Where the page still holds a text: its markup and the notes its script keeps.
  const holds = (text) =>
    page.document.documentElement.outerHTML.includes(text) ||
    page.state(`JSON.stringify([allNotes, filteredNotes, selectedNote])`).includes(text) ||
    JSON.stringify(page.$('#detail-note-editor').note).includes(text);

  it('the open locked note and every locked text leave the page; back with the vault open it is read again', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: true } });
    page.click(`.list-item-card[data-id="${id(2)}"]`);
    await typePin(PIN);
    assert.equal(cardView().body, '<p>4711</p>');

    await setVisible(false);
    assert.equal(cardView().keypad, 'This note is locked');
    for (const text of ['4711', 'iban']) assert.equal(holds(text), false, text);
    assert.equal(page.db.holds.at(-1), false);
    // Edited in another window meanwhile, and a list read: no text comes back.
    page.db.notes[1].body = '<p>4711 0815</p>';
    await page.emit('note-updated', { ...page.db.notes[1] });
    await page.emit('notes-changed');
    for (const text of ['4711', 'iban']) assert.equal(holds(text), false, text);
    assert.equal(page.state('allNotes').find((n) => n.id === id(1)).body, '<p>apples</p>', 'notes without a lock stay');

    await setVisible(true);
    const v = cardView();
    assert.equal(v.keypad, null);
    assert.equal(v.body, '<p>4711 0815</p>', 'read again, not from before');
    assert.equal(page.db.holds.at(-1), true);
    assert.equal(page.state('allNotes').find((n) => n.id === id(3)).body, '<p>iban</p>');
    assert.deepEqual(blankSaves(), []);
  });

  it('a note locked elsewhere while out of view leaves the page and asks for its PIN on return', async () => {
    page = await openAllNotes({ notes: NOTES(), vault: { has_pin: true, unlocked: true } });
    assert.equal(cardView().body, '<p>apples</p>');
    await setVisible(false);
    assert.equal(cardView().body, '<p>apples</p>', 'a note without a lock stays');

    page.db.notes[0].is_locked = true;
    await page.emit('note-updated', { ...page.db.notes[0] });
    assert.equal(cardView().keypad, 'This note is locked');
    assert.equal(holds('apples'), false);

    await setVisible(true);
    assert.equal(cardView().keypad, 'This note is locked', 'never shown here locked');
    assert.equal(cardView().body, '');
    assert.equal(page.document.body.textContent.includes('apples'), false);
    await typePin(PIN);
    assert.equal(cardView().body, '<p>apples</p>');
    assert.deepEqual(blankSaves(), []);
  });
});

'use strict';
// The dock lock and locked notes: when the lock screen covers the deck and the
// page holds the vault, the keypad inside the card, the vault's events, and
// that a blank copy of a hidden note is never shown or saved as the note.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const { makeNote, readyDock, advance, flush } = require('./dock-fixture');

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval'] }));
afterEach(() => mock.timers.reset());

const holds = (env) => env.calls('set_vault_hold').map((c) => c.args.hold);
const overlayShown = (env) => !env.$('dock-lock-overlay').hidden;
const cardPadTitle = (env) => {
  const el = env.card.querySelector('.note-pin-overlay .pin-modal-title');
  return el ? el.textContent : null;
};
const cardBody = (env) => env.card.getNote().body;
// The saves that wrote an empty body over a note.
const blankSaves = (env) => env.calls('update_note').filter((c) => !c.args.payload.body);

describe('the lock screen', () => {
  for (const [name, settings, vault, shown] of [
    ['dock lock on, PIN, vault locked', { dock_lock_enabled: true }, { has_pin: true }, true],
    ['dock lock on, vault unlocked', { dock_lock_enabled: true }, { has_pin: true, is_unlocked: true }, false],
    ['dock lock on, no PIN', { dock_lock_enabled: true }, {}, false],
    ['dock lock off, vault locked', {}, { has_pin: true }, false],
  ]) {
    it(`${name}: ${shown ? 'covers' : 'leaves'} the deck`, async () => {
      const env = await readyDock({ notes: [makeNote()], settings, vault });
      assert.equal(overlayShown(env), shown);
      assert.equal(!!env.$('dock-lock-pad').querySelector('.pin-pad'), shown);
      env.key('Escape');
      await flush();
      assert.equal(overlayShown(env), false, 'gone with the deck');
      assert.equal(env.$('dock-lock-pad').children.length, 0);
    });
  }

  it('no title reaches the deck while it shows, and the right PIN brings the notes back', async () => {
    const env = await readyDock({
      notes: [makeNote({ title: 'Passwords', body: '<p>hunter2</p>' })],
      settings: { dock_lock_enabled: true },
      vault: { has_pin: true },
    });
    assert.ok(!env.document.body.textContent.includes('Passwords'));
    assert.equal(env.cards()[0].querySelector('.deck-card-title').textContent, 'Untitled Note');
    await env.typePin('1111');
    assert.equal(overlayShown(env), true);
    assert.match(env.$('dock-lock-pad').textContent, /Wrong PIN/);
    await env.typePin();
    assert.equal(overlayShown(env), false);
    assert.equal(env.cards()[0].querySelector('.deck-card-title').textContent, 'Passwords');
    assert.deepEqual(holds(env).at(-1), true, 'the open dock holds the vault');
    env.key('Escape');
    assert.equal(holds(env).at(-1), false, 'collapsing lets go');
  });

  it('notes that other windows change stay blank in the deck behind the lock screen', async () => {
    const note = makeNote({ title: 'Private' });
    const env = await readyDock({ notes: [note], settings: { dock_lock_enabled: true }, vault: { has_pin: true } });
    env.emit('note-updated', { ...note, title: 'Private 2', body: '<p>text</p>' });
    env.emit('note-created', makeNote({ title: 'Fresh secret' }));
    await flush();
    assert.ok(!env.$('deck-wrapper').textContent.includes('Private'));
    assert.ok(!env.$('deck-wrapper').textContent.includes('secret'));
    assert.equal(env.cards().length, 2);
  });

  it('the pointer leaving does not collapse the deck behind the lock screen; Escape does', async () => {
    const env = await readyDock({ settings: { dock_lock_enabled: true }, vault: { has_pin: true } });
    env.pointer(env.$('deck-wrapper'), 'mouseleave');
    await advance(1000);
    assert.equal(env.dock.state, 'deck');
    env.key('Escape');
    assert.equal(env.dock.state, 'pill');
  });

  it('N still creates a note behind the lock screen and opens it for typing', async () => {
    const env = await readyDock({ settings: { dock_lock_enabled: true }, vault: { has_pin: true } });
    env.key('n');
    await advance(200);
    assert.equal(env.dock.state, 'open');
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.document.activeElement, env.card.querySelector('.note-title-input'));
  });
});

describe('locked notes', () => {
  it('open behind a keypad over an empty card; the right PIN shows the note and holds the vault', async () => {
    const secret = makeNote({ title: 'Diary', body: '<p>dear diary</p>', is_locked: true });
    const env = await readyDock({ notes: [secret], vault: { has_pin: true } });
    env.cards()[0].click();
    await advance(100);
    assert.equal(cardPadTitle(env), 'This note is locked');
    assert.equal(env.card.querySelector('.pin-modal-subtitle').textContent, 'Enter your PIN to open "Diary".');
    assert.equal(cardBody(env), '');
    await env.typePin('0000');
    assert.equal(env.card.isPinPadOpen(), true);
    await env.typePin();
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(cardBody(env), '<p>dear diary</p>');
    assert.equal(holds(env).at(-1), true);
    env.key('Escape');
    await flush();
    assert.equal(holds(env).at(-1), false, 'closing lets go');
  });

  it('asks again on every opening, and cancelling returns to the deck', async () => {
    const secret = makeNote({ is_locked: true });
    const env = await readyDock({ notes: [secret], vault: { has_pin: true, is_unlocked: true } });
    env.cards()[0].click();
    await advance(100);
    assert.equal(cardPadTitle(env), 'This note is locked');
    env.key('Escape');
    await flush();
    assert.equal(env.dock.state, 'deck');
    assert.equal(env.card.isPinPadOpen(), false);
  });

  it('the vault locking while a locked note shows wipes its text and waits behind the keypad', async () => {
    const secret = makeNote({ body: '<p>top secret</p>', is_locked: true });
    const env = await readyDock({ notes: [secret], vault: { has_pin: true } });
    env.cards()[0].click();
    await advance(100);
    await env.typePin();
    assert.equal(cardBody(env), '<p>top secret</p>');
    env.state.status.is_unlocked = false;
    env.emit('vault-locked');
    await flush();
    assert.equal(env.dock.state, 'open');
    assert.equal(cardBody(env), '');
    assert.equal(cardPadTitle(env), 'This note is locked');
    env.key('Escape');
    await flush();
    assert.equal(blankSaves(env).length, 0);
  });

  it('with the dock lock on, the vault locking closes an open note to the lock screen', async () => {
    const env = await readyDock({
      notes: [makeNote({ title: 'Shopping', body: '<p>apples</p>' })],
      settings: { dock_lock_enabled: true },
      vault: { has_pin: true, is_unlocked: true },
    });
    env.cards()[0].click();
    await advance(100);
    env.state.status.is_unlocked = false;
    env.emit('vault-locked');
    await flush();
    assert.equal(env.dock.state, 'deck');
    assert.equal(overlayShown(env), true);
    // The closed card keeps no text of it either, and nothing was saved blank.
    assert.equal(env.card.querySelector('.note-title-input').value, '');
    assert.ok(!env.document.body.textContent.includes('apples'));
    await advance(500);
    assert.equal(blankSaves(env).length, 0);
    assert.equal(env.state.notes[0].title, 'Shopping');
  });

  it('locking and unlocking from the card say so in its status line', async () => {
    const env = await readyDock({ notes: [makeNote()], vault: { has_pin: true, is_unlocked: true } });
    env.cards()[0].click();
    await advance(100);
    env.card.toggleLock();
    await flush();
    assert.equal(env.state.notes[0].is_locked, true);
    assert.equal(env.card.querySelector('.save-status-text').textContent, 'Locked. It needs your PIN after you close it.');
    assert.ok(env.cards()[0].classList.contains('is-locked'));
    env.card.toggleLock();
    await flush();
    assert.equal(env.card.querySelector('.save-status-text').textContent, 'Lock removed.');
  });

  it('the lock toggle without a PIN opens Settings on its security tab and changes nothing', async () => {
    const env = await readyDock({ notes: [makeNote()] });
    env.cards()[0].click();
    await advance(100);
    env.card.toggleLock();
    await flush();
    assert.equal(env.calls('open_settings_window')[0].args.tab, 'security');
    assert.equal(env.calls('toggle_note_lock').length, 0);
  });
});

describe('blank copies are never taken for the note', () => {
  it('undo while the dock lock hides content opens the note behind its keypad and never saves it blank', async () => {
    const kept = makeNote({ title: 'Keep me', body: '<p>precious</p>' });
    const env = await readyDock({
      notes: [kept],
      settings: { dock_lock_enabled: true },
      vault: { has_pin: true },
    });
    // A note made behind the lock screen is deleted, then the older one.
    env.key('n');
    await advance(200);
    env.key('Escape');
    await flush();
    env.cards()[1].dispatchEvent(new env.window.MouseEvent('click'));
    await advance(100);
    assert.equal(env.card.isPinPadOpen(), true, 'a hidden note opens behind the keypad');
    env.key('Delete', { ctrlKey: true, shiftKey: true });
    await flush();
    assert.equal(env.state.deleted.has(kept.id), true);
    env.$('btn-undo-action').click();
    await advance(100);
    assert.equal(env.dock.state, 'open');
    assert.equal(env.dock.currentNote.id, kept.id);
    assert.equal(env.card.isPinPadOpen(), true);
    assert.equal(cardPadTitle(env), 'Quillery is locked');
    // Whatever follows, the blank copy is not written back.
    env.window.dispatchEvent(new env.window.Event('blur'));
    env.key('Escape');
    env.emit('dock-position-reset');
    await advance(500);
    assert.deepEqual(
      env.calls('update_note').filter((c) => c.args.payload.id === kept.id),
      []
    );
    assert.equal(env.state.notes.find((n) => n.id === kept.id).body, '<p>precious</p>');
  });

  it('after the PIN the undone note shows its real text', async () => {
    const kept = makeNote({ title: 'Keep me', body: '<p>precious</p>' });
    const env = await readyDock({ notes: [kept], settings: { dock_lock_enabled: true }, vault: { has_pin: true } });
    // The undo opens the note from the fresh list, as here.
    env.dock.openNote(kept.id);
    await advance(100);
    assert.equal(env.card.isPinPadOpen(), true);
    await env.typePin();
    assert.equal(env.card.getNote().body, '<p>precious</p>');
    assert.equal(env.card.getNote().title, 'Keep me');
  });

  for (const unlocked of [false, true]) {
    it(`a note behind its keypad keeps its lock until its PIN is typed (vault ${unlocked ? 'open elsewhere' : 'locked'})`, async () => {
      const secret = makeNote({ title: 'Codes', body: '<p>1234</p>', is_locked: true });
      const env = await readyDock({ notes: [secret], vault: { has_pin: true, unlocked } });
      env.cards()[0].click();
      await advance(100);
      assert.equal(cardPadTitle(env), 'This note is locked');
      // The toolbar's lock item (or its shortcut) while the note is hidden.
      env.card.toggleLock();
      await flush();
      assert.equal(cardPadTitle(env), 'This note is locked');
      assert.equal(env.state.notes[0].is_locked, true);
      assert.equal(cardBody(env), '');
      await env.typePin();
      await flush();
      assert.equal(env.card.getNote().body, '<p>1234</p>');
      // Shown after its own PIN, the lock comes off.
      env.card.toggleLock();
      await flush();
      assert.equal(env.state.notes[0].is_locked, false);
      assert.equal(env.card.isPinPadOpen(), false);
      assert.equal(env.dock.currentNote.body, '<p>1234</p>');
      env.key('Escape');
      await advance(300);
      assert.equal(blankSaves(env).length, 0);
      assert.equal(env.state.notes[0].body, '<p>1234</p>');
    });
  }

  // Where a locked note's text may go once its card stops showing it.
  for (const [name, leave] of [
    ['the card closes to the deck', async (env) => env.key('Escape')],
    ['the vault locks while the card is closed', async (env) => {
      env.key('Escape');
      await flush();
      env.state.status.is_unlocked = false;
      env.emit('vault-locked');
    }],
    ['the dock window is hidden', async (env) => {
      Object.defineProperty(env.document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      env.document.dispatchEvent(new env.window.Event('visibilitychange'));
    }],
  ]) {
    it(`a locked note's text leaves the page when ${name}, and what was typed is saved first`, async () => {
      const secret = makeNote({ title: 'Codes', body: '<p>door code</p>', is_locked: true });
      const env = await readyDock({ notes: [secret], vault: { has_pin: true } });
      env.cards()[0].click();
      await advance(100);
      await env.typePin();
      await flush();
      assert.equal(env.card.getNote().body, '<p>door code</p>');
      assert.deepEqual(holds(env).slice(-1), [true]);
      const body = env.card.querySelector('.note-body-input');
      body.innerHTML = '<p>door code 5678</p>';
      body.dispatchEvent(new env.window.Event('input', { bubbles: true }));
      await leave(env);
      await advance(300);
      assert.ok(!env.card.textContent.includes('door code'), 'no text of the locked note in the card');
      assert.equal(env.dock.currentNote.body, '');
      assert.equal(env.state.notes[0].body, '<p>door code 5678</p>', 'what was typed was saved');
      assert.equal(blankSaves(env).length, 0);
      assert.deepEqual(holds(env).slice(-1), [false], 'the hold is let go');
      const order = env.host.calls.filter((c) => c.kind === 'invoke' && ['update_note', 'set_vault_hold'].includes(c.name));
      assert.deepEqual(order.slice(-2).map((c) => c.name), ['update_note', 'set_vault_hold'], 'saved before the vault may lock');
    });
  }

  it('an update from another window does not reveal a note waiting behind its keypad', async () => {
    const secret = makeNote({ title: 'Codes', body: '<p>1234</p>', is_locked: true });
    const env = await readyDock({ notes: [secret], vault: { has_pin: true } });
    env.cards()[0].click();
    await advance(100);
    env.emit('note-updated', { ...secret, body: '<p>5678</p>' });
    await flush();
    assert.equal(cardBody(env), '');
    assert.equal(env.dock.currentNote.body, '');
    assert.ok(!env.card.querySelector('.note-body-input').textContent.includes('5678'));
  });
});

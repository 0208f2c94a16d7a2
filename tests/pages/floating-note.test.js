'use strict';
// The floating note page against a fake back end and a stand-in note card:
// its start sequence, when it covers the note behind a keypad, when it holds
// the vault, and what it does on each back-end event.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, RICH_EDITOR_SCRIPTS } = require('./harness');
const { same, settle, typePin } = require('./page-timing');

const ID = '6f1c2e4a-8b3d-4c5e-9f60-718293a4b5c6';
const OTHER = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';

// The note card as far as this page uses it. Its keypad is a real PinPad, so
// the PIN is typed as on the real card.
function defineCard() {
  class Card extends HTMLElement {
    constructor() {
      super();
      this.note = null;
      this.isDirty = false;
      this.hiddenId = null;
      this.pad = null;
      this.onTop = true;
      this.lock = { visible: false };
      this.log = [];
    }
    setOnTop(on) {
      this.onTop = !!on;
    }
    applySettings(s) {
      this.log.push(['applySettings', s && s.theme]);
    }
    loadNote(n) {
      this.note = { ...n };
      this.hiddenId = null;
      this.isDirty = false;
      this.log.push(['loadNote', n.body]);
    }
    updateExternal(n) {
      if (!this.note || this.note.id !== n.id || this.isDirty) return;
      this.note = { ...n };
      this.log.push(['updateExternal', n.body]);
    }
    async saveNow() {
      if (!this.note || this.hiddenId === this.note.id) return undefined;
      const { id, title, body, color } = this.note;
      this.log.push(['saveNow', body]);
      let saved;
      try {
        saved = await window.__QUILLERY__.core.invoke('update_note', { payload: { id, title, body, color } });
      } catch (_) {
        return undefined; // as the card: it stays dirty and says so
      }
      this.isDirty = false;
      this.dispatchEvent(new CustomEvent('save', { detail: { note: saved } }));
      return saved;
    }
    getNote() {
      return this.note ? { ...this.note } : null;
    }
    focus() {
      this.log.push(['focus']);
    }
    showPinPad(o) {
      this.hidePinPad(null);
      if (o.hidesNote && this.note) this.hiddenId = this.note.id;
      const overlay = document.createElement('div');
      overlay.className = 'note-pin-overlay pin-pad-inline';
      this.appendChild(overlay);
      this.padOptions = o;
      return new Promise((resolve) => {
        this.settlePad = resolve;
        this.pad = new PinPad({
          title: o.title,
          subtitle: o.subtitle,
          onComplete: async (c) => {
            await o.onSubmit(c);
            this.closePad(true);
          },
          onCancel: o.cancelable === false ? null : () => this.closePad(false),
        }).mount(overlay);
      });
    }
    closePad(result) {
      if (!this.pad) return;
      this.pad.destroy();
      this.pad = null;
      this.querySelector('.note-pin-overlay').remove();
      const settlePad = this.settlePad;
      this.settlePad = null;
      settlePad(result);
    }
    hidePinPad(result = null) {
      this.closePad(result);
    }
    isPinPadOpen() {
      return !!this.pad;
    }
    setFloatingLock(o) {
      this.lock = { ...o };
    }
    type(body) {
      this.note.body = body;
      this.isDirty = true;
    }
  }
  customElements.define('note-editor', Card);
}

const PAGE =
  '<!DOCTYPE html><html lang="en"><head><title>Quillery note</title><script src="page-helpers.js"></script></head>' +
  `<body class="floating-body"><script>(${defineCard})()</script>` +
  '<note-editor id="floating-editor" mode="floating"></note-editor>' +
  '<script src="pin-modal.js"></script><script src="floating-note.js"></script></body></html>';

const note = (over = {}) => ({
  id: ID,
  title: 'Door codes',
  body: '<p>4711</p>',
  color: 'yellow',
  is_locked: false,
  ...over,
});

// A back end holding one note and a vault whose PIN is 2468.
function start({ query = `?id=${ID}&onTop=1`, notes = [note()], vault = {}, handoff = false, settings = {}, commands = {} } = {}) {
  const state = {
    notes,
    status: { has_pin: true, is_pin_configured: true, is_unlocked: false, dock_lock_enabled: false, ...vault },
    handoff,
  };
  let env;
  const emit = (name, payload) => env.host.emitToPage(name, payload);
  const visible = (n) => {
    const hidden = state.status.dock_lock_enabled && state.status.has_pin && !state.status.is_unlocked;
    return hidden || (n.is_locked && !state.status.is_unlocked) ? { ...n, title: hidden ? '' : n.title, body: '' } : n;
  };
  env = loadPage('floating-note.html', {
    html: PAGE,
    query,
    commands: {
      get_app_settings: { theme: 'dark', ...settings },
      get_vault_status: () => ({ ...state.status }),
      take_floating_handoff: () => {
        const had = state.handoff;
        state.handoff = false;
        return had && state.status.is_unlocked;
      },
      get_active_notes: () => state.notes.map(visible),
      set_vault_hold: () => null,
      unlock_vault: ({ payload }) => {
        if (payload.pin !== '2468') throw 'Wrong PIN. Try again.';
        state.status.is_unlocked = true;
        return true;
      },
      toggle_note_lock: ({ id }) => {
        const n = state.notes.find((x) => x.id === id);
        n.is_locked = !n.is_locked;
        return { ...n };
      },
      update_note: ({ payload }) => ({ ...state.notes.find((x) => x.id === payload.id), ...payload }),
      dock_floating_note: () => null,
      set_floating_on_top: () => null,
      ...commands,
    },
  });
  const card = env.document.getElementById('floating-editor');
  const names = () => env.host.invokes().map((c) => c.name);
  const holds = () => env.host.invokes('set_vault_hold').map((c) => c.args.hold);
  return { ...env, state, card, emit, names, holds };
}

const ready = async () => {
  for (let i = 0; i < 6; i += 1) await settle();
};
const padTitle = (card) => card.querySelector('.pin-modal-title').textContent;
const padSubtitle = (card) => card.querySelector('.pin-modal-subtitle').textContent;

describe('floating note start', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  it('reads settings, the vault and the hand-off before the note, then shows and focuses it', async () => {
    const env = start();
    await ready();
    same(env.names().slice(0, 4), ['get_app_settings', 'get_vault_status', 'take_floating_handoff', 'get_active_notes']);
    assert.equal(env.card.note.body, '<p>4711</p>');
    same(env.card.log.slice(-1), [['focus']]);
    assert.equal(env.document.title, 'Door codes');
    assert.equal(env.document.documentElement.classList.contains('theme-dark'), true);
    assert.equal(env.window.localStorage.getItem('quillery_theme'), 'dark');
    same(env.card.lock, { visible: true, noteLocked: false });
    // Nothing on show needs the key: no hold, and the decision still reaches
    // the back end.
    same(env.holds(), [false]);
    const listened = env.host.calls.filter((c) => c.kind === 'listen').map((c) => c.name);
    same(listened.sort(), [
      'note-archived',
      'note-created',
      'note-deleted',
      'note-restored',
      'note-updated',
      'notes-changed',
      'settings-changed',
      'vault-locked',
      'vault-status-changed',
      'vault-unlocked',
    ]);
  });

  it('sets keep-on-top from the address: off only for "0"', async () => {
    for (const [query, want] of [[`?id=${ID}&onTop=0`, false], [`?id=${ID}&onTop=1`, true], [`?id=${ID}`, true], [`?id=${ID}&onTop=no`, true]]) {
      const env = start({ query });
      await ready();
      assert.equal(env.card.onTop, want, query);
    }
  });

  it('does nothing at all without an id', async () => {
    const env = start({ query: '' });
    await ready();
    same(env.names(), []);
  });

  it('goes back to the dock when the note is not there, and listens to nothing', async () => {
    const env = start({ notes: [note({ id: OTHER })] });
    await ready();
    same(env.host.invokes('dock_floating_note').map((c) => c.args), [{ id: ID }]);
    assert.equal(env.host.calls.filter((c) => c.kind === 'listen').length, 0);
  });

  it('stops where the start failed', async () => {
    const errors = mock.method(console, 'error', () => {});
    const env = start({ commands: { get_active_notes: () => Promise.reject('database is locked') } });
    await ready();
    errors.mock.restore();
    assert.equal(env.card.note, null);
    assert.equal(env.host.calls.filter((c) => c.kind === 'listen').length, 0);
  });

  it('shows a locked note handed off by the window it came from, and holds the vault', async () => {
    const env = start({ notes: [note({ is_locked: true })], vault: { is_unlocked: true }, handoff: true });
    await ready();
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.card.note.body, '<p>4711</p>');
    same(env.holds(), [true]);
    same(env.card.lock, { visible: true, noteLocked: true });
  });

  it('covers a locked note without a hand-off, even while the vault is unlocked', async () => {
    const env = start({ notes: [note({ is_locked: true })], vault: { is_unlocked: true } });
    await ready();
    assert.equal(env.card.isPinPadOpen(), true);
    assert.equal(env.card.note.body, '');
    assert.equal(padTitle(env.card), 'This note is locked');
    assert.equal(padSubtitle(env.card), 'Enter your PIN to open "Door codes".');
    assert.equal(env.card.padOptions.cancelable, false);
    assert.equal(env.card.padOptions.hidesNote, true);
    assert.equal(env.document.title, 'Quillery note');
    same(env.card.lock, { visible: false, noteLocked: true });
    // The hand-off hold, if any, is released by the first decision.
    same(env.holds(), [false]);
  });
});

describe('floating note cover', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  it('a wrong PIN stays; the right one shows the text, holds the vault and focuses', async () => {
    const env = start({ notes: [note({ is_locked: true, title: '  ' })] });
    await ready();
    assert.equal(padSubtitle(env.card), 'Enter your PIN to see this note.');
    await typePin(env.window, '1111');
    assert.equal(env.card.querySelector('.pin-error-text').textContent, 'Wrong PIN. Try again.');
    assert.equal(env.card.isPinPadOpen(), true);
    await typePin(env.window, '2468');
    await ready();
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.card.note.body, '<p>4711</p>');
    same(env.holds(), [false, true]);
    same(env.card.log.slice(-1), [['focus']]);
  });

  it('the unlock events arriving before the keypad closes do not put up a second keypad', async () => {
    const env = start({ notes: [note({ is_locked: true })] });
    await ready();
    env.host.commands.unlock_vault = ({ payload }) => {
      env.state.status.is_unlocked = payload.pin === '2468';
      env.emit('vault-status-changed', null);
      env.emit('vault-unlocked', null);
      return true;
    };
    await typePin(env.window, '2468');
    await ready();
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.card.note.body, '<p>4711</p>');
  });

  it('with the dock lock on and the vault locked, covers any note; an unlock elsewhere shows it', async () => {
    const env = start({ vault: { dock_lock_enabled: true } });
    await ready();
    assert.equal(padTitle(env.card), 'Quillery is locked');
    assert.equal(padSubtitle(env.card), 'Enter your PIN to see this note.');
    assert.equal(env.card.note.body, '');
    env.state.status.is_unlocked = true;
    env.emit('vault-status-changed', null);
    env.emit('vault-unlocked', null);
    await ready();
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.card.note.body, '<p>4711</p>');
    // The dock lock makes any shown note need the key.
    assert.equal(env.holds().at(-1), true);
  });

  it('reads the note once per vault change, whichever event of the pair comes first; a failed read is made again', async () => {
    const env = start({ vault: { dock_lock_enabled: true } });
    await ready();
    // The vault unlocked or locked elsewhere, told by `events` in turn: gives
    // how many times the window read the notes.
    const change = async (unlocked, events) => {
      const before = env.host.invokes('get_active_notes').length;
      env.state.status.is_unlocked = unlocked;
      for (const name of events) env.emit(name, null);
      for (let i = 0; i < 4; i += 1) await ready();
      return env.host.invokes('get_active_notes').length - before;
    };
    assert.equal(await change(true, ['vault-status-changed', 'vault-unlocked']), 1);
    assert.equal(env.card.note.body, '<p>4711</p>');
    assert.equal(await change(false, ['vault-locked', 'vault-status-changed']), 1);
    assert.equal(env.card.note.body, '');
    assert.equal(padTitle(env.card), 'Quillery is locked');

    const answer = env.host.commands.get_active_notes;
    let failures = 1;
    env.host.commands.get_active_notes = (args) => (failures-- > 0 ? Promise.reject('database is locked') : answer(args));
    assert.equal(await change(true, ['vault-status-changed', 'vault-unlocked']), 2);
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.card.note.body, '<p>4711</p>');
  });

  it('a note without a lock is not read again when the vault opens or locks, yet its lock button follows the PIN', async () => {
    const env = start({ vault: { has_pin: false, is_pin_configured: false } });
    await ready();
    const reads = () => env.host.invokes('get_active_notes').length;
    const first = reads();
    same(env.card.lock, { visible: false, noteLocked: false });
    // A PIN set up in Settings: the vault is configured and open.
    Object.assign(env.state.status, { has_pin: true, is_pin_configured: true, is_unlocked: true });
    env.emit('vault-status-changed', null);
    env.emit('vault-unlocked', null);
    for (let i = 0; i < 4; i += 1) await ready();
    same(env.card.lock, { visible: true, noteLocked: false });
    env.state.status.is_unlocked = false;
    env.emit('vault-locked', null);
    env.emit('vault-status-changed', null);
    for (let i = 0; i < 4; i += 1) await ready();
    assert.equal(reads(), first);
    assert.equal(env.card.note.body, '<p>4711</p>');
    assert.equal(env.card.isPinPadOpen(), false);
  });

  it('a session lock covers a shown locked note; an unlock elsewhere does not uncover it', async () => {
    const env = start({ notes: [note({ is_locked: true })], vault: { is_unlocked: true }, handoff: true });
    await ready();
    env.state.status.is_unlocked = false;
    env.emit('vault-status-changed', null);
    env.emit('vault-locked', null);
    await ready();
    assert.equal(env.card.isPinPadOpen(), true);
    assert.equal(env.card.note.body, '');
    const loads = env.card.log.filter(([what]) => what === 'loadNote').length;
    env.state.status.is_unlocked = true;
    env.emit('vault-status-changed', null);
    env.emit('vault-unlocked', null);
    await ready();
    assert.equal(env.card.isPinPadOpen(), true);
    assert.equal(env.card.note.body, '');
    // The keypad kept waiting: it was not put up again.
    assert.equal(env.card.log.filter(([what]) => what === 'loadNote').length, loads);
  });

  it('takes down a keypad asking before a lock when the note must be covered', async () => {
    const env = start({ vault: { is_unlocked: false } });
    await ready();
    env.card.dispatchEvent(new env.window.CustomEvent('float-lock'));
    await ready();
    assert.equal(padTitle(env.card), 'Lock this note');
    env.state.status.dock_lock_enabled = true;
    env.emit('settings-changed', { theme: 'light', dock_lock_enabled: true });
    await ready();
    assert.equal(padTitle(env.card), 'Quillery is locked');
    assert.equal(env.card.note.body, '');
    assert.equal(env.host.invokes('toggle_note_lock').length, 0);
    assert.equal(env.document.documentElement.classList.contains('theme-light'), true);
  });
});

describe('floating note events and controls', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  it('takes another window\'s copy of its note only, and never while covered', async () => {
    const env = start();
    await ready();
    env.emit('note-updated', note({ id: OTHER, body: '<p>other</p>' }));
    env.emit('note-updated', note({ body: '<p>4712</p>' }));
    assert.equal(env.card.note.body, '<p>4712</p>');

    const covered = start({ notes: [note({ is_locked: true })] });
    await ready();
    covered.emit('note-updated', note({ is_locked: true, body: '<p>secret</p>' }));
    assert.equal(covered.card.note.body, '');
  });

  it('a note locked elsewhere while it shows here stays shown and is held from then on', async () => {
    const env = start({ vault: { is_unlocked: true } });
    await ready();
    same(env.holds(), [false]);
    env.state.notes[0].is_locked = true;
    env.emit('note-updated', note({ is_locked: true }));
    same(env.holds(), [false, true]);
    env.emit('notes-changed', null);
    await ready();
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.card.note.body, '<p>4711</p>');
  });

  it('goes back to the dock when the note is archived or deleted elsewhere', async () => {
    const env = start();
    await ready();
    env.state.notes = [];
    env.emit('notes-changed', null);
    await ready();
    same(env.host.invokes('dock_floating_note').map((c) => c.args), [{ id: ID }]);
  });

  it('a settings change reads the note again only when it changes what the vault hides', async () => {
    const env = start({ vault: { is_unlocked: false } });
    await ready();
    const reads = () => env.host.invokes('get_active_notes').length;
    const first = reads();
    env.emit('settings-changed', { theme: 'light', font_family: 'Caveat', dock_lock_enabled: false });
    await ready();
    assert.equal(reads(), first);
    assert.equal(env.card.note.body, '<p>4711</p>');
    assert.equal(env.document.documentElement.classList.contains('theme-light'), true);
    env.state.status.dock_lock_enabled = true;
    env.emit('settings-changed', { theme: 'light', dock_lock_enabled: true });
    await ready();
    assert.equal(reads(), first + 1);
    assert.equal(env.card.note.body, '');
    assert.equal(padTitle(env.card), 'Quillery is locked');
  });

  it('reads the notes again only for a change of its own note or one no note event explained', async () => {
    const env = start();
    await ready();
    const reads = () => env.host.invokes('get_active_notes').length;
    const first = reads();
    const other = 'bbbbbbbb-0000-4000-8000-000000000002';
    for (const [event, payload] of [
      ['note-created', { id: other, title: 'New', body: '' }],
      ['note-archived', other],
      ['note-restored', other],
      ['note-deleted', other],
    ]) {
      env.emit(event, payload);
      env.emit('notes-changed', null);
      await ready();
      assert.equal(reads(), first, event);
    }
    // An import or a reorder: no note event comes first.
    env.emit('notes-changed', null);
    await ready();
    assert.equal(reads(), first + 1);
    // This note archived elsewhere: it is read again, and goes back to the dock.
    env.state.notes = [];
    env.emit('note-archived', ID);
    env.emit('notes-changed', null);
    await ready();
    assert.equal(reads(), first + 2);
    same(env.host.invokes('dock_floating_note').map((c) => c.args), [{ id: ID }]);
  });

  it('the lock button locks the note, covers it and lets the hold go', async () => {
    const env = start({ vault: { is_unlocked: true, dock_lock_enabled: false } });
    await ready();
    env.card.dispatchEvent(new env.window.CustomEvent('float-lock'));
    await ready();
    same(env.names().filter((n) => ['update_note', 'toggle_note_lock'].includes(n)), ['update_note', 'toggle_note_lock']);
    assert.equal(env.card.isPinPadOpen(), true);
    assert.equal(padTitle(env.card), 'This note is locked');
    assert.equal(env.card.note.body, '');
    same(env.card.lock, { visible: false, noteLocked: true });
  });

  it('a cancelled lock leaves the note shown and unlocked', async () => {
    const env = start({ vault: { is_unlocked: false } });
    await ready();
    env.card.dispatchEvent(new env.window.CustomEvent('float-lock'));
    await ready();
    env.window.dispatchEvent(new env.window.KeyboardEvent('keydown', { key: 'Escape' }));
    await ready();
    assert.equal(env.card.isPinPadOpen(), false);
    assert.equal(env.card.note.body, '<p>4711</p>');
    assert.equal(env.state.notes[0].is_locked, false);
    assert.equal(env.host.invokes('toggle_note_lock').length, 0);
  });

  it('keep-on-top goes to the back end and turns back when that fails', async () => {
    let fail = false;
    const env = start({
      commands: {
        set_floating_on_top: () => {
          if (fail) throw 'Window error';
          return null;
        },
      },
    });
    await ready();
    const toggle = (onTop) => {
      env.card.setOnTop(onTop);
      env.card.dispatchEvent(new env.window.CustomEvent('on-top-change', { detail: { onTop } }));
    };
    toggle(false);
    await ready();
    assert.equal(env.card.onTop, false);
    fail = true;
    const errors = mock.method(console, 'error', () => {});
    toggle(true);
    await ready();
    errors.mock.restore();
    assert.equal(env.card.onTop, false);
    same(env.host.invokes('set_floating_on_top').map((c) => c.args), [{ onTop: false }, { onTop: true }]);
  });

  it('back to the dock saves first; closing the window saves unsaved typing', async () => {
    const env = start();
    await ready();
    env.card.type('<p>typed last</p>');
    env.window.dispatchEvent(new env.window.Event('pagehide'));
    await ready();
    same(env.host.invokes('update_note').map((c) => c.args.payload.body), ['<p>typed last</p>']);
    // A clean card sends nothing more on the way out.
    env.window.dispatchEvent(new env.window.Event('pagehide'));
    await ready();
    assert.equal(env.host.invokes('update_note').length, 1);

    env.card.dispatchEvent(new env.window.CustomEvent('dock-note'));
    await ready();
    const order = env.names().filter((n) => n === 'update_note' || n === 'dock_floating_note');
    same(order, ['update_note', 'update_note', 'dock_floating_note']);
  });

  it('back to the dock waits while the store refuses the note: the window stays with its text', async () => {
    const env = start({ commands: { update_note: () => { throw 'Invalid input: body must not exceed 100000 characters'; } } });
    await ready();
    env.card.type('<p>too much</p>');
    env.card.dispatchEvent(new env.window.CustomEvent('dock-note'));
    await ready();
    assert.equal(env.host.invokes('dock_floating_note').length, 0);
    assert.equal(env.card.isDirty, true);
    assert.equal(env.card.getNote().body, '<p>too much</p>');
  });

  it('a save names the window after the note', async () => {
    const env = start();
    await ready();
    env.card.dispatchEvent(new env.window.CustomEvent('save', { detail: { note: note({ title: '  Groceries ' }) } }));
    assert.equal(env.document.title, 'Groceries');
    env.card.dispatchEvent(new env.window.CustomEvent('save', { detail: { note: note({ title: '' }) } }));
    assert.equal(env.document.title, 'Quillery note');
  });

  it('a window out of view lets its hold go and takes none after an unlock until it is back in view', async () => {
    const env = start({ vault: { is_unlocked: true, dock_lock_enabled: true } });
    await ready();
    same(env.holds(), [true]);
    const view = (state) => {
      Object.defineProperty(env.document, 'visibilityState', { value: state, configurable: true });
      env.document.dispatchEvent(new env.window.Event('visibilitychange'));
    };
    view('hidden');
    await ready();
    // What its hold showed goes with it.
    same(env.holds(), [true, false]);
    assert.equal(padTitle(env.card), 'Quillery is locked');
    assert.equal(env.card.note.body, '');
    env.state.status.is_unlocked = false;
    env.emit('vault-locked', null);
    await ready();
    assert.equal(padTitle(env.card), 'Quillery is locked');
    env.state.status.is_unlocked = true;
    env.emit('vault-unlocked', null);
    await ready();
    assert.equal(env.card.note.body, '<p>4711</p>');
    same(env.holds(), [true, false]);
    view('visible');
    same(env.holds(), [true, false, true]);
  });
});

describe('floating note page markup', () => {
  it('loads its sheets and scripts in the fixed order, with one floating card', () => {
    const fs = require('node:fs');
    const path = require('node:path');
    const html = fs.readFileSync(path.join(__dirname, '..', '..', 'frontend', 'floating-note.html'), 'utf8');
    const { JSDOM } = require('jsdom');
    const doc = new JSDOM(html).window.document;
    assert.equal(doc.title, 'Quillery note');
    assert.equal(doc.documentElement.lang, 'en');
    same(Array.from(doc.querySelectorAll('link[rel="stylesheet"]'), (l) => l.getAttribute('href')), [
      'fonts/note-fonts.css',
      'styles.css',
      'note-editor.css',
      'pin-modal.css',
    ]);
    same(Array.from(doc.body.querySelectorAll('script'), (s) => s.getAttribute('src')), [
      'pin-modal.js',
      'commands.js',
      ...RICH_EDITOR_SCRIPTS,
      'note-editor.js',
      'floating-note.js',
    ]);
    const card = doc.querySelectorAll('note-editor');
    assert.equal(card.length, 1);
    assert.equal(card[0].id, 'floating-editor');
    assert.equal(card[0].getAttribute('mode'), 'floating');
    assert.equal(doc.body.className, 'floating-body');
  });
});


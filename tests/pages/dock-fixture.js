'use strict';
// The dock page in jsdom with the real note card and keypad over a small
// stateful fake back end: notes with an undo slot, settings and a vault whose
// PIN is 2468. Timers are mocked by the tests (setTimeout and setInterval);
// the page's animation frames run on the mocked interval too.

const { mock } = require('node:test');
const { loadPage } = require('./harness');

const PIN = '2468';

let counter = 0;
function uuid(n) {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

function makeNote(over = {}) {
  counter += 1;
  return {
    id: uuid(counter),
    title: `Note ${counter}`,
    body: `<p>Body ${counter}</p>`,
    color: 'yellow',
    state: 'active',
    sort_order: 0,
    is_locked: false,
    created_at: new Date().toISOString(),
    updated_at: new Date().toISOString(),
    ...over,
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function flush(rounds = 8) {
  for (let i = 0; i < rounds; i += 1) await settle();
}

// Moves the mocked clock in small steps so that chains of timers and promises
// run as they would in real time.
async function advance(ms, step = 10) {
  let left = ms;
  while (left > 0) {
    const d = Math.min(step, left);
    mock.timers.tick(d);
    left -= d;
    await flush(3);
  }
  await flush();
}

function startDock({ notes = [], settings = {}, vault = {}, commands = {}, floating = [], silent = true } = {}) {
  const state = {
    notes: notes.map((n) => ({ ...n })),
    deleted: new Map(),
    settings: { start_minimized: false, theme: 'light', dock_position: 'right', hover_delay_ms: 350, ...settings },
    status: { has_pin: false, is_pin_configured: false, is_unlocked: false, dock_lock_enabled: false, ...vault },
  };
  state.status.dock_lock_enabled = !!state.settings.dock_lock_enabled;
  const hidden = () => state.status.dock_lock_enabled && state.status.has_pin && !state.status.is_unlocked;
  const visible = (n) => {
    if (hidden()) return { ...n, title: '', body: '' };
    if (n.is_locked && !state.status.is_unlocked) return { ...n, body: '' };
    return { ...n };
  };
  let env;
  // Events go out as the back end sends them, after each change.
  const emit = (name, payload) => env.host.emitToPage(name, payload);
  const find = (id) => state.notes.find((n) => n.id === id);

  // The page logs while it loads; a quiet run keeps the test report readable.
  const nodeLog = console.log;
  if (silent) console.log = () => {};
  try {
  env = loadPage('index.html', {
    pageMarkup: true,
    testHooks: true,
    commands: {
      get_app_settings: () => ({ ...state.settings }),
      save_app_settings: ({ settings: s }) => {
        state.settings = { ...s };
        return null;
      },
      get_vault_status: () => ({ ...state.status }),
      get_active_notes: () => state.notes.filter((n) => n.state === 'active').map(visible),
      get_floating_notes: () => floating,
      set_dock_expanded: () => null,
      set_vault_hold: () => null,
      reopen_floating_notes: () => null,
      check_for_updates: () => ({ update_available: false }),
      create_note: ({ payload }) => {
        const n = makeNote({ title: payload.title, body: payload.body, color: payload.color || 'yellow' });
        state.notes.unshift(n);
        emit('note-created', { ...n });
        emit('notes-changed');
        return { ...n };
      },
      update_note: ({ payload }) => {
        const n = find(payload.id);
        if (!n) throw `Note not found with ID: ${payload.id}`;
        Object.assign(n, payload);
        emit('note-updated', hidden() ? { ...n, title: '', body: '' } : { ...n });
        return { ...n };
      },
      archive_note: ({ id }) => {
        find(id).state = 'archived';
        emit('note-archived', id);
        emit('notes-changed');
        return true;
      },
      delete_note_with_undo: ({ id }) => {
        const at = state.notes.findIndex((n) => n.id === id);
        state.deleted.set(id, { note: state.notes[at], at });
        state.notes.splice(at, 1);
        emit('note-deleted', id);
        emit('notes-changed');
        return true;
      },
      discard_deleted_note: ({ id }) => state.deleted.delete(id),
      restore_deleted_note: ({ id }) => {
        const kept = state.deleted.get(id);
        if (!kept) return false;
        state.deleted.delete(id);
        state.notes.splice(kept.at, 0, kept.note);
        emit('note-restored', id);
        emit('notes-changed');
        return true;
      },
      unlock_vault: ({ payload }) => {
        if (payload.pin !== PIN) throw 'Wrong PIN. Try again.';
        state.status.is_unlocked = true;
        return true;
      },
      toggle_note_lock: ({ id }) => {
        if (!state.status.is_unlocked) throw 'Your locked notes are hidden. Enter your PIN first.';
        const n = find(id);
        n.is_locked = !n.is_locked;
        emit('note-updated', { ...n });
        emit('notes-changed');
        return { ...n };
      },
      open_floating_note: () => null,
      open_settings_window: () => null,
      open_all_notes_window: () => null,
      ...commands,
    },
  });
  } finally {
    console.log = nodeLog;
  }
  if (silent) {
    for (const level of ['log', 'warn', 'error']) env.window.console[level] = () => {};
  }
  const { document, window, host } = env;
  const $ = (id) => document.getElementById(id);
  const dock = env.hooks.dock;
  const card = $('note-card-view');
  const calls = (name) => host.invokes(name);
  const expands = () => calls('set_dock_expanded').map((c) => c.args.expanded);
  const logs = () => calls('log_frontend').map((c) => c.args.msg);
  const cards = () => Array.from(document.querySelectorAll('#deck-cards-list .deck-card'));
  const key = (k, opts = {}, target = document.body) => {
    const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts });
    target.dispatchEvent(e);
    return e;
  };
  const pointer = (el, type) => el.dispatchEvent(new window.MouseEvent(type, { bubbles: false }));
  const typePin = async (pin = PIN) => {
    for (const d of pin) key(d);
    await advance(200);
  };
  // Gives the card list a box of the given height, with cards of `cardPx`.
  const layout = (visible = 300, cardPx = 66) => {
    const list = $('deck-cards-list');
    Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => visible });
    Object.defineProperty(list, 'scrollHeight', {
      configurable: true,
      get: () => list.querySelectorAll('.deck-card').length * cardPx,
    });
  };
  // Types into the open card's title, as the user does (the card saves only edits).
  const typeTitle = (text) => {
    const input = card.querySelector('.note-title-input');
    input.value = text;
    input.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  return { ...env, state, emit, $, dock, card, calls, expands, logs, cards, key, pointer, typePin, layout, typeTitle };
}

// Starts the page and lets its start-up finish.
async function readyDock(options) {
  const env = startDock(options);
  await env.window.__quilleryDockReady;
  await advance(50);
  return env;
}

module.exports = { PIN, makeNote, startDock, readyDock, advance, flush, settle, uuid };

'use strict';
// The All Notes page in jsdom over a small fake back end that keeps notes and
// the vault the way the real one answers: the list in its order, bodies of
// locked notes empty while the vault is locked, everything blank while the
// dock lock hides it, holds recorded per call.

const { loadPage } = require('./harness');
const { settle } = require('./page-timing');

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const HOUR = 3600 * 1000;

function note(n, fields = {}) {
  const at = new Date(Date.now() - n * HOUR).toISOString();
  return {
    id: id(n),
    title: `Note ${n}`,
    body: `<p>body ${n}</p>`,
    color: 'yellow',
    state: 'active',
    sort_order: n,
    is_locked: false,
    created_at: at,
    updated_at: at,
    archived_at: null,
    ...fields,
  };
}

const DB_PATH = '/home/me/.local/share/Quillery/quillery.db';

function makeBackend({ notes = [], settings = {}, vault = {}, fail = {} } = {}) {
  const db = {
    notes: notes.map((n) => ({ ...n })),
    settings: { theme: 'light', default_color: 'yellow', dock_lock_enabled: false, ...settings },
    vault: { has_pin: false, unlocked: false, pin: '4826', ...vault },
    holds: [],
    deleted: [],
    created: 0,
  };
  const hidden = () => db.settings.dock_lock_enabled && db.vault.has_pin && !db.vault.unlocked;
  const shown = (n) => {
    if (hidden()) return { ...n, title: '', body: '' };
    if (n.is_locked && !db.vault.unlocked) return { ...n, body: '' };
    return { ...n };
  };
  const ordered = () => [
    ...db.notes.filter((n) => n.state === 'active'),
    ...db.notes.filter((n) => n.state === 'archived'),
  ];
  const failing = (name, run) => (args) => {
    if (fail[name]) throw fail[name];
    return run(args);
  };
  const byId = (nid) => {
    const n = db.notes.find((x) => x.id === nid);
    if (!n) throw 'Note not found';
    return n;
  };
  const commands = {
    get_app_settings: failing('get_app_settings', () => ({ ...db.settings })),
    get_app_version: '2.3.4',
    get_all_notes: failing('get_all_notes', () => ordered().map(shown)),
    get_floating_notes: () => [],
    get_storage_stats: () => ({ db_path: DB_PATH, db_size_bytes: 4096 }),
    get_vault_status: () => ({
      has_pin: db.vault.has_pin,
      is_pin_configured: db.vault.has_pin,
      is_unlocked: db.vault.unlocked,
      dock_lock_enabled: db.settings.dock_lock_enabled,
    }),
    set_vault_hold: ({ hold }) => {
      db.holds.push(hold);
    },
    unlock_vault: ({ payload }) => {
      if (payload.pin !== db.vault.pin) throw 'Wrong PIN. Try again.';
      db.vault.unlocked = true;
      return true;
    },
    create_note: failing('create_note', ({ payload }) => {
      db.created += 1;
      const n = note(900 + db.created, { ...payload, sort_order: -db.created, updated_at: new Date().toISOString() });
      db.notes.unshift(n);
      return { ...n };
    }),
    update_note: ({ payload }) => {
      const n = byId(payload.id);
      Object.assign(n, payload);
      return shown(n);
    },
    archive_note: failing('archive_note', ({ id: nid }) => {
      byId(nid).state = 'archived';
      return null;
    }),
    restore_note: ({ id: nid }) => {
      byId(nid).state = 'active';
      return null;
    },
    delete_note: ({ id: nid }) => {
      byId(nid);
      db.notes = db.notes.filter((n) => n.id !== nid);
      db.deleted.push(nid);
      return null;
    },
    toggle_note_lock: ({ id: nid }) => {
      if (!db.vault.unlocked) throw 'Your locked notes are hidden. Enter your PIN first.';
      const n = byId(nid);
      n.is_locked = !n.is_locked;
      return { ...n };
    },
    open_floating_note: () => null,
    save_app_settings: ({ settings: s }) => {
      db.settings = { ...s };
      return null;
    },
  };
  return { db, commands };
}

// Opens the page over the back end and waits for its start-up.
async function openAllNotes(options = {}) {
  const backend = makeBackend(options);
  const page = loadPage('all-notes.html', {
    pageMarkup: true,
    commands: backend.commands,
    confirm: options.confirm,
    bridge: options.bridge,
    hidden: options.hidden,
  });
  for (let i = 0; i < 12; i += 1) await settle();
  const { window, document } = page;
  const $ = (sel) => document.querySelector(sel);
  const state = (expr) => window.eval(expr);
  const view = () => ({
    counts: ['all', 'active', 'archived'].map((f) => document.getElementById(`count-${f}`).textContent),
    cards: [...document.querySelectorAll('#notes-list-items .list-item-card')].map((c) => c.dataset.id),
    titles: [...document.querySelectorAll('#notes-list-items .list-item-title-text')].map((c) => c.textContent),
    highlighted: [...document.querySelectorAll('#notes-list-items .list-item-card.selected')].map((c) => c.dataset.id),
    selected: state('selectedNote ? selectedNote.id : null'),
    empty: $('.sidebar-empty-state p') ? $('.sidebar-empty-state p').textContent : null,
    detailEmpty: !$('#detail-empty-state').hidden,
    footer: $('#detail-stats-label').textContent,
  });
  const click = (el) => {
    const target = typeof el === 'string' ? $(el) : el;
    target.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
  };
  const tab = (filter) => click(`.filter-btn[data-filter="${filter}"]`);
  const search = (text) => {
    const input = $('#search-input');
    input.value = text;
    input.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  const emit = async (name, payload) => {
    page.host.emitToPage(name, payload);
    for (let i = 0; i < 8; i += 1) await settle();
  };
  const flush = async () => {
    for (let i = 0; i < 10; i += 1) await settle();
  };
  return { ...page, backend, db: backend.db, $, state, view, click, tab, search, emit, flush };
}

module.exports = { openAllNotes, note, id, DB_PATH };

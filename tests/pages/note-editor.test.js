'use strict';
// The note card element: its save cycle (debounce, status texts, errors,
// replies that come late), loads and external updates, settings, colours,
// stats and tags, the keypad, the toolbar and menus, keys and the exports.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');
const { SCRIPTS } = require('./editor-fixture');

const settle = () => new Promise((resolve) => setImmediate(resolve));

const NOTE_A = {
  id: 'aaaaaaaa-0000-4000-8000-000000000001',
  title: 'Groceries',
  body: '<div>Buy milk</div>',
  color: 'blue',
  state: 'active',
  is_locked: false,
  created_at: '2026-03-01T10:00:00.000+00:00',
  updated_at: '2026-03-02T10:00:00.000+00:00',
};
const NOTE_B = { ...NOTE_A, id: 'bbbbbbbb-0000-4000-8000-000000000002', title: 'Ideas', body: '<div>Ship it</div>', color: 'green' };

// A page with one card. `update` answers update_note (default: echo the
// payload as the stored note); `hold` keeps replies until released.
function cardPage({ update, mode = 'dock', commands = {}, ...options } = {}) {
  const pending = [];
  let holding = false;
  const page = loadPage('index.html', {
    only: SCRIPTS,
    testHooks: true,
    commands: {
      update_note: (args) => {
        const answer = () => (update ? update(args) : { ...NOTE_A, ...args.payload, updated_at: '2026-03-03T10:00:00.000+00:00' });
        if (!holding) return answer();
        return new Promise((resolve, reject) => pending.push(() => {
          try {
            resolve(answer());
          } catch (e) {
            reject(e);
          }
        }));
      },
      ...commands,
    },
    ...options,
  });
  const { document, window } = page;
  const card = document.createElement('note-editor');
  card.setAttribute('mode', mode);
  document.body.appendChild(card);
  const events = [];
  for (const name of ['note-input', 'color-change', 'save', 'close', 'archive', 'delete', 'pop-out', 'toggle-lock', 'on-top-change', 'float-lock', 'dock-note', 'export-md', 'export-txt']) {
    card.addEventListener(name, (e) => events.push({ name, detail: e.detail }));
  }
  const typeInBody = (html) => {
    card.body.innerHTML = html;
    card.body.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  const typeTitle = (text) => {
    card.titleInput.value = text;
    card.titleInput.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  return {
    ...page,
    card,
    events,
    typeInBody,
    typeTitle,
    status: () => card.querySelector('.save-status-text').textContent,
    pulsing: () => card.querySelector('.save-status-dot').classList.contains('saving'),
    saves: () => page.host.invokes('update_note').map((c) => JSON.parse(JSON.stringify(c.args.payload))),
    hold: () => (holding = true),
    release: () => pending.splice(0).forEach((f) => f()),
  };
}

function quietErrors(t) {
  const original = console.error;
  console.error = () => {};
  t.after(() => (console.error = original));
}

test('autosave: one whole-note save 250 ms after the last keystroke', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const p = cardPage();
  p.card.loadNote(NOTE_A);
  assert.equal(p.status(), 'Encrypted & saved');
  const seen = [];
  p.card.addEventListener('note-input', (e) => seen.push([e.detail.id, e.detail.body, e.detail.note.title]));
  for (let i = 0; i < 3; i++) {
    p.typeInBody(`<div>Buy milk ${i}</div>`);
    t.mock.timers.tick(200);
  }
  assert.equal(p.saves().length, 0, 'a short burst of typing waits for the pause');
  assert.equal(p.status(), 'Saving...');
  assert.equal(p.pulsing(), true);
  t.mock.timers.tick(50);
  await settle();
  assert.deepEqual(p.saves(), [{ id: NOTE_A.id, title: 'Groceries', body: '<div>Buy milk 2</div>', color: 'blue' }]);
  assert.equal(p.status(), 'Encrypted & saved');
  assert.equal(p.pulsing(), false);
  assert.equal(p.card.isDirty, false);
  assert.equal(p.events.filter((e) => e.name === 'save').length, 1);
  assert.equal(p.card.querySelector('.detail-date-text').textContent, 'Created: 1 Mar 2026 | Updated: 3 Mar 2026');
  assert.deepEqual(seen[0], [NOTE_A.id, '<div>Buy milk 0</div>', 'Groceries']);
});

test('steady typing with no pause still saves what was typed at least every second', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const p = cardPage();
  p.card.loadNote(NOTE_A);
  const savedAt = [];
  for (let ms = 0; ms < 5000; ms += 100) {
    p.typeInBody(`<div>Buy milk ${ms}</div>`);
    t.mock.timers.tick(100);
    await settle();
    while (savedAt.length < p.saves().length) savedAt.push({ at: ms + 100, body: p.saves()[savedAt.length].body });
  }
  assert.ok(savedAt.length >= 5, `${savedAt.length} saves in 5 s of typing`);
  let last = 0;
  for (const { at, body } of savedAt) {
    assert.ok(at - last <= 1000, `a save ${at - last} ms after the one before`);
    // Each save carries what was typed up to its moment, not an older text.
    assert.equal(body, `<div>Buy milk ${at - 100}</div>`);
    last = at;
  }
  assert.equal(p.status(), 'Saving...');
  t.mock.timers.tick(250);
  await settle();
  assert.equal(p.saves().at(-1).body, '<div>Buy milk 4900</div>');
  assert.equal(p.status(), 'Encrypted & saved');
});

test('a reply that comes after another edit is dropped; the next save follows the pause', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const p = cardPage();
  p.card.loadNote(NOTE_A);
  p.hold();
  p.typeTitle('Groceries!');
  t.mock.timers.tick(250);
  p.typeTitle('Groceries!!');
  p.release();
  await settle();
  assert.equal(p.status(), 'Saving...');
  assert.equal(p.events.filter((e) => e.name === 'save').length, 0);
  t.mock.timers.tick(250);
  p.release();
  await settle();
  assert.deepEqual(p.saves().map((s) => s.title), ['Groceries!', 'Groceries!!']);
  assert.equal(p.status(), 'Encrypted & saved');
});

test('a failed save shows "Save error", stays dirty, and the window losing focus retries once', async (t) => {
  quietErrors(t);
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let fail = true;
  const p = cardPage({
    update: (args) => {
      if (fail) throw new Error('Your locked notes are hidden. Enter your PIN first.');
      return { ...NOTE_A, ...args.payload };
    },
  });
  p.card.loadNote(NOTE_A);
  p.typeInBody('<div>x</div>');
  t.mock.timers.tick(250);
  await settle();
  assert.equal(p.status(), 'Save error');
  assert.equal(p.pulsing(), false);
  assert.equal(p.card.isDirty, true);
  t.mock.timers.tick(10000);
  assert.equal(p.saves().length, 1, 'nothing retries by itself');
  fail = false;
  p.window.dispatchEvent(new p.window.Event('blur'));
  await settle();
  assert.equal(p.saves().length, 2);
  assert.equal(p.status(), 'Encrypted & saved');
});

test('a card whose text did not change sends nothing when saved', async () => {
  const p = cardPage();
  p.card.loadNote({ ...NOTE_A, body: '# Welcome\n- [ ] try it' }); // Markdown turned into HTML on load
  assert.equal(await p.card.saveNow(), undefined);
  p.window.dispatchEvent(new p.window.Event('blur'));
  await settle();
  assert.equal(p.saves().length, 0);
  p.card.setColor('purple');
  const saved = await p.card.saveNow();
  assert.equal(saved.color, 'purple');
  assert.equal(p.saves().length, 1);
});

test('loading another note flushes the unsaved one with its own text', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const p = cardPage();
  p.card.loadNote(NOTE_A);
  p.typeInBody('<div>Buy oat milk</div>');
  p.card.loadNote(NOTE_B);
  await settle();
  assert.deepEqual(p.saves(), [{ id: NOTE_A.id, title: 'Groceries', body: '<div>Buy oat milk</div>', color: 'blue' }]);
  assert.equal(p.card.titleInput.value, 'Ideas');
  assert.equal(p.status(), 'Encrypted & saved');
  t.mock.timers.tick(1000);
  await settle();
  assert.equal(p.saves().length, 1, 'the freshly loaded note is not sent again');
});

test('a failed flush of the note left behind shows the save error and keeps the text for a retry', async (t) => {
  quietErrors(t);
  let fail = true;
  const p = cardPage({
    update: (args) => {
      if (fail) throw new Error('Database error: disk I/O error');
      return { ...NOTE_A, ...args.payload };
    },
  });
  p.card.loadNote(NOTE_A);
  p.typeInBody('<div>Buy oat milk</div>');
  p.card.loadNote(NOTE_B);
  await settle();
  assert.equal(p.status(), 'Save error');

  // Coming back to the note shows the kept text, not the stale stored copy.
  p.card.loadNote(NOTE_A);
  assert.equal(p.card.body.value, '<div>Buy oat milk</div>');
  assert.equal(p.card.isDirty, true);
  p.card.loadNote(NOTE_B);
  await settle();
  fail = false;
  p.window.dispatchEvent(new p.window.Event('blur'));
  await settle();
  const last = p.saves().pop();
  assert.deepEqual(last, { id: NOTE_A.id, title: 'Groceries', body: '<div>Buy oat milk</div>', color: 'blue' });
  assert.equal(p.status(), 'Encrypted & saved');
});

test('loading the same note again keeps unsaved edits; a clean card takes the loaded copy', () => {
  const p = cardPage();
  p.card.loadNote(NOTE_A);
  p.typeInBody('<div>draft</div>');
  p.card.loadNote({ ...NOTE_A, state: 'archived' });
  assert.equal(p.card.body.value, '<div>draft</div>');
  assert.equal(p.card.isDirty, true);
  assert.equal(p.card.querySelector('.btn-archive-note').title, 'Restore (Ctrl+Shift+A)');

  const q = cardPage();
  q.card.loadNote(NOTE_A);
  q.card.loadNote({ ...NOTE_A, body: '<div>newer</div>' });
  assert.equal(q.card.body.value, '<div>newer</div>');
});

test('another window\'s copy: a clean card takes it whole, also into the body that has the caret', () => {
  const q = cardPage();
  q.card.loadNote(NOTE_A);
  q.card.body.focus();
  q.card.updateExternal({ ...NOTE_A, title: 'Theirs', body: '<div>Buy milk</div><div>and bread</div>', color: 'pink' });
  assert.equal(q.card.titleInput.value, 'Theirs');
  assert.equal(q.card.body.value, '<div>Buy milk</div><div>and bread</div>');
  assert.ok(q.card.querySelector('.note-editor-card').classList.contains('theme-pink'));
  assert.equal(q.card.isDirty, false);
  q.card.updateExternal({ ...NOTE_B });
  assert.equal(q.card.titleInput.value, 'Theirs', 'another note is ignored');
});

test('another window\'s copy while this card has unsaved edits: both edits end up in the next save', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const BASE = '<div>one</div><div>two</div><div>three</div>';
  const cases = [
    // [what this card typed, what the other window stored, what is saved]
    ['<div>one!</div><div>two</div><div>three</div>', '<div>one</div><div>two</div><div>three?</div>', '<div>one!</div><div>two</div><div>three?</div>'],
    ['<div>one</div><div>two</div><div>three</div><div>mine</div>', '<div>zero</div><div>one</div><div>two</div><div>three</div>', '<div>zero</div><div>one</div><div>two</div><div>three</div><div>mine</div>'],
    ['<div>one</div><div>two mine</div><div>three</div>', '<div>one</div><div>two theirs</div><div>three</div>', '<div>one</div><div>two theirs</div><div>two mine</div><div>three</div>'],
    ['<div>one</div><div>three</div>', '<div>one</div><div>two</div><div>three</div><div>four</div>', '<div>one</div><div>three</div><div>four</div>'],
  ];
  for (const [mine, theirs, saved] of cases) {
    const p = cardPage();
    p.card.loadNote({ ...NOTE_A, body: BASE });
    p.typeInBody(mine);
    p.card.updateExternal({ ...NOTE_A, body: theirs, title: 'Renamed there' });
    assert.equal(p.card.body.value, saved, 'the card shows the joined text at once');
    assert.equal(p.card.titleInput.value, 'Renamed there', 'a field changed only there is taken');
    assert.equal(p.card.isDirty, true);
    t.mock.timers.tick(250);
    await settle();
    assert.deepEqual(p.saves().map((s) => s.body), [saved]);
  }
  // A copy handed out blank (while every note's text is hidden) takes nothing away.
  const q = cardPage();
  q.card.loadNote({ ...NOTE_A, body: BASE });
  q.typeInBody(`${BASE}<div>four</div>`);
  q.card.updateExternal({ ...NOTE_A, title: '', body: '' });
  assert.equal(q.card.body.value, `${BASE}<div>four</div>`);
  assert.equal(q.card.titleInput.value, 'Groceries');
});

test('the echo of a save never takes back text typed after it, whenever it comes', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const ONE = '<div>Buy milk</div><div>one</div>';
  const TWO = '<div>Buy milk</div><div>one two</div>';
  // The back end sends every window the note as saved; that may come before
  // the save's reply, or only after a later save was applied.
  for (const early of [true, false]) {
    const p = cardPage();
    p.card.loadNote(NOTE_A);
    p.hold();
    p.typeInBody(ONE);
    t.mock.timers.tick(250);
    p.typeInBody(TWO);
    const echo = () => p.card.updateExternal({ ...NOTE_A, ...p.saves()[0], updated_at: '2026-03-03T10:00:00.000+00:00' });
    if (early) echo();
    assert.equal(p.card.body.value, TWO);
    p.release();
    await settle();
    t.mock.timers.tick(250);
    p.release();
    await settle();
    if (!early) echo();
    assert.equal(p.card.body.value, TWO);
    p.card.updateExternal({ ...NOTE_A, ...p.saves()[1] });
    assert.equal(p.card.body.value, TWO);
    assert.deepEqual(p.saves().map((s) => s.body), [ONE, TWO]);
    assert.equal(p.card.isDirty, false);
  }
});

test('a note shown blanked behind the keypad is never saved until the real note loads', async () => {
  const p = cardPage();
  class FakePad {
    constructor(options) {
      this.options = options;
    }
    mount(container) {
      this.container = container;
      return this;
    }
    destroy() {}
  }
  p.window.PinPad = FakePad;
  p.card.loadNote({ ...NOTE_A, body: '', is_locked: true });
  const first = p.card.showPinPad({ title: 'Locked', hidesNote: true });
  assert.equal(p.card.isPinPadOpen(), true);
  p.typeInBody('<div>oops</div>');
  await p.card.saveNow();
  assert.equal(p.saves().length, 0);
  // Nothing is done with the note before its PIN: not by button, not by key.
  const menu = ['.btn-pop-out', '.btn-lock-note', '.btn-copy-md', '.btn-export-md', '.btn-export-txt'];
  p.card.updateLockVisuals();
  for (const sel of menu) {
    assert.equal(p.card.querySelector(sel).disabled, true, sel);
    p.card.querySelector(sel).click();
  }
  p.card.requestPopOut();
  p.card.toggleLock();
  for (const key of ['l', 'p']) {
    p.card.dispatchEvent(new p.window.KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey: true, bubbles: true }));
  }
  assert.deepEqual(p.events.map((e) => e.name).filter((n) => ['pop-out', 'toggle-lock', 'export-md', 'export-txt'].includes(n)), []);
  assert.deepEqual(p.host.invokes('save_text_file'), []);

  const second = p.card.showPinPad({ title: 'Again' });
  assert.equal(await first, null, 'a second keypad settles the first with null');
  p.card.hidePinPad(false);
  assert.equal(await second, false);
  assert.equal(p.card.querySelector('.note-pin-overlay'), null);

  p.card.loadNote({ ...NOTE_A, is_locked: true });
  for (const sel of menu) assert.equal(p.card.querySelector(sel).disabled, false, sel);
  p.card.toggleLock();
  assert.equal(p.events.at(-1).name, 'toggle-lock');
  p.typeInBody('<div>real</div>');
  await p.card.saveNow();
  assert.equal(p.saves().length, 1);
});

test('a note blanked behind the keypad while it holds typed text saves that text first, then shows the blank copy', async (t) => {
  const FakePad = class {
    mount() {
      return this;
    }
    destroy() {}
  };
  const vaultLocked = (p) => {
    p.card.loadNote(NOTE_A);
    p.typeInBody('<div>typed just before</div>');
    // the page blanks the note and puts its keypad up
    p.card.loadNote({ ...NOTE_A, body: '', is_locked: true });
    p.card.showPinPad({ title: 'Locked', hidesNote: true });
  };

  const p = cardPage();
  p.window.PinPad = FakePad;
  vaultLocked(p);
  assert.deepEqual(p.saves(), [{ id: NOTE_A.id, title: 'Groceries', body: '<div>typed just before</div>', color: 'blue' }]);
  assert.equal(p.card.body.value, '', 'no text under the keypad');
  assert.equal(p.card.body.textContent, '');
  assert.equal(p.card.isDirty, false);
  await settle();
  assert.equal(p.status(), 'Encrypted & saved');
  await p.card.saveNow();
  assert.equal(p.saves().length, 1, 'the blank copy is never saved');

  // The save fails (the vault is locked): the text waits off the page and
  // comes back with the real note once the keypad is gone.
  quietErrors(t);
  const q = cardPage({ update: () => Promise.reject('Vault is locked') });
  q.window.PinPad = FakePad;
  vaultLocked(q);
  await settle();
  assert.equal(q.status(), 'Save error');
  assert.equal(q.card.body.textContent, '');
  await q.card.saveNow(); // a retry that fails again keeps the text
  await settle();
  q.card.hidePinPad(true);
  q.card.loadNote({ ...NOTE_A, is_locked: true });
  assert.equal(q.card.body.value, '<div>typed just before</div>');
  assert.equal(q.card.isDirty, true);

  // A refusal that comes only after the keypad is gone and the note is shown
  // again from the store, whose copy lacks the text: the text comes back.
  const refusedWhenShownAgain = async (p) => {
    p.card.hidePinPad(true);
    p.card.loadNote({ ...NOTE_A, is_locked: true });
    assert.equal(p.card.body.value, NOTE_A.body);
    p.release();
    await settle();
    assert.equal(p.card.body.value, '<div>typed just before</div>');
    assert.equal(p.card.isDirty, true);
    assert.equal(p.status(), 'Save error');
  };
  // The save made as the keypad went up; the next save has the text.
  const r = cardPage({ update: () => Promise.reject('Vault is locked') });
  r.window.PinPad = FakePad;
  r.hold();
  vaultLocked(r);
  await refusedWhenShownAgain(r);
  r.card.saveNow();
  assert.equal(r.saves().at(-1).body, '<div>typed just before</div>');
  r.release();
  await settle();
  // A retry, sent as the window lost focus behind the keypad.
  const u = cardPage({ update: () => Promise.reject('Vault is locked') });
  u.window.PinPad = FakePad;
  vaultLocked(u);
  await settle();
  assert.equal(u.status(), 'Save error');
  u.hold();
  u.window.dispatchEvent(new u.window.Event('blur'));
  assert.equal(u.saves().length, 2, 'the kept text is sent again');
  await refusedWhenShownAgain(u);

  // A save refused while the text still showed (its delay ran out while the
  // page asked the store about the lock): the keypad saves the text again,
  // and that refusal keeps it for after the unlock.
  const v = cardPage({ update: () => Promise.reject('Vault is locked') });
  v.window.PinPad = FakePad;
  v.card.loadNote(NOTE_A);
  v.typeInBody('<div>typed just before</div>');
  await v.card.saveNow();
  assert.equal(v.status(), 'Save error');
  v.card.loadNote({ ...NOTE_A, body: '', is_locked: true });
  v.card.showPinPad({ title: 'Locked', hidesNote: true });
  assert.equal(v.card.body.value, '', 'no text under the keypad');
  assert.equal(v.saves().length, 2, 'the text is sent again');
  await settle();
  v.card.hidePinPad(true);
  v.card.loadNote({ ...NOTE_A, is_locked: true });
  assert.equal(v.card.body.value, '<div>typed just before</div>');
  assert.equal(v.card.isDirty, true);
});

test('without the keypad class showPinPad resolves false', async () => {
  const p = cardPage();
  assert.equal(await p.card.showPinPad({}), false);
});

test('settings: font through the style API, ruled lines, interval, default colour, theme, preset', () => {
  const p = cardPage();
  const c = p.card;
  c.applySettings({ font_family: 'Caveat', show_ruled_lines: false, autosave_interval_ms: 0, default_color: 'green', theme: 'dark', card_preset: 'huge' });
  assert.equal(c.style.getPropertyValue('--font-handwriting'), '"Caveat", "Segoe Print", "Segoe UI", sans-serif');
  assert.equal(c.body.style.fontFamily, '"Caveat", "Segoe Print", "Segoe UI", sans-serif');
  assert.ok(c.body.classList.contains('no-ruled-lines'));
  assert.equal(c.autosaveIntervalMs, 250);
  assert.ok(c.classList.contains('theme-dark'));
  assert.equal(c.getAttribute('data-preset'), 'standard');
  c.applySettings({ autosave_interval_ms: 1000, card_preset: 'compact' });
  assert.ok(c.body.classList.contains('no-ruled-lines'), 'absent key changes nothing');
  assert.equal(c.autosaveIntervalMs, 1000);
  assert.deepEqual([...c.classList].filter((k) => k.startsWith('card-preset-')), ['card-preset-compact']);
  c.applyTheme('pink');
  assert.ok(c.querySelector('.note-editor-inner').classList.contains('theme-pink'));
  assert.equal(c.getAttribute('data-theme'), 'dark', 'a colour is no theme');
  c.applyTheme('');
  assert.equal(c.getAttribute('data-theme'), 'system');
  assert.equal(c.classList.contains('theme-dark'), false);
});

test('colours: setColor before a load changes only the default; cycling wraps; the swatch names the colour', () => {
  const p = cardPage();
  const c = p.card;
  c.setColor('orange');
  assert.equal(c.defaultColor, 'orange');
  assert.equal(p.events.length, 0);
  assert.equal(c.querySelector('.color-swatch').title, 'Note color: Peach Orange (Ctrl+.)');
  c.loadNote({ ...NOTE_A, color: 'purple' });
  c.cycleColor();
  assert.equal(c.getNote().color, 'yellow');
  assert.deepEqual(p.events.map((e) => e.name), ['note-input', 'color-change']);
  assert.equal(c.querySelectorAll('.color-dot.active').length, 1);
  assert.equal(c.querySelector('.color-dot.active').getAttribute('data-color'), 'yellow');
  c.loadNote({ ...NOTE_A, color: 'teal' });
  assert.ok(c.querySelector('.note-editor-card').classList.contains('theme-yellow'), 'unknown colours show as yellow');
});

test('stats count words and task items; tags read the body line by line', async () => {
  const p = cardPage();
  const stats = () => p.card.querySelector('.note-stats-text').textContent;
  const tags = () => Array.from(p.card.querySelectorAll('.tag-pill'), (t) => t.textContent);
  // A load counts once its text has been painted; an edit counts at once.
  const painted = () => new Promise((resolve) => p.window.requestAnimationFrame(() => p.window.setTimeout(resolve, 0)));
  p.card.loadNote({ ...NOTE_A, title: 'Plan', body: '<div class="quillo-task-item"><input class="quillo-task-checkbox" type="checkbox"><span class="quillo-task-text"><br></span></div>' });
  await painted();
  assert.equal(stats(), '1 word • 1 item');
  p.card.loadNote({ ...NOTE_A, title: '', body: '' });
  await painted();
  assert.equal(stats(), '0 words');
  assert.equal(p.card.querySelector('#note-tag-pills').hidden, true);
  p.card.loadNote({ ...NOTE_A, title: 'Sync #team', body: '<div>Agenda #work</div><div>meeting notes</div>' });
  await painted();
  assert.equal(stats(), '6 words');
  assert.deepEqual(tags(), ['#team', '#work']);
  assert.equal(p.card.querySelector('#note-tag-pills').style.display, 'flex');

  p.card.loadNote({ ...NOTE_B, title: 'Other' });
  p.typeTitle('Other #new');
  assert.equal(stats(), '4 words');
  assert.deepEqual(tags(), ['#new']);
  await painted();
  assert.equal(stats(), '4 words');
});

test('exports: Markdown and text files named by slug, text blocks as lines', async () => {
  const p = cardPage({ commands: { save_text_file: true } });
  p.card.loadNote({
    ...NOTE_A,
    title: 'Q3 Budget: Review #2!',
    body: '<div>Buy milk</div><div>Call mom</div><div class="quillo-task-item done"><input class="quillo-task-checkbox" type="checkbox" checked><span class="quillo-task-text">Pay rent</span></div>',
  });
  p.card.exportMarkdown();
  p.card.exportPlainText();
  await settle();
  const files = p.host.invokes('save_text_file').map((c) => ({ ...c.args }));
  assert.deepEqual(files, [
    { fileName: 'q3-budget-review-2.md', contents: '# Q3 Budget: Review #2!\n\nBuy milk\nCall mom\n- [x] Pay rent' },
    { fileName: 'q3-budget-review-2.txt', contents: 'Q3 Budget: Review #2!\n\nBuy milk\nCall mom\n✓ Pay rent' },
  ]);

  p.card.loadNote({ ...NOTE_A, title: '', body: '<div>x</div>' });
  p.card.exportMarkdown();
  await settle();
  assert.deepEqual({ ...p.host.invokes('save_text_file')[2].args }, { fileName: 'note.md', contents: '# Untitled\n\nx' });
});

test('a failed file save shows an alert with the error', async (t) => {
  quietErrors(t);
  const p = cardPage({ commands: { save_text_file: () => { throw new Error('I/O error: read-only file system'); } } });
  p.card.loadNote(NOTE_A);
  p.card.querySelector('.btn-export-txt').click();
  await settle();
  assert.deepEqual(p.host.calls.filter((c) => c.kind === 'dialog').map((c) => c.args), ["Couldn't save the file: I/O error: read-only file system"]);
  assert.deepEqual(p.events.map((e) => e.name), ['export-txt']);
});

test('popovers: one open at a time, keyboard focus, arrows wrap, Escape returns focus before closing the card', () => {
  const p = cardPage();
  const c = p.card;
  c.loadNote(NOTE_A);
  const swatch = c.querySelector('.color-swatch');
  const more = c.querySelector('.btn-more');
  more.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, detail: 0 }));
  assert.equal(c.openPopover(), c.querySelector('.editor-menu'));
  assert.equal(p.document.activeElement.querySelector('.menu-label').textContent, 'Copy as Markdown');
  assert.equal(more.getAttribute('aria-expanded'), 'true');
  const key = (k) => p.document.activeElement.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  key('ArrowUp');
  assert.equal(p.document.activeElement.querySelector('.menu-label').textContent, 'Delete note', 'up from the first wraps to the last');
  key('ArrowDown');
  assert.equal(p.document.activeElement.querySelector('.menu-label').textContent, 'Copy as Markdown');
  swatch.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, detail: 1 }));
  assert.equal(c.openPopover(), c.querySelector('.color-palette'));
  assert.equal(more.getAttribute('aria-expanded'), 'false');
  swatch.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, detail: 1 }));
  assert.equal(c.openPopover(), null);

  more.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, detail: 0 }));
  key('Escape');
  assert.equal(c.openPopover(), null);
  assert.equal(p.document.activeElement, more);
  assert.equal(p.events.filter((e) => e.name === 'close').length, 0);
  key('Escape');
  assert.equal(p.events.filter((e) => e.name === 'close').length, 1);
});

test('shortcuts inside the card', () => {
  const cases = [
    [{ key: '.', ctrlKey: true }, 'color-change'],
    [{ key: 'Delete', ctrlKey: true, shiftKey: true }, 'delete'],
    [{ key: 'Backspace', ctrlKey: true, shiftKey: true }, 'delete'],
    [{ key: 'A', ctrlKey: true, shiftKey: true }, 'archive'],
    [{ key: 'P', ctrlKey: true, shiftKey: true }, 'pop-out'],
    [{ key: 'L', ctrlKey: true, shiftKey: true }, 'toggle-lock'],
    [{ key: 'Backspace', ctrlKey: true }, null],
  ];
  for (const [init, expected] of cases) {
    const p = cardPage();
    p.card.loadNote({ ...NOTE_A, is_locked: true });
    const ev = new p.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    p.card.titleInput.dispatchEvent(ev);
    const names = p.events.map((e) => e.name).filter((n) => n !== 'note-input');
    assert.deepEqual(names, expected ? [expected] : [], JSON.stringify(init));
    assert.equal(ev.defaultPrevented, !!expected);
  }
  const f = cardPage({ mode: 'floating' });
  f.card.loadNote(NOTE_A);
  f.card.setFloatingLock({ visible: false, noteLocked: false });
  f.card.titleInput.dispatchEvent(new f.window.KeyboardEvent('keydown', { key: 'L', ctrlKey: true, shiftKey: true, bubbles: true }));
  f.card.titleInput.dispatchEvent(new f.window.KeyboardEvent('keydown', { key: 'P', ctrlKey: true, shiftKey: true, bubbles: true }));
  f.card.titleInput.dispatchEvent(new f.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.deepEqual(f.events, [], 'floating: hidden lock, no pop-out, Escape passes');
});

test('lock visuals follow the note and the vault status event', () => {
  const p = cardPage();
  const c = p.card;
  const item = c.querySelector('.btn-lock-note');
  c.loadNote(NOTE_A);
  assert.equal(item.hidden, true, 'no PIN yet');
  assert.equal(c.querySelector('.detail-status-encrypted').textContent, 'Encrypted');
  p.window.QuilleryVault = { isConfigured: () => true };
  p.document.dispatchEvent(new p.window.CustomEvent('quillery-vault-status', { detail: {} }));
  assert.equal(item.hidden, false);
  assert.equal(item.querySelector('.menu-label').textContent, 'Lock with PIN');
  c.loadNote({ ...NOTE_A, is_locked: true });
  assert.equal(item.querySelector('.menu-label').textContent, 'Unlock note');
  assert.equal(c.querySelector('.note-lock-badge').hidden, false);
  assert.equal(c.querySelector('.detail-status-encrypted').textContent, 'Locked with PIN');
  assert.equal(c.querySelector('.detail-status-encrypted').title, 'This note needs your PIN to open.');
});

test('floating controls: keep on top, pop-out state, dragging from the header only', async () => {
  const p = cardPage({ mode: 'floating' });
  const c = p.card;
  c.loadNote(NOTE_A);
  const onTop = c.querySelector('.btn-on-top');
  assert.equal(c.isOnTop(), true);
  onTop.click();
  assert.equal(c.isOnTop(), false);
  assert.equal(onTop.title, 'Keep on top of other windows');
  assert.deepEqual(p.events.map((e) => [e.name, e.detail.onTop]), [['on-top-change', false]]);
  const toolbar = c.querySelector('.note-editor-toolbar');
  toolbar.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1 }));
  toolbar.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 2 }));
  onTop.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1 }));
  await settle();
  assert.equal(p.host.invokes('start_window_drag').length, 1);

  const d = cardPage();
  d.card.loadNote(NOTE_A);
  d.card.setFloatingElsewhere(true);
  assert.equal(d.card.querySelector('.btn-pop-out').title, 'Show it on the desktop (Ctrl+Shift+P)');
  d.card.querySelector('.btn-pop-out').click();
  assert.deepEqual(d.events.map((e) => [e.name, e.detail.shown]), [['pop-out', true]]);
});

test('the card takes the page theme at connection and places the body placeholder by mode', () => {
  const p = cardPage({ localStorage: { quillery_theme: 'dark' } });
  assert.equal(p.card.getAttribute('data-theme'), 'dark');
  assert.equal(p.card.body.getAttribute('data-placeholder'), 'Take a note...');
  p.card.mode = 'detail';
  assert.equal(p.card.body.getAttribute('data-placeholder'), 'Write your note...');
  assert.equal(p.window.NoteEditor, p.window.NoteEditorElement);
});

test('the line reader that serves every keystroke reads as the whole-body walk after any edit', () => {
  const p = cardPage();
  const { bodyLines, LineReader } = p.hooks.noteEditor;
  const body = p.document.createElement('div');
  p.document.body.appendChild(body);
  body.innerHTML = 'loose <b>#start</b><div>one #a</div><ul><li>two #b</li><li>three #a</li></ul><h2>four</h2><div><br></div>';
  const reader = new LineReader();
  reader.watch(body);
  const extract = (text) => Array.from(p.window.RichEditor.extractTags(text));
  const check = (what) => {
    const got = reader.read(extract);
    const text = bodyLines(body, false);
    assert.equal(got.words, (text.match(/\S+/g) || []).length, what);
    assert.deepEqual(Array.from(got.tags), extract(text), what);
    assert.equal(reader.markupSize(), body.innerHTML.length, `markup size: ${what}`);
    assert.equal(reader.taskCount(), body.querySelectorAll('.quillo-task-item').length, `tasks: ${what}`);
  };
  check('first read');
  const edits = [
    ['typing in a block', () => body.querySelector('div').firstChild.appendData('more')],
    ['a tag typed at the end of a line', () => body.querySelector('h2').firstChild.appendData(' #c')],
    ['typing in a list item', () => body.querySelector('li').firstChild.insertData(0, 'x ')],
    ['a new block', () => body.querySelector('h2').after(Object.assign(p.document.createElement('p'), { textContent: 'five six' }))],
    ['a removed block', () => body.querySelector('ul').remove()],
    ['loose text glued to a block', () => body.insertBefore(p.document.createTextNode('glued'), body.querySelector('h2'))],
    ['a block emptied', () => (body.querySelector('h2').textContent = '')],
    ['a line break in loose text', () => body.firstChild.after(p.document.createElement('br'))],
    ['a task ticked', () => body.querySelector('div').setAttribute('class', 'quillo-task-item done')],
    ['a link inside a line', () => body.querySelector('p').append(Object.assign(p.document.createElement('a'), { href: 'https://x.io/?a=1&b=2' }))],
    ['loose text that the markup escapes', () => body.prepend('a & b < c > d\u00a0e ')],
    ['loose text typed into', () => body.firstChild.appendData('&&')],
    ['a comment at the top', () => body.prepend(p.document.createComment('x'))],
  ];
  for (const [what, edit] of edits) {
    edit();
    check(what);
  }
});

test('a note nearing what the store takes says so; past it the failure names the cause and the dot is not green', async (t) => {
  quietErrors(t);
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const LIMIT = 100000;
  const p = cardPage({
    update: (args) => {
      if (args.payload.body.length > LIMIT) throw 'Invalid input: body must not exceed 100000 characters';
      return { ...NOTE_A, ...args.payload };
    },
  });
  const line = () => p.card.querySelector('.note-size-text');
  const dotFailed = () => p.card.querySelector('.save-status-dot').classList.contains('failed');
  const body = (n) => `<div>${'x'.repeat(n - 11)}</div>`;
  for (const [size, shown, text] of [
    [50000, false, null],
    [95000, true, 'Nearly full: 95,000 of 100,000'],
  ]) {
    p.card.loadNote({ ...NOTE_A, body: body(size) });
    assert.equal(line().hidden, !shown, `${size}`);
    if (text) assert.equal(line().textContent, text);
  }
  p.typeInBody(body(LIMIT + 1234));
  t.mock.timers.tick(250);
  await settle();
  assert.equal(p.status(), 'Too long to save');
  assert.equal(line().textContent, 'Too long to save: 1,234 characters over');
  assert.equal(dotFailed(), true);
  assert.equal(p.card.isDirty, true, 'the text stays, unsaved, in the card');

  p.typeInBody(body(LIMIT - 10));
  t.mock.timers.tick(250);
  await settle();
  assert.equal(p.status(), 'Encrypted & saved');
  assert.equal(dotFailed(), false);
  assert.equal(line().textContent, 'Nearly full: 99,990 of 100,000');

  // Any other failure leaves the dot off green too.
  const q = cardPage({ update: () => { throw 'Database error: disk I/O error'; } });
  q.card.loadNote(NOTE_A);
  q.typeInBody('<div>x</div>');
  t.mock.timers.tick(250);
  await settle();
  assert.equal(q.status(), 'Save error');
  assert.equal(q.card.querySelector('.save-status-dot').classList.contains('failed'), true);
});

test('typing or pasting past what the store takes is refused with the reason; the title stops at its limit', () => {
  const p = cardPage();
  const full = `<div>${'x'.repeat(99980 - 11)}</div>`;
  const input = (data, target = p.card.body) => {
    const e = new p.window.InputEvent('beforeinput', { inputType: 'insertText', data, bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const paste = (text) => {
    const e = new p.window.Event('paste', { bubbles: true, cancelable: true });
    e.clipboardData = { getData: (type) => (type === 'text/plain' ? text : '') };
    let reached = false;
    p.card.body.addEventListener('paste', () => (reached = true), { once: true });
    p.card.body.dispatchEvent(e);
    return reached;
  };
  p.card.loadNote({ ...NOTE_A, body: '<div>short</div>' });
  assert.equal(input('y'.repeat(5000)), false, 'a short note takes anything');
  assert.equal(paste('z'.repeat(5000)), true, 'the paste goes on to the editor');

  p.card.loadNote({ ...NOTE_A, body: full });
  assert.equal(input('y'), false, 'a key that still fits');
  assert.equal(input('y'.repeat(40)), true);
  assert.equal(p.card.querySelector('.note-size-text').textContent, 'Note full: 100,000 characters at most');
  assert.equal(paste('z'.repeat(40)), false, 'the paste stops here');
  assert.equal(p.card.titleInput.maxLength, 500);
});

test('near the limit a change is measured as it lands, without reading the whole body per key, and one past the limit is undone with the caret', async () => {
  const p = cardPage();
  const { document, window } = p;
  const size = () => p.card.body.value.length;
  let reads = 0;
  // A save reads the body whole, once per pause; a slow machine can pause
  // between these keys, so what a save reads is not counted.
  let saving = false;
  const save = p.card.saveNow;
  p.card.saveNow = function (...args) {
    saving = true;
    try {
      return save.apply(this, args);
    } finally {
      saving = false;
    }
  };
  const countReads = () => {
    const own = Object.getOwnPropertyDescriptor(p.card.body, 'value');
    Object.defineProperty(p.card.body, 'value', {
      configurable: true,
      get: () => {
        if (!saving) reads++;
        return own.get.call(p.card.body);
      },
      set: own.set,
    });
  };
  const lastText = (b) => {
    const walk = document.createTreeWalker(b, window.NodeFilter.SHOW_TEXT);
    let text = null;
    while (walk.nextNode()) text = walk.currentNode;
    return text;
  };
  const caretAtEnd = () => {
    const text = lastText(p.card.body);
    window.getSelection().collapse(text, text.data.length);
  };
  // A change as a key makes it: its key, the change, its input, each an
  // event of its own (the page's pending work runs in between).
  // Gives how many saves the change's own input asked for; follow-ups of an
  // earlier key that land in between are not this change's.
  const key = async (edit) => {
    p.card.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'x', bubbles: true }));
    await settle();
    edit(p.card.body);
    await settle();
    const schedule = p.card.scheduleSave;
    let saves = 0;
    p.card.scheduleSave = function (...args) {
      saves++;
      return schedule.apply(this, args);
    };
    try {
      p.card.body.dispatchEvent(new window.InputEvent('input', { inputType: 'insertText', bubbles: true }));
    } finally {
      p.card.scheduleSave = schedule;
    }
    return saves;
  };
  const last = (body) => body.lastChild;
  const edits = [
    ['plain text', (b) => lastText(b).appendData('abc')],
    ['markup characters', (b) => lastText(b).appendData('<&>\u00a0')],
    ['a new line', (b) => b.append(Object.assign(document.createElement('div'), { innerHTML: 'next <b>line</b>' }))],
    ['a link', (b) => last(b).append(Object.assign(document.createElement('a'), { href: 'https://example.com/a?b=1&c=2', target: '_blank', rel: 'noopener noreferrer', textContent: 'example.com/a' }))],
    ['a line removed', (b) => last(b).remove()],
    ['a task ticked', (b) => b.append(Object.assign(document.createElement('div'), { className: 'quillo-task-item done', innerHTML: '<span class="quillo-task-text">t</span>' }))],
  ];

  // Far from the limit nothing is read whole.
  p.card.loadNote({ ...NOTE_A, body: '<div>short</div>' });
  countReads();
  caretAtEnd();
  for (const [, edit] of edits.slice(0, 4)) key(edit);
  assert.equal(reads, 0, 'no whole read far from the limit');

  // Near it, the size followed per line is the stored size after each change.
  const room = 400;
  p.card.loadNote({ ...NOTE_B, body: `<div>${'x'.repeat(100000 - room - 11)}</div><div>end</div>` });
  countReads();
  reads = 0;
  for (const [what, edit] of edits) {
    caretAtEnd();
    await key(edit);
    const followed = p.card._bodySize;
    assert.equal(reads, 0, `no whole read for ${what}`);
    assert.equal(followed, size(), `followed size after ${what}`);
    reads = 0;
  }

  // Each kind of change past the limit goes back to the body as it was, caret included.
  for (const [what, edit] of edits.slice(0, 4)) {
    const start = size();
    // A line of its own that leaves two characters of room.
    await key((b) => b.append(Object.assign(document.createElement('div'), { textContent: 'y'.repeat(100000 - start - 13) })));
    assert.equal(size(), 99998, what);
    caretAtEnd();
    const before = p.card.body.innerHTML;
    const caret = window.getSelection().anchorOffset;
    const saves = await key(edit);
    assert.ok(p.card.body.innerHTML === before, `${what} undone`);
    assert.equal(window.getSelection().anchorNode, lastText(p.card.body), what);
    assert.equal(window.getSelection().anchorOffset, caret, what);
    assert.equal(saves, 0, `${what} not saved`);
    assert.equal(p.card.querySelector('.note-size-text').textContent, 'Note full: 100,000 characters at most');
    // Making room again: the next change is kept.
    await key((b) => last(b).remove());
    assert.equal(size(), start, `room made after ${what}`);
  }

  // A change whose stored form outgrows its live markup (a link the
  // sanitiser completes) is undone when the save reads the body whole.
  await key((b) => lastText(b).appendData('y'.repeat(99960 - size())));
  await p.card.saveNow();
  const before = p.card.body.innerHTML;
  caretAtEnd();
  await key((b) => last(b).append(Object.assign(document.createElement('a'), { href: 'https://e.io/', textContent: 'e.io' })));
  assert.ok(p.card._bodySize <= 100000);
  const saved = await p.card.saveNow();
  assert.ok(p.card.body.innerHTML === before, 'the link undone');
  assert.equal(saved.body.length, 99960);
  assert.equal(p.card.querySelector('.note-size-text').textContent, 'Note full: 100,000 characters at most');
});

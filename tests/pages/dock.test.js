'use strict';
// The dock page's states and timers: start-up, hover and collapse, the keys,
// the window width it asks for, and the pill.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const { makeNote, readyDock, advance, flush } = require('./dock-fixture');
const { same } = require('./page-timing');

beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval'] }));
afterEach(() => mock.timers.reset());

const stateOf = (env) => env.$('dock-container').className;

describe('the page as it first shows', () => {
  const squash = (text) => text.replace(/\s+/g, ' ').trim();

  it('names its parts and buttons as the user reads them', async () => {
    const env = await readyDock({ settings: { theme: '' } });
    const $ = env.$;
    for (const [id, title] of [
      ['pill-trigger', 'Quillery (Hover to open)'],
      ['btn-toggle-theme', 'Toggle Theme (Dark / Light)'],
      ['btn-open-settings', 'Settings (Ctrl+,)'],
      ['dock-update-indicator', 'New version available'],
      ['btn-open-all-notes', 'All Notes (Super+Alt+A)'],
    ]) {
      assert.equal($(id).title, title, id);
    }
    assert.equal(env.document.title, 'Quillery');
    assert.equal(env.document.querySelector('.deck-header img').getAttribute('src'), 'assets/quillery.svg');
    assert.equal(env.document.querySelector('.deck-header img').alt, 'Quillery Logo');
    assert.equal($('deck-search-input').placeholder, 'Search deck...');
    assert.equal($('deck-search-input').getAttribute('spellcheck'), 'false');
    assert.equal(squash($('deck-wrapper').querySelector('.deck-search').textContent), 'Ctrl+F');
    assert.equal(squash(env.document.querySelector('.deck-hints').textContent), 'Super+Alt+N Quick Note Esc Collapse');
    assert.equal(squash($('undo-toast').textContent), 'Note deleted Undo (10s)');
    assert.equal($('undo-toast').hidden, true);
    assert.equal($('dock-update-indicator').hidden, true);
    assert.equal($('note-card-view').getAttribute('mode'), 'dock');
  });

  it('the new-note button shows one plus: its label and key cap, no icon beside them', async () => {
    const env = await readyDock();
    const button = env.$('btn-new-card-inline');
    assert.equal(squash(button.textContent), '+ New Note Ctrl+N');
    assert.equal(button.querySelectorAll('svg, img').length, 0);
  });
});

describe('start-up', () => {
  it('loads settings, vault, notes and floating notes in order, then opens the deck on the list it has', async () => {
    const env = await readyDock({ notes: [makeNote()] });
    const names = env.calls().map((c) => c.name).filter((n) => n !== 'log_frontend' && n !== 'set_vault_hold');
    assert.deepEqual(names.slice(0, 5), [
      'get_app_settings',
      'get_vault_status',
      'get_active_notes',
      'get_floating_notes',
      'set_dock_expanded',
    ]);
    assert.equal(env.calls('get_active_notes').length, 1);
    assert.equal(names.at(-1), 'reopen_floating_notes');
    assert.equal(stateOf(env), 'dock-container state-deck');
    assert.deepEqual(env.expands(), [true]);
    assert.ok(env.logs().includes('Quillery frontend ready.'));
  });

  it('with start_minimized rests as the pill and narrows the window once more', async () => {
    const env = await readyDock({ settings: { start_minimized: true } });
    assert.equal(env.dock.state, 'pill');
    await advance(300);
    assert.deepEqual(env.expands(), [false]);
  });

  it('checks for updates 3.5 s after start and announces a newer version', async () => {
    const env = await readyDock({
      commands: { check_for_updates: () => ({ update_available: true, latest_version: '2.0.0' }) },
    });
    await advance(3400);
    assert.equal(env.calls('check_for_updates').length, 0);
    await advance(200);
    assert.equal(env.$('dock-update-indicator').hidden, false);
    const emitted = env.host.calls.filter((c) => c.kind === 'emit').map((c) => c.name);
    assert.ok(emitted.includes('update-available'));
    const toast = env.document.querySelector('.update-toast');
    assert.equal(toast.textContent, 'Quillery v2.0.0 is available!Update');
    assert.ok(env.logs().includes('Background update detected: v2.0.0'));
    await advance(9000);
    assert.equal(env.document.querySelector('.update-toast'), null);
    // The Settings button now opens the About tab.
    env.$('btn-open-settings').click();
    await flush();
    const last = env.host.calls.filter((c) => c.kind === 'emit').at(-1);
    same([last.name, last.args], ['switch-settings-tab', { tab: 'about' }]);
  });

  it('skips the update check when it is turned off', async () => {
    const env = await readyDock({ settings: { auto_check_updates: false } });
    await advance(4000);
    assert.equal(env.calls('check_for_updates').length, 0);
  });
});

describe('hover and collapse', () => {
  for (const [delay, expected] of [
    [0, 350],
    [1000, 1000],
  ]) {
    it(`hover_delay_ms ${delay} collapses ${expected} ms after the pointer leaves`, async () => {
      const env = await readyDock({ settings: { hover_delay_ms: delay } });
      env.pointer(env.$('deck-wrapper'), 'mouseleave');
      await advance(expected - 20);
      assert.equal(env.dock.state, 'deck');
      await advance(40);
      assert.equal(env.dock.state, 'pill');
    });
  }

  it('re-entering the deck within the delay keeps it open', async () => {
    const env = await readyDock({ settings: { hover_delay_ms: 1000 } });
    env.pointer(env.$('deck-wrapper'), 'mouseleave');
    await advance(500);
    env.pointer(env.$('dock-container'), 'mouseenter');
    await advance(1500);
    assert.equal(env.dock.state, 'deck');
  });

  it('narrows the window 260 ms after a collapse and ignores the pill until 60 ms after that', async () => {
    const env = await readyDock();
    env.key('Escape');
    assert.equal(env.dock.state, 'pill');
    await advance(250);
    assert.deepEqual(env.expands(), [true]);
    env.pointer(env.$('pill-trigger'), 'mouseenter');
    await advance(20);
    assert.deepEqual(env.expands(), [true, false]);
    env.$('pill-trigger').click();
    await advance(20);
    assert.equal(env.dock.state, 'pill');
    await advance(60);
    assert.equal(env.dock.isCollapsing, false);
    env.pointer(env.$('pill-trigger'), 'mouseenter');
    await flush();
    assert.equal(env.dock.state, 'deck');
    assert.deepEqual(env.expands(), [true, false, true]);
  });

  // The pointer rests at the screen's edge as the deck collapses; the window
  // narrows under it and the pill comes to rest there.
  for (const [narrowing, leave] of [
    ['tells nothing', null],
    ['reports a leave with no place', { screenX: 0, screenY: 0, clientX: 0, clientY: 0 }],
    ['has the page find the pointer outside its new width', { screenX: 1597, screenY: 500, clientX: 387, clientY: 320 }],
  ]) {
    it(`a pill that comes to rest under a still pointer opens only once the pointer moves, when the narrowing ${narrowing}`, async () => {
      const env = await readyDock();
      const { window, document } = env;
      const at = (el, type, place, bubbles = true) => el.dispatchEvent(new window.MouseEvent(type, { bubbles, ...place }));
      const resting = { screenX: 1597, screenY: 500, clientX: 387, clientY: 320 };
      at(env.$('dock-container'), 'mousemove', resting);
      env.key('Escape');
      await advance(400);
      assert.equal(env.dock.isCollapsing, false);
      if (leave) {
        at(env.$('dock-container'), 'mouseout', leave);
        at(document.documentElement, 'mouseleave', leave, false);
      }
      const onPill = { ...resting, clientX: 9 };
      at(env.$('pill-trigger'), 'mouseover', onPill);
      at(env.$('pill-trigger'), 'mouseenter', onPill, false);
      await flush();
      assert.equal(env.dock.state, 'pill');
      // Off the pill and back at another place: it opens.
      at(env.$('pill-trigger'), 'mouseleave', { screenX: 1560, screenY: 500, clientX: -28, clientY: 320 }, false);
      at(env.$('pill-trigger'), 'mouseenter', { screenX: 1597, screenY: 480, clientX: 9, clientY: 300 }, false);
      await flush();
      assert.equal(env.dock.state, 'deck');
    });
  }

  it('a new-note hot key during a collapse cancels the shrink and opens the new note', async () => {
    const env = await readyDock();
    env.key('Escape');
    await advance(100);
    env.emit('trigger-new-note');
    await advance(400);
    assert.equal(env.dock.state, 'open');
    assert.ok(!env.expands().includes(false), 'the window was never narrowed');
    assert.equal(env.state.notes.length, 1);
  });

  it('a focus loss collapses the deck but only saves an open note', async () => {
    const env = await readyDock({ notes: [makeNote()] });
    env.cards()[0].click();
    await advance(100);
    env.typeTitle('Edited');
    env.window.dispatchEvent(new env.window.Event('blur'));
    await advance(50);
    assert.equal(env.dock.state, 'open');
    assert.ok(env.calls('update_note').length >= 1);
    env.pointer(env.$('dock-container'), 'mouseleave');
    await advance(1000);
    assert.equal(env.dock.state, 'open', 'an open card never collapses by itself');
    env.key('Escape');
    env.window.dispatchEvent(new env.window.Event('blur'));
    assert.equal(env.dock.state, 'pill');
  });

  it('dock-position-reset saves an open note, collapses and flashes the pill', async () => {
    const env = await readyDock({ notes: [makeNote()] });
    env.cards()[0].click();
    await advance(100);
    env.typeTitle('Edited');
    env.emit('dock-position-reset');
    await flush();
    assert.equal(env.dock.state, 'pill');
    assert.equal(env.calls('update_note').length, 1);
    assert.ok(env.$('pill-trigger').classList.contains('pill-flash'));
    await advance(1000);
    assert.ok(!env.$('pill-trigger').classList.contains('pill-flash'));
  });

  it('a settings change to the left edge mirrors the page at once', async () => {
    const env = await readyDock();
    env.emit('settings-changed', { ...env.state.settings, dock_position: 'left' });
    await flush();
    assert.equal(stateOf(env), 'dock-container state-deck dock-left');
    assert.ok(env.document.body.classList.contains('dock-left'));
  });
});

describe('keys', () => {
  it('Escape in the search box clears it first, then collapses', async () => {
    const env = await readyDock({ notes: [makeNote({ title: 'alpha' }), makeNote({ title: 'beta' })] });
    const input = env.$('deck-search-input');
    input.value = 'alp';
    input.dispatchEvent(new env.window.Event('input'));
    assert.equal(env.cards().length, 1);
    env.key('Escape', {}, input);
    assert.equal(input.value, '');
    assert.equal(env.cards().length, 2);
    assert.equal(env.dock.state, 'deck');
    env.key('Escape', {}, input);
    assert.equal(env.dock.state, 'pill');
  });

  it('N in the search box types; N, Shift+N or Ctrl+N elsewhere create one note', async () => {
    for (const opts of [{}, { shiftKey: true }, { ctrlKey: true }]) {
      const env = await readyDock();
      const typed = env.key('n', opts, env.$('deck-search-input'));
      assert.equal(typed.defaultPrevented, false);
      const e = env.key(opts.shiftKey ? 'N' : 'n', opts);
      assert.equal(e.defaultPrevented, true);
      env.key('n', opts); // a quick second press is refused
      await advance(200);
      assert.equal(env.calls('create_note').length, 1);
      assert.equal(env.dock.state, 'open');
      assert.ok(env.logs().includes('handleCreateNewNote already in progress, ignoring duplicate call'));
      await advance(400);
      mock.timers.reset();
      mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    }
  });

  it('A, S and Ctrl+, open the other windows; Escape in the pill does nothing', async () => {
    const env = await readyDock();
    env.key('a');
    env.key('S');
    env.key(',', { ctrlKey: true });
    await flush();
    assert.equal(env.calls('open_all_notes_window').length, 1);
    assert.equal(env.calls('open_settings_window').length, 2);
    env.key('Escape');
    await advance(400);
    const before = env.expands().length;
    env.key('Escape');
    await advance(400);
    assert.equal(env.dock.state, 'pill');
    assert.equal(env.expands().length, before);
  });

  it('a new note opens with the caret in its empty title', async () => {
    const env = await readyDock();
    env.$('btn-new-card-inline').click();
    await advance(200);
    assert.equal(env.dock.state, 'open');
    same(env.calls('create_note')[0].args, { payload: { title: '', body: '', color: 'yellow' } });
    assert.equal(env.document.activeElement, env.card.querySelector('.note-title-input'));
  });
});

describe('the theme button', () => {
  it('switches to the other look and saves it with the settings', async () => {
    const env = await readyDock({ settings: { theme: 'light' } });
    const button = env.$('btn-toggle-theme');
    assert.equal(button.title, 'Switch to Dark Mode');
    button.click();
    await flush();
    assert.ok(env.document.documentElement.classList.contains('theme-dark'));
    assert.ok(env.document.body.classList.contains('theme-dark'));
    assert.equal(button.title, 'Switch to Light Mode');
    assert.equal(env.calls('save_app_settings')[0].args.settings.theme, 'dark');
    assert.equal(env.window.localStorage.getItem('quillery_theme'), 'dark');
  });
});

describe('the pill', () => {
  for (const [count, dots, height] of [
    [0, 1, '32px'],
    [3, 3, '20px'],
    [10, 10, '9.5px'],
    [12, 10, '9.5px'],
  ]) {
    it(`${count} notes give ${dots} dashes of ${height}`, async () => {
      const notes = Array.from({ length: count }, (_, i) => makeNote({ color: i === 0 ? 'pink' : 'blue' }));
      const env = await readyDock({ notes });
      const dashes = env.$('pill-dots').children;
      assert.equal(dashes.length, dots);
      assert.equal(env.$('pill-dots').style.getPropertyValue('--pill-dot-height'), height);
      assert.equal(dashes[0].className, count ? 'pill-dot color-pink' : 'pill-dot color-yellow');
      assert.equal(env.$('pill-tooltip').textContent, `${count} notes`);
    });
  }
});

describe('the pill opening', () => {
  it('draws the deck only once the window is wide', async () => {
    let widen = null;
    const env = await readyDock({
      settings: { start_minimized: true },
      commands: { set_dock_expanded: ({ expanded }) => (expanded ? new Promise((r) => (widen = r)) : null) },
    });
    await advance(500);
    assert.equal(env.dock.state, 'pill');
    const asked = env.expands().length;
    env.pointer(env.$('pill-trigger'), 'mouseenter');
    await flush();
    assert.deepEqual(env.expands().slice(asked), [true]);
    // Until the window is wide the deck would be drawn inside the strip.
    assert.match(stateOf(env), /state-pill/);
    widen(null);
    await flush();
    assert.equal(env.dock.state, 'deck');
  });
});

describe('the style sheets', () => {
  it('hold no rule that hangs on the window width, which the strip crosses as it widens', () => {
    const fs = require('node:fs');
    const path = require('node:path');
    const dir = path.join(__dirname, '..', '..', 'frontend');
    const html = fs.readFileSync(path.join(dir, 'index.html'), 'utf8');
    const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
    assert.ok(sheets.includes('styles.css'));
    const found = [];
    for (const sheet of sheets) {
      const css = fs.readFileSync(path.join(dir, sheet), 'utf8');
      for (const [query] of css.matchAll(/@media[^{]*/g))
        if (/\b(?:min-|max-)?(?:device-)?(?:width|aspect-ratio|orientation)\b/.test(query)) found.push(`${sheet}: ${query.trim()}`);
    }
    assert.deepEqual(found, []);
  });
});

describe('at another window\'s address', () => {
  it('stays still: no start-up and no request to place the window', async () => {
    const fs = require('node:fs');
    const path = require('node:path');
    const { loadPage } = require('./harness');
    const html = fs.readFileSync(path.join(__dirname, '..', '..', 'frontend', 'index.html'), 'utf8');
    const nodeLog = console.log;
    console.log = () => {};
    let env;
    try {
      env = loadPage('all-notes.html', { html, commands: { get_app_settings: { start_minimized: false } } });
    } finally {
      console.log = nodeLog;
    }
    await env.window.__quilleryDockReady;
    await advance(500);
    assert.deepEqual(env.host.invokes().map((c) => c.name), []);
  });
});

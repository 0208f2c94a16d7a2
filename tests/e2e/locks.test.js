'use strict';
// Locked notes in the real program while the vault is open elsewhere: in the
// dock, All Notes and a floating window a second locked note waits behind its
// keypad and nothing is done with it (unlock, copy, save as, pop out) before
// its own PIN; All Notes and the dock, hidden with Alt+F4, and a floating
// note minimised let the vault go and keep no text of a locked note, and All
// Notes and the floating note show it again on their return only while the
// vault is still open; "Hide all notes" turns off with one click and the
// PIN.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, waitFor } = require('./rig');
const { DOCK } = require('./dock-helpers');

const PIN = '7305';
const ACTIONS = ['.btn-lock-note', '.btn-copy-md', '.btn-export-md', '.btn-export-txt'];

describe('locked notes in every window', { timeout: 240000 }, () => {
  let rig;
  let app;
  let dock;
  let doorCodes;
  let bank;
  let plain;
  let safe;
  let holder; // the floating window that keeps the vault open

  const stored = async (note) => (await app.invoke(dock, 'get_all_notes', { filter: null })).find((n) => n.id === note.id);
  const vaultOpen = async () => (await app.invoke(dock, 'get_vault_status')).is_unlocked;

  // What a card shows, by the card's element id.
  const view = (page, card) =>
    page.evaluate((sel) => {
      const el = document.getElementById(sel);
      const pad = el.querySelector('.note-pin-overlay .pin-pad');
      return {
        keypad: pad ? pad.querySelector('.pin-modal-title').textContent : null,
        body: el.querySelector('.note-body-input').innerHTML,
        page: document.body.innerText + document.body.textContent,
      };
    }, card);

  // Where a page still holds any of `texts`: its markup, its fields' values,
  // and the notes its script keeps (the lists, the open note, the card's own
  // state), followed down through objects, arrays and maps.
  const heldTexts = (page, card, texts) =>
    page.evaluate(
      (sel, needles) => {
        const found = [];
        const seen = new Set();
        const look = (value, where, depth) => {
          if (typeof value === 'string') {
            if (needles.some((n) => value.includes(n))) found.push(where);
            return;
          }
          if (!value || typeof value !== 'object' || depth > 8 || seen.has(value)) return;
          if (depth > 0 && value instanceof Node) return;
          seen.add(value);
          const entries = value instanceof Map || value instanceof Set ? [...value.entries()] : Object.entries(value);
          for (const [k, v] of entries) look(v, `${where}.${k}`, depth + 1);
        };
        look(document.documentElement.outerHTML, 'markup', 0);
        for (const field of document.querySelectorAll('input, textarea')) look(field.value, `value of #${field.id}`, 0);
        const roots = {
          allNotes: typeof allNotes === 'undefined' ? null : allNotes,
          filteredNotes: typeof filteredNotes === 'undefined' ? null : filteredNotes,
          selectedNote: typeof selectedNote === 'undefined' ? null : selectedNote,
          activeNotes: typeof activeNotes === 'undefined' ? null : activeNotes,
          currentNote: typeof currentNote === 'undefined' ? null : currentNote,
          card: document.getElementById(sel),
        };
        for (const [name, value] of Object.entries(roots)) look(value, name, 0);
        return found;
      },
      card,
      texts
    );

  const allNotesWindow = () => rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery \u2014 All Notes$']).trim();

  // Closes a floating window from its page, without waiting on a reply that
  // goes with the window.
  const closeFloating = async (page, note) => {
    await page.evaluate(() => void window.__QUILLERY__.core.invoke('close_window').catch(() => {})).catch(() => {});
    await waitFor('the window gone', async () => !(await app.invoke(dock, 'get_floating_notes')).includes(note.id));
  };

  const openers = {
    dock: async (note) => {
      await waitFor('the note listed', () => dock.evaluate((i) => activeNotes.some((n) => n.id === i), note.id));
      await dock.evaluate((i) => openNote(i), note.id);
      return { page: dock, card: 'note-card-view' };
    },
    'All Notes': async (note) => {
      await app.invoke(dock, 'open_all_notes_window');
      const page = await app.page('all-notes.html');
      await waitFor('the notes listed', () => page.evaluate((ids) => ids.every((i) => !!findNote(i)), [plain.id, note.id]));
      // From another note: the window may still show this one from before it was locked.
      await page.evaluate((i) => selectNote(i, false), plain.id);
      await page.evaluate((i) => selectNote(i, false), note.id);
      return { page, card: 'detail-note-editor' };
    },
    'a floating window': async (note) => {
      await app.invoke(dock, 'open_floating_note', { id: note.id, handoff: false });
      return { page: await app.page(`floating-note.html?id=${note.id}`), card: 'floating-editor' };
    },
  };

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    dock = await app.page(DOCK);
    await waitFor('the dock ready', () => dock.evaluate(() => typeof openNote === 'function' && dockState === 'pill'));
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
    doorCodes = await app.invoke(dock, 'create_note', { payload: { title: 'Door codes', body: '<p>4711</p>', color: 'blue' } });
    bank = await app.invoke(dock, 'create_note', { payload: { title: 'Bank', body: '<p>iban 99</p>', color: 'green' } });
    plain = await app.invoke(dock, 'create_note', { payload: { title: 'Plain', body: '<p>nothing</p>', color: 'pink' } });
    safe = await app.invoke(dock, 'create_note', { payload: { title: 'Safe', body: '<p>combo 31</p>', color: 'orange' } });
    await app.invoke(dock, 'setup_pin', { payload: { pin: PIN } });
    for (const note of [doorCodes, bank, safe]) await app.invoke(dock, 'toggle_note_lock', { id: note.id });
    await openHolder();
  });

  // One locked note shown on the desktop holds the vault open.
  const openHolder = async () => {
    await app.invoke(dock, 'open_floating_note', { id: doorCodes.id, handoff: false });
    holder = await app.page(`floating-note.html?id=${doorCodes.id}`);
    await waitFor('its keypad', async () => (await view(holder, 'floating-editor')).keypad);
    await holder.keyboard.type(PIN);
    await waitFor('its text', async () => (await view(holder, 'floating-editor')).body === '<p>4711</p>');
    await waitFor('the hold', () => holder.evaluate(() => QuilleryVault.lastHold === true));
  };

  after(async () => {
    if (rig) await rig.close();
  });

  for (const where of Object.keys(openers)) {
    it(`${where}: a second locked note waits for its own PIN, and nothing is done with it before`, async () => {
      assert.equal(await vaultOpen(), true, 'the vault is open elsewhere');
      const { page, card } = await openers[where](bank);
      await waitFor('the keypad', async () => (await view(page, card)).keypad === 'This note is locked');

      // Every action on the note from its menus, as a hand picks them.
      const usable = (sel) =>
        page.$eval(`#${card} ${sel}`, (b) => b.offsetParent !== null && !b.hidden && !b.disabled).catch(() => false);
      const popOut = `#${card} .btn-pop-out`;
      if (await page.$eval(popOut, (b) => b.offsetParent !== null).catch(() => false)) {
        assert.equal(await usable('.btn-pop-out'), false, 'pop out');
        await page.click(popOut);
      }
      const more = `#${card} .btn-more`;
      if (await page.$eval(more, (b) => b.offsetParent !== null).catch(() => false)) {
        for (const sel of ACTIONS) {
          await page.click(more);
          await waitFor('the menu', () => page.$eval(`#${card} .editor-menu`, (m) => !m.hidden));
          assert.equal(await usable(sel), false, sel);
          if (await page.$eval(`#${card} ${sel}`, (b) => b.offsetParent !== null)) await page.click(`#${card} ${sel}`);
          if (await page.$eval(`#${card} .editor-menu`, (m) => !m.hidden)) await page.click(more);
        }
      }
      for (const keys of [['Control', 'Shift', 'L'], ['Control', 'Shift', 'P']]) {
        for (const k of keys) await page.keyboard.down(k);
        for (const k of keys.reverse()) await page.keyboard.up(k);
      }

      // The lock holds, the text never reached the page, no window popped out.
      await waitFor('the keypad still up', async () => (await view(page, card)).keypad === 'This note is locked');
      const v = await view(page, card);
      assert.equal(v.body, '');
      assert.ok(!v.page.includes('iban 99'), 'no text of the note in the page');
      assert.equal((await stored(bank)).is_locked, true);
      const floating = await app.invoke(dock, 'get_floating_notes');
      assert.equal(floating.includes(bank.id), where === 'a floating window');

      // Its own PIN shows it.
      await page.keyboard.type(PIN);
      await waitFor('the text', async () => (await view(page, card)).body === '<p>iban 99</p>');
      assert.equal((await stored(bank)).is_locked, true);
      if (where === 'a floating window') await closeFloating(page, bank);
      if (where === 'All Notes') await app.invoke(page, 'close_window');
      if (where === 'dock') await dock.evaluate(() => closeToPill());
    });
  }

  // The Safe note opened with its PIN, and an edit typed at its end that
  // is still waiting for its save when the window goes.
  const openSafeAndType = async (page, card, typed) => {
    await waitFor('the keypad', async () => (await view(page, card)).keypad === 'This note is locked');
    await page.keyboard.type(PIN);
    await waitFor('the text', async () => (await view(page, card)).body.includes('combo 31'));
    await waitFor('the window holds', () => page.evaluate(() => QuilleryVault.lastHold === true));
    await page.click(`#${card} .note-body-input`);
    await page.keyboard.down('Control');
    await page.keyboard.press('End');
    await page.keyboard.up('Control');
    await page.keyboard.type(typed);
  };

  // All Notes out of view: what was typed is stored, the text leaves the
  // page; back in view it is read anew while the vault is open, else the
  // note waits behind its keypad.
  const away = [
    { back: 'while the vault is still open', typed: 'kept', meanwhile: null },
    { back: 'after the vault locked', typed: 'stored', meanwhile: () => closeFloating(holder, doorCodes) },
  ];
  for (const row of away) {
    it(`All Notes hidden with Alt+F4 keeps no text of the locked note; back ${row.back}`, async () => {
      const { page, card } = await openers['All Notes'](safe);
      await openSafeAndType(page, card, ` ${row.typed}`);

      await rig.closeWithAltF4(allNotesWindow(), 'the window hidden', () =>
        page.evaluate(() => document.visibilityState === 'hidden')
      );
      await waitFor('the edit stored', async () => (await stored(safe)).body.includes(row.typed));
      const secrets = ['combo 31', row.typed];
      await waitFor('no text of the note in the page', async () => (await heldTexts(page, card, secrets)).length === 0);
      assert.equal((await view(page, card)).body, '');
      assert.equal(await vaultOpen(), true, 'the floating window still holds the vault');

      if (row.meanwhile) {
        await row.meanwhile();
        await waitFor('the vault to lock', async () => !(await vaultOpen()));
      }
      await app.invoke(dock, 'open_all_notes_window');
      await waitFor('the window shown', () => page.evaluate(() => document.visibilityState === 'visible'));
      if (row.meanwhile) {
        // Settled: the note has been read again on the return.
        await page.evaluate(() => returning);
        assert.equal((await view(page, card)).keypad, 'This note is locked');
        assert.deepEqual(await heldTexts(page, card, secrets), []);
        assert.equal(await vaultOpen(), false);
        // Its own PIN shows it again, with what was typed.
        await page.keyboard.type(PIN);
        await waitFor('the text', async () => (await view(page, card)).body.includes(row.typed));
        await app.invoke(page, 'close_window');
        await openHolder();
      } else {
        const v = await waitFor('the text again', async () => {
          const w = await view(page, card);
          return w.keypad === null && w.body.includes('combo 31') && w.body.includes(row.typed) && w;
        });
        assert.equal(v.keypad, null);
        await waitFor('the window holds again', () => page.evaluate(() => QuilleryVault.lastHold === true));
        await app.invoke(page, 'close_window');
      }
    });
  }

  it('a floating note minimised lets the vault go and keeps no text of its locked note; back in view it shows again', async () => {
    const floatingWindows = () => {
      try {
        return rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery note']).trim().split('\n').filter(Boolean);
      } catch (_) {
        return [];
      }
    };
    const others = floatingWindows();
    const { page, card } = await openers['a floating window'](safe);
    const win = await waitFor('its window', () => floatingWindows().find((w) => !others.includes(w)));
    await openSafeAndType(page, card, ' min');

    rig.x('xdotool', ['windowminimize', '--sync', win]);
    await waitFor('the window out of view', () => page.evaluate(() => document.visibilityState === 'hidden'));
    await waitFor('the edit stored', async () => (await stored(safe)).body.includes('combo 31') && (await stored(safe)).body.includes(' min'));
    await waitFor('the hold let go', () => page.evaluate(() => QuilleryVault.lastHold === false));
    await waitFor('no text of the note in the page', async () => (await heldTexts(page, card, ['combo 31'])).length === 0);
    assert.equal(await vaultOpen(), true, 'the holder still keeps the vault open');

    rig.x('xdotool', ['windowactivate', '--sync', win]);
    await waitFor('the window in view', () => page.evaluate(() => document.visibilityState === 'visible'));
    await waitFor('the text again', async () => {
      const v = await view(page, card);
      return v.keypad === null && v.body.includes('combo 31') && v.body.includes(' min');
    });
    await waitFor('the window holds again', () => page.evaluate(() => QuilleryVault.lastHold === true));
    await closeFloating(page, safe);
  });

  it('a dock hidden with Alt+F4 lets the vault go and keeps no text of the locked note', async () => {
    const { page, card } = await openers.dock(bank);
    await waitFor('the keypad', async () => (await view(page, card)).keypad === 'This note is locked');
    await dock.keyboard.type(PIN);
    await waitFor('the text', async () => (await view(page, card)).body === '<p>iban 99</p>');
    await waitFor('the dock holds', () => dock.evaluate(() => QuilleryVault.lastHold === true));

    const dockWindow = rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery$']).trim().split('\n')[0];
    await rig.closeWithAltF4(dockWindow, 'the dock hidden', () =>
      dock.evaluate(() => document.visibilityState === 'hidden')
    );
    await waitFor('the hold let go', () => dock.evaluate(() => QuilleryVault.lastHold === false));
    const v = await waitFor('the text gone', async () => {
      const w = await view(dock, 'note-card-view');
      return !w.page.includes('iban 99') && w;
    });
    assert.equal(v.body, '');
    // The floating window still holds the vault: only the dock let it go.
    assert.equal(await vaultOpen(), true);

    // Once the holder goes too, the vault locks.
    await closeFloating(holder, doorCodes);
    await waitFor('the vault to lock', async () => !(await vaultOpen()));
    assert.ok(!(await dock.evaluate(() => document.body.innerText + document.body.textContent)).includes('4711'));
  });

  it('"Hide all notes" turns off with one click and the PIN', async () => {
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, dock_lock_enabled: true } });
    assert.equal(await vaultOpen(), false);
    await app.invoke(dock, 'open_settings_window', { tab: 'security' });
    const page = await app.page('settings.html');
    await waitFor('the switch on', () => page.$eval('#setting-dock-lock', (b) => b.checked && b.offsetParent !== null));
    // What the other windows hear.
    await dock.evaluate(() => {
      window.__changes = [];
      window.__QUILLERY__.event.listen('settings-changed', (e) => window.__changes.push(e.payload));
    });

    await page.click('#setting-dock-lock + .slider');
    const modal = (sel) => page.$eval(`#quillery-pin-modal-overlay ${sel}`, (el) => el.textContent);
    await waitFor('the keypad', async () => (await modal('.pin-modal-title')) === 'Show notes without a PIN?');
    await page.keyboard.type(PIN);
    await waitFor('the setting stored off', async () => (await app.invoke(dock, 'get_app_settings')).dock_lock_enabled === false);
    const heard = await waitFor('the word to the windows', () => dock.evaluate(() => window.__changes.at(-1)));
    assert.equal(heard.dock_lock_enabled, false);
    assert.equal(await page.$eval('#setting-dock-lock', (b) => b.checked), false);
    await app.invoke(page, 'close_window');
  });
});

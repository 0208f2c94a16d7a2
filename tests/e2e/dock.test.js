'use strict';
// The dock page in the real quillery program under Xvfb with a window
// manager: the pointer widens the strip into the deck, a new note is typed and
// saved, the deck loads long lists in batches, delete with undo and archive,
// the dock lock screen, a dock reset from the tray, and screenshots of the
// deck in both looks and at the left edge.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { programPerSuite, waitFor } = require('./rig');
const { DOCK, dockGeometry, state, dockAtRest, deckTitles, dockDriver } = require('./dock-helpers');

const PIN = '2468';

describe('the dock page in the real program', { timeout: 240000 }, () => {
  let rig;
  let app;
  let dock;
  let openDeckByPointer;
  let collapse;
  let shot;

  programPerSuite(async (program) => {
    ({ rig, app, dock } = program);
    ({ openDeckByPointer, collapse, shot } = dockDriver(rig, app, dock));
    // The steps click and scroll through the debugging port, which moves the
    // page's own idea of the pointer, and the dock moves away from the resting
    // pointer to the left edge; a long hover-out delay keeps the deck out
    // between the steps (the delay itself is covered by the page tests and the
    // dock's look tests).
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
    await dock.evaluate(() => {
      window.__saves = [];
      window.__QUILLERY__.event.listen('note-updated', (e) => window.__saves.push({ at: performance.now(), body: e.payload.body }));
      // When the page took the last key: a busy machine may run the test's
      // own calls much later.
      document.addEventListener('input', () => (window.__lastInput = performance.now()), true);
    });
  });

  it('widens at the pointer, creates a note with N and saves it shortly after the last key', async () => {
    await dockAtRest(dock, 'pill');
    await openDeckByPointer();
    await dock.keyboard.press('n');
    await waitFor('the open card', async () => (await state(dock)).includes('state-open'));
    await waitFor('the caret in the title', () =>
      dock.evaluate(() => document.activeElement && document.activeElement.classList.contains('note-title-input'))
    );
    await dock.keyboard.type('Groceries');
    await dock.click('#note-card-view .note-body-input');
    await dock.keyboard.type('milk and eggs');
    const typedAt = await dock.evaluate(() => window.__lastInput);
    // Typing saves as it goes; the save with the last key follows it shortly.
    const savedAt = () => dock.evaluate(() => (window.__saves.find((s) => s.body.includes('milk and eggs')) || {}).at);
    const savedAfter = (await waitFor('the save', savedAt)) - typedAt;
    assert.ok(savedAfter >= 0 && savedAfter < 1500, `saved ${savedAfter} ms after the last key`);
    await waitFor('the status', () =>
      dock.$eval('#note-card-view .save-status-text', (el) => el.textContent === 'Encrypted & saved')
    );

    await dock.keyboard.press('Escape');
    await waitFor('the deck', async () => (await state(dock)).includes('state-deck'));
    const card = await waitFor('the card in the deck', () =>
      dock.evaluate(() => {
        const c = document.querySelector('#deck-cards-list .deck-card');
        return c && { title: c.querySelector('.deck-card-title').textContent, preview: c.querySelector('.deck-card-preview').textContent };
      })
    );
    assert.deepEqual(card, { title: 'Groceries', preview: 'milk and eggs' });
    await collapse();
  });

  it('loads 35 notes in batches while the list scrolls', async () => {
    // The welcome notes of a first start are there too.
    const have = (await app.invoke(dock, 'get_active_notes')).length;
    for (let i = 35 - have; i >= 1; i -= 1) {
      await app.invoke(dock, 'create_note', { payload: { title: `Note ${i}`, body: `<p>text ${i}</p>`, color: 'blue' } });
    }
    await openDeckByPointer();
    await waitFor('the count', () => dock.$eval('#note-count', (el) => el.textContent === '35'));
    const first = await deckTitles(dock);
    assert.ok(first.length >= 10 && first.length < 35, `${first.length} cards at first`);
    for (let i = 0; i < 10 && (await deckTitles(dock)).length < 35; i += 1) {
      const shown = (await deckTitles(dock)).length;
      await dock.$eval('#deck-cards-list', (el) => el.scrollTo(0, el.scrollHeight));
      await waitFor('the next batch', async () => (await deckTitles(dock)).length > shown);
    }
    const all = await deckTitles(dock);
    assert.equal(all.length, 35);
    assert.equal(all[0], 'Note 1');
    assert.ok(all.includes('Groceries'));
    await dock.$eval('#deck-cards-list', (el) => el.scrollTo(0, 0));
  });

  it('delete with undo puts the note back in its place; archive shows its toast', async () => {
    const before = await deckTitles(dock);
    await dock.click('#deck-cards-list .deck-card:nth-child(3)');
    await waitFor('the open card', async () => (await state(dock)).includes('state-open'));
    await dock.keyboard.down('Control');
    await dock.keyboard.down('Shift');
    await dock.keyboard.press('Delete');
    await dock.keyboard.up('Shift');
    await dock.keyboard.up('Control');
    await waitFor('the undo toast', () => dock.$eval('#undo-toast', (el) => !el.hidden));
    assert.equal(await dock.$eval('#btn-undo-action', (el) => el.textContent), 'Undo (10s)');
    await waitFor('the note gone', async () => !(await deckTitles(dock)).includes(before[2]));
    await dock.click('#btn-undo-action');
    await waitFor('the note back', async () => (await deckTitles(dock))[2] === before[2]);
    await waitFor('the note open', async () => (await state(dock)).includes('state-open'));
    assert.equal(await dock.$eval('#note-card-view .note-title-input', (el) => el.value), before[2]);

    await dock.keyboard.down('Control');
    await dock.keyboard.down('Shift');
    await dock.keyboard.press('KeyA');
    await dock.keyboard.up('Shift');
    await dock.keyboard.up('Control');
    const toast = await waitFor('the archive toast', () =>
      dock.evaluate(() => {
        const t = Array.from(document.querySelectorAll('.undo-toast')).find((el) => el.id !== 'undo-toast');
        return t && t.textContent;
      })
    );
    assert.equal(toast, 'Note moved to archive');
    await waitFor('the deck', async () => (await state(dock)).includes('state-deck'));
    assert.ok(!(await deckTitles(dock)).includes(before[2]));
  });

  it('screenshots of the deck in both looks and at the left edge', async () => {
    await dock.evaluate(() => {
      const b = document.getElementById('btn-toggle-theme');
      if (document.documentElement.classList.contains('theme-dark')) b.click();
    });
    await shot('deck-light');
    await dock.click('#btn-toggle-theme');
    await waitFor('the dark look', () => dock.evaluate(() => document.body.classList.contains('theme-dark')));
    const bg = await dock.$eval('#deck-wrapper', (el) => getComputedStyle(el).backgroundColor);
    assert.equal(bg, 'rgb(19, 27, 46)');
    await shot('deck-dark');
    await dock.click('#btn-toggle-theme');

    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, dock_position: 'left', theme: 'light' } });
    await waitFor('the mirrored page', async () => (await state(dock)).includes('dock-left'));
    await waitFor('the dock at the left', () => dockGeometry(rig)?.x === 0 || dockGeometry(rig)?.x < 50);
    const deckLeft = await dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().left);
    assert.equal(Math.round(deckLeft), 10);
    await shot('deck-left');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, dock_position: 'right', theme: 'light' } });
    await waitFor('the page back on the right', async () => !(await state(dock)).includes('dock-left'));
  });

  it('a dock reset from the tray collapses the dock and flashes the pill', async () => {
    await waitFor('the deck', async () => (await state(dock)).includes('state-deck'));
    await app.invoke(dock, 'reset_dock_position');
    await waitFor('the pill', async () => (await state(dock)).includes('state-pill'));
    assert.equal(await dock.$eval('#pill-trigger', (el) => el.classList.contains('pill-flash')), true);
    await waitFor('the narrow window', () => dockGeometry(rig)?.width === 12);
    await waitFor('the flash over', () => dock.$eval('#pill-trigger', (el) => !el.classList.contains('pill-flash')));
  });

  it('with the dock lock on and the vault locked, the deck shows the lock screen and no title', async () => {
    rig.x('xdotool', ['mousemove', '10', '10']);
    await app.invoke(dock, 'setup_pin', { payload: { pin: PIN } });
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, dock_lock_enabled: true } });
    // The last hold let go locks the vault at once.
    await app.invoke(dock, 'set_vault_hold', { hold: true });
    await app.invoke(dock, 'set_vault_hold', { hold: false });
    await waitFor('the locked vault', async () => !(await app.invoke(dock, 'get_vault_status')).is_unlocked);

    await openDeckByPointer();
    await waitFor('the lock screen', () =>
      dock.$eval('#dock-lock-overlay', (el) => !el.hidden && el.textContent.includes('Quillery is locked'))
    );
    await waitFor('the blank list', async () => (await deckTitles(dock)).every((t) => t === 'Untitled Note'));
    const text = await dock.evaluate(
      () =>
        document.body.innerText +
        document.body.textContent +
        Array.from(document.querySelectorAll('input'), (el) => el.value).join(' ')
    );
    assert.ok(!/Groceries|Note \d+/.test(text), 'no title in the page');
    await shot('deck-locked');

    await dock.keyboard.type(PIN);
    await waitFor('the lock screen gone', () => dock.$eval('#dock-lock-overlay', (el) => el.hidden));
    await waitFor('the titles back', async () => (await deckTitles(dock))[0] === 'Note 1');
    await collapse();
  });

  it('writes no note title to standard output', async () => {
    const out = app.output();
    assert.match(out, /\[Frontend\] Quillery frontend ready\./);
    assert.match(out, /\[Frontend\] Opening note card editor for: [0-9a-f-]{36}/);
    assert.ok(!/Groceries|Note \d+/.test(out), 'a title reached the log');
  });
});

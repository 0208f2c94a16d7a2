'use strict';
// The All Notes window in the real program: opened from the dock and with its
// hot key, tabs and counts, a search, arrow keys, delete with its question,
// archive and restore, a new note on the Archived tab, the vault hold when
// the window closes over a locked note and when it comes back, the fonts from
// our own origin, and screenshots in both themes.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startRig, findProgram, waitFor, sleep, animationsDone } = require('./rig');
const { DOCK, dockDriver } = require('./dock-helpers');

const TITLE = '^Quillery \u2014 All Notes$';
const PIN = '3958';

describe('All Notes window', { timeout: 120000 }, () => {
  let rig;
  let app;
  let dock;
  let page;
  const notes = {};

  const visible = () => {
    try {
      return rig.x('xdotool', ['search', '--onlyvisible', '--name', TITLE]).trim() !== '';
    } catch {
      return false; // nothing matches
    }
  };
  const view = () =>
    page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const pad = q('#detail-note-editor .note-pin-overlay .pin-pad');
      return {
        counts: ['all', 'active', 'archived'].map((f) => Number(q(`#count-${f}`).textContent)),
        tab: q('.filter-btn.active').dataset.filter,
        search: q('#search-input').value,
        titles: [...document.querySelectorAll('.list-item-card .list-item-title-text')].map((e) => e.textContent),
        selected: q('.list-item-card.selected .list-item-title-text')?.textContent ?? null,
        title: q('#detail-note-editor .note-title-input').value,
        body: q('#detail-note-editor .note-body-input').innerHTML,
        keypad: pad ? pad.querySelector('.pin-modal-title').textContent : null,
        detailEmpty: !q('#detail-empty-state').hidden,
      };
    });
  const until = (what, test) => waitFor(what, async () => test(await view()));
  const storedCounts = async () => {
    const all = await app.invoke(dock, 'get_all_notes', { filter: null });
    return [all.length, all.filter((n) => n.state === 'active').length, all.filter((n) => n.state === 'archived').length];
  };
  // The click puts the caret in the note on the next frame; the list keys
  // act only once nobody is typing.
  const leaveNote = () =>
    page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      document.activeElement.blur();
    });
  const clickCard = (title) =>
    page.evaluate((t) => {
      const card = [...document.querySelectorAll('.list-item-card')].find(
        (c) => c.querySelector('.list-item-title-text').textContent === t
      );
      card.click();
    }, title);

  // Shows the window with the note titled `title` open, whatever the cases
  // before left behind (tab, search, a keypad), so a case can run alone.
  const showNote = async (title) => {
    if (!visible()) {
      await app.invoke(dock, 'open_all_notes_window');
      await waitFor('the window', visible);
    }
    await page.evaluate(() => {
      const input = document.getElementById('search-input');
      input.value = '';
      input.dispatchEvent(new Event('input'));
      document.querySelector('.filter-btn[data-filter="all"]').click();
    });
    await until(`${title} listed`, (w) => w.titles.includes(title));
    await clickCard(title);
    await until(`${title} open`, (w) => w.selected === title && w.keypad === null);
  };

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    dock = await app.page(DOCK);
    const make = (title, body, color) => app.invoke(dock, 'create_note', { payload: { title, body, color } });
    notes.bank = await make('Bank', '<p>iban DE00 1234</p>', 'blue');
    notes.old = await make('Old plan', '<p>draft</p>', 'purple');
    notes.trip = await make('Trip', '<p>Lisbon in May #travel</p>', 'pink');
    await app.invoke(dock, 'archive_note', { id: notes.old.id });
    await app.invoke(dock, 'setup_pin', { payload: { pin: PIN } });
    await app.invoke(dock, 'toggle_note_lock', { id: notes.bank.id });
    page = await app.page('all-notes.html');
  });

  after(async () => {
    if (rig) await rig.close();
  });

  it('opens from the dock with the notes, tabs and counts of the store', async () => {
    assert.equal(visible(), false);
    // The deck is what the pointer opens on the strip (the dock's own tests
    // drive the pointer); here the button in it is clicked with the mouse.
    await dockDriver(rig, app, dock).openDeckByCall();
    await dock.click('#btn-open-all-notes');
    await waitFor('the window', visible);
    const expected = await storedCounts();
    let v = await until('the list', (w) => w.counts[0] === expected[0] && w);
    assert.deepEqual(v.counts, expected);
    assert.equal(v.titles[0], 'Trip', 'the newest active note first');
    assert.ok(v.selected, 'a note is open');
    await clickCard('Trip');
    v = await view();
    assert.equal(v.selected, 'Trip');
    assert.equal(v.body, '<p>Lisbon in May #travel</p>');

    await page.click('.filter-btn[data-filter="archived"]');
    v = await view();
    assert.deepEqual(v.titles, ['Old plan']);
    assert.equal(v.selected, null, 'the open note stays open but is not listed');
    assert.equal(v.title, 'Trip');
    await page.click('.filter-btn[data-filter="all"]');
  });

  it('searches as typed and the arrow keys wrap around the list', async () => {
    await page.click('#search-input');
    await page.keyboard.type('lisbon');
    let v = await view();
    assert.deepEqual(v.titles, ['Trip']);
    await page.keyboard.press('Escape');
    v = await view();
    assert.equal(v.search, '');
    const count = v.titles.length;
    assert.ok(count >= 4);
    await clickCard(v.titles[count - 1]);
    await leaveNote();
    await page.keyboard.press('ArrowDown');
    assert.equal((await view()).selected, v.titles[0]);
    await page.keyboard.press('ArrowUp');
    assert.equal((await view()).selected, v.titles[count - 1]);
  });

  it('asks before deleting: a refusal keeps the note, OK deletes it', async () => {
    const victim = await app.invoke(dock, 'create_note', { payload: { title: 'Scratch', body: '', color: 'yellow' } });
    await until('the new note', (w) => w.titles.includes('Scratch'));
    await clickCard('Scratch');
    await leaveNote();
    // The answers as the page reads them.
    await page.evaluate(() => {
      const ask = QuilleryPage.askConfirm;
      window.__answers = [];
      QuilleryPage.askConfirm = async (text) => {
        const answer = await ask(text);
        window.__answers.push(answer);
        return answer;
      };
    });
    for (const [key, gone] of [
      ['Escape', false],
      ['Return', true],
    ]) {
      const { id } = await rig.windowOpenedBy(() => page.keyboard.press('Delete'), '^Quillery$');
      rig.x('xdotool', ['windowactivate', '--sync', id]);
      rig.x('xdotool', ['key', '--clearmodifiers', key]);
      const stored = async () => (await app.invoke(dock, 'get_all_notes', { filter: null })).some((n) => n.id === victim.id);
      if (gone) {
        await waitFor('the delete', async () => !(await stored()) && !(await view()).titles.includes('Scratch'));
      } else {
        await waitFor('the answer in the page', () => page.evaluate(() => window.__answers.length === 1));
        assert.equal(await page.evaluate(() => window.__answers[0]), false);
        assert.equal(await stored(), true);
        assert.equal((await view()).selected, 'Scratch');
      }
    }
    assert.deepEqual((await view()).counts, await storedCounts());
  });

  it('archives the open note, which stays open with its button reading Restore', async () => {
    await clickCard('Trip');
    await page.click('.filter-btn[data-filter="active"]');
    await page.click('#detail-note-editor .btn-archive-note');
    const v = await until('the archive', (w) => !w.titles.includes('Trip') && w);
    assert.equal(v.title, 'Trip');
    assert.equal(await page.$eval('#detail-note-editor .btn-archive-note', (b) => b.title), 'Restore (Ctrl+Shift+A)');
    assert.deepEqual(v.counts, await storedCounts());
  });

  it('creates a note on the Archived tab with a search typed: All, search cleared, caret in the new body', async () => {
    await page.click('.filter-btn[data-filter="archived"]');
    await page.click('#search-input');
    await page.keyboard.type('plan');
    await page.click('#btn-create-note');
    const v = await until('the new note', (w) => w.tab === 'all' && w.title === '' && w);
    assert.equal(v.search, '');
    assert.equal(v.titles[0], 'Untitled Note');
    assert.equal(v.selected, 'Untitled Note');
    await waitFor('the caret', () => page.evaluate(() => document.activeElement?.classList.contains('note-body-input')));
  });

  it('closing over a locked note releases the hold; on return tab, search and selection are kept behind the keypad', async () => {
    await page.click('.filter-btn[data-filter="active"]');
    await page.click('#search-input');
    await page.keyboard.type('ban');
    await clickCard('Bank');
    await until('the keypad', (w) => w.keypad === 'This note is locked' && w.body === '');
    await page.keyboard.type(PIN);
    await until('the text', (w) => w.body === '<p>iban DE00 1234</p>' && w.keypad === null);
    assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, true);

    await page.click('#titlebar-close');
    await waitFor('the window to hide', () => !visible());
    await waitFor('the vault to lock', async () => !(await app.invoke(dock, 'get_vault_status')).is_unlocked);

    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+a']);
    await waitFor('the window again', visible);
    const v = await until('the note behind its keypad', (w) => w.keypad === 'This note is locked' && w);
    assert.equal(v.tab, 'active');
    assert.equal(v.search, 'ban');
    assert.equal(v.selected, 'Bank');
    assert.equal(v.body, '');
    assert.equal(await page.evaluate(() => document.body.textContent.includes('DE00')), false);
  });

  it('a window closed while holding takes its hold back on return, so another window letting go locks nothing', async () => {
    const unlocked = async () => (await app.invoke(dock, 'get_vault_status')).is_unlocked;
    await page.keyboard.type(PIN);
    await until('the text', (w) => w.body === '<p>iban DE00 1234</p>' && w.keypad === null);
    // The floating window of the note shown here holds the vault of its own.
    await page.click('#detail-note-editor .btn-pop-out');
    await waitFor('the floating note', async () => (await app.invoke(dock, 'get_floating_notes')).includes(notes.bank.id));
    await page.click('#titlebar-close');
    await waitFor('the window to hide', () => !visible());
    await sleep(500);
    assert.equal(await unlocked(), true, 'the floating window still holds the vault');

    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+a']);
    await waitFor('the window again', visible);
    await until('the text still shown', (w) => w.body === '<p>iban DE00 1234</p>' && w.keypad === null);
    await app.invoke(dock, 'dock_floating_note', { id: notes.bank.id });
    await waitFor('the floating note gone', async () => (await app.invoke(dock, 'get_floating_notes')).length === 0);
    await sleep(500);
    assert.equal(await unlocked(), true, 'this window holds the vault again');

    await page.click('#titlebar-close');
    await waitFor('the vault to lock with the last hold', async () => !(await unlocked()));
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+a']);
    await waitFor('the window again', visible);
    await until('the note behind its keypad', (w) => w.keypad === 'This note is locked' && w.body === '');
  });

  it('loads its fonts from our own origin and nothing from outside', async () => {
    const requests = [];
    const record = (r) => requests.push(r.url());
    page.on('request', record);
    try {
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        const faces = [...document.fonts];
        const waiting = faces.filter((f) => f.status === 'unloaded').map((f) => `${f.family} ${f.weight}`);
        await Promise.all(faces.map((f) => f.load()));
        return {
          waiting,
          states: faces.map((f) => `${f.family.replace(/"/g, '')} ${f.weight} ${f.status}`),
          brand: getComputedStyle(document.querySelector('.sidebar-brand-title')).fontFamily,
          label: getComputedStyle(document.getElementById('detail-stats-label')).fontFamily,
        };
      });
      const expected = [400, 500, 600, 700, 800]
        .map((w) => `Plus Jakarta Sans ${w} loaded`)
        .concat([400, 500, 600, 700].map((w) => `JetBrains Mono ${w} loaded`));
      const web = new Set(fonts.states.filter((state) => /^(Plus Jakarta Sans|JetBrains Mono) /.test(state)));
      assert.deepEqual([...web].sort(), expected.sort());
      for (const state of fonts.states) assert.match(state, / loaded$/);
      assert.match(fonts.brand, /^"?Plus Jakarta Sans/);
      assert.match(fonts.label, /^"?JetBrains Mono/);
      // Faces not yet used came from our own files just now.
      await waitFor('the font requests', () => requests.filter((r) => r.endsWith('.woff2')).length >= fonts.waiting.length);
      for (const r of requests) assert.match(r, /^quillery:\/\/localhost\/fonts\//, r);
    } finally {
      page.off('request', record);
    }
  });

  it('looks right in the light and the dark theme (screenshots)', async () => {
    const shots = path.join(path.dirname(path.dirname(findProgram('quillery'))), 'e2e-screenshots');
    fs.mkdirSync(shots, { recursive: true });
    await showNote('Old plan');
    const colours = {};
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => {
        if (QuilleryPage.isDarkModeActive() !== (t === 'dark')) document.getElementById('btn-toggle-theme').click();
      }, theme);
      await animationsDone(page, 'the change of look');
      colours[theme] = await page.evaluate(() => ({
        titlebar: getComputedStyle(document.querySelector('.all-notes-titlebar')).backgroundColor,
        sidebar: getComputedStyle(document.querySelector('.notes-sidebar')).backgroundColor,
        pane: getComputedStyle(document.querySelector('.note-detail-pane')).backgroundColor,
      }));
      const file = path.join(shots, `all-notes-${theme}.png`);
      await page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 10000, `${file} holds a picture`);
    }
    assert.deepEqual(colours.light, { titlebar: 'rgb(255, 255, 255)', sidebar: 'rgb(255, 255, 255)', pane: 'rgb(240, 229, 252)' });
    // The right block of the title bar: badge and buttons 2 px apart.
    const gaps = await page.evaluate(() => {
      const boxes = [...document.querySelector('.titlebar-right').children].map((el) => el.getBoundingClientRect());
      return boxes.slice(1).map((box, i) => Math.round((box.left - boxes[i].right) * 10) / 10);
    });
    assert.deepEqual(gaps, [2, 2, 2]);
    assert.deepEqual(colours.dark, { titlebar: 'rgb(19, 27, 46)', sidebar: 'rgb(19, 27, 46)', pane: 'rgb(240, 229, 252)' });
    console.log(`# screenshots in ${shots}`);
  });

  it('under the "system" theme on a dark system takes the dark look but for the parts kept light', async () => {
    const shots = path.join(path.dirname(path.dirname(findProgram('quillery'))), 'e2e-screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const settings = await app.invoke(dock, 'get_app_settings');
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    try {
      await app.invoke(dock, 'save_app_settings', { settings: { ...settings, theme: 'system' } });
      await waitFor('the system theme', () =>
        page.evaluate(() => !document.documentElement.classList.contains('theme-dark') && QuilleryPage.isDarkModeActive())
      );
      await showNote('Old plan');
      await animationsDone(page, 'the note to show');
      const look = () =>
        page.evaluate(() => {
          const style = (s) => getComputedStyle(document.querySelector(s));
          return {
            titlebar: style('.all-notes-titlebar').backgroundColor,
            button: style('#titlebar-close').color,
            sidebar: style('.notes-sidebar').backgroundColor,
            footerBorder: style('.detail-pane-footer').borderTopColor,
            heading: style('.detail-empty h2').color,
          };
        });
      const withNote = await look();
      await page.screenshot({ path: path.join(shots, 'all-notes-system-dark.png') });
      assert.equal(withNote.titlebar, 'rgb(19, 27, 46)');
      assert.equal(withNote.sidebar, 'rgb(19, 27, 46)');
      assert.equal(withNote.button, 'rgb(100, 116, 139)', 'the title-bar buttons keep their light colour');
      assert.equal(withNote.footerBorder, 'rgba(0, 0, 0, 0.08)', 'the footer over a note keeps its light border');
      assert.equal(withNote.heading, 'rgb(17, 24, 39)');
    } finally {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      await app.invoke(dock, 'save_app_settings', { settings });
    }
  });
});

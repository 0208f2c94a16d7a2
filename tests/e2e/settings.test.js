'use strict';
// The Settings window in the real program: the dock follows the edge and the
// note size chosen here, every window follows the theme, a backup saved
// through the save dialog and restored in both modes, a PIN set up and
// removed, opening on a tab, and screenshots of each tab in both themes.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startRig, findProgram, waitFor, sleep, animationsDone } = require('./rig');

const DOCK = 'quillery://localhost/index.html';
const TITLE = '^Quillery \u2014 Settings$';
const PIN = '5827';
const TABS = ['general', 'dock', 'appearance', 'security', 'storage', 'shortcuts', 'support', 'about'];

describe('Settings window', { timeout: 150000 }, () => {
  let rig;
  let app;
  let dock;
  let page;
  let allNotes;

  const visible = () => {
    try {
      return rig.x('xdotool', ['search', '--onlyvisible', '--name', TITLE]).trim() !== '';
    } catch {
      return false; // nothing matches
    }
  };
  const dockGeometry = () => {
    let ids;
    try {
      ids = rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery$']).trim().split('\n').filter(Boolean);
    } catch {
      return null;
    }
    const out = rig.x('xdotool', ['getwindowgeometry', '--shell', ids[0]]);
    const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(g.X), width: Number(g.WIDTH) };
  };
  const text = (id) => page.$eval(`#${id}`, (el) => el.textContent);
  const saved = () => app.invoke(dock, 'get_app_settings');
  // Runs `act`, which opens a native message box, and answers it with a key.
  const answerBox = async (act, key = 'Return') => {
    const { id, list, result } = await rig.windowOpenedBy(act, '^Quillery$');
    await result;
    rig.x('xdotool', ['windowactivate', '--sync', id]);
    rig.x('xdotool', ['key', '--clearmodifiers', key]);
    await waitFor('the box to close', () => !list().includes(id));
  };

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    dock = await app.page(DOCK);
    page = await app.page('settings.html');
    allNotes = await app.page('all-notes.html');
    await app.invoke(dock, 'open_settings_window', {});
    await waitFor('the Settings window', visible);
    await waitFor('the page to start', () => page.evaluate(() => window.SettingsPage && window.SettingsPage.ready.then(() => true)));
  });

  after(async () => {
    if (rig) await rig.close();
  });

  it('moves the dock to the chosen edge and widens it to the chosen size', async () => {
    await page.click('.nav-item[data-tab="dock"]');
    await page.select('#setting-dock-position', 'left');
    await waitFor('the saved edge', async () => (await saved()).dock_position === 'left');
    await page.click('.card-preset-btn[data-preset="wide"]');
    await waitFor('the saved size', async () => (await saved()).card_preset === 'wide');
    await app.invoke(dock, 'set_dock_expanded', { expanded: true });
    const area = await dock.evaluate(() => ({ x: screen.availLeft }));
    await waitFor('the dock at the left edge, wide', () => {
      const g = dockGeometry();
      return g && g.x === area.x && g.width === 560;
    });
    // The form sent the whole record: keys it does not edit came through.
    const s = await saved();
    assert.equal(s.autosave_interval_ms, 250);
    assert.equal(s.font_style, 'handwriting');
    await page.select('#setting-dock-position', 'right');
    await page.click('.card-preset-btn[data-preset="standard"]');
    await waitFor('the standard size saved', async () => (await saved()).card_preset === 'standard');
  });

  it('switches the theme in every window', async () => {
    await page.click('.nav-item[data-tab="appearance"]');
    await page.click('#theme-btn-dark');
    const dark = (p) => p.evaluate(() => document.documentElement.classList.contains('theme-dark'));
    await waitFor('the dark Settings page', () => dark(page));
    await waitFor('the dark All Notes page', () => dark(allNotes));
    assert.equal(await page.evaluate(() => localStorage.getItem('quillery_theme')), 'dark');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(11, 15, 25)');
    await page.click('#theme-btn-light');
    await waitFor('the light All Notes page', async () =>
      allNotes.evaluate(() => document.documentElement.classList.contains('theme-light'))
    );
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(247, 245, 240)');
  });

  it('saves a backup through the save dialog and restores it in both modes', async () => {
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Packing list', body: '<p>tent</p>', color: 'green' } });
    await page.click('.nav-item[data-tab="storage"]');
    const file = path.join(app.home.root, 'share', 'my-backup.json');
    const { id, result } = await rig.windowOpenedBy(() => page.click('#btn-export-backup'), '^Save');
    await result;
    rig.x('xdotool', ['windowactivate', '--sync', id]);
    rig.x('xdotool', ['key', 'ctrl+a']);
    rig.x('xdotool', ['type', file]);
    rig.x('xdotool', ['key', 'Return']);
    const backup = JSON.parse(await waitFor('the backup file', () => fs.existsSync(file) && fs.readFileSync(file, 'utf8')));
    assert.ok(backup.notes.some((n) => n.id === note.id && n.title === 'Packing list'));
    await waitFor('the button to say so', async () => (await text('btn-export-backup')) === 'Backup saved');

    await app.invoke(dock, 'update_note', { payload: { id: note.id, title: 'Packing list (edited)' } });
    const titleNow = async () => (await app.invoke(dock, 'get_all_notes', { filter: null })).find((n) => n.id === note.id).title;
    for (const [mode, expected] of [['merge', 'Packing list (edited)'], ['replace', 'Packing list']]) {
      const input = await page.$('#import-file-input');
      await input.uploadFile(file);
      await page.waitForSelector('#import-mode-dialog[open]');
      await answerBox(() => page.click(`#import-mode-dialog button[value="${mode}"]`));
      assert.equal(await titleNow(), expected, mode);
      assert.equal(await page.$eval('#import-file-input', (el) => el.value), '');
    }
    await waitFor('the figures', async () => Number(await text('metric-active-count')) >= 1);
  });

  it('sets up a PIN and removes it again', async () => {
    await page.click('.nav-item[data-tab="security"]');
    assert.equal(await text('vault-status-title'), 'Lock private notes with a PIN');
    await page.click('#btn-vault-setup-banner');
    const modal = (sel) => page.$eval(`#quillery-pin-modal-overlay ${sel}`, (el) => el.textContent);
    await waitFor('the keypad', async () => (await modal('.pin-modal-title')) === 'Create a PIN');
    await page.keyboard.type(PIN);
    await waitFor('the confirmation step', async () => (await modal('.pin-modal-title')) === 'Type it once more');
    await page.keyboard.type(PIN);
    await page.waitForSelector('#btn-finish-setup');
    await page.click('#btn-finish-setup');
    await waitFor('the PIN view', async () => (await text('vault-status-title')) === 'Your PIN is on');
    assert.equal(await page.$eval('#pin-options', (el) => el.style.display), '');
    // Both PIN buttons sit side by side beside their description.
    const tops = await page.$$eval('#btn-change-pin, #btn-remove-pin', (els) => els.map((el) => el.getBoundingClientRect().top));
    assert.equal(tops[0], tops[1]);
    // The pop-up fades out before the page takes clicks again.
    await page.waitForFunction(
      () => getComputedStyle(document.getElementById('quillery-pin-modal-overlay')).visibility === 'hidden'
    );

    await answerBox(() => page.click('#btn-remove-pin'));
    await waitFor('the keypad', async () => (await modal('.pin-modal-title')) === 'Enter your PIN to remove it');
    await page.keyboard.type(PIN);
    await waitFor('the no-PIN view', async () => (await text('vault-status-title')) === 'Lock private notes with a PIN');
    assert.equal((await app.invoke(dock, 'get_vault_status')).has_pin, false);
    await page.waitForFunction(
      () => getComputedStyle(document.getElementById('quillery-pin-modal-overlay')).visibility === 'hidden'
    );
  });

  it('opens on the tab that was asked for', async () => {
    await app.invoke(dock, 'open_settings_window', { tab: 'support' });
    await waitFor('the support tab', () => page.evaluate(() => document.getElementById('tab-support').classList.contains('active')));
    assert.equal(await page.evaluate(() => document.querySelectorAll('.tab-panel.active').length), 1);
    assert.notEqual(await text('diag-app-version'), 'Loading...');
  });

  it('takes the dark palette from the system, title bar included, and keeps the light-only parts light', async () => {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    try {
      await page.evaluate(() => document.getElementById('theme-btn-system').click());
      await waitFor('the saved theme', async () => (await saved()).theme === 'system');
      const look = await page.evaluate(() => {
        const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
        return {
          body: css('body', 'backgroundColor'),
          titlebar: css('.settings-titlebar', 'backgroundColor'),
          title: css('.titlebar-title', 'color'),
          badge: css('.titlebar-badge', 'color'),
          button: css('#titlebar-close', 'color'),
          banner: css('#vault-status-banner', 'backgroundImage'),
        };
      });
      assert.deepEqual(look, {
        body: 'rgb(11, 15, 25)',
        titlebar: 'rgb(19, 27, 46)',
        title: 'rgb(248, 250, 252)',
        badge: 'rgb(203, 213, 225)',
        button: 'rgb(100, 116, 139)',
        banner: 'linear-gradient(135deg, rgb(239, 246, 255), rgb(219, 234, 254))',
      });
    } finally {
      await page.emulateMediaFeatures([]);
    }
  });

  it('keeps each button beside a description on one line', async () => {
    // The panel shows a frame after its tab is clicked; measure only then.
    const show = async (tab) => {
      await page.click(`.nav-item[data-tab="${tab}"]`);
      await waitFor(`the ${tab} tab`, () =>
        page.$eval(`#tab-${tab}`, (el) => el.getBoundingClientRect().height > 0 && getComputedStyle(el).display !== 'none')
      );
    };
    await show('storage');
    // A button of the same look standing on its own.
    const oneLine = await page.$eval('#btn-export-backup', (b) => b.getBoundingClientRect().height);
    assert.ok(oneLine > 0);
    const lines = async (tab) => {
      await show(tab);
      return page.evaluate(
        (t, h) =>
          Array.from(document.querySelectorAll(`#tab-${t} .setting-item:not(.vertical) > .btn-action`), (b) => [
            b.id,
            Math.round(b.getBoundingClientRect().height / h),
          ]),
        tab,
        oneLine
      );
    };
    const found = [...(await lines('storage')), ...(await lines('dock'))];
    assert.deepEqual(found, [['btn-compact-storage', 1], ['btn-purge-archived', 1], ['btn-reset-dock', 1]]);
  });

  it('moves the window from any part of the title, not from the controls', async () => {
    await page.click('.nav-item[data-tab="general"]');
    await page.evaluate(() => {
      window.__presses = [];
      document.addEventListener('mousedown', (e) => window.__presses.push(e.target.className || e.target.id));
    });
    for (const sel of ['.titlebar-icon', '.titlebar-title', '.titlebar-badge', '.titlebar-drag-spacer', '.sidebar-version-tag']) {
      await page.click(sel);
      await sleep(150);
    }
    assert.deepEqual(await page.evaluate(() => window.__presses), ['sidebar-version-tag']);
  });

  it('fits every tab into the narrowest window', async () => {
    const [id] = rig.x('xdotool', ['search', '--onlyvisible', '--name', TITLE]).trim().split('\n');
    const width = () => page.evaluate(() => window.innerWidth);
    const before = await width();
    rig.x('xdotool', ['windowsize', '--sync', id, '600', '620']);
    try {
      await waitFor('the narrow window', async () => (await width()) <= 600);
      const overflow = {};
      for (const tab of TABS) {
        await page.evaluate((t) => {
          for (const el of document.querySelectorAll('.nav-item, .tab-panel')) el.classList.remove('active');
          document.querySelector(`.nav-item[data-tab="${t}"]`).classList.add('active');
          document.getElementById(`tab-${t}`).classList.add('active');
          // A failed check names the address it tried.
          if (t === 'about') {
            window.SettingsPage.setUpdaterUIState(
              'error',
              'Update error: Unable to reach update server: error sending request for url (https://www.quillery.app/api/version.json)'
            );
          }
        }, tab);
        const content = await page.evaluate(() => {
          const c = document.getElementById('settings-content');
          return c.scrollWidth - c.clientWidth;
        });
        if (content > 0) overflow[tab] = content;
      }
      assert.deepEqual(overflow, {});
      const [card, button] = await page.$$eval('#card-software-updates, #btn-check-updates', (els) =>
        els.map((el) => el.getBoundingClientRect().right)
      );
      assert.ok(button <= card, `the check button (right ${button}) inside its card (right ${card})`);
    } finally {
      rig.x('xdotool', ['windowsize', '--sync', id, String(before), '620']);
    }
  });

  it('looks right on every tab in both themes (screenshots)', async () => {
    const shots = path.join(path.dirname(path.dirname(findProgram('quillery'))), 'e2e-screenshots');
    fs.mkdirSync(shots, { recursive: true });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.getElementById(`theme-btn-${t}`).click(), theme);
      for (const tab of TABS) {
        // The About tab would ask the update service; the card is drawn as is.
        await page.evaluate((t) => {
          for (const el of document.querySelectorAll('.nav-item, .tab-panel')) el.classList.remove('active');
          document.querySelector(`.nav-item[data-tab="${t}"]`).classList.add('active');
          document.getElementById(`tab-${t}`).classList.add('active');
        }, tab);
        await animationsDone(page, 'the tab to show');
        const file = path.join(shots, `settings-${tab}-${theme}.png`);
        await page.screenshot({ path: file });
        assert.ok(fs.statSync(file).size > 8000, `${file} holds a picture`);
      }
    }
    console.log(`# screenshots in ${shots}`);
  });
});

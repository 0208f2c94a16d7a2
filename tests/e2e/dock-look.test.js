'use strict';
// What a person sees of the dock in the real program: the deck staying open
// under the pointer with the default hover delay, the new-note button's
// label, the deck's parts at their sizes under a long list, the update
// toast's line, emoji in colour, and screenshots of the strip, the deck and
// the open note in both looks.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, waitFor, sleep, animationsDone } = require('./rig');
const { DOCK, dockGeometry, state, dockAtRest, dockDriver, colourfulPixels } = require('./dock-helpers');

const COLOURS = ['yellow', 'pink', 'blue', 'green', 'orange', 'purple'];

describe('the dock as it looks in the real program', { timeout: 240000 }, () => {
  let rig;
  let app;
  let dock;
  let driver;

  const saveSettings = async (changes) => {
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, ...changes } });
  };

  const setTheme = async (theme) => {
    await saveSettings({ theme });
    const cls = theme === 'dark' ? 'theme-dark' : 'theme-light';
    await waitFor(`the ${theme} look`, () => dock.evaluate((c) => document.body.classList.contains(c), cls));
  };

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    dock = await app.page(DOCK);
    driver = dockDriver(rig, app, dock);
    await dockAtRest(dock, 'pill');
    // Notes of every colour after the welcome notes, one with emoji.
    for (const color of COLOURS.slice(1)) {
      await app.invoke(dock, 'create_note', { payload: { title: `A ${color} note`, body: '<p>plain text</p>', color } });
    }
    await app.invoke(dock, 'create_note', {
      payload: { title: 'Trip \u{1F389}', body: '<p>packed \u{1F9F3} and \u{1F334}</p>', color: 'blue' },
    });
  });

  after(async () => {
    if (rig) await rig.close();
  });

  // The window widens and moves under a pointer that has stopped on the
  // strip: the page must go on seeing it inside, and see it leave once it
  // really does. (A pointer still moving as the deck slides in beside it
  // crosses the deck's edge, which counts as leaving the deck; and the engine
  // takes no notice of a pointer coming back to the very spot where it last
  // saw it, so each case lands on a spot of its own.)
  for (const [where, first, rest] of [
    ['where it stopped on the strip', 0, async () => {}],
    ['on the deck', 2, () => driver.pointAtDeck()],
  ]) {
    it(`with the default hover delay the deck stays while the pointer rests ${where} and goes when it leaves`, async () => {
      assert.equal((await app.invoke(dock, 'get_app_settings')).hover_delay_ms, 350);
      await driver.openDeckByPointer({ steps: 1, first });
      await rest();
      // Every change of state while the pointer rests, not only the last.
      await dock.evaluate(() => {
        const el = document.getElementById('dock-container');
        window.__states = [];
        if (window.__watch) window.__watch.disconnect();
        window.__watch = new MutationObserver(() => window.__states.push(el.className));
        window.__watch.observe(el, { attributeFilter: ['class'] });
      });
      await sleep(1000);
      const states = await dock.evaluate(() => window.__states.concat(document.getElementById('dock-container').className));
      assert.ok(states.every((c) => c.includes('state-deck')), `the deck stayed open under the resting pointer: ${states}`);
      const g = dockGeometry(rig);
      rig.x('xdotool', ['mousemove', String(Math.max(0, g.x - 200)), String(g.y + 20)]);
      await waitFor('the pill', async () => (await state(dock)).includes('state-pill'), { timeout: 3000 });
      await waitFor('the narrow window', () => dockGeometry(rig)?.width === 12);
    });
  }

  it('the new-note button reads "+ New Note" with one plus', async () => {
    // From here on the tests click and take element screenshots through the
    // debugging port, which moves the page's own idea of the pointer off the
    // deck now and then; a long hover-out delay keeps that from collapsing it.
    await saveSettings({ hover_delay_ms: 60000 });
    await driver.openDeckByPointer();
    await driver.pointAtDeck();
    const label = await dock.$eval('#btn-new-card-inline', (button) => {
      const generated = [button, ...button.querySelectorAll('*')].flatMap((el) =>
        ['::before', '::after'].map((p) => getComputedStyle(el, p).content).filter((c) => c !== 'none' && c !== 'normal')
      );
      return { text: button.innerText.replace(/\s+/g, ' ').trim(), generated, icons: button.querySelectorAll('svg, img').length };
    });
    assert.deepEqual(label, { text: '+ New Note Ctrl+N', generated: [], icons: 0 });
  });

  it('a list longer than the deck scrolls inside it while the header, search box and footer keep their sizes', async () => {
    const sizes = await dock.evaluate(() => {
      const height = (sel) => Math.round(document.querySelector(sel).getBoundingClientRect().height * 10) / 10;
      const list = document.getElementById('deck-cards-list');
      return {
        overflowing: list.scrollHeight > list.clientHeight,
        deck: height('#deck-wrapper'),
        header: height('.deck-header'),
        search: height('.deck-search'),
        button: height('#btn-new-card-inline'),
        window: innerHeight,
      };
    });
    assert.equal(sizes.overflowing, true, 'the list is longer than its box');
    assert.equal(sizes.deck, Math.round(sizes.window * 9.2) / 10);
    assert.deepEqual([sizes.header, sizes.search, sizes.button], [41, 36, 38]);
  });

  it('the update toast reads as one sentence beside its button', async () => {
    const gaps = await dock.evaluate(() => {
      // As the background check announces a newer version.
      handleUpdateDetected({ update_available: true, latest_version: '9.1.0' });
      const toast = document.querySelector('.update-toast');
      const bold = toast.querySelector('b');
      const before = document.createRange();
      before.selectNodeContents(bold.previousSibling);
      const after = document.createRange();
      after.selectNodeContents(bold.nextSibling);
      const b = bold.getBoundingClientRect();
      const result = {
        text: toast.innerText.replace(/\s+/g, ' '),
        beforeVersion: b.left - before.getBoundingClientRect().right,
        afterVersion: after.getBoundingClientRect().left - b.right,
      };
      toast.remove();
      return result;
    });
    assert.equal(gaps.text, 'Quillery v9.1.0 is available! Update');
    assert.ok(gaps.beforeVersion < 8 && gaps.afterVersion < 8, `word gaps ${gaps.beforeVersion} and ${gaps.afterVersion} px`);
  });

  it('shows emoji in colour in the deck card and in the open note', async () => {
    const title = '#deck-cards-list .deck-card:first-child .deck-card-title';
    await waitFor('the emoji card first', () => dock.$eval(title, (el) => el.textContent.startsWith('Trip')));
    const plain = '#deck-cards-list .deck-card:nth-child(2) .deck-card-title';
    assert.equal(await colourfulPixels(dock, plain), 0, 'plain text has no strong colour');
    assert.ok((await colourfulPixels(dock, title)) > 30, 'the title emoji are in colour');
    assert.ok(
      (await colourfulPixels(dock, '#deck-cards-list .deck-card:first-child .deck-card-preview')) > 30,
      'the preview emoji are in colour'
    );

    await dock.click(title);
    await dockAtRest(dock, 'open');
    await animationsDone(dock, 'the card to open');
    assert.ok((await colourfulPixels(dock, '#note-card-view .note-body-input')) > 30, 'the body emoji are in colour');
    await dock.keyboard.press('Escape');
    await waitFor('the deck', async () => (await state(dock)).includes('state-deck'));
    await driver.collapse();
  });

  it('screenshots of the strip, the deck and the open note in both looks', async () => {
    for (const theme of ['light', 'dark']) {
      await setTheme(theme);
      await waitFor('the strip', async () => (await state(dock)).includes('state-pill') && dockGeometry(rig)?.width === 12);
      await driver.shot(`strip-${theme}`);
      await driver.openDeckByPointer();
      await driver.pointAtDeck();
      await driver.shot(`deck-wide-${theme}`);
      await dock.click('#deck-cards-list .deck-card:first-child');
      await waitFor('the open card', async () => (await state(dock)).includes('state-open'));
      await driver.shot(`open-${theme}`);
      await dock.keyboard.press('Escape');
      await waitFor('the deck', async () => (await state(dock)).includes('state-deck'));
      await driver.collapse();
    }
  });
});

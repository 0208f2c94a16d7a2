'use strict';
// How the dock fits the desktop, with real X events: the deck kept while
// searching under a resting pointer, and the pill opening on hover after a
// collapse at the edge. desktop-shape.test.js has the window's shapes,
// stacking, placement and start-up.
// Runs alone: its cases rest a real pointer on a deck that is still settling,
// which a machine busy with other programs can outpace.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { rigPerSuite, waitFor, animationsDone } = require('./rig');
const { dockGeometry, state } = require('./dock-helpers');
const { SCREEN, pointAt, deckOut, settled, withLog, pageTimePasses, launchDock } = require('./desktop-helpers');

describe('the dock on the desktop', { timeout: 300000 }, () => {
  let rig;
  rigPerSuite({ started: (r) => (rig = r) });

  it('keeps the deck and the query while a search narrows the list under a resting pointer', async () => {
    const { app, dock, openDeckByPointer, pointAtDeck } = await launchDock(rig);
    for (let i = 1; i <= 12; i += 1)
      await app.invoke(dock, 'create_note', { payload: { title: `Errand ${i}`, body: `<p>item ${i}</p>`, color: 'green' } });
    await openDeckByPointer();
    await pointAtDeck();
    await waitFor('the full list', () => dock.$$eval('#deck-cards-list .deck-card', (els) => els.length >= 10));
    // The pointer rests on the search box's top edge, where a hand leaves it;
    // placed again until the page sees it there, as the deck may still be
    // settling its height and place after the list filled.
    await waitFor(
      'the pointer on the search box',
      async () => {
        const g = dockGeometry(rig);
        const box = await dock.$eval('#deck-search-input', (el) => el.getBoundingClientRect().toJSON());
        pointAt(rig, g.x + Math.round(box.x + box.width / 2), g.y + Math.round(box.y + 2));
        return dock.evaluate(() => document.getElementById('deck-search-input').matches(':hover'));
      },
      { interval: 300 }
    );
    // The first click may only activate the window.
    await waitFor(
      'the focus in the search box',
      async () => {
        if (await dock.evaluate(() => document.activeElement?.id === 'deck-search-input')) return true;
        rig.x('xdotool', ['click', '1']);
        return false;
      },
      { interval: 400 }
    );
    assert.equal(await deckOut(dock), true);
    const topBefore = await dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().top);
    rig.x('xdotool', ['type', '--delay', '60', 'Errand 12']);
    await waitFor('one result', () => dock.$$eval('#deck-cards-list .deck-card', (els) => els.length === 1));
    await pageTimePasses(dock, 1200);
    assert.equal(await deckOut(dock), true, 'the deck collapsed');
    assert.equal(await dock.$eval('#deck-search-input', (el) => el.value), 'Errand 12');
    assert.equal(await dock.$eval('#deck-wrapper', (el) => el.getBoundingClientRect().top), topBefore);
    await app.stop();
  });

  // The pill, under a pointer left at the screen's edge as the deck collapses
  // (in the margin beside the deck, by the hover-out or by Escape): the page
  // knows the pointer is there, a resting pointer opens nothing, and leaving
  // and coming back opens the deck, every time.
  for (const how of ['hover-out', 'Escape']) {
    it(`opens the pill on hover again after a collapse by ${how} with the pointer at the edge`, async () => {
      const { app, dock, openDeckByPointer, pointAtDeck } = await launchDock(rig);
      if (how === 'Escape') {
        const settings = await app.invoke(dock, 'get_app_settings');
        await app.invoke(dock, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
      }
      await openDeckByPointer();
      for (let round = 1; round <= 3; round += 1) {
        // Onto the deck where it comes to rest, not where it slides by.
        await animationsDone(dock, 'the deck to slide in');
        const explain = async (e) => withLog(app, ` (round ${round}, ${await state(dock)})`)(e);
        await pointAtDeck().catch(explain);
        const wide = dockGeometry(rig);
        const edge = { x: SCREEN.width - 3, y: wide.y + Math.trunc(wide.height / 2) };
        pointAt(rig, edge.x, edge.y);
        await waitFor('the pointer off the deck', () =>
          dock.evaluate(() => !document.getElementById('deck-wrapper').matches(':hover'))
        );
        if (how === 'Escape') await dock.keyboard.press('Escape');
        await waitFor('the strip', () => dockGeometry(rig)?.width === 12).catch(explain);
        await waitFor('the collapse settled', () => settled(dock));
        await waitFor('the page seeing the pointer on the pill', () =>
          dock.evaluate(() => document.getElementById('pill-trigger').matches(':hover'))
        ).catch(explain);
        // Resting there opens nothing: the pill opens when entered.
        await pageTimePasses(dock, 600);
        assert.match(await state(dock), /state-pill/, `the deck opened under a resting pointer (round ${round})`);
        await openDeckByPointer(); // away, then back onto the pill: the deck again
      }
      await app.stop();
    });
  }
});

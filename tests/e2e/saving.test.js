'use strict';
// Nothing typed is lost, in the real program: steady typing in the dock's card
// survives a kill -9 but for its last second.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, waitFor, sleep } = require('./rig');
const { DOCK } = require('./dock-helpers');

// The text a stored body shows, without its markup.
const textOf = (html) => html.replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ').replace(/\u00a0/g, ' ');

describe('saving what was typed', { timeout: 240000 }, () => {
  let rig;

  before(async () => {
    rig = await startRig();
  });

  after(async () => {
    if (rig) await rig.close();
  });

  async function start(home) {
    const app = await rig.launch({ program: 'quillery', ...(home ? { home } : {}) });
    const dock = await app.page(DOCK);
    await waitFor('the dock ready', () => dock.evaluate(() => typeof openNote === 'function' && dockState === 'pill'));
    const settings = await app.invoke(dock, 'get_app_settings');
    // The pointer rests off the dock: a long hover-out delay keeps it open.
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, hover_delay_ms: 60000 } });
    return { app, dock };
  }

  // Opens the note in the dock's card with the caret at the end of its body.
  async function openInDock(dock, id) {
    await waitFor('the note listed', () => dock.evaluate((i) => activeNotes.some((n) => n.id === i), id));
    await dock.evaluate((i) => openNote(i), id);
    await waitFor('the open card', () => dock.evaluate(() => dockState === 'open'));
    await dock.click('#note-card-view .note-body-input');
    await dock.evaluate(() => RichEditor.focusAtEnd(document.querySelector('#note-card-view .note-body-input')));
  }

  const stored = async (app, page, id) =>
    (await app.invoke(page, 'get_all_notes', { filter: null })).find((n) => n.id === id).body;

  it('a kill -9 during steady typing loses at most the last second of it', async () => {
    let { app, dock } = await start();
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Diary', body: '<p>start</p>', color: 'blue' } });
    const words = 'the quick brown fox jumps over the lazy dog while it rains ';
    for (const killAfter of [3300, 5750]) {
      await openInDock(dock, note.id);
      const before = textOf(await stored(app, dock, note.id));
      const sent = []; // when each key had reached the page
      const began = Date.now();
      let killedAt = null;
      const killer = (async () => {
        await sleep(killAfter);
        killedAt = Date.now();
        process.kill(-app.child.pid, 'SIGKILL');
      })();
      // Ten keys a second, with no pause, until the program is gone.
      for (let i = 0; killedAt === null; i += 1) {
        try {
          await dock.keyboard.type(words[i % words.length]);
        } catch {
          break;
        }
        if (killedAt === null) sent.push(Date.now());
        const next = began + (i + 1) * 100;
        if (next > Date.now()) await sleep(next - Date.now());
      }
      await killer;
      await waitFor('the program gone', () => app.child.exitCode !== null || app.child.signalCode !== null);
      const home = app.home;
      await app.stop();
      ({ app, dock } = await start(home));
      const after = textOf(await stored(app, dock, note.id));
      assert.ok(after.startsWith(before), `the stored text kept what it had: ${JSON.stringify(after)}`);
      const kept = after.length - before.length;
      const due = sent.filter((t) => t <= killedAt - 1000).length;
      assert.ok(sent.length >= 25, `${sent.length} keys typed`);
      assert.ok(kept >= due, `${kept} of ${sent.length} keys kept; ${due} were typed over a second before the kill`);
    }
    await app.stop();
  });
});

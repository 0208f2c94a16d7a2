'use strict';
// Nothing typed is lost, in the real program: steady typing in the dock's card
// survives a kill -9 but for its last second, a note nearing what the store
// takes says so before anything is lost, and one note edited in the dock and
// in All Notes keeps both windows' edits.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, waitFor, sleep } = require('./rig');
const { DOCK } = require('./dock-helpers');

const ALL_NOTES = '^Quillery \u2014 All Notes$';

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

  it('a note nearing what the store takes says so and refuses what would not fit, links included', async () => {
    const { app, dock } = await start();
    const note = await app.invoke(dock, 'create_note', {
      payload: { title: 'Long', body: `<div>${'a'.repeat(99890)}</div>`, color: 'yellow' },
    });
    const card = () =>
      dock.evaluate(() => {
        const el = document.getElementById('note-card-view');
        const line = el.querySelector('.note-size-text');
        return {
          line: line.hidden ? null : line.textContent,
          status: el.querySelector('.save-status-text').textContent,
          failed: el.querySelector('.save-status-dot').classList.contains('failed'),
          dirty: el.isDirty,
          body: el.body.value,
        };
      });
    await openInDock(dock, note.id);
    assert.match((await card()).line, /^Nearly full: 99,9\d\d of 100,000$/);

    // Typing on past the end: what fits is kept, the rest is refused with the reason.
    await dock.keyboard.type('b'.repeat(150));
    const full = await waitFor('the saved card', async () => {
      const c = await card();
      return !c.dirty && c.status === 'Encrypted & saved' && c;
    });
    assert.equal(full.line, 'Note full: 100,000 characters at most');
    assert.equal(full.failed, false);
    const kept = await stored(app, dock, note.id);
    assert.equal(kept, full.body, 'what the card shows is what the store holds');
    assert.ok(kept.length <= 100000 && kept.length > 99980, `${kept.length}`);

    // A link costs more than its text: the address stays as typed, and the
    // space that would link it past the limit is refused with the reason.
    for (let i = 0; i < 40; i += 1) await dock.keyboard.press('Backspace');
    await waitFor('the room saved', async () => !(await card()).dirty);
    await dock.keyboard.type(' https://example.com/x ');
    const unlinked = await waitFor('the address saved', async () => {
      const c = await card();
      return !c.dirty && c.status === 'Encrypted & saved' && c.body.includes('example.com/x') && c;
    });
    assert.equal(unlinked.line, 'Note full: 100,000 characters at most');
    assert.equal(unlinked.failed, false);
    assert.ok(textOf(unlinked.body).endsWith(' https://example.com/x'), textOf(unlinked.body).slice(-40));
    assert.equal(await stored(app, dock, note.id), unlinked.body);
    await app.stop();
  });

  it('the same note edited in the dock and in All Notes keeps both edits', async () => {
    const { app, dock } = await start();
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Shared', body: '<p>first line</p>', color: 'green' } });
    const bodyText = () => stored(app, dock, note.id).then(textOf);

    await openInDock(dock, note.id);
    await dock.keyboard.type(' dock one');
    await waitFor('the dock edit stored', async () => (await bodyText()).includes('dock one'));

    const { id: allNotesWindow } = await rig.windowOpenedBy(() => app.invoke(dock, 'open_all_notes_window'), ALL_NOTES);
    rig.x('xdotool', ['windowactivate', '--sync', allNotesWindow]);
    const page = await app.page('all-notes.html');
    await waitFor('the note in the list', () =>
      page.evaluate((i) => document.querySelector(`.list-item-card[data-id="${i}"]`) !== null || filteredNotes.some((n) => n.id === i), note.id)
    );
    await page.evaluate((i) => selectNote(i, false), note.id);
    await waitFor('the detail card', () =>
      page.$eval('#detail-note-editor .note-body-input', (el) => el.textContent.includes('dock one'))
    );
    await page.click('#detail-note-editor .note-body-input');
    await page.evaluate(() => RichEditor.focusAtEnd(document.querySelector('#detail-note-editor .note-body-input')));
    await page.keyboard.press('Enter');
    await page.keyboard.type('from all notes');
    await waitFor('the All Notes edit stored', async () => (await bodyText()).includes('from all notes'));
    await waitFor('the dock card took it', () =>
      dock.$eval('#note-card-view .note-body-input', (el) => el.textContent.includes('from all notes'))
    );

    // Back in the dock: a click puts the caret where it was, and typing goes on.
    const dockWindow = rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery$']).trim().split('\n')[0];
    rig.x('xdotool', ['windowactivate', '--sync', dockWindow]);
    await dock.click('#note-card-view .note-body-input');
    await dock.evaluate(() => RichEditor.focusAtEnd(document.querySelector('#note-card-view .note-body-input')));
    await dock.keyboard.type(' dock two');
    await waitFor('the second dock edit stored', async () => (await bodyText()).includes('dock two'));
    await waitFor('both cards saved', async () =>
      !(await dock.evaluate(() => noteCard.isDirty)) && !(await page.evaluate(() => editor.isDirty))
    );
    const text = await bodyText();
    for (const part of ['first line', 'dock one', 'from all notes', 'dock two']) assert.ok(text.includes(part), `${part} in ${text}`);
    await app.stop();
  });
});

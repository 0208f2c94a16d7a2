'use strict';
// The command layer through the real program's bridge, on a fresh data
// folder: exact replies, events reaching another window in order, the
// pages' log line, and the PIN vault with its wrong-PIN throttle.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { programPerSuite, waitFor } = require('./rig');

describe('commands', { timeout: 120000 }, () => {
  let app;
  let dock;
  let other;

  programPerSuite(async (program) => {
    ({ app, dock } = program);
    other = await app.page('quillery://localhost/settings.html');
  });

  it('answers the settings and the vault status with their exact JSON', async () => {
    assert.equal(
      JSON.stringify(await app.invoke(dock, 'get_app_settings')),
      '{"autostart":false,"start_minimized":true,"always_on_top":true,"dock_position":"right",' +
        '"hover_delay_ms":350,"default_color":"yellow","font_style":"handwriting","font_family":"Segoe Print",' +
        '"show_ruled_lines":true,"autosave_interval_ms":250,"theme":"system","target_monitor":"primary",' +
        '"auto_check_updates":true,"card_preset":"standard","dock_lock_enabled":false}'
    );
    assert.equal(
      JSON.stringify(await app.invoke(dock, 'get_vault_status')),
      '{"has_pin":false,"is_pin_configured":false,"is_unlocked":false,"dock_lock_enabled":false}'
    );
  });

  it('tells another window of a new note: note-created with the note, then notes-changed', async () => {
    await other.evaluate(() => {
      window.__seen = [];
      for (const name of ['note-created', 'notes-changed'])
        window.__QUILLERY__.event.listen(name, (e) => window.__seen.push([e.event, e.payload]));
    });
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'From the test', body: '', color: 'blue' } });
    assert.equal(note.title, 'From the test');
    assert.equal(note.color, 'blue');
    assert.match(note.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const seen = await waitFor('both events', async () => {
      const s = await other.evaluate(() => window.__seen);
      return s.length >= 2 && s;
    });
    assert.deepEqual(seen, [
      ['note-created', note],
      ['notes-changed', null],
    ]);
    const refused = await app.settle(dock, 'create_note', { payload: { color: 'Yellow' } });
    assert.deepEqual(refused, { error: 'Invalid input: unsupported note color: Yellow' });
  });

  it('writes the pages log line to standard output', async () => {
    assert.equal(await app.invoke(dock, 'log_frontend', { msg: 'dock ready 42' }), null);
    await waitFor('the log line', () => app.output().includes('[Frontend] dock ready 42\n'));
    const wrong = await app.settle(dock, 'log_frontend', { msg: 5 });
    assert.match(wrong.error, /invalid args `msg` for command `log_frontend`/);
  });

  it('opens outside links through the system handler, web, mail and phone only', async () => {
    assert.equal(await app.invoke(dock, 'open_external_url', { url: '  example.org/notes?a=1  ' }), null);
    await waitFor('the opener', () => app.home.opened().includes('https://example.org/notes?a=1'));
    const refused = await app.settle(dock, 'open_external_url', { url: 'file:///etc/passwd' });
    assert.match(refused.error, /^Invalid input: only web/);
    assert.deepEqual(app.home.opened(), ['https://example.org/notes?a=1']);
  });

  it('opens a floating note and closes it when the note is deleted', async () => {
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Pop out' } });
    assert.equal(await app.invoke(dock, 'open_floating_note', { id: note.id, handoff: null }), null);
    assert.deepEqual(await app.invoke(dock, 'get_floating_notes'), [note.id]);
    assert.equal(await app.invoke(dock, 'delete_note', { id: note.id }), true);
    await waitFor('the floating window to close', async () => (await app.invoke(dock, 'get_floating_notes')).length === 0);
    // The program still answers: nothing waits on the database.
    assert.equal((await app.invoke(dock, 'get_vault_status')).has_pin, false);
  });

  it('sets up a PIN, locks a note, locks the vault and opens it with the recovery key', async () => {
    const { recovery_key: recovery } = await app.invoke(dock, 'setup_pin', { payload: { pin: '2468' } });
    assert.match(recovery, /^QUILLERY(-[2-9A-HJKMNP-Z]{4}){4}$/);
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Vaulted', body: '<p>hidden text</p>' } });
    const locked = await app.invoke(dock, 'toggle_note_lock', { id: note.id });
    assert.equal(locked.is_locked, true);

    // Taking and releasing the last hold locks the vault at once.
    await app.invoke(dock, 'set_vault_hold', { hold: true });
    await app.invoke(dock, 'set_vault_hold', { hold: false });
    assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, false);
    const sealed = (await app.invoke(dock, 'get_all_notes', { filter: null })).find((n) => n.id === note.id);
    assert.equal(sealed.body, '');

    assert.equal(await app.invoke(dock, 'unlock_vault', { payload: { recovery_key: recovery.toLowerCase() } }), true);
    assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, true);
    const opened = (await app.invoke(dock, 'get_all_notes', { filter: null })).find((n) => n.id === note.id);
    assert.equal(opened.body, '<p>hidden text</p>');
  });

  it('answers five wrong PINs with a wait', async () => {
    await app.invoke(dock, 'set_vault_hold', { hold: true });
    await app.invoke(dock, 'set_vault_hold', { hold: false });
    for (let i = 0; i < 5; i++) {
      assert.deepEqual(await app.settle(dock, 'unlock_vault', { payload: { pin: '0000' } }), {
        error: 'Wrong PIN. Try again.',
      });
    }
    const waiting = await app.settle(dock, 'unlock_vault', { payload: { pin: '2468' } });
    assert.match(waiting.error, /^Too many wrong tries\. Please wait (29|30) seconds and try again\.$/);
    assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, false);
  });
});

'use strict';
// Every window command called from every kind of window of the real quillery
// program: each one answers, and the program still answers afterwards. A
// command that moves or sizes the calling window must never wait on itself.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig, waitFor } = require('./rig');

const DOCK = 'quillery://localhost/index.html';

// A call that gives { value } or { error }, or { stuck: true } when no answer
// comes within `ms`: the page's own timer runs whatever the program does.
function call(page, command, args, ms = 5000) {
  return page.evaluate(
    (c, a, wait) =>
      Promise.race([
        window.__QUILLERY__.core.invoke(c, a).then((value) => ({ value }), (error) => ({ error })),
        new Promise((resolve) => setTimeout(() => resolve({ stuck: true }), wait)),
      ]),
    command,
    args,
    ms
  );
}

describe('window commands from every window', { timeout: 300000 }, () => {
  let rig;
  let app;
  let dock;
  const pages = {};

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    dock = await app.page(DOCK);
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Afloat', body: '', color: 'blue' } });
    await app.invoke(dock, 'open_floating_note', { id: note.id });
    await app.invoke(dock, 'open_settings_window');
    await app.invoke(dock, 'open_all_notes_window');
    pages.main = dock;
    pages.settings = await app.page('settings.html');
    pages.all_notes = await app.page('all-notes.html');
    pages.floating = await app.page(`floating-note.html?id=${note.id}`);
  });

  after(async () => {
    if (rig) await rig.close();
  });

  // In an order that keeps every window alive until its last call.
  const COMMANDS = [
    ['set_dock_expanded', { expanded: true }],
    ['set_dock_expanded', { expanded: false }],
    ['position_dock_window', {}],
    ['reset_dock_position', {}],
    ['toggle_maximize_window', {}],
    ['toggle_maximize_window', {}],
    ['minimize_window', {}],
    ['start_window_drag', {}],
    ['open_settings_window', {}],
    ['open_all_notes_window', {}],
    ['get_available_monitors', {}],
  ];

  for (const kind of ['settings', 'all_notes', 'floating', 'main']) {
    it(`from the ${kind} window`, async () => {
      const page = pages[kind];
      for (const [command, args] of COMMANDS) {
        const result = await call(page, command, args);
        assert.ok(!result.stuck, `${command} from ${kind} never answered`);
        // The program as a whole still serves commands, from another window.
        const probe = await call(kind === 'main' ? pages.settings : dock, 'get_app_settings', {});
        assert.ok(probe.value, `after ${command} from ${kind} the program answers no more: ${JSON.stringify(probe)}`);
      }
      // Settings saved from this window place the dock and the shown windows.
      const settings = (await call(page, 'get_app_settings', {})).value;
      for (const change of [{ card_preset: 'wide' }, { dock_position: 'left' }, { target_monitor: 'display-0' }]) {
        const saved = await call(page, 'save_app_settings', { settings: { ...settings, ...change } });
        assert.ok(!saved.stuck && !saved.error, `save_app_settings ${JSON.stringify(change)} from ${kind}: ${JSON.stringify(saved)}`);
      }
      await call(page, 'save_app_settings', { settings });
    });
  }

  it('close_window from each window', async () => {
    for (const kind of ['settings', 'all_notes', 'floating']) {
      const result = await call(pages[kind], 'close_window', {});
      assert.ok(!result.stuck && !result.error, `close_window from ${kind}: ${JSON.stringify(result)}`);
    }
    await waitFor('the floating note closed', async () => (await app.invoke(dock, 'get_floating_notes')).length === 0);
    const result = await call(dock, 'close_window', {});
    assert.ok(!result.stuck && !result.error, `close_window from the dock: ${JSON.stringify(result)}`);
    const probe = await call(pages.settings, 'get_app_settings', {});
    assert.ok(probe.value, 'the program still answers');
  });
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');

test('a page runs its head scripts at parse time with the bridge already there, then its scripts in order', () => {
  const html =
    '<!DOCTYPE html><html lang="en"><head><script>' +
    'window.seen = [typeof window.__QUILLERY__, localStorage.getItem("quillery_theme"), typeof window.RichEditor];' +
    '</script></head><body><script src="commands.js"></script><script src="rich-editor-vocabulary.js"></script></body></html>';
  const { window, scripts } = loadPage('index.html', { html, localStorage: { quillery_theme: 'dark' } });
  assert.deepEqual([...window.seen], ['object', 'dark', 'undefined']);
  assert.deepEqual(scripts, ['commands.js', 'rich-editor-vocabulary.js']);
  assert.equal(typeof window.RichEditor.sanitizeRichHtml, 'function');
  assert.equal(typeof window.CommandRegistry.evaluateMath, 'function');
});

test('the fake bridge answers like the host and records what the page asked', async () => {
  const { window, host } = loadPage('index.html', {
    only: ['commands.js'],
    commands: {
      get_app_settings: { theme: 'dark' },
      delete_note: () => {
        throw new Error('Note not found');
      },
    },
  });
  const bridge = window.__QUILLERY__;
  assert.deepEqual(await bridge.core.invoke('get_app_settings', {}), { theme: 'dark' });
  await assert.rejects(bridge.core.invoke('delete_note', { id: 'x' }), (err) => err === 'Note not found');
  assert.equal(await bridge.core.invoke('list_notes', {}), null);
  assert.equal(await bridge.app.getVersion(), '0.1.14');
  await assert.rejects(bridge.window.getCurrentWindow().close());

  const heard = [];
  const stop = await bridge.event.listen('notes-changed', (e) => heard.push(e.payload));
  await bridge.event.emit('notes-changed', { id: 1 });
  stop();
  await host.emitToPage('notes-changed', { id: 2 });
  assert.deepEqual(heard, [{ id: 1 }]);
  assert.deepEqual(host.invokes().map((c) => c.name), ['get_app_settings', 'delete_note', 'list_notes']);
  assert.deepEqual(host.invokes('delete_note')[0].args, { id: 'x' });
});

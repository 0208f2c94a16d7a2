'use strict';
// The host on real windows: the window table, the page bridge, events,
// the origin rules, dialogs, browsing data and screenshots.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startRig, waitFor, sleep } = require('./rig');

// X11 properties of the window whose title is exactly `title`.
function windowProps(rig, title) {
  const ids = rig.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).trim().split('\n').filter(Boolean);
  return ids.map((id) => ({ id, props: rig.x('xprop', ['-id', id]) }));
}

describe('host', { timeout: 240000 }, () => {
  let rig;
  let app;
  let dock;
  let settings;
  let allNotes;

  before(async () => {
    rig = await startRig();
    app = await rig.launch();
    dock = await app.page('quillery://localhost/index.html');
    settings = await app.page('quillery://localhost/settings.html');
    allNotes = await app.page('quillery://localhost/all-notes.html');
  });

  after(async () => {
    if (rig) await rig.close();
  });

  it('creates the three table windows before setup, hidden ones with running pages', async () => {
    assert.deepEqual(await app.invoke(dock, 'setup_labels'), ['main', 'all_notes', 'settings']);
    const main = await app.invoke(dock, 'window_state', { label: 'main' });
    assert.equal(main.visible, true);
    assert.equal(main.always_on_top, true);
    assert.deepEqual(main.inner_size, [12, 640]);
    assert.equal(main.title, 'Quillery');
    for (const [label, title, page] of [
      ['all_notes', 'Quillery \u2014 All Notes', allNotes],
      ['settings', 'Quillery \u2014 Settings', settings],
    ]) {
      const state = await app.invoke(dock, 'window_state', { label });
      assert.equal(state.visible, false, label);
      assert.equal(state.always_on_top, false, label);
      assert.deepEqual(state.inner_size, [920, 620], label);
      assert.equal(state.title, title);
      // The hidden page has run its scripts: the bridge is there and answers.
      assert.equal(await page.evaluate(() => typeof window.__QUILLERY__), 'object');
      assert.equal((await app.invoke(page, 'echo', {})).window, label);
    }
  });

  it('gives the dock no frame, no taskbar button and keeps it above; the others a taskbar button', async () => {
    const [dockWin] = windowProps(rig, 'Quillery');
    assert.ok(dockWin, 'dock window mapped');
    assert.match(dockWin.props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(dockWin.props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(dockWin.props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x[0-9a-f]*[2-3], 0x[0-9a-f]+, 0x0,/);

    await app.invoke(dock, 'window_do', { label: 'settings', op: 'show' });
    const [settingsWin] = await waitFor('the settings window', () => windowProps(rig, 'Quillery \u2014 Settings')[0] && windowProps(rig, 'Quillery \u2014 Settings'));
    assert.doesNotMatch(settingsWin.props, /SKIP_TASKBAR/);
    assert.doesNotMatch(settingsWin.props, /_NET_WM_STATE_ABOVE/);
    assert.match(settingsWin.props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x[0-9a-f]*[2-3], 0x[0-9a-f]+, 0x0,/);
    assert.match(settingsWin.props, /program specified minimum size: 600 by 400/);

    // Closing the settings window is refused by the handler, which hides it.
    await app.invoke(dock, 'window_do', { label: 'settings', op: 'close' });
    const state = await app.invoke(dock, 'window_state', { label: 'settings' });
    assert.equal(state.visible, false);
    const events = await app.invoke(dock, 'window_events');
    assert.ok(events.some((e) => e.label === 'settings' && e.kind === 'close-requested'));
  });

  it('resolves a command call with its result and rejects with the error text', async () => {
    assert.deepEqual(await app.invoke(dock, 'echo', { text: 'hi \u2028 there', n: [1, 2] }), {
      args: { text: 'hi \u2028 there', n: [1, 2] },
      window: 'main',
    });
    // An answer given later from another thread.
    assert.deepEqual(await app.invoke(settings, 'later', { value: { ok: true }, ms: 100 }), { ok: true });
    const failures = await dock.evaluate(async () => {
      const bridge = window.__QUILLERY__;
      const texts = [];
      for (const call of [
        () => bridge.core.invoke('fail', { message: 'Your locked notes are hidden. Enter your PIN first.' }),
        () => bridge.core.invoke('no_such_command'),
        () => bridge.window.getCurrentWindow().minimize(),
        () => bridge.window.getCurrentWindow().toggleMaximize(),
        () => bridge.window.getCurrentWindow().close(),
        () => bridge.opener.openUrl('file:///etc/passwd'),
      ]) {
        texts.push(await call().then(() => 'resolved', (e) => e));
      }
      return texts;
    });
    assert.equal(failures[0], 'Your locked notes are hidden. Enter your PIN first.');
    assert.equal(failures[1], 'Command no_such_command not found');
    for (const text of failures.slice(2)) assert.equal(typeof text, 'string');
    assert.match(failures[2], /not granted/);
    assert.match(failures[5], /only http, https, mailto and tel/);
    assert.equal(await dock.evaluate(() => window.__QUILLERY__.app.getVersion()), '0.1.14');
  });

  it('delivers events from a page and from a worker thread to every window, in order', async () => {
    const pages = [dock, settings, allNotes];
    for (const page of pages) {
      await page.evaluate(async () => {
        window.__got = [];
        await window.__QUILLERY__.event.listen('ping', (e) => window.__got.push(['ping', e.payload]));
        await window.__QUILLERY__.event.listen('worker-event', (e) => window.__got.push(['worker', e.payload.seq]));
      });
    }
    await settings.evaluate(() => window.__QUILLERY__.event.emit('ping', { from: 'settings' }));
    assert.equal(await app.invoke(dock, 'emit_from_worker', { event: 'worker-event', count: 25 }), 25);
    const expected = [['ping', { from: 'settings' }], ...Array.from({ length: 25 }, (_, i) => ['worker', i])];
    for (const page of pages) {
      const got = await waitFor('all events', async () => {
        const g = await page.evaluate(() => window.__got);
        return g.length >= expected.length && g;
      });
      assert.deepEqual(got, expected);
    }
    // A listener that stopped hears nothing more.
    await dock.evaluate(async () => {
      window.__late = 0;
      const stop = await window.__QUILLERY__.event.listen('late', () => window.__late++);
      stop();
    });
    await settings.evaluate(() => window.__QUILLERY__.event.emit('late', null));
    await sleep(300);
    assert.equal(await dock.evaluate(() => window.__late), 0);
  });

  it('keeps the bridge out of other origins and refuses navigation there', async () => {
    const server = http.createServer((req, res) => {
      res.setHeader('content-type', 'text/html');
      res.end('<!DOCTYPE html><title>outside</title><p>outside</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const outside = `http://127.0.0.1:${server.address().port}/`;
    try {
      await app.invoke(dock, 'open_window', { label: 'outside', url: outside });
      const page = await app.page(outside);
      assert.equal(await page.evaluate(() => typeof window.__QUILLERY__), 'undefined');
      assert.equal(await page.evaluate(() => typeof window.QWebChannel), 'undefined');

      await app.invoke(dock, 'open_window', { label: 'nav', url: 'index.html?nav=1' });
      const ours = await app.page('index.html?nav=1');
      for (const target of [`${outside}away`, 'file:///etc/hostname']) {
        await ours.evaluate((t) => {
          window.location.href = t;
        }, target);
        await sleep(700);
        assert.equal(ours.url(), 'quillery://localhost/index.html?nav=1');
        assert.equal(await ours.evaluate(() => typeof window.__QUILLERY__), 'object');
      }
      // A web address is handed to the system's handler instead; a file never.
      await waitFor('the URL handler', () => app.home.opened().includes(`${outside}away`), { timeout: 5000 });
      assert.ok(!app.home.opened().some((u) => u.startsWith('file:')));

      await app.invoke(dock, 'window_do', { label: 'nav', op: 'destroy' });
      await waitFor('the nav window to go', async () => !(await app.invoke(dock, 'window_labels')).includes('nav'));
      const events = await app.invoke(dock, 'window_events');
      assert.ok(events.some((e) => e.label === 'nav' && e.kind === 'destroyed'));
    } finally {
      await app.invoke(dock, 'window_do', { label: 'outside', op: 'destroy' }).catch(() => {});
      server.close();
    }
  });

  it('answers confirm with true for OK and false for Cancel', async () => {
    for (const [key, expected] of [
      ['Return', true],
      ['Escape', false],
    ]) {
      const before = rig.x('xdotool', ['search', '--onlyvisible', '--name', '.']).trim().split('\n');
      await dock.evaluate(() => {
        window.__answer = undefined;
        window.confirm('Delete this note?').then((a) => (window.__answer = a));
      });
      const dialog = await waitFor('the confirm dialog', () => {
        const now = rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery$']).trim().split('\n');
        return now.find((id) => id && !before.includes(id));
      });
      rig.x('xdotool', ['windowactivate', '--sync', dialog]);
      rig.x('xdotool', ['key', '--clearmodifiers', key]);
      const answer = await waitFor('the answer', async () => {
        const a = await dock.evaluate(() => window.__answer);
        return a === undefined ? undefined : { a };
      });
      assert.equal(answer.a, expected);
    }
  });

  it('takes a screenshot of a window', async () => {
    await app.invoke(dock, 'window_do', { label: 'all_notes', op: 'show' });
    const shot = await allNotes.screenshot({ type: 'png' });
    assert.equal(shot.subarray(1, 4).toString(), 'PNG');
    assert.equal(shot.readUInt32BE(16), 920);
    assert.equal(shot.readUInt32BE(20), 620);
    await app.invoke(dock, 'window_do', { label: 'all_notes', op: 'hide' });
  });

  it('keeps local storage between runs', async () => {
    const home = rig.home();
    const first = await rig.launch({ home });
    const page = await first.page('quillery://localhost/index.html');
    await page.evaluate(() => localStorage.setItem('quillery_theme', 'dark'));
    await first.stop();
    const second = await rig.launch({ home });
    const again = await second.page('quillery://localhost/index.html');
    assert.equal(await again.evaluate(() => localStorage.getItem('quillery_theme')), 'dark');
    await second.stop();
  });
});

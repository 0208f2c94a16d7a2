'use strict';
// The host on real windows: the window table, the page bridge, events,
// the origin rules, dialogs, browsing data and screenshots.

const { describe, it, before, after } = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { startRig, waitFor, sleep, freePort } = require('./rig');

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
        () => bridge.core.invoke('open_url', { url: 'file:///etc/passwd' }),
        () => bridge.core.invoke('open_url', { url: 'ftp://example.com/f' }),
        () => bridge.core.invoke('open_url', {}),
        () => bridge.core.invoke('open_url', { url: 7 }),
        () => bridge.core.invoke('open_url', { url: 'https://example.com/opened' }),
        () => bridge.core.invoke('open_url', { url: 'mailto:someone@example.com?subject=hi' }),
      ]) {
        texts.push(await call().then(() => 'resolved', (e) => e));
      }
      return texts;
    });
    assert.equal(failures[0], 'Your locked notes are hidden. Enter your PIN first.');
    assert.equal(failures[1], 'Command no_such_command not found');
    for (const text of failures.slice(2)) assert.equal(typeof text, 'string');
    assert.match(failures[2], /not granted/);
    // The URL opener is the host's own service, with its scope.
    assert.match(failures[5], /only http, https, mailto and tel/);
    assert.match(failures[6], /only http, https, mailto and tel/);
    assert.equal(failures[7], 'invalid args `url` for command `open_url`: missing required key url');
    assert.match(failures[8], /^invalid args `url` for command `open_url`: /);
    assert.deepEqual(failures.slice(9), ['resolved', 'resolved']);
    await waitFor('the URL handler', () => app.home.opened().includes('mailto:someone@example.com?subject=hi'), { timeout: 5000 });
    assert.ok(app.home.opened().includes('https://example.com/opened'));
    assert.ok(!app.home.opened().some((u) => u.startsWith('file:') || u.startsWith('ftp:')));
    assert.equal(await dock.evaluate(() => window.__QUILLERY__.app.getVersion()), '0.1.14');
  });

  it('gives a large result or error exactly as a small one, read once by the page, in order with events', async () => {
    // Text the channel and the page's reading must both keep: quotes, back
    // slashes, control characters, line and paragraph separators, non-ASCII.
    const tricky = 'q"b\\s/ \u0000\u0001\u001f\b\f\n\r\t \u2028\u2029 caf\u00e9 \u4e2d \ud83d\ude00 \u007f </script>';
    const seen = await dock.evaluate(async (tricky) => {
      const read = [];
      const open = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        read.push(url);
        return open.call(this, method, url, ...rest);
      };
      const bridge = window.__QUILLERY__;
      const big = Array.from({ length: 3000 }, (_, i) => ({ i, text: `${i} ${tricky}` }));
      const out = { reads: [] };
      try {
        for (const [name, args] of [
          ['small', { value: tricky }],
          ['large', { value: big }],
          ['large string', { value: tricky.repeat(2000) }],
        ]) {
          read.length = 0;
          const echoed = await bridge.core.invoke('echo', args);
          out[name] = JSON.stringify(echoed.args.value) === JSON.stringify(args.value) && echoed.window === 'main';
          out.reads.push([name, read.length]);
        }
        read.length = 0;
        const message = tricky.repeat(2000);
        out.error = (await bridge.core.invoke('fail', { message }).catch((e) => e)) === message;
        out.reads.push(['error', read.length]);

        // An event sent after a large answer is heard after it, though the
        // answer takes longer to read.
        const order = [];
        const stop = await bridge.event.listen('after-answer', () => order.push('event'));
        await bridge.core
          .invoke('later', { value: big, ms: 10, then_emit: 'after-answer' })
          .then((value) => order.push(value.length === big.length ? 'answer' : 'wrong answer'));
        while (order.length < 2) await new Promise((r) => setTimeout(r, 10));
        stop();
        out.order = order;
      } finally {
        XMLHttpRequest.prototype.open = open;
      }
      return out;
    }, tricky);
    assert.deepEqual(seen, {
      small: true,
      large: true,
      'large string': true,
      error: true,
      // Only large answers are read apart from the channel's messages.
      reads: [
        ['small', 0],
        ['large', 1],
        ['large string', 1],
        ['error', 1],
      ],
      order: ['answer', 'event'],
    });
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
    // Events arrive in order: one sent after it tells that it has come by.
    await dock.evaluate(async () => {
      window.__after = false;
      await window.__QUILLERY__.event.listen('after-late', () => (window.__after = true));
    });
    await settings.evaluate(() => window.__QUILLERY__.event.emit('after-late', null));
    await waitFor('the event after it', () => dock.evaluate(() => window.__after));
    assert.equal(await dock.evaluate(() => window.__late), 0);
  });

  it("runs a closing page's close handlers before the window goes, so what they send arrives", async () => {
    await dock.evaluate(async () => {
      window.__last = [];
      await window.__QUILLERY__.event.listen('last-words', (e) => window.__last.push(e.payload));
    });
    await app.invoke(dock, 'open_window', { label: 'closing', url: 'test-blank.html?closing' });
    const page = await app.page('test-blank.html?closing');
    await page.evaluate(() => {
      window.addEventListener('pagehide', () => window.__QUILLERY__.event.emit('last-words', 'pagehide'));
    });
    await app.invoke(dock, 'window_do', { label: 'closing', op: 'close' });
    await waitFor('the window to go', async () => !(await app.invoke(dock, 'window_labels')).includes('closing'));
    assert.deepEqual(await dock.evaluate(() => window.__last), ['pagehide']);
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

      await app.invoke(dock, 'open_window', { label: 'nav', url: 'test-blank.html?nav=1' });
      const ours = await app.page('test-blank.html?nav=1');
      for (const target of [`${outside}away`, 'file:///etc/hostname']) {
        await ours.evaluate((t) => {
          window.location.href = t;
        }, target);
        await sleep(700);
        assert.equal(ours.url(), 'quillery://localhost/test-blank.html?nav=1');
        assert.equal(await ours.evaluate(() => typeof window.__QUILLERY__), 'object');
      }
      // A script's navigation opens nothing in the system's handler either.
      assert.ok(!app.home.opened().some((u) => u.startsWith(outside) || u.startsWith('file:')));

      await app.invoke(dock, 'window_do', { label: 'nav', op: 'destroy' });
      await waitFor('the nav window to go', async () => !(await app.invoke(dock, 'window_labels')).includes('nav'));
      const events = await app.invoke(dock, 'window_events');
      assert.ok(events.some((e) => e.label === 'nav' && e.kind === 'destroyed'));
    } finally {
      await app.invoke(dock, 'window_do', { label: 'outside', op: 'destroy' }).catch(() => {});
      server.close();
    }
  });

  it('shows alert in a message box and returns at once', async () => {
    const text = 'Saved <b>"x"</b> <img src="/etc/hostname">';
    const { id, list, result } = await rig.windowOpenedBy(() => dock.evaluate((t) => typeof window.alert(t), text), '^Quillery$');
    assert.equal(await result, 'undefined');
    // Text from a page is shown as it stands, never as markup.
    assert.deepEqual(await app.invoke(dock, 'message_boxes'), [{ text, plain: true }]);
    rig.x('xdotool', ['windowactivate', '--sync', id]);
    rig.x('xdotool', ['key', 'Return']);
    await waitFor('the box to close', () => !list().includes(id));
  });

  it('answers confirm with true for OK and false for Cancel', async () => {
    for (const [key, expected] of [
      ['Return', true],
      ['Escape', false],
    ]) {
      const { id, result } = await rig.windowOpenedBy(() => dock.evaluate(() => window.confirm('Delete <i>this</i> note?')), '^Quillery$');
      assert.deepEqual(await app.invoke(dock, 'message_boxes'), [{ text: 'Delete <i>this</i> note?', plain: true }]);
      rig.x('xdotool', ['windowactivate', '--sync', id]);
      rig.x('xdotool', ['key', '--clearmodifiers', key]);
      assert.equal(await result, expected);
    }
  });

  it('shows the back end\'s message dialog with its text as it stands', async () => {
    const text = "Couldn't save the file: <a href='x'>denied</a>";
    const { id, result } = await rig.windowOpenedBy(() => app.invoke(settings, 'message_dialog', { text }), '^Quillery$');
    assert.deepEqual(await app.invoke(dock, 'message_boxes'), [{ text, plain: true }]);
    rig.x('xdotool', ['windowactivate', '--sync', id]);
    rig.x('xdotool', ['key', 'Return']);
    assert.equal(await result, true);
  });

  it('answers prompt with the typed text, or null on Cancel, from the webview\'s own box', async () => {
    for (const [keys, expected] of [
      [['type', 'Bob'], 'Bob'],
      [['key', 'Escape'], null],
    ]) {
      const { id, result } = await rig.windowOpenedBy(() => dock.evaluate(() => window.prompt('Your name?', 'Ada')));
      rig.x('xdotool', ['windowactivate', '--sync', id]);
      rig.x('xdotool', keys);
      if (keys[0] === 'type') rig.x('xdotool', ['key', 'Return']);
      assert.equal(await result, expected);
    }
  });

  it('runs the save dialog for a worker thread and gives the chosen path or null', async () => {
    const target = path.join(app.home.root, 'share', 'saved-note.md');
    const answers = [];
    for (const keys of [
      [['key', 'ctrl+a'], ['type', target], ['key', 'Return']],
      [['key', 'Escape']],
    ]) {
      const { id, result } = await rig.windowOpenedBy(() => app.invoke(settings, 'save_dialog', { name: 'note.md' }), '^Save$');
      rig.x('xdotool', ['windowactivate', '--sync', id]);
      for (const k of keys) rig.x('xdotool', k);
      answers.push(await result);
    }
    assert.deepEqual(answers, [target, null]);
  });

  it('takes a screenshot of a window', async () => {
    await app.invoke(dock, 'window_do', { label: 'all_notes', op: 'show' });
    const shot = await allNotes.screenshot({ type: 'png' });
    assert.equal(shot.subarray(1, 4).toString(), 'PNG');
    assert.equal(shot.readUInt32BE(16), 920);
    assert.equal(shot.readUInt32BE(20), 620);
    await app.invoke(dock, 'window_do', { label: 'all_notes', op: 'hide' });
  });

  it('places windows in physical pixels and lists the monitors', async () => {
    await app.invoke(dock, 'window_do', { label: 'main', op: 'position', x: 300, y: 120 });
    await app.invoke(dock, 'window_do', { label: 'main', op: 'size', width: 390, height: 640 });
    const state = await waitFor('the dock to move', async () => {
      const s = await app.invoke(dock, 'window_state', { label: 'main' });
      return s.outer_position[0] === 300 && s.inner_size[0] === 390 && s;
    });
    assert.deepEqual(state.outer_position, [300, 120]);
    assert.deepEqual(state.inner_size, [390, 640]);
    const events = await app.invoke(dock, 'window_events');
    assert.ok(events.some((e) => e.label === 'main' && e.kind === 'moved'));
    assert.ok(events.some((e) => e.label === 'main' && e.kind === 'resized'));
    await app.invoke(dock, 'window_do', { label: 'main', op: 'size', width: 12, height: 640 });
    const monitors = await app.invoke(dock, 'monitors');
    assert.equal(monitors.length, 1);
    assert.equal(monitors[0].width, 1600);
    assert.equal(monitors[0].height, 1000);
    assert.equal(monitors[0].scale_factor, 1);
    const [x, y, w, h] = monitors[0].work_area;
    assert.ok(x >= 0 && y >= 0 && w > 0 && w <= 1600 && h > 0 && h <= 1000);
  });

  it('grabs global hot keys, skipping ones that cannot be parsed or are taken', async () => {
    assert.equal(await app.invoke(dock, 'register_shortcut', { accelerator: 'ctrl+alt+n' }), null);
    const refused = [];
    for (const accelerator of ['hyper+n', 'ctrl+alt+n', 'ctrl+alt+']) {
      refused.push((await app.settle(dock, 'register_shortcut', { accelerator })).error);
    }
    assert.match(refused[0], /cannot parse/);
    assert.match(refused[1], /registered/);
    assert.match(refused[2], /cannot parse/);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+n']);
    const presses = await waitFor('the hot key', async () => {
      const p = await app.invoke(dock, 'shortcut_presses');
      return p.length >= 2 && p;
    });
    assert.deepEqual(presses.slice(0, 2), [
      { accelerator: 'ctrl+alt+n', pressed: true },
      { accelerator: 'ctrl+alt+n', pressed: false },
    ]);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+b']);
    // Keys arrive in order: a grabbed one pressed after it tells that it has come by.
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+n']);
    const after = await waitFor('the hot key after it', async () => {
      const p = await app.invoke(dock, 'shortcut_presses');
      return p.length >= 4 && p;
    });
    assert.deepEqual(after.map((p) => p.accelerator), Array(4).fill('ctrl+alt+n'));
  });

  it('writes and removes the launch-at-login entry', async () => {
    const entry = path.join(app.home.root, 'config', 'autostart', 'quillery.desktop');
    assert.equal(await app.invoke(dock, 'autostart', { op: 'status' }), false);
    await app.invoke(dock, 'autostart', { op: 'enable' });
    assert.equal(await app.invoke(dock, 'autostart', { op: 'status' }), true);
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.match(text, /\nExec=\S*quillery-host-testapp --autostart\n/);
    await app.invoke(dock, 'autostart', { op: 'disable' });
    assert.equal(fs.existsSync(entry), false);
    assert.equal(await app.invoke(dock, 'autostart', { op: 'status' }), false);
  });

  it('hands new-window and modified link clicks to the system, unless the page handled them', async () => {
    await app.invoke(dock, 'open_window', { label: 'links', url: 'test-blank.html?links=1', width: 500, height: 300 });
    const page = await app.page('test-blank.html?links=1');
    await page.evaluate(() => {
      document.body.innerHTML = `
        <a id="blank" target="_blank" href="https://example.com/blank" style="display:block;height:30px">blank</a>
        <a id="handled" target="_blank" href="https://example.com/handled" style="display:block;height:30px">handled</a>
        <a id="ftp" target="_blank" href="ftp://example.com/f" style="display:block;height:30px">ftp</a>
        <a id="plain" href="mailto:someone@example.com" style="display:block;height:30px">plain</a>`;
      document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
    });
    await page.click('#blank');
    await page.click('#handled');
    await page.click('#ftp');
    await page.keyboard.down('Control');
    await page.click('#plain');
    await page.keyboard.up('Control');
    const opened = await waitFor('the handler', () => {
      const o = app.home.opened();
      return o.includes('mailto:someone@example.com') && o;
    }, { timeout: 5000 });
    assert.ok(opened.includes('https://example.com/blank'));
    assert.ok(!opened.includes('https://example.com/handled'));
    assert.ok(!opened.some((u) => u.startsWith('ftp:')));
    assert.equal(page.url(), 'quillery://localhost/test-blank.html?links=1');
    await app.invoke(dock, 'window_do', { label: 'links', op: 'destroy' });
  });

  it('keeps local storage between runs', async () => {
    const home = rig.home();
    const first = await rig.launch({ home });
    const page = await first.page('quillery://localhost/index.html');
    await page.evaluate(() => localStorage.setItem('quillery_theme', 'dark'));
    await first.stop();
    // Ended by the quit the signal asks for, not killed after the rig's wait.
    assert.deepEqual([first.child.exitCode, first.child.signalCode], [0, null]);
    const second = await rig.launch({ home });
    const again = await second.page('quillery://localhost/index.html');
    assert.equal(await again.evaluate(() => localStorage.getItem('quillery_theme')), 'dark');
    await second.stop();
  });

  it('opens no debugging port through engine flags or engine arguments, quoted or not', async () => {
    // Plain, quoted whole, and quoted inside its name, which the engine reads as one.
    for (const flag of ['--remote-debugging-port=', '"--remote-debugging-port=', '--remote-"debugging"-port=']) {
      const sneaky = await freePort();
      const quote = flag.startsWith('"') ? '"' : '';
      const other = await rig.launch({
        debugging: false,
        args: ['--webEngineArgs', `--remote-debugging-port=${sneaky}`],
        env: { QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu ${flag}${sneaky}${quote}` },
      });
      await sleep(1500);
      const open = await new Promise((resolve) => {
        const socket = net.connect(sneaky, '127.0.0.1');
        socket.once('connect', () => (socket.destroy(), resolve(true)));
        socket.once('error', () => resolve(false));
      });
      assert.equal(open, false, flag);
      await other.stop();
    }
  });

  it('hears the session being locked over D-Bus', async () => {
    const bus = await rig.sessionBus();
    const other = await rig.launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const page = await other.page('quillery://localhost/index.html');
    // The watcher is in place once setup has run.
    await waitFor('setup', async () => (await other.invoke(page, 'setup_labels')).length === 3);
    const signal = (active) =>
      bus.send('--type=signal', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', `boolean:${active}`);
    signal(false);
    signal(true);
    await waitFor('the lock notice', async () => (await other.invoke(page, 'session_locks')) === 1);
    signal(false);
    // Signals arrive in order: a lock sent after it tells that it has come by.
    signal(true);
    await waitFor('the next lock notice', async () => (await other.invoke(page, 'session_locks')) >= 2);
    assert.equal(await other.invoke(page, 'session_locks'), 2);
    await other.stop();
  });

  it('swallows presses on drag regions and leaves controls inside them alone', async () => {
    await app.invoke(dock, 'open_window', { label: 'drag', url: 'test-blank.html?drag=1', width: 500, height: 300 });
    const page = await app.page('test-blank.html?drag=1');
    await page.evaluate(() => {
      document.body.innerHTML = `
        <div id="bar" data-drag-region style="height:60px;background:#ccc">
          <span id="child" style="display:inline-block;width:60px;height:20px">title</span>
          <button id="button">x</button>
          <div id="off" data-drag-region="false" style="width:60px;height:20px">no</div>
        </div>
        <div id="deep" data-drag-region="deep" style="height:60px"><span id="inner">deep</span>
          <div data-drag-region style="height:20px"><span id="nested">nested</span></div>
        </div>
        <div id="none" style="height:40px">none</div>`;
      window.__presses = [];
      document.addEventListener('mousedown', (e) => window.__presses.push(e.target.id));
    });
    for (const id of ['button', 'off', 'child', 'none']) await page.click(`#${id}`);
    // A marked element itself, and the descendants of a deep one, move the window.
    const bar = await page.$('#bar');
    const box = await bar.boundingBox();
    await page.mouse.click(box.x + box.width - 10, box.y + box.height - 10);
    await page.click('#inner');
    await page.click('#nested');
    // Presses arrive in order: one on a plain element after them tells that they have come by.
    await page.click('#none');
    await waitFor('the press after them', () => page.evaluate(() => window.__presses.length >= 5));
    assert.deepEqual(await page.evaluate(() => window.__presses), ['button', 'off', 'child', 'none', 'none']);
    await app.invoke(dock, 'window_do', { label: 'drag', op: 'destroy' });
  });
});
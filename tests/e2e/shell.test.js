'use strict';
// The real quillery program under Xvfb with a window manager: where the dock
// starts, hot keys, remembered window sizes across a restart, the session
// lock and the start-up failures.

const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startRig, findProgram, waitFor } = require('./rig');

const DOCK = 'quillery://localhost/index.html';

// Geometry of the visible X window whose title is exactly `title`.
function geometry(rig, title) {
  let ids;
  try {
    ids = rig.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).trim().split('\n').filter(Boolean);
  } catch {
    return null; // nothing matches
  }
  if (ids.length !== 1) return null;
  const out = rig.x('xdotool', ['getwindowgeometry', '--shell', ids[0]]);
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { id: ids[0], x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// The work area of the dock's screen, as its page sees it.
function workArea(page) {
  return page.evaluate(() => ({
    x: screen.availLeft,
    y: screen.availTop,
    width: screen.availWidth,
    height: screen.availHeight,
  }));
}

// Starts recording the named events in the page; read them with recorded().
function record(page, names) {
  return page.evaluate(async (list) => {
    window.__seen = [];
    for (const name of list)
      await window.__QUILLERY__.event.listen(name, (e) => window.__seen.push({ event: e.event, payload: e.payload }));
  }, names);
}
const recorded = (page) => page.evaluate(() => window.__seen);

function setSetting(home, patch) {
  const db = path.join(home.root, 'data', 'Quillery', 'quillery.db');
  const row = execFileSync('sqlite3', [db, "SELECT value FROM settings WHERE key = 'app_settings'"], {
    encoding: 'utf8',
  }).trim();
  const settings = { ...(row ? JSON.parse(row) : defaults()), ...patch };
  const value = JSON.stringify(settings).replace(/'/g, "''");
  execFileSync('sqlite3', [
    db,
    `INSERT INTO settings (key, value) VALUES ('app_settings', '${value}') ON CONFLICT(key) DO UPDATE SET value = excluded.value`,
  ]);
}

function defaults() {
  return {
    autostart: false,
    start_minimized: true,
    always_on_top: true,
    dock_position: 'right',
    hover_delay_ms: 350,
    default_color: 'yellow',
    font_style: 'handwriting',
    font_family: 'Segoe Print',
    show_ruled_lines: true,
    autosave_interval_ms: 250,
    theme: 'system',
    target_monitor: 'primary',
    auto_check_updates: true,
    card_preset: 'standard',
    dock_lock_enabled: false,
  };
}

// Whether the program answers a command itself (the command layer may not
// be wired in yet); the host's own answer names an unknown command.
async function answers(app, page, command, args = {}) {
  const r = await app.settle(page, command, args);
  return !(typeof r.error === 'string' && /^Command \S+ not found$/.test(r.error));
}

describe('the quillery program', { timeout: 300000 }, () => {
  let rig;

  before(async () => {
    rig = await startRig();
  });

  // A failed test leaves no program behind for the next one.
  afterEach(async () => {
    for (const app of [...(rig?.apps || [])]) await app.stop();
  });

  after(async () => {
    if (rig) await rig.close();
  });

  it('starts with the dock collapsed at the right edge, vertically centred', async () => {
    const app = await rig.launch({ program: 'quillery' });
    const dock = await app.page(DOCK);
    const area = await workArea(dock);
    const want = { x: area.x + area.width - 12, y: area.y + Math.trunc((area.height - 640) / 2), width: 12, height: 640 };
    const got = await waitFor('the dock in place', () => {
      const g = geometry(rig, 'Quillery');
      return g && g.x === want.x && g.y === want.y && g.width === 12 && g.height === 640 && g;
    }).catch((e) => assert.fail(`${e.message}; dock at ${JSON.stringify(geometry(rig, 'Quillery'))}`));
    assert.deepEqual({ x: got.x, y: got.y, width: got.width, height: got.height }, want);
    const props = rig.x('xprop', ['-id', got.id]);
    assert.match(props, /_NET_WM_STATE_ABOVE/);
    await app.stop();
  });

  // The engine refuses to start for root with its sandbox on; a fresh
  // machine's only user (a container) is often root.
  it('started as root, runs its pages without the sandbox and says so once', { skip: process.getuid() !== 0 && 'not root' }, async () => {
    const said = /running as root, so the web engine runs without its sandbox/g;
    let app = await rig.launch({ program: 'quillery', env: { QTWEBENGINE_DISABLE_SANDBOX: undefined } });
    const dock = await app.page(DOCK);
    assert.ok((await app.invoke(dock, 'get_active_notes')).length > 0, 'the welcome notes listed');
    assert.equal((app.output().match(said) || []).length, 1, app.output());
    await app.stop();
    // Turned off by the user already: nothing to say.
    app = await rig.launch({ program: 'quillery', home: app.home });
    await app.page(DOCK);
    assert.doesNotMatch(app.output(), said);
    await app.stop();
  });

  it('expands the dock unless started at login, and a hot key reaches the dock', async () => {
    let app = await rig.launch({ program: 'quillery' });
    const home = app.home;
    await app.page(DOCK);
    await app.stop();
    // A long hover delay: the deck opening under a pointer resting elsewhere
    // must not read as the pointer leaving.
    setSetting(home, { start_minimized: false, hover_delay_ms: 60000 });

    app = await rig.launch({ program: 'quillery', home });
    let dock = await app.page(DOCK);
    await waitFor('the expanded dock', () => geometry(rig, 'Quillery')?.width === 390);
    await app.stop();

    // The dock page opens its deck at every start unless told to start hidden.
    setSetting(home, { start_minimized: true, hover_delay_ms: 60000 });
    app = await rig.launch({ program: 'quillery', home, args: ['--autostart'] });
    dock = await app.page(DOCK);
    const area = await workArea(dock);
    await waitFor('the collapsed dock', () => {
      const g = geometry(rig, 'Quillery');
      return g && g.width === 12 && g.x === area.x + area.width - 12;
    });

    // ctrl+alt+n: the dock widens and its page hears trigger-new-note.
    await record(dock, ['trigger-new-note']);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+n']);
    await waitFor('the widened dock', () => geometry(rig, 'Quillery')?.width === 390);
    const seen = await waitFor('trigger-new-note', async () => (await recorded(dock)).length > 0 && recorded(dock));
    assert.deepEqual(seen, [{ event: 'trigger-new-note', payload: null }]);
    await app.stop();
  });

  it('hides the dock when the window manager closes it, and a hot key brings it back', async () => {
    const app = await rig.launch({ program: 'quillery' });
    const dock = await app.page(DOCK);
    const area = await workArea(dock);
    const placed = await waitFor('the dock in place', () => {
      const g = geometry(rig, 'Quillery');
      return g && g.x === area.x + area.width - 12 && g;
    });
    // The window manager's close.
    await rig.closeWithAltF4(placed.id, 'the dock hidden', () => geometry(rig, 'Quillery') === null);
    assert.equal(app.child.exitCode, null);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+n']);
    const back = await waitFor('the dock back', () => geometry(rig, 'Quillery'));
    assert.equal(back.id, placed.id);
    await waitFor('the widened dock', () => geometry(rig, 'Quillery')?.width === 390);
  });

  // The window sizes the program has recorded, one "key=value" per line.
  const sizeRows = (home) =>
    execFileSync('sqlite3', [path.join(home.root, 'data', 'Quillery', 'quillery.db'), "SELECT key || '=' || value FROM settings WHERE key LIKE 'win_size_%'"], {
      encoding: 'utf8',
    });

  it('opens All Notes with its hot key and remembers its size across a restart', async () => {
    let app = await rig.launch({ program: 'quillery' });
    const home = app.home;
    await app.page(DOCK);
    const title = 'Quillery \u2014 All Notes';
    assert.equal(geometry(rig, title), null);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+a']);
    const opened = await waitFor('All Notes', () => geometry(rig, title));
    // A 1600 × 1000 work area takes the middle size, 920 × 620.
    assert.equal(opened.width, 920);
    assert.equal(opened.height, 620);
    rig.x('xdotool', ['windowsize', opened.id, '1000', '700']);
    await waitFor('the new size', () => geometry(rig, title)?.width === 1000);
    await waitFor('the size row', () => /^win_size_all_notes_.*_100dpi=1000\.0:700\.0$/m.test(sizeRows(home)));
    await app.stop();

    app = await rig.launch({ program: 'quillery', home });
    await app.page(DOCK);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+a']);
    const again = await waitFor('All Notes again', () => geometry(rig, title));
    assert.equal(again.width, 1000);
    assert.equal(again.height, 700);
    await app.stop();
  });

  it('opens Settings and remembers its size across a restart', async (t) => {
    let app = await rig.launch({ program: 'quillery' });
    const home = app.home;
    let dock = await app.page(DOCK);
    if (!(await answers(app, dock, 'open_settings_window', { tab: 'about' }))) {
      await app.stop(); // a skipped test gets no afterEach
      t.skip('the command layer is not wired in');
      return;
    }
    const title = 'Quillery \u2014 Settings';
    const opened = await waitFor('Settings', () => geometry(rig, title));
    assert.equal(opened.width, 920);
    rig.x('xdotool', ['windowsize', opened.id, '900', '650']);
    await waitFor('the new size', () => geometry(rig, title)?.width === 900);
    // The program records the size when its window hears of it, a moment
    // after the window manager has made it.
    await waitFor('the size row', () => /^win_size_settings_.*_100dpi=900\.0:650\.0$/m.test(sizeRows(home)));
    await app.stop();
    app = await rig.launch({ program: 'quillery', home });
    dock = await app.page(DOCK);
    await app.invoke(dock, 'open_settings_window', {});
    const again = await waitFor('Settings again', () => geometry(rig, title));
    assert.deepEqual([again.width, again.height], [900, 650]);
    await app.stop();
  });

  it('opens a floating note beside the dock and saves where it is moved', async (t) => {
    const app = await rig.launch({ program: 'quillery' });
    const dock = await app.page(DOCK);
    if (!(await answers(app, dock, 'get_floating_notes'))) {
      await app.stop(); // a skipped test gets no afterEach
      t.skip('the command layer is not wired in');
      return;
    }
    const area = await workArea(dock);
    const placed = await waitFor('the dock in place', () => {
      const g = geometry(rig, 'Quillery');
      return g && g.x === area.x + area.width - 12 && g;
    });
    const [note] = await app.invoke(dock, 'get_active_notes');
    await app.invoke(dock, 'open_floating_note', { id: note.id });
    const opened = await waitFor('the floating note', () => geometry(rig, 'Quillery note'));
    // Beside the dock, on the side away from the screen edge, 24 px down.
    assert.deepEqual(
      [opened.x, opened.y, opened.width, opened.height],
      [placed.x - 340 - 24, placed.y + 24, 340, 380]
    );
    assert.deepEqual(await app.invoke(dock, 'get_floating_notes'), [note.id]);
    const db = path.join(app.home.root, 'data', 'Quillery', 'quillery.db');
    const row = () =>
      execFileSync('sqlite3', [db, `SELECT x, y, width, height, is_open FROM floating_notes WHERE note_id = '${note.id}'`], {
        encoding: 'utf8',
      }).trim();
    rig.x('xdotool', ['windowmove', opened.id, '300', '200']);
    await waitFor('the saved bounds', () => row() === '300|200|340|380|1');
    // Closed and opened again: back where it was left.
    const page = await app.page('floating-note.html');
    // Called a moment later: the call ends with its own window.
    await page.evaluate(() => {
      setTimeout(() => window.__QUILLERY__.core.invoke('close_window'), 50);
    });
    await waitFor('the note closed', () => geometry(rig, 'Quillery note') === null);
    assert.equal(row(), '300|200|340|380|0');
    await app.invoke(dock, 'open_floating_note', { id: note.id });
    const again = await waitFor('the note again', () => geometry(rig, 'Quillery note'));
    assert.deepEqual([again.x, again.y], [300, 200]);
  });

  it('locks the vault when the session is locked', async () => {
    const bus = await rig.sessionBus();
    const app = await rig.launch({ program: 'quillery', env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const dock = await app.page(DOCK);
    const area = await workArea(dock);
    // Setup has run once the dock is in place; the notices are hooked by then.
    await waitFor('setup', () => geometry(rig, 'Quillery')?.x === area.x + area.width - 12);
    const full = await answers(app, dock, 'get_vault_status');
    if (full) {
      const { recovery_key: key } = await app.invoke(dock, 'setup_pin', { payload: { pin: '4826' } });
      assert.ok(key);
      await app.invoke(dock, 'unlock_vault', { payload: { pin: '4826' } });
      await app.invoke(dock, 'set_vault_hold', { hold: true });
      assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, true);
    }
    await record(dock, ['vault-locked', 'vault-status-changed']);
    bus.send('--type=signal', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'boolean:true');
    const seen = await waitFor('the lock events', async () => (await recorded(dock)).length >= 2 && recorded(dock));
    assert.deepEqual(
      seen.map((e) => e.event),
      ['vault-locked', 'vault-status-changed']
    );
    if (full) assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, false);
    await app.stop();
  });

  it('ends with the failure text, a non-zero exit and no window when the database cannot be opened', () => {
    const home = rig.home();
    const blocker = path.join(home.root, 'data', 'not-a-folder');
    fs.writeFileSync(blocker, 'x');
    const r = spawnSync(findProgram('quillery'), [], {
      env: {
        ...process.env,
        DISPLAY: rig.display.display,
        QUILLERY_DATA_DIR: blocker,
        XDG_CONFIG_HOME: path.join(home.root, 'config'),
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      },
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.equal(r.signal, null);
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, /^Failed to initialize database: /m);
    assert.equal(geometry(rig, 'Quillery'), null);
  });

  it('ends in one line with status 1 when its data folder is full or read-only', async (t) => {
    for (const kind of ['full', 'read-only']) {
      const home = rig.home();
      const disk = path.join(home.root, 'disk');
      fs.mkdirSync(disk);
      try {
        execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m', 'tmpfs', disk], { stdio: 'ignore' });
      } catch {
        t.skip('no small file system can be mounted here');
        return;
      }
      try {
        // A folder that has held the program's data before.
        const app = await rig.launch({ program: 'quillery', home, env: { QUILLERY_DATA_DIR: disk } });
        await app.page(DOCK);
        await app.stop();
        if (kind === 'full') {
          try {
            execFileSync('dd', ['if=/dev/zero', `of=${path.join(disk, 'filler')}`, 'bs=4k'], { stdio: 'ignore' });
          } catch {} // dd ends with "no space left"
        } else {
          execFileSync('mount', ['-o', 'remount,ro', disk]);
        }
        const r = spawnSync(findProgram('quillery'), [], {
          env: {
            ...process.env,
            DISPLAY: rig.display.display,
            QUILLERY_DATA_DIR: disk,
            XDG_CONFIG_HOME: path.join(home.root, 'config'),
            XDG_RUNTIME_DIR: path.join(home.root, 'runtime'),
            QTWEBENGINE_DISABLE_SANDBOX: '1',
            DBUS_SESSION_BUS_ADDRESS: 'disabled:',
          },
          encoding: 'utf8',
          timeout: 30000,
        });
        assert.equal(r.signal, null, `${kind}: ${r.stderr}`);
        assert.equal(r.status, 1, `${kind}: ${r.stderr}`);
        assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
        assert.match(r.stderr, /^(error while running Quillery: the data folder .* cannot be written: |Failed to initialize database: )/);
        assert.equal(geometry(rig, 'Quillery'), null);
      } finally {
        execFileSync('umount', [disk]);
      }
    }
  });

  it('says in one line that it needs a display, without crashing', () => {
    const home = rig.home();
    const env = {
      ...process.env,
      QUILLERY_DATA_DIR: path.join(home.root, 'data'),
      XDG_CONFIG_HOME: path.join(home.root, 'config'),
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.QT_QPA_PLATFORM;
    for (const display of [undefined, ':99999']) {
      const r = spawnSync(findProgram('quillery'), [], {
        env: display ? { ...env, DISPLAY: display } : env,
        encoding: 'utf8',
        timeout: 30000,
      });
      assert.equal(r.signal, null);
      assert.equal(r.status, 1);
      assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
      assert.match(r.stderr, /needs a graphical display/);
    }
  });
});

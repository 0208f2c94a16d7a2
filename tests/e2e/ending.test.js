'use strict';
// How the real quillery program ends: asked by SIGTERM, SIGINT or SIGHUP, with any
// number of floating notes and side windows open and text typed a moment
// before, it saves what was typed, keeps its floating notes for the next
// start, and exits 0 at once; a second signal is never swallowed.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { rigPerSuite, findProgram, waitFor } = require('./rig');

const DOCK = 'quillery://localhost/index.html';

// The program's exit, within `ms` of now: { code, signal, after }.
function exitOf(app, ms) {
  const started = Date.now();
  const { child } = app;
  const done = () => ({ code: child.exitCode, signal: child.signalCode, after: Date.now() - started });
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(done());
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ code: null, signal: null, after: Date.now() - started }), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(done());
    });
  });
}

function floatingRecords(home) {
  const db = path.join(home.root, 'data', 'Quillery', 'quillery.db');
  const out = execFileSync('sqlite3', [db, 'SELECT note_id, is_open FROM floating_notes ORDER BY note_id'], { encoding: 'utf8' });
  return out.trim().split('\n').filter(Boolean).map((l) => l.split('|'));
}

// Types `text` into the body of the note shown in `page`'s editor, as a
// person does, after putting the caret at its end.
async function typeInto(page, editor, text) {
  await page.click(`${editor} .note-body-input`);
  await page.keyboard.press('End');
  await page.keyboard.type(text);
}

// Where the typing happens: the dock's card, a floating note, All Notes.
const TYPING = {
  async dock(app, dock, note) {
    await dock.evaluate((id) => openNote(id), note.id);
    await waitFor('the card', () => dock.evaluate((id) => document.getElementById('note-card-view').note?.id === id, note.id));
    await typeInto(dock, '#note-card-view', ' typed in the dock');
    return ' typed in the dock';
  },
  async floating(app, dock, note) {
    const page = await app.page(`floating-note.html?id=${note.id}`);
    await waitFor('the floating card', () => page.evaluate(() => !!document.getElementById('floating-editor').note));
    await typeInto(page, '#floating-editor', ' typed afloat');
    return ' typed afloat';
  },
  async all_notes(app, dock, note) {
    await app.invoke(dock, 'open_all_notes_window');
    const page = await app.page('all-notes.html');
    const card = `.list-item-card[data-id="${note.id}"]`;
    await waitFor('the note in the list', () => page.$(card));
    await page.click(card);
    await waitFor('the editor', () =>
      page.evaluate((id) => document.getElementById('detail-note-editor').note?.id === id, note.id)
    );
    await typeInto(page, '#detail-note-editor', ' typed in All Notes');
    return ' typed in All Notes';
  },
};

// Text typed in the dock's card and in a floating note, with no save on a
// pause in typing: only the end itself can store it.
async function typeInTwoWindows(app) {
  const dock = await app.page(DOCK);
  const settings = await app.invoke(dock, 'get_app_settings');
  await app.invoke(dock, 'save_app_settings', { settings: { ...settings, autosave_interval_ms: 600000 } });
  const docked = await app.invoke(dock, 'create_note', { payload: { title: 'Docked', body: '<p>start</p>', color: 'yellow' } });
  const afloat = await app.invoke(dock, 'create_note', { payload: { title: 'Afloat', body: '<p>start</p>', color: 'blue' } });
  await app.invoke(dock, 'open_floating_note', { id: afloat.id });
  const typedAfloat = await TYPING.floating(app, dock, afloat);
  const typedDocked = await TYPING.dock(app, dock, docked);
  return { docked, afloat, typedDocked, typedAfloat };
}

// The program ended well after the text of typeInTwoWindows: status 0 within
// two seconds, the floating note still open, both texts stored.
async function assertEndedWithBoth(rig, app, exit, { docked, afloat, typedDocked, typedAfloat }) {
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `ended after ${exit.after} ms:\n${app.output().slice(-2000)}`);
  assert.ok(exit.after < 2000, `ended after ${exit.after} ms`);
  assert.deepEqual(floatingRecords(app.home), [[afloat.id, '1']]);
  const again = await rig.launch({ program: 'quillery', home: app.home });
  const page = await again.page(DOCK);
  const notes = await again.invoke(page, 'get_all_notes');
  assert.equal(notes.find((n) => n.id === docked.id).body, `<p>start${typedDocked}</p>`);
  assert.equal(notes.find((n) => n.id === afloat.id).body, `<p>start${typedAfloat}</p>`);
}

// A rig with a stand-in desktop program of the build beside it (a
// notification area, a session manager): `said()` is all it has printed.
function withDesktopHelper(program, ready) {
  const ctx = { helper: null, out: '', said: () => ctx.out };
  const suite = rigPerSuite({
    async started(rig) {
      ctx.helper = spawn(findProgram(program), [], {
        env: { ...process.env, DISPLAY: rig.display.display },
        stdio: ['pipe', 'pipe', 'inherit'],
      });
      ctx.helper.stdout.on('data', (d) => (ctx.out += d));
      await waitFor(`${program} ready`, () => ready.test(ctx.out));
    },
  });
  after(() => {
    if (ctx.helper) ctx.helper.kill('SIGKILL');
  });
  return Object.defineProperty(ctx, 'rig', { get: () => suite.rig });
}

describe('the program asked to end', { timeout: 600000 }, () => {
  const suite = rigPerSuite();

  const CASES = [
    { signal: 'SIGTERM', floating: 0, typeIn: 'dock' },
    { signal: 'SIGINT', floating: 0, typeIn: 'all_notes', side: ['settings'] },
    { signal: 'SIGTERM', floating: 1, typeIn: 'floating', side: ['all_notes'] },
    { signal: 'SIGINT', floating: 1, typeIn: 'dock' },
    { signal: 'SIGTERM', floating: 2, typeIn: 'dock', side: ['settings', 'all_notes'] },
    { signal: 'SIGINT', floating: 2, typeIn: 'floating' },
    { signal: 'SIGTERM', floating: 3, typeIn: 'floating', side: ['settings'] },
    { signal: 'SIGINT', floating: 3, typeIn: 'all_notes' },
  ];

  for (const c of CASES) {
    const name = `${c.signal} with ${c.floating} floating note(s)${c.side ? ` and ${c.side.join(', ')} shown` : ''}, typed in ${c.typeIn}`;
    it(name, async () => {
      let app = await suite.rig.launch({ program: 'quillery' });
      const { home } = app;
      let dock = await app.page(DOCK);
      // No save on a pause in typing: only the end itself can store the text.
      const settings = await app.invoke(dock, 'get_app_settings');
      await app.invoke(dock, 'save_app_settings', { settings: { ...settings, autosave_interval_ms: 600000 } });
      const notes = [];
      for (let i = 0; i <= c.floating; i += 1)
        notes.push(await app.invoke(dock, 'create_note', { payload: { title: `Note ${i}`, body: '<p>start</p>', color: 'yellow' } }));
      for (const note of notes.slice(1)) await app.invoke(dock, 'open_floating_note', { id: note.id });
      for (const label of c.side || []) {
        await app.invoke(dock, label === 'settings' ? 'open_settings_window' : 'open_all_notes_window');
        await app.page(label === 'settings' ? 'settings.html' : 'all-notes.html');
      }
      const target = c.typeIn === 'floating' ? notes[notes.length - 1] : notes[0];
      const typed = await TYPING[c.typeIn](app, dock, target);

      const ended = exitOf(app, 5000);
      app.child.kill(c.signal);
      const exit = await ended;
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `ended after ${exit.after} ms:\n${app.output().slice(-2000)}`);
      assert.ok(exit.after < 2000, `ended after ${exit.after} ms`);

      // Read before the next start, which settles the floating notes anew.
      const open = floatingRecords(home);
      assert.deepEqual(
        open,
        notes.slice(1).map((n) => [n.id, '1']).sort(),
        'every floating note stays open for the next start'
      );

      app = await suite.rig.launch({ program: 'quillery', home });
      dock = await app.page(DOCK);
      const stored = (await app.invoke(dock, 'get_all_notes')).find((n) => n.id === target.id);
      assert.equal(stored.body, `<p>start${typed}</p>`);
    });
  }

  it('Ctrl+C in a terminal (SIGINT to the whole process group) saves the dock card and a floating note, then ends with 0', async () => {
    const app = await suite.rig.launch({ program: 'quillery' });
    const typed = await typeInTwoWindows(app);
    const ended = exitOf(app, 5000);
    // The program was started in a group of its own, as a shell starts a job.
    process.kill(-app.child.pid, 'SIGINT');
    await assertEndedWithBoth(suite.rig, app, await ended, typed);
  });

  // A closed terminal sends a hang-up; an ended session sends it right after
  // its SIGTERM, and the program can get the two the other way round.
  for (const signals of [['SIGHUP'], ['SIGTERM', 'SIGHUP'], ['SIGHUP', 'SIGTERM']]) {
    it(`${signals.join(' then ')} saves the dock card and a floating note, then ends with 0`, async () => {
      const app = await suite.rig.launch({ program: 'quillery' });
      const typed = await typeInTwoWindows(app);
      const ended = exitOf(app, 5000);
      for (const signal of signals) app.child.kill(signal);
      await assertEndedWithBoth(suite.rig, app, await ended, typed);
    });
  }

  it('a floating note moved and resized just before the end keeps its last place and size', async () => {
    const app = await suite.rig.launch({ program: 'quillery' });
    const dock = await app.page(DOCK);
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Moved', body: '<p>x</p>', color: 'pink' } });
    const { id: win } = await suite.rig.windowOpenedBy(() => app.invoke(dock, 'open_floating_note', { id: note.id }), '');
    const page = await app.page(`floating-note.html?id=${note.id}`);
    suite.rig.x('xdotool', ['windowmove', '--sync', win, '333', '222']);
    suite.rig.x('xdotool', ['windowsize', '--sync', win, '420', '450']);
    await waitFor('the page in its new place', () =>
      page.evaluate(() => window.screenX === 333 && window.screenY === 222 && window.innerWidth === 420 && window.innerHeight === 450)
    );
    const ended = exitOf(app, 5000);
    app.child.kill('SIGTERM');
    const exit = await ended;
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, app.output().slice(-2000));
    const db = path.join(app.home.root, 'data', 'Quillery', 'quillery.db');
    const row = execFileSync('sqlite3', [db, `SELECT x, y, width, height, is_open FROM floating_notes WHERE note_id = '${note.id}'`], { encoding: 'utf8' });
    assert.equal(row.trim(), '333|222|420|450|1');
  });

  // The last signal forces the end: after a hang-up, the SIGTERM that may be
  // its pair still waits, and the next one does not.
  for (const signals of [
    ['SIGTERM', 'SIGINT'],
    ['SIGHUP', 'SIGTERM', 'SIGTERM'],
  ]) {
    it(`${signals.join(' then ')}: the last signal ends a program whose first one is still being served`, async () => {
      const app = await suite.rig.launch({ program: 'quillery' });
      const dock = await app.page(DOCK);
      // A page that never finishes saving holds the orderly end for a while.
      await dock.evaluate(() => {
        window.flushPendingSaves = () => {
          window.__asked = true;
          return new Promise(() => {});
        };
      });
      const ended = exitOf(app, 5000);
      app.child.kill(signals[0]);
      await waitFor('the page asked to save', () => dock.evaluate(() => window.__asked === true));
      // Apart, as signals of one kind that are pending together count once.
      for (const signal of signals.slice(1)) {
        app.child.kill(signal);
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
      const exit = await ended;
      const last = signals[signals.length - 1];
      assert.equal(exit.signal, last, `ended by ${exit.signal} with ${exit.code} after ${exit.after} ms`);
    });
  }
});

describe('the program with a notification area', { timeout: 300000 }, () => {
  const tray = withDesktopHelper('quillery-test-tray', /ready/);
  const icons = () => [...tray.said().matchAll(/^icon (\d+)$/gm)].map((m) => m[1]);
  let rig;
  before(() => {
    rig = tray.rig;
  });

  // Starts the program and waits for its icon in the notification area.
  async function launchWithIcon() {
    const before = icons().length;
    const app = await rig.launch({ program: 'quillery' });
    const dock = await app.page(DOCK);
    const icon = await waitFor('the tray icon', () => icons().length > before && icons()[icons().length - 1]);
    return { app, dock, icon };
  }

  it('Quit Quillery from the tray menu saves what was typed and ends with 0', async () => {
    const { app, dock, icon } = await launchWithIcon();
    const note = await app.invoke(dock, 'create_note', { payload: { title: 'Quit', body: '<p>start</p>', color: 'yellow' } });
    await app.invoke(dock, 'open_floating_note', { id: note.id });
    await app.invoke(dock, 'open_all_notes_window');
    const settings = await app.invoke(dock, 'get_app_settings');
    await app.invoke(dock, 'save_app_settings', { settings: { ...settings, autosave_interval_ms: 600000 } });
    const typed = await TYPING.floating(app, dock, note);
    const ended = exitOf(app, 10000);
    // The menu opens on a right click; Quit is its last entry.
    await rig.windowOpenedBy(() => rig.x('xdotool', ['mousemove', '--window', icon, '8', '8', 'click', '3']), '');
    rig.x('xdotool', ['key', 'Up', 'Return']);
    const exit = await ended;
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, app.output().slice(-2000));
    const reopened = await rig.launch({ program: 'quillery', home: app.home });
    const page = await reopened.page(DOCK);
    const stored = (await reopened.invoke(page, 'get_all_notes')).find((n) => n.id === note.id);
    assert.equal(stored.body, `<p>start${typed}</p>`);
  });

  it('SIGTERM ends the program every time', async () => {
    for (let run = 0; run < 4; run += 1) {
      const { app } = await launchWithIcon();
      const ended = exitOf(app, 5000);
      app.child.kill('SIGTERM');
      const exit = await ended;
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `run ${run}: ${app.output().slice(-2000)}`);
      await app.stop();
    }
  });
});

describe('the desktop session ending', { timeout: 300000 }, () => {
  const manager = withDesktopHelper('quillery-test-session', /^address .+$/m);

  it('a logout asks the program to save and to end: what was typed is saved, floating notes stay open, status 0', async () => {
    const { rig } = manager;
    const address = manager.said().match(/^address (.+)$/m)[1];
    const clients = () => [...manager.said().matchAll(/^client (\S+)$/gm)].map((m) => m[1]);
    const app = await rig.launch({
      program: 'quillery',
      env: { SESSION_MANAGER: address, ICEAUTHORITY: path.join(os.tmpdir(), 'quillery-no-iceauthority') },
    });
    const client = await waitFor('the program in the session', () => clients()[0]);
    const typed = await typeInTwoWindows(app);
    const ended = exitOf(app, 5000);
    manager.helper.stdin.write('end\n');
    const exit = await ended;
    assert.match(manager.said(), new RegExp(`^saved ${client} 1$`, 'm'));
    assert.match(manager.said(), new RegExp(`^die ${client}$`, 'm'));
    await assertEndedWithBoth(rig, app, exit, typed);
  });
});

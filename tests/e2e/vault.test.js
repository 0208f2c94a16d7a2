'use strict';
// The PIN vault and the floating note window in the real program: setting up
// a PIN in the pop-up and saving its recovery key through the save dialog,
// locking a note from its floating window, the keypad over it, the recovery
// key, keep-on-top, back to the dock, saving on close, a session lock, and
// the wait after five wrong PINs.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startRig, waitFor, sleep } = require('./rig');

const PIN = '5827';

// What a floating window's card and keypad show.
function view(page) {
  return page.evaluate(() => {
    const card = document.getElementById('floating-editor');
    const pad = card.querySelector('.note-pin-overlay .pin-pad');
    const text = (sel) => (pad && pad.querySelector(sel) ? pad.querySelector(sel).textContent : null);
    return {
      body: card.querySelector('.note-body-input').innerHTML,
      keypad: pad ? text('.pin-modal-title') : null,
      subtitle: text('.pin-modal-subtitle'),
      message: text('.pin-error-text'),
      lockButton: card.querySelector('.btn-float-lock').style.display !== 'none',
      title: document.title,
    };
  });
}

// Waits until the window's view passes `test`; a timeout tells what it last showed.
async function until(page, what, test) {
  let last;
  try {
    return await waitFor(what, async () => test((last = await view(page))));
  } catch (e) {
    e.message += `; last seen: ${JSON.stringify(last)}`;
    throw e;
  }
}

// Counts the keypad's shakes from now on: each time its class list gains
// `shake`.
function watchShakes(page) {
  return page.evaluate(() => {
    window.__shakes = 0;
    const shaking = (value) => /(^|\s)shake(\s|$)/.test(value || '');
    new MutationObserver((records) => {
      const seen = new Map();
      for (const r of records) {
        if (!seen.has(r.target)) seen.set(r.target, []);
        seen.get(r.target).push(r.oldValue);
      }
      for (const [target, before] of seen) {
        const values = [...before, target.getAttribute('class')];
        for (let i = 1; i < values.length; i += 1) if (!shaking(values[i - 1]) && shaking(values[i])) window.__shakes += 1;
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ['class'] });
  });
}

describe('vault and floating notes', { timeout: 150000 }, () => {
  let rig;
  let bus;
  let app;
  let dock;
  let doorCodes;
  let bank;
  let recoveryKey;
  const floating = {};

  const openFloating = async (note, handoff = false) => {
    await app.invoke(dock, 'open_floating_note', { id: note.id, handoff });
    floating[note.id] = await app.page(`floating-note.html?id=${note.id}`);
    return floating[note.id];
  };
  const storedBody = async (note) => (await app.invoke(dock, 'get_active_notes')).find((n) => n.id === note.id).body;
  const floatingWindows = () => {
    try {
      return rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery note']).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  const floatingWindow = () => {
    const ids = floatingWindows();
    assert.equal(ids.length, 1);
    return ids[0];
  };

  before(async () => {
    rig = await startRig();
    bus = await rig.sessionBus();
    app = await rig.launch({ program: 'quillery', env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    dock = await app.page('quillery://localhost/index.html');
    doorCodes = await app.invoke(dock, 'create_note', { payload: { title: 'Door codes', body: '<p>4711</p>', color: 'blue' } });
    bank = await app.invoke(dock, 'create_note', { payload: { title: 'Bank', body: '<p>branch hints</p>', color: 'green' } });
    await dock.evaluate(() => {
      window.__updates = [];
      window.__QUILLERY__.event.listen('note-updated', (e) => window.__updates.push(e.payload));
    });
  });

  after(async () => {
    if (rig) await rig.close();
  });

  it('sets up a PIN in the pop-up and saves the recovery key through the save dialog', async () => {
    const page = await openFloating(doorCodes);
    await until(page, 'the note', (v) => v.body === '<p>4711</p>' && !v.lockButton);
    await page.evaluate(() => {
      window.__setup = null;
      QuilleryVault.setup().then((done) => (window.__setup = done));
    });
    const modal = (sel) => page.$eval(`#quillery-pin-modal-overlay ${sel}`, (el) => el.textContent);
    await page.keyboard.type('1234');
    await waitFor('the easy-PIN warning', async () =>
      (await modal('.pin-error-text')) === '1234 is easy to guess. Pick another, or type it again to use it anyway.'
    );
    await page.keyboard.type(PIN);
    await waitFor('the confirmation step', async () => (await modal('.pin-modal-title')) === 'Type it once more');
    await page.keyboard.type(PIN);
    recoveryKey = await waitFor('the recovery key', () => page.$eval('#recovery-key-value', (el) => el.textContent).catch(() => null));
    assert.match(recoveryKey, /^QUILLERY(-[2-9A-HJKMNP-Z]{4}){4}$/);

    // Copy puts it on the system clipboard: a real Ctrl+V elsewhere gives it back.
    await page.click('#btn-copy-key');
    await waitFor('the copy', async () => (await page.$eval('#copy-btn-label', (el) => el.textContent)) === 'Copied!');
    await page.evaluate(() => {
      const field = document.createElement('textarea');
      field.id = 'paste-probe';
      document.body.appendChild(field);
      field.focus();
    });
    rig.x('xdotool', ['windowactivate', '--sync', floatingWindow()]);
    rig.x('xdotool', ['key', '--clearmodifiers', 'ctrl+v']);
    assert.equal(await waitFor('the paste', () => page.$eval('#paste-probe', (f) => f.value)), recoveryKey);
    await page.evaluate(() => document.getElementById('paste-probe').remove());

    const file = path.join(app.home.root, 'share', 'my-recovery-key.txt');
    const { id, result } = await rig.windowOpenedBy(() => page.click('#btn-save-key-file'), '^Save');
    await result;
    rig.x('xdotool', ['windowactivate', '--sync', id]);
    rig.x('xdotool', ['key', 'ctrl+a']);
    rig.x('xdotool', ['type', file]);
    rig.x('xdotool', ['key', 'Return']);
    const saved = await waitFor('the key file', () => fs.existsSync(file) && fs.readFileSync(file, 'utf8'));
    assert.equal(
      saved,
      `Quillery recovery key\n\n${recoveryKey}\n\nUse this if you forget your Quillery PIN. Keep it somewhere safe.\n`
    );
    await page.click('#btn-finish-setup');
    assert.equal(await waitFor('the set-up to end', () => page.evaluate(() => window.__setup)), true);
    // The pop-up fades out before the card takes clicks again.
    await page.waitForFunction(
      () => getComputedStyle(document.getElementById('quillery-pin-modal-overlay')).visibility === 'hidden'
    );
  });

  it('locks the note from its window; a wrong PIN shakes, the right one shows the text', async () => {
    const page = floating[doorCodes.id];
    await until(page, 'the lock button', (v) => v.lockButton);
    await page.click('.btn-float-lock');
    // The vault may have locked itself meanwhile: then the card asks first.
    const asked = await until(page, 'the lock', (v) => (v.keypad === 'Lock this note' || v.keypad === 'This note is locked') && v);
    if (asked.keypad === 'Lock this note') await page.keyboard.type(PIN);
    const covered = await until(page, 'the cover', (v) => v.keypad === 'This note is locked' && v);
    assert.equal(covered.subtitle, 'Enter your PIN to open "Door codes".');
    assert.equal(covered.body, '');
    assert.equal(covered.lockButton, false);
    assert.equal(await page.evaluate(() => document.body.textContent.includes('4711')), false);

    await watchShakes(page);
    await page.keyboard.type('1111');
    await until(page, 'the wrong-PIN text', (v) => v.message === 'Wrong PIN. Try again.');
    assert.equal(await page.evaluate(() => window.__shakes), 1);
    await page.keyboard.type(PIN);
    const shown = await until(page, 'the text', (v) => v.body === '<p>4711</p>' && v);
    assert.equal(shown.keypad, null);
    assert.equal(shown.title, 'Door codes');
    assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, true);
  });

  it('edits in the floating window and the other windows follow', async () => {
    const page = floating[doorCodes.id];
    await page.click('.note-body-input');
    await page.keyboard.press('End');
    await page.keyboard.type(' and 0815');
    const update = await waitFor('the dock to hear of it', () =>
      dock.evaluate(() => window.__updates.find((n) => n.body.includes('0815')))
    );
    assert.equal(update.body, '<p>4711 and 0815</p>');
    assert.equal(await storedBody(doorCodes), '<p>4711 and 0815</p>');
  });

  it('keeps the window on top or lets it go', async () => {
    const page = floating[doorCodes.id];
    const above = () => /_NET_WM_STATE_ABOVE/.test(rig.x('xprop', ['-id', floatingWindow(), '_NET_WM_STATE']));
    assert.equal(above(), true);
    await page.click('.btn-on-top');
    await waitFor('the window to let go', () => !above());
    assert.equal(await page.$eval('.btn-on-top', (b) => b.classList.contains('active')), false);
    await page.click('.btn-on-top');
    await waitFor('the window on top again', () => above());
  });

  it('a session lock covers the locked notes of every window', async () => {
    await app.invoke(dock, 'toggle_note_lock', { id: bank.id });
    // Popped out of a window that showed it: no PIN needed there.
    const page = await openFloating(bank, true);
    await until(page, 'the handed-off note', (v) => v.body === '<p>branch hints</p>' && v.keypad === null);
    // The window took over the hold the hand-off gave it.
    await waitFor('the hold', () => page.evaluate(() => QuilleryVault.lastHold === true));

    bus.send('--type=signal', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'boolean:true');
    for (const p of [floating[doorCodes.id], page]) {
      const v = await until(p, 'the cover', (w) => w.keypad === 'This note is locked' && w);
      assert.equal(v.body, '');
    }
    assert.equal((await app.invoke(dock, 'get_vault_status')).is_unlocked, false);

    // Each locked note asks for its own PIN entry.
    await page.keyboard.type(PIN);
    await until(page, 'the text', (v) => v.body === '<p>branch hints</p>');
    await sleep(300);
    assert.equal((await view(floating[doorCodes.id])).keypad, 'This note is locked');
  });

  it('opens a note with the recovery key pasted in lower case with spaces', async () => {
    const page = floating[doorCodes.id];
    await page.click('.note-pin-overlay [data-action="recovery"]');
    const pasted = ` ${recoveryKey.toLowerCase().replace(/-/g, ' ')}\n`;
    await page.evaluate((text) => document.execCommand('insertText', false, text), pasted);
    assert.equal(await page.$eval('.pin-recovery-input', (f) => f.value), recoveryKey);
    await page.keyboard.press('Enter');
    await until(page, 'the text', (v) => v.body === '<p>4711 and 0815</p>' && v.keypad === null);
  });

  it('saves what was typed right before the window was closed', async () => {
    const page = floating[doorCodes.id];
    // The note's own X window, made the active one before typing.
    const target = await waitFor('the window of the note', async () => {
      for (const w of floatingWindows()) {
        rig.x('xdotool', ['windowactivate', '--sync', w]);
        if (await waitFor('the focus', () => page.evaluate(() => document.hasFocus()), { timeout: 1000 }).catch(() => false))
          return w;
      }
      return null;
    });
    await page.click('.note-body-input');
    await page.keyboard.press('End');
    await page.keyboard.type(' last');
    // Alt+F4 at once, well within the card's save delay.
    rig.x('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
    await waitFor('the window to close', async () => !(await app.invoke(dock, 'get_floating_notes')).includes(doorCodes.id));
    assert.equal(rig.x('xdotool', ['search', '--onlyvisible', '--name', '^Quillery note']).trim().split('\n').includes(target), false);
    assert.equal(await storedBody(doorCodes), '<p>4711 and 0815 last</p>');
  });

  it('a session lock right after typing saves or keeps the text, and none of it stays under the keypad', async () => {
    const page = floating[bank.id];
    await until(page, 'the text', (v) => v.body === '<p>branch hints</p>' && v.keypad === null);
    await page.click('.note-body-input');
    await page.keyboard.press('End');
    await page.keyboard.type(' and 42');
    // The lock comes within the card's save delay.
    bus.send('--type=signal', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'boolean:false');
    bus.send('--type=signal', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', 'boolean:true');
    const covered = await until(page, 'the cover', (v) => v.keypad === 'This note is locked' && v);
    assert.equal(covered.body, '');
    assert.equal(await page.evaluate(() => document.body.textContent.includes('42')), false);

    await page.keyboard.type(PIN);
    await until(page, 'the text with what was typed', (v) => v.body === '<p>branch hints and 42</p>' && v.keypad === null);
    await page.evaluate(() => document.getElementById('floating-editor').saveNow());
    await waitFor('the stored text', async () => (await storedBody(bank)) === '<p>branch hints and 42</p>');
  });

  it('goes back to the dock from its window', async () => {
    const page = floating[bank.id];
    await page.click('.btn-dock-note');
    await waitFor('the window to close', async () => (await app.invoke(dock, 'get_floating_notes')).length === 0);
    // Its hold went with it: nothing holds the vault any more.
    await waitFor('the vault to lock', async () => !(await app.invoke(dock, 'get_vault_status')).is_unlocked);
  });

  it('a hidden window takes no hold after an unlock, so the idle lock still comes', async () => {
    const page = await app.page('all-notes.html');
    // The vault client as every page has it, in the All Notes window, hidden.
    await page.evaluate(async () => {
      if (typeof QuilleryVault !== 'undefined') return;
      for (const src of ['page-helpers.js', 'pin-modal.js'])
        await new Promise((resolve, reject) => {
          const s = document.createElement('script');
          s.src = src;
          s.onload = resolve;
          s.onerror = reject;
          document.body.appendChild(s);
        });
    });
    assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
    await app.invoke(dock, 'unlock_vault', { payload: { pin: PIN } });
    const unlockedAt = Date.now();
    await page.evaluate(async () => {
      await QuilleryVault.refresh();
      QuilleryVault.setHold(true);
    });
    assert.equal(await page.evaluate(() => QuilleryVault.lastHold), false);
    await waitFor('the idle lock', async () => !(await app.invoke(dock, 'get_vault_status')).is_unlocked, {
      timeout: 16000,
      interval: 250,
    });
    assert.ok(Date.now() - unlockedAt >= 9000);

    // Back in view, the page holds while it shows a locked note's text: that
    // note asks for its own PIN first.
    await app.invoke(dock, 'unlock_vault', { payload: { pin: PIN } });
    await app.invoke(dock, 'open_all_notes_window');
    await page.evaluate((id) => document.querySelector(`.list-item-card[data-id="${id}"]`).click(), doorCodes.id);
    await waitFor('the keypad', () => page.evaluate(() => !!document.querySelector('#detail-note-editor .note-pin-overlay .pin-pad')));
    await page.keyboard.type(PIN);
    await waitFor('the hold', () => page.evaluate(() => QuilleryVault.lastHold === true));
    await app.invoke(page, 'close_window');
    await waitFor('the vault to lock', async () => !(await app.invoke(dock, 'get_vault_status')).is_unlocked);
  });

  it('shows the wait after five wrong PINs', async () => {
    const page = await openFloating(doorCodes);
    await until(page, 'the cover', (v) => v.keypad === 'This note is locked');
    for (let i = 0; i < 5; i += 1) {
      await page.evaluate(() => {
        document.querySelector('.note-pin-overlay .pin-error-text').textContent = '';
      });
      await page.keyboard.type('0000');
      await until(page, 'the answer', (v) => v.message === 'Wrong PIN. Try again.');
    }
    await page.keyboard.type(PIN);
    const v = await until(page, 'the wait', (w) => w.message.startsWith('Too many') && w);
    assert.match(v.message, /^Too many wrong tries\. Please wait (29|30) seconds and try again\.$/);
    assert.equal(v.body, '');
    // No PIN or key ever reached the program's output.
    const output = app.output().toUpperCase();
    assert.equal(output.includes(recoveryKey), false);
    assert.equal(output.includes(recoveryKey.slice('QUILLERY-'.length)), false);
    assert.equal(output.includes(`"${PIN}"`), false);
  });
});

'use strict';
// The vault client: its status cache, the hold it tells the back end, the
// PIN prompts it runs and the retry after a locked failure.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');
const { same, settle, typePin } = require('./page-timing');

const LOCKED = 'Your locked notes are hidden. Enter your PIN first.';
const STATUS = {
  none: { has_pin: false, is_pin_configured: false, is_unlocked: false, dock_lock_enabled: false },
  locked: { has_pin: true, is_pin_configured: true, is_unlocked: false, dock_lock_enabled: false },
  unlocked: { has_pin: true, is_pin_configured: true, is_unlocked: true, dock_lock_enabled: false },
};

// A back end with a vault whose PIN is 2468; unlocking emits nothing here,
// the status simply follows.
function backend(initial = 'locked', extra = {}) {
  const state = { status: { ...STATUS[initial] } };
  const commands = {
    get_vault_status: () => ({ ...state.status }),
    set_vault_hold: () => null,
    unlock_vault: ({ payload }) => {
      if (payload.pin === '2468' || payload.recovery_key === 'QUILLERY-ABCD-EFGH-2345-6789') {
        state.status.is_unlocked = true;
        return true;
      }
      throw payload.pin !== undefined ? 'Wrong PIN. Try again.' : "That recovery key doesn't match. Check it and try again.";
    },
    ...extra,
  };
  const env = loadPage('settings.html', { only: ['page-helpers.js', 'pin-modal.js'], commands });
  return { ...env, state, vault: env.window.QuilleryVault, holds: () => env.host.invokes('set_vault_hold').map((c) => c.args.hold) };
}

function setVisibility(document, value) {
  Object.defineProperty(document, 'visibilityState', { value, configurable: true });
  document.dispatchEvent(new document.defaultView.Event('visibilitychange'));
}

describe('vault status', () => {
  it('starts empty, and takes has_pin as configured', async () => {
    const { vault, state } = backend('none');
    same(vault.status, { is_pin_configured: false, is_unlocked: false, dock_lock_enabled: false });
    state.status = { has_pin: true, is_pin_configured: false, is_unlocked: false, dock_lock_enabled: true };
    await vault.refresh();
    assert.equal(vault.status.is_pin_configured, true);
    assert.equal(vault.isConfigured(), true);
    assert.equal(vault.isEverythingHidden(), true);
    state.status.is_unlocked = true;
    await vault.refresh();
    assert.equal(vault.isEverythingHidden(), false);
  });

  it('announces every refresh on the document, and keeps the old status when the call fails', async () => {
    const { vault, document, state, host } = backend('unlocked');
    const seen = [];
    document.addEventListener('quillery-vault-status', (e) => seen.push(e.detail.is_unlocked));
    await vault.refresh();
    host.commands.get_vault_status = () => {
      throw 'database is busy';
    };
    const warned = mock.method(console, 'warn', () => {});
    await vault.refresh();
    assert.equal(warned.mock.callCount(), 1);
    assert.equal(warned.mock.calls[0].arguments[0], 'Failed to load PIN lock status:');
    warned.mock.restore();
    same(seen, [true, true]);
    assert.equal(vault.isUnlocked(), true);
    assert.ok(state);
  });

  it('fails every call without the host, and shows no PIN', async () => {
    const env = loadPage('settings.html', { only: ['page-helpers.js', 'pin-modal.js'], bridge: false });
    const vault = env.window.QuilleryVault;
    await assert.rejects(vault.invoke('get_vault_status'), (e) => e === 'Quillery backend is not available');
    const warned = mock.method(console, 'warn', () => {});
    await vault.refresh();
    warned.mock.restore();
    assert.equal(vault.isConfigured(), false);
    assert.equal(await vault.ensureUnlocked(), false);
  });

  it('knows a locked failure by the start of its text only', () => {
    const { vault } = backend();
    const table = [
      [LOCKED, true],
      [new Error(LOCKED), true],
      ['Your locked notes are hidden', true],
      ['Import failed: Your locked notes are hidden. Enter your PIN first.', false],
      ['', false],
      [null, false],
    ];
    for (const [err, want] of table) assert.equal(vault.isLockedError(err), want, String(err));
  });
});

describe('vault hold', () => {
  it('sends only changes, and never a hold while locked', async () => {
    const { vault, holds, state } = backend('locked');
    await vault.refresh();
    vault.setHold(true);
    same(holds(), []);
    state.status.is_unlocked = true;
    await vault.refresh();
    vault.setHold(true);
    vault.setHold(true);
    vault.setHold(false);
    vault.setHold(false);
    same(holds(), [true, false]);
  });

  it('sends the hold again after a lock, and after resendHold', async () => {
    const { vault, holds, state } = backend('unlocked');
    await vault.refresh();
    vault.setHold(true);
    // Locked elsewhere: the back end dropped every hold.
    state.status.is_unlocked = false;
    await vault.refresh();
    assert.equal(vault.lastHold, false);
    state.status.is_unlocked = true;
    await vault.refresh();
    vault.setHold(true);
    vault.resendHold();
    vault.setHold(true);
    same(holds(), [true, true, true]);
  });

  it('ignores a failed hold call without sending the same value again', async () => {
    const { vault, host } = backend('unlocked', { set_vault_hold: () => Promise.reject('poisoned') });
    await vault.refresh();
    vault.setHold(true);
    await settle();
    vault.setHold(true);
    assert.equal(host.invokes('set_vault_hold').length, 1);
  });

  it('never takes a hold while the window is out of view, and takes it when it comes back', async () => {
    const { vault, holds, document, state } = backend('locked');
    await vault.refresh();
    // The All Notes window closed (hidden) with the dock lock on: an unlock
    // elsewhere must not make it hold the vault open for ever.
    setVisibility(document, 'hidden');
    state.status.is_unlocked = true;
    await vault.refresh();
    vault.setHold(true);
    same(holds(), []);
    setVisibility(document, 'visible');
    same(holds(), [true]);
    // Out of view again: a hold it has is kept, and releasing still works.
    setVisibility(document, 'hidden');
    vault.setHold(true);
    vault.setHold(false);
    same(holds(), [true, false]);
  });

  it('a window that comes back sends its hold again even when it thinks it holds', async () => {
    const { vault, holds, document } = backend('unlocked');
    await vault.refresh();
    setVisibility(document, 'visible');
    same(holds(), []); // the page has not decided anything yet
    vault.setHold(true);
    setVisibility(document, 'hidden');
    setVisibility(document, 'visible');
    same(holds(), [true, true]);
  });
});

describe('unlocking', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  it('sends exactly one kind of credential', async () => {
    const { vault, host } = backend();
    assert.equal(await vault.unlockWith({ pin: '2468' }), true);
    await vault.unlockWith({ recovery_key: 'QUILLERY-ABCD-EFGH-2345-6789' });
    await assert.rejects(vault.unlockWith({ pin: '0000' }), (e) => e === 'Wrong PIN. Try again.');
    same(host.invokes('unlock_vault').map((c) => c.args), [
      { payload: { pin: '2468' } },
      { payload: { recovery_key: 'QUILLERY-ABCD-EFGH-2345-6789' } },
      { payload: { pin: '0000' } },
    ]);
  });

  it('ensureUnlocked: false without a PIN, true at once while unlocked', async () => {
    const none = backend('none');
    assert.equal(await none.vault.ensureUnlocked(), false);
    assert.equal(none.host.invokes('get_vault_status').length, 1);
    const open = backend('unlocked');
    await open.vault.refresh();
    assert.equal(await open.vault.ensureUnlocked(), true);
    assert.equal(open.document.getElementById('quillery-pin-modal-overlay'), null);
  });

  it('ensureUnlocked asks in the pop-up; a wrong PIN shakes and stays, the right one unlocks', async () => {
    const { vault, window, document } = backend('locked');
    await vault.refresh();
    const result = vault.ensureUnlocked({ title: 'Lock this note' });
    const card = document.querySelector('#quillery-pin-modal-overlay .pin-modal-card');
    assert.equal(card.querySelector('.pin-modal-title').textContent, 'Lock this note');
    assert.equal(card.querySelector('.pin-modal-subtitle').textContent, 'Your locked notes are hidden until you enter it.');
    await typePin(window, '1111');
    assert.equal(card.querySelector('.pin-error-text').textContent, 'Wrong PIN. Try again.');
    assert.equal(card.querySelector('.pin-pad').classList.contains('shake'), true);
    await typePin(window, '2468');
    assert.equal(await result, true);
  });

  it('ensureUnlocked asks inside a card when given one, counting only true', async () => {
    const { vault } = backend('locked');
    await vault.refresh();
    const asked = [];
    const card = (answer) => ({
      showPinPad: async (options) => {
        asked.push(options.title);
        if (answer === true) await options.onSubmit({ pin: '2468' });
        return answer;
      },
    });
    assert.equal(await vault.ensureUnlocked({ title: 'A', editor: card(false) }), false);
    assert.equal(await vault.ensureUnlocked({ title: 'B', editor: card(null) }), false);
    assert.equal(await vault.ensureUnlocked({ title: 'C', editor: card(true) }), true);
    same(asked, ['A', 'B', 'C']);
  });

  it('cancelling the pop-up gives false', async () => {
    const { vault, window } = backend('locked');
    await vault.refresh();
    const result = vault.ensureUnlocked();
    window.PinModal.close();
    assert.equal(await result, false);
  });

  it('never writes a PIN or a recovery key to the console', async () => {
    const { vault, window, document, host } = backend('locked');
    host.commands.unlock_vault = () => {
      throw 'Wrong PIN. Try again.';
    };
    const logged = [];
    const spies = ['log', 'info', 'warn', 'error', 'debug'].map((m) =>
      mock.method(console, m, (...args) => logged.push(args.map(String).join(' ')))
    );
    try {
      await vault.refresh();
      const result = vault.ensureUnlocked();
      await typePin(window, '8642');
      document.querySelector('[data-action="recovery"]').click();
      const field = document.querySelector('.pin-recovery-input');
      field.value = 'zzzz-yyyy-xxxx-wwww';
      document.querySelector('[data-action="submit-recovery"]').click();
      await settle();
      window.PinModal.close();
      await result;
    } finally {
      for (const s of spies) s.mock.restore();
    }
    for (const line of logged) assert.doesNotMatch(line, /8642|ZZZZ|zzzz/);
  });
});

describe('set-up, lock toggles and the retry after a locked failure', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  it('setup sends the PIN once, shows the key and reports the PIN as set', async () => {
    const { vault, window, document, host, state } = backend('none', {
      setup_pin: ({ payload }) => {
        state.status = { ...STATUS.unlocked };
        return { recovery_key: `QUILLERY-ABCD-EFGH-2345-${payload.pin}` };
      },
    });
    const result = vault.setup();
    await typePin(window, '5827');
    await typePin(window, '5827');
    assert.equal(document.getElementById('recovery-key-value').textContent, 'QUILLERY-ABCD-EFGH-2345-5827');
    document.getElementById('btn-finish-setup').click();
    assert.equal(await result, true);
    same(host.invokes('setup_pin').map((c) => c.args), [{ payload: { pin: '5827' } }]);
  });

  it('cancelled setup leaves no PIN behind', async () => {
    const { vault, window, host } = backend('none');
    const result = vault.setup();
    await typePin(window, '5827');
    window.PinModal.close();
    assert.equal(await result, false);
    assert.equal(host.invokes('setup_pin').length, 0);
  });

  it('toggleNoteLock without a PIN opens Settings on the security tab and changes nothing', async () => {
    const { vault, host } = backend('none');
    assert.equal(await vault.toggleNoteLock({ id: 'n1', is_locked: false }), null);
    assert.equal(await vault.toggleNoteLock(null), null);
    same(host.invokes('open_settings_window').map((c) => c.args), [{ tab: 'security' }]);
    assert.equal(host.invokes('toggle_note_lock').length, 0);
  });

  it('toggleNoteLock asks with the texts for locking and for removing a lock', async () => {
    const { vault } = backend('locked', { toggle_note_lock: ({ id }) => ({ id, is_locked: true }) });
    await vault.refresh();
    const asked = [];
    const editor = {
      showPinPad: async (o) => {
        asked.push([o.title, o.subtitle]);
        return false;
      },
    };
    assert.equal(await vault.toggleNoteLock({ id: 'n1', is_locked: false }, { editor }), null);
    assert.equal(await vault.toggleNoteLock({ id: 'n1', is_locked: true }, { editor }), null);
    same(asked, [
      ['Lock this note', 'Enter your PIN to lock it.'],
      ['Remove the lock?', 'Enter your PIN to stop locking this note.'],
    ]);
    editor.showPinPad = async (o) => {
      await o.onSubmit({ pin: '2468' });
      return true;
    };
    same(await vault.toggleNoteLock({ id: 'n1', is_locked: false }, { editor }), { id: 'n1', is_locked: true });
  });

  it('withUnlock retries once after the PIN, and not again', async () => {
    let runs = 0;
    const { vault, window } = backend('locked');
    const action = async () => {
      runs += 1;
      if (runs < 3) throw LOCKED;
      return 'backup';
    };
    const first = vault
      .withUnlock(action, { subtitle: 'Enter your PIN so your locked notes are included in the backup.' })
      .then((value) => ({ value }), (error) => ({ error }));
    await settle();
    await settle();
    const sub = window.document.querySelector('.pin-modal-subtitle').textContent;
    assert.equal(sub, 'Enter your PIN so your locked notes are included in the backup.');
    await typePin(window, '2468');
    same(await first, { error: LOCKED });
    assert.equal(runs, 2);
  });

  it('withUnlock: other failures pass through; a cancelled prompt gives null', async () => {
    const { vault, window } = backend('locked');
    await assert.rejects(vault.withUnlock(() => Promise.reject('disk full')), (e) => e === 'disk full');
    let runs = 0;
    const pending = vault.withUnlock(async () => {
      runs += 1;
      throw LOCKED;
    });
    await settle();
    await settle();
    window.PinModal.close();
    assert.equal(await pending, null);
    assert.equal(runs, 1);
    assert.equal(await vault.withUnlock(async () => 7), 7);
  });
});

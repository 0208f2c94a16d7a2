'use strict';
// The PIN keypad and the PIN pop-up: recovery-key formatting, the easy-PIN
// rule, the keypad's state machine and each dialog's flow.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');
const { same, settle, tick, key, typePin } = require('./page-timing');

function open(commands = {}, options = {}) {
  const env = loadPage('settings.html', { only: ['page-helpers.js', 'pin-modal.js'], testHooks: true, commands, ...options });
  return { ...env, hooks: env.hooks.pinModal };
}

const click = (el) => el.dispatchEvent(new el.ownerDocument.defaultView.MouseEvent('click', { bubbles: true, cancelable: true }));
const q = (root, sel) => root.querySelector(sel);
const message = (root) => q(root, '.pin-error-text').textContent;
const filled = (root) => root.querySelectorAll('.pin-dot.filled').length;


describe('formatRecoveryKey', () => {
  const { hooks } = open();
  const cases = [
    ['abcd', 'QUILLERY-ABCD'],
    ['a', 'QUILLERY-A'],
    ['  quillery-abcd efgh-2345\n6789  ', 'QUILLERY-ABCD-EFGH-2345-6789'],
    ['abcd-efgh-2345-6789', 'QUILLERY-ABCD-EFGH-2345-6789'],
    ['QUILLERY-ABCD-EFGH-2345-6789-XYZW', 'QUILLERY-ABCD-EFGH-2345-6789'],
    ['ab\tcd', 'QUILLERY-ABCD'],
    ['', ''],
    ['---', ''],
    ['quillery', ''],
    // The field already shows the prefix; a prefix typed by hand after it is
    // recognised instead of being taken as key symbols.
    ['QUILLERY-QUILLERY-ABCD-EFGH-2345-6789', 'QUILLERY-ABCD-EFGH-2345-6789'],
    ['QUILLERY-QUIL-LERY', 'QUILLERY-'],
    ['QUILLERY--', 'QUILLERY-'],
    ['QUILLERY-', 'QUILLERY-'],
  ];
  for (const [input, want] of cases) {
    it(`${JSON.stringify(input)} -> ${JSON.stringify(want)}`, () => {
      assert.equal(hooks.formatRecoveryKey(input), want);
    });
  }

  it('lets a key be typed by hand, prefix and all, one character at a time', () => {
    let field = '';
    for (const ch of 'QUILLERY-ABCD-EFGH-JKMN-PQRS') field = hooks.formatRecoveryKey(field + ch);
    assert.equal(field, 'QUILLERY-ABCD-EFGH-JKMN-PQRS');
  });

  it('deletes back to an empty field one character at a time', () => {
    let field = 'QUILLERY-A';
    const seen = [];
    while (field) {
      field = hooks.formatRecoveryKey(field.slice(0, -1));
      seen.push(field);
    }
    same(seen, ['QUILLERY-', '']);
  });
});

describe('isEasyToGuess and errorText', () => {
  const { window } = open();
  const vault = window.QuilleryVault;
  const easy = ['0000', '7777', '1212', '6969', '1234', '4321', '6789', '9876', '1122', '1004', '2000', '2001', '1010',
    '2580', '0852', '1379', '1397'];
  const fine = ['1235', '9012', '8901', '2109', '1357', '1221', '4826', '0001', '2002'];
  it('flags every easy PIN', () => {
    for (const pin of easy) assert.equal(vault.isEasyToGuess(pin), true, pin);
  });
  it('leaves other PINs alone (no wrapping between 9 and 0)', () => {
    for (const pin of fine) assert.equal(vault.isEasyToGuess(pin), false, pin);
  });
  it('reads the text of a failure', () => {
    const table = [
      ['Wrong PIN. Try again.', 'Wrong PIN. Try again.'],
      ['   ', 'fallback'],
      [new Error('boom'), 'boom'],
      [{ message: '' }, 'fallback'],
      [null, 'fallback'],
      [42, 'fallback'],
    ];
    for (const [err, want] of table) assert.equal(vault.errorText(err, 'fallback'), want);
  });
});

describe('keypad', () => {
  let env;
  let submitted;
  let outcome;
  let pad;
  let holder;

  beforeEach(() => {
    mock.timers.enable({ apis: ['setTimeout'] });
    env = open();
    submitted = [];
    outcome = () => {};
    holder = env.document.createElement('div');
    env.document.body.appendChild(holder);
    pad = new env.window.PinPad({
      title: 'Enter <b>PIN</b>',
      subtitle: 'for "x"',
      onComplete: async (c) => {
        submitted.push(c);
        return outcome(c);
      },
    }).mount(holder);
  });
  afterEach(() => {
    pad.destroy();
    mock.timers.reset();
  });

  it('builds the PIN view with escaped texts and no cancel link without a cancel action', () => {
    const root = pad.root;
    assert.equal(q(root, '.pin-modal-title').textContent, 'Enter <b>PIN</b>');
    assert.equal(q(root, '.pin-modal-subtitle').textContent, 'for "x"');
    same(
      Array.from(root.querySelectorAll('.pin-key-btn'), (b) => b.getAttribute('data-key') || b.getAttribute('data-action')),
      ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'clear', '0', 'backspace']
    );
    same(Array.from(root.querySelectorAll('.pin-link-btn'), (b) => b.textContent), ['Forgot your PIN?']);
    const e = key(env.window, 'Escape');
    assert.equal(e.defaultPrevented, false);
  });

  it('submits the fourth digit 80 ms later, and ignores a fifth', async () => {
    for (const d of '1937') key(env.window, d);
    assert.equal(filled(pad.root), 4);
    await tick(79);
    same(submitted, []);
    key(env.window, '5');
    await tick(1);
    same(submitted, [{ pin: '1937' }]);
    assert.equal(pad.busy, true);
    assert.equal(message(pad.root), 'Checking…');
    key(env.window, '5');
    assert.equal(submitted.length, 1);
  });

  it('takes the digits when the fourth is typed: Backspace within 80 ms changes only the dots', async () => {
    for (const d of '2468') key(env.window, d);
    key(env.window, 'Backspace');
    assert.equal(filled(pad.root), 3);
    await tick(80);
    same(submitted, [{ pin: '2468' }]);
  });

  it('edits with clicks: digits, backspace and clear, keeping the message line', () => {
    pad.setMessage('earlier');
    click(q(pad.root, '[data-key="4"]'));
    assert.equal(message(pad.root), '');
    pad.setMessage('kept');
    click(q(pad.root, '[data-key="2"]'));
    pad.setMessage('kept');
    click(q(pad.root, '[data-action="backspace"]'));
    assert.equal(pad.digits, '4');
    click(q(pad.root, '[data-action="clear"]'));
    assert.equal(pad.digits, '');
    assert.equal(message(pad.root), 'kept');
  });

  it('shows the failure, clears the digits and shakes; a failure without text falls back by kind', async () => {
    outcome = () => Promise.reject('Too many wrong tries. Please wait 30 seconds and try again.');
    await typePin(env.window, '1111');
    assert.equal(message(pad.root), 'Too many wrong tries. Please wait 30 seconds and try again.');
    assert.equal(q(pad.root, '.pin-error-text').classList.contains('is-info'), false);
    assert.equal(pad.busy, false);
    assert.equal(pad.digits, '');
    assert.equal(pad.root.classList.contains('shake'), true);
    await tick(400);
    assert.equal(pad.root.classList.contains('shake'), false);

    outcome = () => Promise.reject(new Error(''));
    await typePin(env.window, '1111');
    assert.equal(message(pad.root), 'Wrong PIN. Try again.');

    click(q(pad.root, '[data-action="recovery"]'));
    q(pad.root, '.pin-recovery-input').value = 'abcd';
    click(q(pad.root, '[data-action="submit-recovery"]'));
    await settle();
    assert.equal(message(pad.root), "That recovery key doesn't match. Check it and try again.");
    assert.equal(q(pad.root, '.pin-recovery-input').value, 'abcd');
  });

  it('ignores input while busy, and reset ends the busy state and the digits', async () => {
    let release;
    outcome = () => new Promise((r) => (release = r));
    await typePin(env.window, '5824');
    assert.equal(pad.busy, true);
    key(env.window, '1');
    key(env.window, 'Backspace');
    click(q(pad.root, '[data-action="recovery"]'));
    assert.equal(pad.view, 'pin');
    assert.equal(pad.digits, '5824');
    pad.reset({ title: 'Next', message: 'note', info: true });
    assert.equal(pad.busy, false);
    assert.equal(pad.root.classList.contains('is-busy'), false);
    assert.equal(filled(pad.root), 0);
    assert.equal(q(pad.root, '.pin-modal-title').textContent, 'Next');
    assert.equal(q(pad.root, '.pin-modal-subtitle').textContent, 'for "x"');
    assert.equal(q(pad.root, '.pin-error-text').classList.contains('is-info'), true);
    release();
  });

  it('swallows digits, Backspace and Enter so they never reach the page; leaves other keys', () => {
    const input = env.document.createElement('input');
    env.document.body.appendChild(input);
    const reached = [];
    input.addEventListener('keydown', (e) => reached.push(e.key));
    for (const k of ['7', 'Backspace', 'Enter']) assert.equal(key(env.window, k, input).defaultPrevented, true, k);
    key(env.window, 'a', input);
    same(reached, ['a']);
  });

  it('drops a failure that arrives after the keypad was destroyed', async () => {
    let fail;
    outcome = () => new Promise((_, reject) => (fail = reject));
    await typePin(env.window, '9513');
    pad.destroy();
    fail('Wrong PIN. Try again.');
    await settle();
    assert.equal(pad.root, null);
    assert.equal(holder.children.length, 0);
  });

  it('formats the recovery field as it is typed and refuses an empty key', async () => {
    click(q(pad.root, '[data-action="recovery"]'));
    const field = q(pad.root, '.pin-recovery-input');
    assert.equal(env.document.activeElement, field);
    assert.equal(q(pad.root, '.pin-modal-title').textContent, 'Use your recovery key');
    assert.equal(pad.root.querySelectorAll('[data-action="cancel"]').length, 0);
    field.value = '   ';
    assert.equal(key(env.window, 'Enter', field).defaultPrevented, true);
    assert.equal(message(pad.root), 'Please type or paste your recovery key.');
    same(submitted, []);
    field.value = ' abcd efgh-2345 6789 ';
    field.dispatchEvent(new env.window.Event('input', { bubbles: true }));
    assert.equal(field.value, 'QUILLERY-ABCD-EFGH-2345-6789');
    assert.equal(message(pad.root), '');
    // Digits belong to the field here.
    assert.equal(key(env.window, '5', field).defaultPrevented, false);
    key(env.window, 'Enter', field);
    await settle();
    same(submitted, [{ recovery_key: 'QUILLERY-ABCD-EFGH-2345-6789' }]);
    // A successful submit leaves the keypad busy for its owner to act on.
    click(q(pad.root, '[data-action="back"]'));
    assert.equal(pad.view, 'recovery');
    pad.setBusy(false);
    click(q(pad.root, '[data-action="back"]'));
    assert.equal(pad.view, 'pin');
    assert.equal(message(pad.root), '');
  });
});

describe('keypad stack', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  it('sends keys to the last keypad only, and to neither when that one is hidden', () => {
    const { window, document } = open();
    const got = [];
    const make = (name) => {
      const box = document.createElement('div');
      document.body.appendChild(box);
      return { box, pad: new window.PinPad({ title: name, onComplete: () => got.push(name) }).mount(box) };
    };
    const card = make('card');
    const popup = make('popup');
    key(window, '1');
    same([card.pad.digits, popup.pad.digits], ['', '1']);
    popup.box.style.display = 'none';
    assert.equal(key(window, '2').defaultPrevented, false);
    same([card.pad.digits, popup.pad.digits], ['', '1']);
    popup.pad.destroy();
    popup.pad.destroy();
    key(window, '3');
    assert.equal(card.pad.digits, '3');
    card.pad.destroy();
    assert.equal(key(window, '4').defaultPrevented, false);
  });

  it('cancels on Escape only with a cancel action, never while busy', async () => {
    const { window, document } = open();
    let cancelled = 0;
    let release;
    const pad = new window.PinPad({
      onCancel: () => cancelled++,
      onComplete: () => new Promise((r) => (release = r)),
    }).mount(document.body);
    assert.ok(q(pad.root, '[data-action="cancel"]'));
    await typePin(window, '4826');
    assert.equal(key(window, 'Escape').defaultPrevented, true);
    click(q(pad.root, '[data-action="cancel"]'));
    assert.equal(cancelled, 0);
    release();
    await settle();
    pad.setBusy(false);
    click(q(pad.root, '[data-action="recovery"]'));
    key(window, 'Escape');
    assert.equal(cancelled, 1);
    pad.destroy();
  });
});

describe('PIN pop-up', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  const overlay = (document) => document.getElementById('quillery-pin-modal-overlay');
  const card = (document) => q(overlay(document), '.pin-modal-card');

  it('unlock: resolves with the accepted credential; a failure keeps it open with the error', async () => {
    const { window, document } = open();
    const tried = [];
    const result = window.PinModal.promptUnlock({
      onUnlock: async (c) => {
        tried.push(c);
        if (c.pin !== '2468') throw 'Wrong PIN. Try again.';
      },
    });
    assert.equal(overlay(document).classList.contains('active'), true);
    assert.equal(q(card(document), '.pin-modal-title').textContent, 'Enter your PIN');
    assert.equal(q(card(document), '.pin-modal-subtitle').textContent, 'Your locked notes are hidden until you enter it.');
    assert.equal(q(card(document), '.pin-modal-close-btn').title, 'Cancel (Esc)');
    await typePin(window, '1357');
    assert.equal(message(card(document)), 'Wrong PIN. Try again.');
    assert.equal(overlay(document).classList.contains('active'), true);
    await typePin(window, '2468');
    same(await result, { pin: '2468' });
    same(tried, [{ pin: '1357' }, { pin: '2468' }]);
    assert.equal(overlay(document).classList.contains('active'), false);
  });

  it('cancels by Escape, the Cancel link or the close button; a background click does nothing', async () => {
    const { window, document } = open();
    const verify = window.PinModal.promptVerify({});
    assert.equal(q(card(document), '.pin-modal-title').textContent, 'Enter your current PIN');
    assert.equal(q(card(document), '.pin-modal-subtitle').textContent, "Just to make sure it's you.");
    click(overlay(document));
    assert.equal(overlay(document).classList.contains('active'), true);
    click(q(card(document), '[data-action="recovery"]'));
    key(window, 'Escape');
    assert.equal(await verify, null);

    const second = window.PinModal.promptUnlock({ title: 'Custom', subtitle: '' });
    assert.equal(q(card(document), '.pin-modal-subtitle'), null);
    click(q(card(document), '[data-action="cancel"]'));
    assert.equal(await second, null);

    const third = window.PinModal.promptUnlock();
    click(q(card(document), '.pin-modal-close-btn'));
    assert.equal(await third, null);
    assert.equal(document.querySelectorAll('#quillery-pin-modal-overlay').length, 1);
  });

  it('a second prompt resolves the first with null, and the first one can no longer close the second', async () => {
    const { window, document } = open();
    let finishFirst;
    const first = window.PinModal.promptUnlock({ onUnlock: () => new Promise((r) => (finishFirst = r)) });
    await typePin(window, '1593');
    const second = window.PinModal.promptUnlock({ title: 'Second' });
    assert.equal(await first, null);
    finishFirst();
    await settle();
    assert.equal(overlay(document).classList.contains('active'), true);
    assert.equal(q(card(document), '.pin-modal-title').textContent, 'Second');
    window.PinModal.close();
    assert.equal(await second, null);
  });

  it('comes back after the page removed its overlay', async () => {
    const { window, document } = open();
    const first = window.PinModal.promptUnlock();
    window.PinModal.close();
    await first;
    overlay(document).remove();
    const again = window.PinModal.promptUnlock();
    assert.ok(overlay(document));
    window.PinModal.close('x');
    assert.equal(await again, 'x');
  });
});

describe('PIN set-up', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  const cardOf = (document) => q(document.getElementById('quillery-pin-modal-overlay'), '.pin-modal-card');
  const title = (document) => q(cardOf(document), '.pin-modal-title').textContent;

  function start(env, onSetup) {
    const asked = [];
    const result = env.window.PinModal.promptSetup({
      onSetup: async (pin) => {
        asked.push(pin);
        return onSetup ? onSetup(pin) : undefined;
      },
    });
    return { result, asked };
  }

  it('chooses, confirms and shows the key once; only Done resolves', async () => {
    const env = open();
    const { window, document } = env;
    const { result, asked } = start(env, () => 'QUILLERY-ABCD-EFGH-2345-6789');
    assert.equal(title(document), 'Create a PIN');
    assert.equal(q(cardOf(document), '.pin-modal-subtitle').textContent, "Pick 4 numbers you'll remember.");
    assert.equal(cardOf(document).querySelectorAll('[data-action="recovery"]').length, 0);
    await typePin(window, '4826');
    assert.equal(title(document), 'Type it once more');
    assert.equal(q(cardOf(document), '.pin-modal-subtitle').textContent, 'Enter the same PIN again to confirm it.');
    // The later step is not dimmed and takes clicks.
    assert.equal(q(cardOf(document), '.pin-pad').classList.contains('is-busy'), false);
    for (const d of '4826') click(q(cardOf(document), `[data-key="${d}"]`));
    await tick(80);
    same(asked, ['4826']);
    assert.equal(title(document), 'Save your recovery key');
    assert.equal(document.getElementById('recovery-key-value').textContent, 'QUILLERY-ABCD-EFGH-2345-6789');
    assert.ok(q(cardOf(document), '.pin-modal-icon-badge.success'));
    assert.equal(q(cardOf(document), '.pin-modal-close-btn'), null);
    key(window, 'Escape');
    click(document.getElementById('quillery-pin-modal-overlay'));
    let done = false;
    result.then(() => (done = true));
    await settle();
    assert.equal(done, false);
    click(document.getElementById('btn-finish-setup'));
    same(await result, { recoveryKey: 'QUILLERY-ABCD-EFGH-2345-6789', success: true });
  });

  it('warns about an easy PIN; typing it again uses it at once', async () => {
    const env = open();
    const { result, asked } = start(env);
    await typePin(env.window, '1234');
    assert.equal(message(cardOf(env.document)), '1234 is easy to guess. Pick another, or type it again to use it anyway.');
    assert.equal(q(cardOf(env.document), '.pin-error-text').classList.contains('is-info'), true);
    assert.equal(title(env.document), 'Create a PIN');
    await typePin(env.window, '1234');
    same(asked, ['1234']);
    same(await result, { success: true });
  });

  it('starts over after a mismatch, forgetting the easy PIN too', async () => {
    const env = open();
    const { result, asked } = start(env);
    await typePin(env.window, '0000');
    await typePin(env.window, '5827');
    assert.equal(title(env.document), 'Type it once more');
    await typePin(env.window, '5828');
    assert.equal(title(env.document), 'Create a PIN');
    assert.equal(message(cardOf(env.document)), "Those didn't match. Let's start over.");
    assert.equal(q(cardOf(env.document), '.pin-pad').classList.contains('shake'), true);
    await typePin(env.window, '0000');
    assert.match(message(cardOf(env.document)), /^0000 is easy to guess/);
    same(asked, []);
    env.window.PinModal.close();
    assert.equal(await result, null);
  });

  it('shows a set-up failure and retries on the next entry', async () => {
    const env = open();
    let fail = true;
    const { result, asked } = start(env, () => {
      if (fail) throw 'A PIN is already set up. Use Change PIN instead.';
      return null;
    });
    await typePin(env.window, '5827');
    await typePin(env.window, '5827');
    assert.equal(message(cardOf(env.document)), 'A PIN is already set up. Use Change PIN instead.');
    assert.equal(title(env.document), 'Type it once more');
    fail = false;
    await typePin(env.window, '5827');
    same(asked, ['5827', '5827']);
    same(await result, { success: true });
  });

  it('cannot be closed or replaced while the PIN is being set up, so the key is never lost', async () => {
    const env = open();
    let answer;
    const { result } = start(env, () => new Promise((r) => (answer = r)));
    await typePin(env.window, '5827');
    await typePin(env.window, '5827');
    assert.equal(message(cardOf(env.document)), 'Setting up your PIN…');
    click(q(cardOf(env.document), '.pin-modal-close-btn'));
    key(env.window, 'Escape');
    assert.equal(await env.window.PinModal.promptUnlock(), null);
    answer('QUILLERY-2345-6789-ABCD-EFGH');
    await settle();
    assert.equal(env.document.getElementById('recovery-key-value').textContent, 'QUILLERY-2345-6789-ABCD-EFGH');
    // While the key shows, another prompt is refused as well.
    assert.equal(await env.window.PinModal.promptVerify(), null);
    assert.equal(env.document.getElementById('recovery-key-value').textContent, 'QUILLERY-2345-6789-ABCD-EFGH');
    click(env.document.getElementById('btn-finish-setup'));
    assert.equal((await result).recoveryKey, 'QUILLERY-2345-6789-ABCD-EFGH');
    // Afterwards prompts open again as usual.
    const next = env.window.PinModal.promptUnlock();
    env.window.PinModal.close();
    assert.equal(await next, null);
  });

  it('copies the key, and says so; a refused clipboard asks the user to copy by hand', async () => {
    const env = open();
    const copied = [];
    let refuse = false;
    Object.defineProperty(env.window.navigator, 'clipboard', {
      value: { writeText: async (t) => (refuse ? Promise.reject(new Error('denied')) : copied.push(t)) },
    });
    env.window.PinModal.promptSetup({});
    env.window.PinModal.renderRecoveryKey('QUILLERY-ABCD-EFGH-2345-6789');
    const label = env.document.getElementById('copy-btn-label');
    click(env.document.getElementById('btn-copy-key'));
    await settle();
    same(copied, ['QUILLERY-ABCD-EFGH-2345-6789']);
    assert.equal(label.textContent, 'Copied!');
    await tick(2500);
    assert.equal(label.textContent, 'Copy');
    refuse = true;
    click(env.document.getElementById('btn-copy-key'));
    await settle();
    assert.equal(label.textContent, 'Select and copy the text');
  });

  it('saves the key through the save dialog and reports a failure', async () => {
    let fail = false;
    const env = open({
      save_text_file: () => {
        if (fail) throw 'Permission denied';
        return true;
      },
    });
    const alerts = () => env.host.calls.filter((c) => c.kind === 'dialog' && c.name === 'alert').map((c) => c.args);
    const errors = mock.method(console, 'error', () => {});
    env.window.PinModal.promptSetup({});
    env.window.PinModal.renderRecoveryKey('QUILLERY-ABCD-EFGH-2345-6789');
    click(env.document.getElementById('btn-save-key-file'));
    await settle();
    same(env.host.invokes('save_text_file')[0].args, {
      fileName: 'quillery-recovery-key.txt',
      contents:
        'Quillery recovery key\n\nQUILLERY-ABCD-EFGH-2345-6789\n\n' +
        'Use this if you forget your Quillery PIN. Keep it somewhere safe.\n',
    });
    same(alerts(), []);
    fail = true;
    click(env.document.getElementById('btn-save-key-file'));
    await settle();
    errors.mock.restore();
    same(alerts(), ["Couldn't save the file: Permission denied"]);
    // The display stays for another try.
    assert.ok(env.document.getElementById('recovery-key-value'));
  });

  it('offers the key as a download without the host', async () => {
    const env = open({}, { bridge: false });
    const made = [];
    env.window.URL.createObjectURL = (blob) => {
      made.push(blob);
      return 'blob:key';
    };
    const revoked = [];
    env.window.URL.revokeObjectURL = (u) => revoked.push(u);
    let downloaded = null;
    env.window.HTMLAnchorElement.prototype.click = function () {
      downloaded = { href: this.getAttribute('href'), download: this.download };
    };
    env.window.PinModal.promptSetup({});
    env.window.PinModal.renderRecoveryKey('QUILLERY-ABCD');
    click(env.document.getElementById('btn-save-key-file'));
    same(downloaded, { href: 'blob:key', download: 'quillery-recovery-key.txt' });
    assert.equal(made[0].type, 'text/plain');
    await tick(900);
    same(revoked, [], 'the address is held for a second');
    await tick(150);
    same(revoked, ['blob:key']);
  });
});

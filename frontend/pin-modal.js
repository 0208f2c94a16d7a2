// The PIN keypad, the PIN pop-up and the vault client, shared by every page.
// Plain script: publishes only `PinPad`, `PinModal` and `QuilleryVault`; uses
// the shared page helpers (`QuilleryPage`) that every page loads first.
// No PIN or recovery key is ever written to the console or any log.
(function () {
  'use strict';

  const PIN_LEN = 4;
  const SUBMIT_DELAY_MS = 80;
  const SHAKE_MS = 400;
  const COPIED_MS = 2500;
  const LOCKED_ERROR_PREFIX = 'Your locked notes are hidden';
  const RECOVERY_PREFIX = 'QUILLERY';
  const KEY_FILE_NAME = 'quillery-recovery-key.txt';

  const TEXT = {
    checking: 'Checking…',
    settingUp: 'Setting up your PIN…',
    wrongPin: 'Wrong PIN. Try again.',
    wrongKey: "That recovery key doesn't match. Check it and try again.",
    emptyKey: 'Please type or paste your recovery key.',
    easySuffix: ' is easy to guess. Pick another, or type it again to use it anyway.',
    mismatch: "Those didn't match. Let's start over.",
    backendMissing: 'Quillery backend is not available',
  };

  const svg = (size, body, stroke = 2) =>
    `<svg width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
    `stroke-width="${stroke}" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

  const ICONS = {
    close: svg(14, '<line x1="18" y1="6" x2="6" y2="18"/><line x1="6" y1="6" x2="18" y2="18"/>'),
    lock: svg(22, '<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>'),
    key: svg(
      22,
      '<circle cx="7.5" cy="15.5" r="4.5"/><path d="M10.7 12.3 20 3"/><path d="m16 7 3 3"/><path d="m14 9 2 2"/>'
    ),
    check: svg(22, '<polyline points="20 6 9 17 4 12"/>', 2.5),
    backspace: svg(
      18,
      '<path d="M21 5H9l-6 7 6 7h12a1 1 0 0 0 1-1V6a1 1 0 0 0-1-1z"/><line x1="17" y1="9" x2="11" y2="15"/>' +
        '<line x1="11" y1="9" x2="17" y2="15"/>'
    ),
    copy: svg(
      13,
      '<rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1"/>'
    ),
  };

  // ---------------------------------------------------------------------------
  // Helpers

  // Titles and subtitles go into markup in the attribute-safe form.
  const escapeHtml = (value) => window.QuilleryPage.escapeAttr(value);

  // Command failures arrive as plain strings; other throwers carry a message.
  function errorText(err, fallback) {
    const usable = (v) => typeof v === 'string' && v.trim() !== '';
    if (usable(err)) return err;
    if (err && usable(err.message)) return err.message;
    return fallback;
  }

  const EASY_PINS = new Set(['1122', '1004', '2000', '2001', '1010', '2580', '0852', '1379', '1397']);

  function isEasyToGuess(pin) {
    const s = String(pin);
    if (!/^\d{4}$/.test(s)) return false;
    if (/^(\d)\1{3}$/.test(s)) return true;
    if (s[0] === s[2] && s[1] === s[3]) return true;
    const d = Array.from(s, Number);
    const steps = (delta) => d.every((v, i) => i === 0 || v === d[i - 1] + delta);
    if (steps(1) || steps(-1)) return true;
    return EASY_PINS.has(s);
  }

  // Any typed or pasted form of a key in its printed form. A prefix typed by
  // hand after the one the field already shows is dropped too, so that
  // "QUILLERY-QUILLERY-…" never reaches the back end.
  function formatRecoveryKey(text) {
    const upper = String(text === undefined || text === null ? '' : text).toUpperCase();
    let symbols = upper.replace(/[^A-Z0-9]/g, '');
    let prefixes = 0;
    while (symbols.startsWith(RECOVERY_PREFIX)) {
      symbols = symbols.slice(RECOVERY_PREFIX.length);
      prefixes += 1;
    }
    symbols = symbols.slice(0, 16);
    if (!symbols) {
      // A prefix finished by hand, or followed by its hyphen, stays on show
      // so the field does not empty under the user's fingers; the bare word
      // alone (the last step of deleting it) clears the field.
      return prefixes > 1 || (prefixes === 1 && !/^\s*QUILLERY\s*$/.test(upper)) ? `${RECOVERY_PREFIX}-` : '';
    }
    const groups = symbols.match(/.{1,4}/g);
    return `${RECOVERY_PREFIX}-${groups.join('-')}`;
  }

  function bridge() {
    return window.__QUILLERY__;
  }

  function hasInvoke() {
    const b = bridge();
    return !!(b && b.core && typeof b.core.invoke === 'function');
  }

  function swallow(e) {
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
  }

  // Whether the element and every ancestor take part in layout.
  function hasRenderedBox(el) {
    if (!el || !el.isConnected) return false;
    for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
      if (node.hidden) return false;
      const style = window.getComputedStyle(node);
      if (style && style.display === 'none') return false;
    }
    return true;
  }

  // ---------------------------------------------------------------------------
  // Keypad

  const padStack = [];

  function onWindowKeyDown(e) {
    const pad = padStack[padStack.length - 1];
    if (!pad || !pad.isVisible()) return;
    pad.handleKey(e);
  }

  class PinPad {
    constructor(options = {}) {
      this.title = options.title === undefined || options.title === null ? '' : options.title;
      this.subtitle = options.subtitle === undefined || options.subtitle === null ? '' : options.subtitle;
      this.icon = options.icon || ICONS.lock;
      this.allowRecovery = options.allowRecovery !== false;
      this.onComplete = typeof options.onComplete === 'function' ? options.onComplete : null;
      this.onCancel = typeof options.onCancel === 'function' ? options.onCancel : null;
      this.digits = '';
      this.busy = false;
      this.root = null;
      this.view = 'pin';
      this._submitTimer = null;
      this._shakeTimer = null;
      this._onClick = (e) => this.handleClick(e);
      this._onInput = (e) => this.handleInput(e);
    }

    mount(container) {
      if (this.root) return this;
      this.root = document.createElement('div');
      this.root.className = 'pin-pad';
      this.root.addEventListener('click', this._onClick);
      this.root.addEventListener('input', this._onInput);
      container.appendChild(this.root);
      this.renderPinView();
      padStack.push(this);
      if (padStack.length === 1) window.addEventListener('keydown', onWindowKeyDown, true);
      return this;
    }

    destroy() {
      const i = padStack.indexOf(this);
      if (i !== -1) {
        padStack.splice(i, 1);
        if (padStack.length === 0) window.removeEventListener('keydown', onWindowKeyDown, true);
      }
      clearTimeout(this._submitTimer);
      clearTimeout(this._shakeTimer);
      if (this.root) {
        this.root.removeEventListener('click', this._onClick);
        this.root.removeEventListener('input', this._onInput);
        this.root.remove();
      }
      this.root = null;
    }

    isVisible() {
      return hasRenderedBox(this.root);
    }

    // -- views ---------------------------------------------------------------

    headerHtml(icon, title, subtitle) {
      return (
        `<div class="pin-modal-icon-badge">${icon}</div>` +
        `<h3 class="pin-modal-title">${escapeHtml(title)}</h3>` +
        (subtitle ? `<p class="pin-modal-subtitle">${escapeHtml(subtitle)}</p>` : '')
      );
    }

    renderPinView() {
      if (!this.root) return;
      this.view = 'pin';
      this.digits = '';
      let keys = '';
      for (let n = 1; n <= 9; n += 1) keys += `<button type="button" class="pin-key-btn" data-key="${n}">${n}</button>`;
      keys +=
        '<button type="button" class="pin-key-btn action-btn" data-action="clear" title="Clear">C</button>' +
        '<button type="button" class="pin-key-btn" data-key="0">0</button>' +
        `<button type="button" class="pin-key-btn action-btn" data-action="backspace" title="Delete">${ICONS.backspace}</button>`;
      let links = '';
      if (this.allowRecovery)
        links += '<button type="button" class="pin-link-btn" data-action="recovery">Forgot your PIN?</button>';
      if (this.onCancel) links += '<button type="button" class="pin-link-btn" data-action="cancel">Cancel</button>';
      let dots = '';
      for (let i = 0; i < PIN_LEN; i += 1) dots += '<span class="pin-dot"></span>';
      this.root.innerHTML =
        this.headerHtml(this.icon, this.title, this.subtitle) +
        `<div class="pin-dots-container">${dots}</div>` +
        '<div class="pin-error-text" role="alert"></div>' +
        `<div class="pin-keypad">${keys}</div>` +
        (links ? `<div class="pin-modal-links">${links}</div>` : '');
    }

    renderRecoveryView() {
      if (!this.root) return;
      this.view = 'recovery';
      this.root.innerHTML =
        this.headerHtml(
          ICONS.key,
          'Use your recovery key',
          "It's the code starting with QUILLERY- that you saved when you created your PIN."
        ) +
        '<div class="pin-recovery-view">' +
        '<input type="text" class="pin-recovery-input" placeholder="QUILLERY-XXXX-XXXX-XXXX-XXXX" ' +
        'spellcheck="false" autocomplete="off" autocorrect="off" autocapitalize="off">' +
        '<div class="pin-error-text" role="alert"></div>' +
        '<button type="button" class="pin-action-btn" data-action="submit-recovery">Unlock</button>' +
        '<button type="button" class="pin-link-btn" data-action="back">← Back to PIN</button>' +
        '</div>';
      const field = this.root.querySelector('.pin-recovery-input');
      if (field) field.focus();
    }

    updateDots() {
      if (!this.root) return;
      this.root.querySelectorAll('.pin-dot').forEach((dot, i) => dot.classList.toggle('filled', i < this.digits.length));
    }

    // -- state ---------------------------------------------------------------

    reset(options = {}) {
      if (options.title !== undefined) this.title = options.title;
      if (options.subtitle !== undefined) this.subtitle = options.subtitle;
      if (options.icon !== undefined) this.icon = options.icon;
      clearTimeout(this._submitTimer);
      this.setBusy(false);
      this.renderPinView();
      if (options.message) this.setMessage(options.message, { info: !!options.info });
    }

    setMessage(text, options = {}) {
      if (!this.root) return;
      const line = this.root.querySelector('.pin-error-text');
      if (!line) return;
      line.textContent = text || '';
      line.classList.toggle('is-info', !!options.info && !!text);
    }

    setBusy(flag, text) {
      this.busy = !!flag;
      if (!this.root) return;
      this.root.classList.toggle('is-busy', this.busy);
      if (this.busy) this.setMessage(text || TEXT.checking, { info: true });
    }

    shake() {
      const el = this.root;
      if (!el) return;
      el.classList.remove('shake');
      void el.offsetWidth; // restarts the animation
      el.classList.add('shake');
      clearTimeout(this._shakeTimer);
      this._shakeTimer = setTimeout(() => el.classList.remove('shake'), SHAKE_MS);
    }

    cancel() {
      if (this.busy || !this.onCancel) return;
      this.onCancel();
    }

    // -- input ---------------------------------------------------------------

    pressDigit(digit) {
      if (this.busy || this.view !== 'pin' || this.digits.length >= PIN_LEN) return;
      this.digits += digit;
      this.updateDots();
      this.setMessage('');
      if (this.digits.length === PIN_LEN) {
        const pin = this.digits;
        clearTimeout(this._submitTimer);
        this._submitTimer = setTimeout(() => this.submit({ pin }), SUBMIT_DELAY_MS);
      }
    }

    backspace() {
      if (this.busy || !this.digits) return;
      this.digits = this.digits.slice(0, -1);
      this.updateDots();
    }

    clearDigits() {
      if (this.busy) return;
      this.digits = '';
      this.updateDots();
    }

    openRecovery() {
      if (this.busy) return;
      this.renderRecoveryView();
    }

    submitRecovery() {
      if (this.busy || !this.root) return;
      const field = this.root.querySelector('.pin-recovery-input');
      const text = field ? field.value.trim() : '';
      if (!text) {
        this.setMessage(TEXT.emptyKey);
        this.shake();
        return;
      }
      this.submit({ recovery_key: text });
    }

    async submit(credential) {
      if (this.busy || !this.root) return;
      this.setBusy(true, TEXT.checking);
      try {
        if (this.onComplete) await this.onComplete(credential, this);
      } catch (err) {
        if (!this.root) return; // cancelled or replaced meanwhile
        this.setBusy(false);
        this.shake();
        const fallback = credential && credential.recovery_key !== undefined ? TEXT.wrongKey : TEXT.wrongPin;
        this.digits = '';
        this.updateDots();
        this.setMessage(errorText(err, fallback));
      }
    }

    handleClick(e) {
      const button = e.target instanceof Element ? e.target.closest('button') : null;
      if (!button || !this.root || !this.root.contains(button)) return;
      swallow(e);
      const key = button.getAttribute('data-key');
      if (key !== null) {
        this.pressDigit(key);
        return;
      }
      switch (button.getAttribute('data-action')) {
        case 'clear':
          this.clearDigits();
          break;
        case 'backspace':
          this.backspace();
          break;
        case 'recovery':
          this.openRecovery();
          break;
        case 'cancel':
          this.cancel();
          break;
        case 'submit-recovery':
          this.submitRecovery();
          break;
        case 'back':
          if (!this.busy) this.renderPinView();
          break;
        default:
          break;
      }
    }

    handleInput(e) {
      const field = e.target;
      if (!field || !field.classList || !field.classList.contains('pin-recovery-input')) return;
      const formatted = formatRecoveryKey(field.value);
      if (field.value !== formatted) field.value = formatted;
      this.setMessage('');
    }

    handleKey(e) {
      if (e.key === 'Escape') {
        if (this.onCancel) {
          swallow(e);
          this.cancel();
        }
        return;
      }
      if (this.view === 'recovery') {
        const field = this.root && this.root.querySelector('.pin-recovery-input');
        if (e.key === 'Enter' && field && document.activeElement === field) {
          swallow(e);
          this.submitRecovery();
        }
        return;
      }
      if (/^[0-9]$/.test(e.key)) {
        swallow(e);
        this.pressDigit(e.key);
      } else if (e.key === 'Backspace') {
        swallow(e);
        this.backspace();
      } else if (e.key === 'Enter') {
        swallow(e);
      }
    }
  }

  // ---------------------------------------------------------------------------
  // Pop-up

  class PinModalController {
    constructor() {
      this.overlay = null;
      this.card = null;
      this.pad = null;
      this.resolver = null;
      this.promptId = 0;
      // While the set-up runs or its recovery key shows, nothing may take the
      // pop-up away: the key is shown only this once.
      this.keyAtStake = false;
    }

    ensureOverlay() {
      if (this.overlay && this.overlay.isConnected) return;
      if (!this.overlay) {
        this.overlay = document.createElement('div');
        this.overlay.id = 'quillery-pin-modal-overlay';
        this.overlay.className = 'pin-modal-overlay';
        this.card = document.createElement('div');
        this.card.className = 'pin-modal-card';
        this.card.setAttribute('role', 'dialog');
        this.card.setAttribute('aria-modal', 'true');
        this.overlay.appendChild(this.card);
      }
      document.body.appendChild(this.overlay);
    }

    // Opens the pop-up for a new prompt; gives its id, or 0 when the prompt
    // had to be refused.
    open(resolve) {
      if (this.keyAtStake) {
        resolve(null);
        return 0;
      }
      this.ensureOverlay();
      if (this.resolver) {
        const previous = this.resolver;
        this.resolver = null;
        previous(null);
      }
      this.destroyPad();
      this.promptId += 1;
      this.resolver = resolve;
      this.card.innerHTML = '';
      const close = document.createElement('button');
      close.type = 'button';
      close.className = 'pin-modal-close-btn';
      close.title = 'Cancel (Esc)';
      close.setAttribute('aria-label', 'Cancel');
      close.innerHTML = ICONS.close;
      close.addEventListener('click', (e) => {
        swallow(e);
        if (!this.keyAtStake) this.close(null);
      });
      this.card.appendChild(close);
      this.overlay.classList.add('active');
      return this.promptId;
    }

    isCurrent(id) {
      return id !== 0 && id === this.promptId && this.resolver !== null;
    }

    mountPad(options) {
      this.destroyPad();
      this.pad = new PinPad({ ...options, onCancel: options.onCancel || (() => this.close(null)) }).mount(this.card);
      return this.pad;
    }

    destroyPad() {
      if (this.pad) this.pad.destroy();
      this.pad = null;
    }

    prompt(action, title, subtitle) {
      return new Promise((resolve) => {
        const id = this.open(resolve);
        if (!id) return;
        this.mountPad({
          title,
          subtitle,
          allowRecovery: true,
          onComplete: async (credential) => {
            if (action) await action(credential);
            if (this.isCurrent(id)) this.close(credential);
          },
        });
      });
    }

    promptUnlock(options = {}) {
      return this.prompt(
        options.onUnlock,
        options.title == null ? 'Enter your PIN' : options.title,
        options.subtitle == null ? 'Your locked notes are hidden until you enter it.' : options.subtitle
      );
    }

    promptVerify(options = {}) {
      return this.prompt(
        options.onVerify,
        options.title == null ? 'Enter your current PIN' : options.title,
        options.subtitle == null ? "Just to make sure it's you." : options.subtitle
      );
    }

    promptSetup(options = {}) {
      const choose = {
        title: options.title == null ? 'Create a PIN' : options.title,
        subtitle: options.subtitle == null ? "Pick 4 numbers you'll remember." : options.subtitle,
        icon: ICONS.lock,
      };
      const onSetup = options.onSetup;
      let step = 'choose';
      let firstPin = '';
      let easyPin = '';

      return new Promise((resolve) => {
        const id = this.open(resolve);
        if (!id) return;

        const finish = async (pin, pad) => {
          pad.setBusy(true, TEXT.settingUp);
          this.keyAtStake = true;
          let key;
          try {
            key = onSetup ? await onSetup(pin) : undefined;
          } finally {
            this.keyAtStake = false;
          }
          if (!this.isCurrent(id)) return;
          if (key) this.renderRecoveryKey(key);
          else this.close({ success: true });
        };

        this.mountPad({
          ...choose,
          allowRecovery: false,
          onComplete: async ({ pin }, pad) => {
            if (step === 'choose') {
              if (isEasyToGuess(pin) && pin !== easyPin) {
                easyPin = pin;
                pad.reset({ message: pin + TEXT.easySuffix, info: true });
                return;
              }
              if (easyPin && pin === easyPin) return finish(pin, pad);
              firstPin = pin;
              step = 'confirm';
              pad.reset({
                title: 'Type it once more',
                subtitle: 'Enter the same PIN again to confirm it.',
                icon: ICONS.check,
              });
              return;
            }
            if (pin !== firstPin) {
              firstPin = '';
              easyPin = '';
              step = 'choose';
              pad.reset({ ...choose, message: TEXT.mismatch });
              pad.shake();
              return;
            }
            return finish(pin, pad);
          },
        });
      });
    }

    renderRecoveryKey(key) {
      if (!this.card) return;
      this.destroyPad();
      this.keyAtStake = true;
      const text = String(key);
      this.card.innerHTML =
        `<div class="pin-modal-icon-badge success">${ICONS.key}</div>` +
        '<h3 class="pin-modal-title">Save your recovery key</h3>' +
        '<p class="pin-modal-subtitle recovery-key-explainer">If you ever forget your PIN, this key is the ' +
        '<strong>only way</strong> to open your locked notes. ' +
        "Your notes never leave this computer, so there's no online reset.</p>" +
        '<div class="recovery-key-card">' +
        `<div class="recovery-key-text" id="recovery-key-value">${escapeHtml(text)}</div>` +
        `<button type="button" class="btn-copy-recovery" id="btn-copy-key">${ICONS.copy}` +
        '<span id="copy-btn-label">Copy</span></button>' +
        '</div>' +
        '<button type="button" class="pin-action-btn secondary" id="btn-save-key-file">Save as a file</button>' +
        '<button type="button" class="pin-action-btn" id="btn-finish-setup">Done</button>';

      const label = this.card.querySelector('#copy-btn-label');
      let labelTimer = null;
      this.card.querySelector('#btn-copy-key').addEventListener('click', async (e) => {
        swallow(e);
        clearTimeout(labelTimer);
        try {
          if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('no clipboard');
          await navigator.clipboard.writeText(text);
          label.textContent = 'Copied!';
          labelTimer = setTimeout(() => {
            label.textContent = 'Copy';
          }, COPIED_MS);
        } catch {
          label.textContent = 'Select and copy the text';
        }
      });
      this.card.querySelector('#btn-save-key-file').addEventListener('click', (e) => {
        swallow(e);
        saveKeyFile(text);
      });
      this.card.querySelector('#btn-finish-setup').addEventListener('click', (e) => {
        swallow(e);
        this.keyAtStake = false;
        this.close({ recoveryKey: text, success: true });
      });
    }

    close(result) {
      this.destroyPad();
      this.keyAtStake = false;
      if (this.overlay) this.overlay.classList.remove('active');
      const resolve = this.resolver;
      this.resolver = null;
      if (resolve) resolve(result === undefined ? null : result);
    }
  }

  function keyFileText(key) {
    return `Quillery recovery key\n\n${key}\n\nUse this if you forget your Quillery PIN. Keep it somewhere safe.\n`;
  }

  // The native save dialog, or a download without the host; a failure is
  // reported in a message box and the key stays on show.
  function saveKeyFile(key) {
    // Without the host, the download's address is held a second for a slow browser.
    return window.QuilleryPage.saveFileOrAlert(KEY_FILE_NAME, keyFileText(key), 'text/plain', { releaseAfter: 1000 });
  }

  // ---------------------------------------------------------------------------
  // Vault client

  const EMPTY_STATUS = { is_pin_configured: false, is_unlocked: false, dock_lock_enabled: false };

  class VaultClient {
    constructor() {
      this.status = { ...EMPTY_STATUS };
      this.lastHold = false;
      // What the page last asked for (null until it first decides), so that a
      // window coming back into view can take the hold it had to pass up.
      this.wantHold = null;
      this.PIN_LEN = PIN_LEN;
      this.LOCKED_ERROR_PREFIX = LOCKED_ERROR_PREFIX;
      this.errorText = errorText;
      this.isEasyToGuess = isEasyToGuess;
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible' && this.wantHold !== null) {
          this.resendHold();
          this.setHold(this.wantHold);
        }
      });
    }

    invoke(name, args) {
      if (!hasInvoke()) return Promise.reject(TEXT.backendMissing);
      return bridge().core.invoke(name, args === undefined ? {} : args);
    }

    isConfigured() {
      return !!(this.status.is_pin_configured || this.status.has_pin);
    }

    isUnlocked() {
      return !!this.status.is_unlocked;
    }

    isEverythingHidden() {
      return !!this.status.dock_lock_enabled && this.isConfigured() && !this.isUnlocked();
    }

    isLockedError(err) {
      return errorText(err, '').startsWith(LOCKED_ERROR_PREFIX);
    }

    async refresh() {
      try {
        const status = await this.invoke('get_vault_status');
        if (status && typeof status === 'object') {
          this.status = { ...status, is_pin_configured: !!(status.is_pin_configured || status.has_pin) };
        }
      } catch (err) {
        console.warn('Failed to load PIN lock status:', err);
      }
      // Every lock drops every hold in the back end.
      if (!this.isUnlocked()) this.lastHold = false;
      document.dispatchEvent(new CustomEvent('quillery-vault-status', { detail: this.status }));
      return this.status;
    }

    setHold(flag) {
      this.wantHold = !!flag;
      let value = !!flag && this.isUnlocked();
      // A window out of view holds nothing: a hidden window would keep the
      // vault open for ever. It takes the hold again once back in view.
      if (value && document.visibilityState === 'hidden') {
        if (this.lastHold !== true) return;
        value = false;
      }
      if (value === this.lastHold) return;
      this.lastHold = value;
      this.invoke('set_vault_hold', { hold: value }).catch(() => {});
    }

    resendHold() {
      this.lastHold = null;
    }

    async unlockWith(credential) {
      const payload = {};
      if (credential && credential.pin !== undefined) payload.pin = credential.pin;
      else if (credential && credential.recovery_key !== undefined) payload.recovery_key = credential.recovery_key;
      await this.invoke('unlock_vault', { payload });
      return true;
    }

    async ensureUnlocked(options = {}) {
      if (!this.isConfigured()) {
        await this.refresh();
        if (!this.isConfigured()) return false;
      }
      if (this.isUnlocked()) return true;
      const { title, subtitle, editor } = options;
      const onSubmit = (credential) => this.unlockWith(credential);
      let ok;
      if (editor && typeof editor.showPinPad === 'function') {
        ok = (await editor.showPinPad({ title, subtitle, onSubmit })) === true;
      } else {
        ok = !!(await window.PinModal.promptUnlock({ title, subtitle, onUnlock: onSubmit }));
      }
      await this.refresh();
      return ok && this.isUnlocked();
    }

    async setup() {
      await window.PinModal.promptSetup({
        onSetup: async (pin) => {
          const result = await this.invoke('setup_pin', { payload: { pin } });
          return result && result.recovery_key;
        },
      });
      await this.refresh();
      return this.isConfigured();
    }

    async toggleNoteLock(note, options = {}) {
      if (!note || !note.id) return null;
      if (!this.isConfigured()) {
        await this.refresh();
        if (!this.isConfigured()) {
          await this.invoke('open_settings_window', { tab: 'security' }).catch(() => {});
          return null;
        }
      }
      const locked = !!note.is_locked;
      const ok = await this.ensureUnlocked({
        title: locked ? 'Remove the lock?' : 'Lock this note',
        subtitle: locked ? 'Enter your PIN to stop locking this note.' : 'Enter your PIN to lock it.',
        editor: options.editor,
      });
      if (!ok) return null;
      return this.invoke('toggle_note_lock', { id: note.id });
    }

    async withUnlock(action, prompt = {}) {
      try {
        return await action();
      } catch (err) {
        if (!this.isLockedError(err)) throw err;
      }
      await this.refresh();
      const ok = await this.ensureUnlocked({ title: prompt.title, subtitle: prompt.subtitle });
      if (!ok) return null;
      return action();
    }
  }

  window.PinPad = PinPad;
  window.PinModal = new PinModalController();
  window.QuilleryVault = new VaultClient();

  // Internals the page tests reach directly; the hook exists only under test.
  if (window.__QUILLERY_TEST_HOOKS__) {
    window.__QUILLERY_TEST_HOOKS__.pinModal = { formatRecoveryKey, escapeHtml, keyFileText, padStack, ICONS };
  }
})();

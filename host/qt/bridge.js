// Injected into every document at its creation, before
// the page's own scripts. The host fills in __QUILLERY_VERSION__.
(function () {
  'use strict';
  // The bridge exists only in the top document of our own origin; trust
  // goes by the document's origin ("null" for error and sandboxed pages).
  // Any other document loses the channel's transport before its own
  // scripts run.
  const ours =
    window === window.top &&
    self.origin === 'quillery://localhost' &&
    location.protocol === 'quillery:' &&
    location.host === 'localhost';
  if (!ours) {
    try {
      delete window.qt;
    } catch (e) {}
    return;
  }
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLERY__')) return;

  // This document's own token: the host answers calls only to the document
  // that made them, never to one loaded after it in the same window.
  const DOCUMENT = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');

  const VERSION = __QUILLERY_VERSION__;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let native = null;

  // Large replies are read from here by their token (see readHeld).
  const HELD_REPLIES = 'quillery://localhost/__reply/';
  const Request = window.XMLHttpRequest;

  // Replies and events are handled in the order the host sent them: one that
  // came after a held reply waits until that reply has been read. Each is
  // handled in a task of its own, as when it arrived, so that what a reply
  // resolved has run before the next one is handled.
  const inbox = [];
  function drainInbox() {
    if (!inbox.length || !inbox[0].run) return;
    inbox.shift().run();
    if (inbox.length) setTimeout(drainInbox, 0);
  }
  function inOrder(run) {
    inbox.push({ run });
    drainInbox();
  }

  function settleValue(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
  }
  // A reply's value; a text that is not JSON stands as itself.
  function parsed(json) {
    try {
      return JSON.parse(json);
    } catch (e) {
      return json;
    }
  }
  function settle(id, ok, json) {
    if (pending.has(id)) settleValue(id, ok, parsed(json));
  }

  // The host keeps a large reply out of the channel's messages, which would
  // carry it escaped as a string inside JSON, and tells this document alone
  // the tokens of its parts; each is read once, as it stands, all side by
  // side. A list comes as lists of its own, each parsed as soon as it has
  // arrived, while the rest are still on their way, and never joined as
  // text: the reply is their elements in order. Anything else is text cut
  // anywhere, which is joined first. Long strings (note bodies) come apart,
  // as text: in the JSON each is a reference, U+0000 then
  // "part:offset:length", and is cut out of its part, which copies nothing.
  function readHeld(id, ok, tokens, arrays, textTokens) {
    const entry = { run: null };
    inbox.push(entry);
    const done = (run) => {
      entry.run = run;
      drainInbox();
    };
    const parts = String(tokens).split(',');
    const texts = textTokens ? String(textTokens).split(',') : [];
    let left = parts.length + texts.length;
    let broken = false;
    const failed = () => {
      if (broken) return;
      broken = true;
      done(() => settleValue(id, false, 'The host bridge could not read a reply'));
    };
    const joined = () => (arrays ? [].concat(...parts) : parsed(parts.length === 1 ? parts[0] : parts.join('')));
    const whole = () => {
      let value = joined();
      if (texts.length) {
        try {
          value = withTexts(value, texts);
        } catch (e) {
          settleValue(id, false, 'The host bridge could not read a reply');
          return;
        }
      }
      settleValue(id, ok, value);
    };
    const read = (token, take) => {
      const request = new Request();
      request.onload = () => {
        if (broken) return;
        if (request.status !== 200) {
          failed();
          return;
        }
        const text = request.responseText;
        // The request lets go of its copy of the text: a copy it kept would
        // stay until the engine's next full collection.
        request.onerror = null;
        request.abort();
        try {
          take(text);
        } catch (e) {
          failed();
          return;
        }
        if (--left === 0) done(whole);
      };
      request.onerror = failed;
      request.open('GET', HELD_REPLIES + encodeURIComponent(token));
      request.send();
    };
    parts.forEach((token, i) => read(token, (text) => (parts[i] = arrays ? JSON.parse(text) : text)));
    // A text arrives in pieces, which its first cut joins into one string:
    // cut at once, that is done while the other parts are still on their way.
    texts.forEach((token, i) =>
      read(token, (text) => {
        texts[i] = text;
        text.slice(0, 16);
      })
    );
  }

  // The string a reference names, cut out of its part. The numbers are read
  // a digit at a time: splitting would make strings and lists for each of
  // thousands of references.
  function lifted(reference, texts) {
    const n = reference.length;
    let at = 1;
    let part = 0;
    let offset = 0;
    let length = 0;
    let c;
    while (at < n && (c = reference.charCodeAt(at++)) !== 58) part = part * 10 + c - 48;
    while (at < n && (c = reference.charCodeAt(at++)) !== 58) offset = offset * 10 + c - 48;
    while (at < n) length = length * 10 + reference.charCodeAt(at++) - 48;
    const text = texts[part];
    if (typeof text !== 'string' || !(offset >= 1 && length >= 0 && offset + length <= text.length)) {
      throw new Error('a reference beyond its text');
    }
    return text.slice(offset, offset + length);
  }

  const isReference = (v) => typeof v === 'string' && v.charCodeAt(0) === 0;

  // Puts the lifted strings back in place of their references.
  function withTexts(value, texts) {
    if (isReference(value)) return lifted(value, texts);
    if (value === null || typeof value !== 'object') return value;
    const put = (v) => (isReference(v) ? lifted(v, texts) : v !== null && typeof v === 'object' ? withTexts(v, texts) : v);
    if (Array.isArray(value)) {
      for (let i = 0; i < value.length; i += 1) value[i] = put(value[i]);
    } else {
      for (const key in value) {
        const v = value[key];
        const w = put(v);
        if (w !== v) value[key] = w;
      }
    }
    return value;
  }

  const transport = window.qt && window.qt.webChannelTransport;
  const ready = new Promise((resolve, reject) => {
    if (!transport || typeof QWebChannel !== 'function') {
      reject('The host bridge is not available');
      return;
    }
    new QWebChannel(transport, (channel) => {
      native = channel.objects.quillery;
      native.attach(DOCUMENT);
      native.reply.connect((doc, id, ok, json) => {
        if (doc !== DOCUMENT || !pending.has(id)) return;
        inOrder(() => settle(id, ok, json));
      });
      native.heldReply.connect((doc, id, ok, tokens, arrays, texts) => {
        if (doc !== DOCUMENT || !pending.has(id)) return;
        readHeld(id, ok, tokens, arrays === true, texts);
      });
      native.event.connect((name, json) => inOrder(() => deliverEvent(name, json)));
      // Before the program ends the page saves what it holds (its own
      // flushPendingSaves), then says so; a failed save does not hold it up.
      native.flushRequested.connect(() => {
        Promise.resolve()
          .then(() => (typeof window.flushPendingSaves === 'function' ? window.flushPendingSaves() : undefined))
          .catch((e) => console.error(e))
          .then(() => native.flushed(DOCUMENT));
      });
      resolve(native);
    });
  });
  ready.catch(() => {});

  function deliverEvent(name, json) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let payload = null;
    try {
      payload = JSON.parse(json);
    } catch (e) {
      payload = null;
    }
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // A call that the host answers through its reply signal.
  function call(method, ...args) {
    return ready.then(
      (n) =>
        new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          n[method](id, ...args);
        })
    );
  }
  // A call without an answer.
  function send(method, ...args) {
    ready.then((n) => n[method](...args), () => {});
  }
  function toJson(value) {
    return JSON.stringify(value === undefined ? null : value);
  }

  const core = Object.freeze({
    invoke(command, args) {
      return call('invoke', String(command), JSON.stringify(args === undefined || args === null ? {} : args));
    },
  });

  let nextListener = 1;
  const event = Object.freeze({
    listen(name, handler) {
      const key = String(name);
      const id = nextListener++;
      if (!listeners.has(key)) listeners.set(key, new Map());
      listeners.get(key).set(id, handler);
      return Promise.resolve(() => {
        const handlers = listeners.get(key);
        if (handlers) handlers.delete(id);
      });
    },
    emit(name, payload) {
      return call('emitEvent', String(name), toJson(payload)).then(() => undefined);
    },
  });

  const app = Object.freeze({
    getVersion() {
      return Promise.resolve(VERSION);
    },
  });

  const currentWindow = Object.freeze({
    minimize: () => call('windowOperation', 'minimize'),
    toggleMaximize: () => call('windowOperation', 'toggleMaximize'),
    close: () => call('windowOperation', 'close'),
    // What a transparent window draws, as whole-pixel rectangles measured at
    // the window size given, and where else it takes the pointer:
    // { width, height, rects: [[x, y, w, h], ...], pointer: [...] }.
    setShape: (shape) => send('setShape', JSON.stringify(shape === undefined ? null : shape)),
    // While held, a close of the window by the user leaves it open.
    holdClose: (hold) => send('holdClose', DOCUMENT, !!hold),
  });
  const windowGroup = Object.freeze({
    getCurrentWindow() {
      return currentWindow;
    },
  });

  const dialog = Object.freeze({
    alert(text) {
      send('alert', text === undefined ? '' : String(text));
    },
    confirm(text) {
      return call('confirm', text === undefined ? '' : String(text)).then((answer) => answer === true);
    },
  });

  Object.defineProperty(window, '__QUILLERY__', {
    value: Object.freeze({ core, event, app, window: windowGroup, dialog }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  window.alert = dialog.alert;
  window.confirm = dialog.confirm;
  // Pages open no windows: the host refuses every one, so no script's window
  // is even begun; like a blocked popup, the call gives null.
  window.open = () => null;

  // A link the user clicked opens in the system's handler, unless the page
  // already handled the click: the window itself never leaves our origin.
  // Clicks made by scripts open nothing.
  const OPENABLE = /^(https?|mailto|tel):/i;
  function clickedLink(e) {
    for (const node of e.composedPath()) if (node instanceof Element && node.matches('a[href]')) return node;
    return null;
  }
  window.addEventListener('click', (e) => {
    if (!e.isTrusted || e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = clickedLink(e);
    if (!link || typeof link.href !== 'string' || !OPENABLE.test(link.href)) return;
    // A plain click that would not have navigated (in editable text it places
    // the caret; a download link saves) opens nothing either.
    const away = link.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!away && (link.isContentEditable || link.hasAttribute('download'))) return;
    e.preventDefault();
    core.invoke('open_url', { url: link.href }).catch((err) => console.warn(err));
  });

  // Drag regions: a press on a marked element moves the window, a double
  // press toggles maximized; controls in between keep their own behaviour.
  const BLOCKING_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const BLOCKING_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  function blocksDrag(el) {
    if (BLOCKING_TAGS.has(el.tagName) || el.isContentEditable) return true;
    if (el.hasAttribute('tabindex') && el.tabIndex !== -1) return true;
    const role = el.getAttribute('role');
    return role !== null && BLOCKING_ROLES.has(role.trim().toLowerCase());
  }
  function dragsWindow(target) {
    for (let el = target; el instanceof Element; el = el.parentElement) {
      if (el.hasAttribute('data-drag-region')) {
        const value = el.getAttribute('data-drag-region');
        if (value === 'false') return false;
        if (value === 'deep') return true;
        // A plain mark covers only the element itself; a deep mark further
        // up still covers everything inside it.
        if ((value === '' || value === 'true') && el === target) return true;
      }
      if (blocksDrag(el)) return false;
    }
    return false;
  }
  window.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || !dragsWindow(e.target)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      send(e.detail === 2 ? 'toggleMaximizeFromDrag' : 'startDrag');
    },
    true
  );

  // Page zoom with the mouse wheel is off.
  window.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { passive: false, capture: true }
  );
})();

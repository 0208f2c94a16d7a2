'use strict';
// Loads the plain page scripts of frontend/ into a jsdom window the way a page
// does: in the page's fixed order, as classic scripts sharing one global, with
// the host bridge `window.__QUILLERY__` injected before any of them runs. The
// fake bridge records every call so tests can check what a page asked of the
// host.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM } = require('jsdom');
const { RICH_EDITOR_SCRIPTS } = require('../editor-scripts');

const FRONTEND = path.resolve(__dirname, '..', '..', 'frontend');

// The scripts each page loads, in order: the shared helpers in its head, then
// the scripts at the end of its body.
const PAGE_SCRIPTS = {
  'index.html': ['page-helpers.js', 'pin-modal.js', 'commands.js', ...RICH_EDITOR_SCRIPTS, 'note-editor.js', 'dock-shape.js', 'main.js'],
  'floating-note.html': ['page-helpers.js', 'pin-modal.js', 'commands.js', ...RICH_EDITOR_SCRIPTS, 'note-editor.js', 'floating-note.js'],
  'all-notes.html': ['page-helpers.js', 'pin-modal.js', 'commands.js', ...RICH_EDITOR_SCRIPTS, 'note-editor.js', 'all-notes.js'],
  'settings.html': ['page-helpers.js', 'pin-modal.js', 'settings.js'],
};

const APP_VERSION = '0.1.14';

// A stand-in for the host bridge. `commands` maps a command name to a value
// or to a function (args) => value; a thrown error or a rejected promise
// becomes the command's failure text. Unknown commands resolve to null.
function createFakeBridge(options = {}) {
  const calls = [];
  const listeners = new Map();
  const commands = { ...(options.commands || {}) };
  const record = (kind, name, args) => calls.push({ kind, name, args });
  const failureText = (err) => (typeof err === 'string' ? err : String(err && err.message ? err.message : err));

  async function run(handler, args) {
    try {
      return typeof handler === 'function' ? await handler(args) : handler;
    } catch (err) {
      throw failureText(err);
    }
  }

  const refuse = (what) => () => {
    record('window', what);
    return Promise.reject(`window.${what} not allowed`);
  };

  const bridge = {
    core: {
      invoke(name, args) {
        record('invoke', name, args);
        if (!(name in commands)) return Promise.resolve(null);
        return run(commands[name], args).then((v) => (v === undefined ? null : v));
      },
    },
    event: {
      listen(name, handler) {
        record('listen', name);
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return Promise.resolve(() => listeners.get(name).delete(handler));
      },
      emit(name, payload) {
        record('emit', name, payload);
        for (const handler of [...(listeners.get(name) || [])]) handler({ event: name, payload });
        return Promise.resolve();
      },
    },
    app: {
      getVersion() {
        record('app', 'getVersion');
        return Promise.resolve(APP_VERSION);
      },
    },
    window: {
      getCurrentWindow() {
        return { minimize: refuse('minimize'), toggleMaximize: refuse('toggleMaximize'), close: refuse('close') };
      },
    },
    alert(text) {
      record('dialog', 'alert', text);
    },
    confirm(text) {
      record('dialog', 'confirm', text);
      return Promise.resolve(options.confirm === undefined ? true : !!options.confirm);
    },
    prompt(text, value) {
      record('dialog', 'prompt', { text, value });
      return options.prompt === undefined ? null : options.prompt;
    },
  };

  return {
    bridge,
    calls,
    commands,
    // Calls of one kind, e.g. invokes('open_external_url').
    invokes: (name) => calls.filter((c) => c.kind === 'invoke' && (name === undefined || c.name === name)),
    emitToPage: (name, payload) => bridge.event.emit(name, payload),
  };
}

const BLANK_PAGE = '<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8"></head><body></body></html>';

// Opens a page in jsdom and runs its scripts.
// - `pageMarkup: true` parses the page's own HTML from frontend/ (or `html`
//   gives markup of the test's own): its inline scripts run while it is
//   parsed, as in the webview, and its script tags name the scripts to run.
//   Otherwise a blank document stands in and the page's fixed script order
//   is used.
// - `only` keeps just the named scripts, in the page's order, for tests that
//   need no others.
// - `bridge: false` loads the page without a host, as in a plain browser;
//   otherwise the fake bridge exists before anything on the page runs.
// - `localStorage` seeds the page's storage before parsing.
// - `query` gives the page's address a query string ("?id=…").
// - `runScripts: 'dangerously'` makes event-handler attributes live on a
//   blank document too.
function loadPage(page = 'index.html', options = {}) {
  const order = PAGE_SCRIPTS[page];
  if (!order) throw new Error(`unknown page ${page}`);
  const fromMarkup = options.pageMarkup || options.html !== undefined;
  const markup = options.html !== undefined
    ? options.html
    : options.pageMarkup ? fs.readFileSync(path.join(FRONTEND, page), 'utf8') : BLANK_PAGE;

  const host = options.bridge === false ? null : createFakeBridge(options);
  const dom = new JSDOM(markup, {
    url: `http://localhost/${page}${options.query || ''}`,
    runScripts: fromMarkup ? 'dangerously' : options.runScripts || 'outside-only',
    pretendToBeVisual: true,
    beforeParse(window) {
      if (host) window.__QUILLERY__ = host.bridge;
      if (options.testHooks) window.__QUILLERY_TEST_HOOKS__ = {};
      // A window made hidden, as the shell makes the side windows at start.
      if (options.hidden) Object.defineProperty(window.document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      for (const [key, value] of Object.entries(options.localStorage || {})) window.localStorage.setItem(key, value);
    },
  });
  const { window } = dom;

  let scripts = fromMarkup
    ? Array.from(window.document.querySelectorAll('script[src]'), (el) => el.getAttribute('src'))
    : order;
  if (options.only) {
    const unknown = options.only.filter((name) => !scripts.includes(name));
    if (unknown.length) throw new Error(`${page} does not load ${unknown.join(', ')}`);
    scripts = scripts.filter((name) => options.only.includes(name));
  }

  const context = dom.getInternalVMContext();
  for (const name of scripts) {
    const file = path.join(FRONTEND, name);
    const source = fs.readFileSync(file, 'utf8');
    new vm.Script(source, { filename: file }).runInContext(context);
  }
  return { dom, window, document: window.document, host, hooks: window.__QUILLERY_TEST_HOOKS__, scripts };
}

// A stored link as the sanitiser writes it.
const linkHtml = (href, text) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${text}</a>`;

module.exports = { loadPage, createFakeBridge, linkHtml, PAGE_SCRIPTS, RICH_EDITOR_SCRIPTS, APP_VERSION };

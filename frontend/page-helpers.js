// Helpers every page shares: the theme bootstrap, theme and font application,
// the command wrappers over the host bridge, date formats, HTML escaping,
// file-name slugs, file saving, the window buttons of the undecorated windows,
// link clicks and the application version. Loaded as a plain script in each
// page's head, after its style sheets, so that the stored theme is on the
// root before the first paint and the helpers exist before any body script.
// Publishes only `QuilleryPage`.
(function () {
  'use strict';

  const THEME_KEY = 'quillery_theme';
  const THEME_CLASSES = ['theme-dark', 'theme-light'];
  const FONT_FALLBACK = '"Segoe Print", "Segoe UI", sans-serif';
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

  function bridge() {
    return window.__QUILLERY__ || null;
  }

  function hasInvoke() {
    const b = bridge();
    return !!(b && b.core && typeof b.core.invoke === 'function');
  }

  // ---------------------------------------------------------------------------
  // Theme

  function readStoredTheme() {
    try {
      return window.localStorage.getItem(THEME_KEY);
    } catch (_) {
      return null;
    }
  }

  function storeTheme(value) {
    try {
      window.localStorage.setItem(THEME_KEY, value);
    } catch (_) {
      // The page then follows the system until its settings arrive.
    }
  }

  // Runs once when this script loads in the head: only the root element exists.
  function bootTheme() {
    const stored = readStoredTheme();
    const root = document.documentElement;
    if (stored === 'dark') root.classList.add('theme-dark');
    else if (stored === 'light') root.classList.add('theme-light');
  }

  // Options: `dataTheme` also writes the value into `data-theme` of the root
  // and the body (All Notes, Settings); `storeLast` writes the storage key
  // after the classes (the floating note page).
  function applyTheme(theme, options = {}) {
    const value = theme || 'system';
    const targets = [document.documentElement, document.body].filter(Boolean);
    for (const el of targets) el.classList.remove(...THEME_CLASSES);
    if (!options.storeLast) storeTheme(value);
    const cls = value === 'dark' ? 'theme-dark' : value === 'light' ? 'theme-light' : null;
    for (const el of targets) {
      if (cls) el.classList.add(cls);
      if (options.dataTheme) el.setAttribute('data-theme', value);
    }
    if (options.storeLast) storeTheme(value);
  }

  function systemPrefersDark() {
    try {
      return !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
    } catch (_) {
      return false;
    }
  }

  function isDarkModeActive() {
    const root = document.documentElement;
    if (root.classList.contains('theme-dark')) return true;
    if (root.classList.contains('theme-light')) return false;
    return systemPrefersDark();
  }

  const SVG_ATTRS =
    'viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"';
  const SUN_SHAPES =
    '<circle cx="12" cy="12" r="5"></circle><line x1="12" y1="1" x2="12" y2="3"></line>' +
    '<line x1="12" y1="21" x2="12" y2="23"></line><line x1="4.22" y1="4.22" x2="5.64" y2="5.64"></line>' +
    '<line x1="18.36" y1="18.36" x2="19.78" y2="19.78"></line><line x1="1" y1="12" x2="3" y2="12"></line>' +
    '<line x1="21" y1="12" x2="23" y2="12"></line><line x1="4.22" y1="19.78" x2="5.64" y2="18.36"></line>' +
    '<line x1="18.36" y1="5.64" x2="19.78" y2="4.22"></line>';
  const MOON_SHAPES = '<path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z"></path>';

  function themeIcon(dark, size) {
    return `<svg width="${size}" height="${size}" ${SVG_ATTRS}>${dark ? SUN_SHAPES : MOON_SHAPES}</svg>`;
  }

  // The theme button: a sun while dark (it switches to light), else a moon.
  // `size` is 14 in the dock and 15 in All Notes.
  function updateThemeToggleIcon(size = 14, button = document.getElementById('btn-toggle-theme')) {
    if (!button) return;
    const dark = isDarkModeActive();
    button.innerHTML = themeIcon(dark, size);
    button.title = dark ? 'Switch to Light Mode' : 'Switch to Dark Mode';
  }

  // A family name as a CSS string, so that no name can end the string early.
  function cssString(name) {
    return '"' + String(name).replace(/[\\"]/g, '\\$&').replace(/[\n\r\f]/g, ' ') + '"';
  }

  // The font stack for a family chosen in the settings.
  function fontStack(name) {
    return cssString(name) + ', ' + FONT_FALLBACK;
  }

  function applyFont(name) {
    if (!name) return;
    const stack = fontStack(name);
    const style = document.documentElement.style;
    style.setProperty('--font-handwriting', stack);
    style.setProperty('--font-note', stack);
  }

  // ---------------------------------------------------------------------------
  // Commands

  // The command wrapper of a page script. Options: `warnMissing` writes a
  // console warning when the bridge is not there yet; `logPrefix` goes in
  // front of the failure's log line.
  function makeInvoke({ warnMissing = false, logPrefix = '' } = {}) {
    return async function invoke(command, args) {
      if (!hasInvoke()) {
        if (warnMissing) console.warn('The Quillery host bridge is not available yet; skipped', command);
        return null;
      }
      try {
        return await bridge().core.invoke(command, args);
      } catch (err) {
        console.error(logPrefix + 'Invoke error for ' + command + ':', err);
        throw err;
      }
    };
  }

  const invoke = makeInvoke({ warnMissing: true });

  // Dock page only: a console line, and the same line to the back end's log.
  function appLog(message) {
    try {
      console.log('[Quillery]', message);
      if (hasInvoke()) {
        Promise.resolve(bridge().core.invoke('log_frontend', { msg: String(message) })).catch(() => {});
      }
    } catch (_) {
      // Logging never breaks the page.
    }
  }

  // ---------------------------------------------------------------------------
  // Texts

  function formatCustomDate(value) {
    if (value === undefined || value === null || value === '') return '';
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return String(value);
    return `${date.getDate()} ${MONTHS[date.getMonth()]} ${String(date.getFullYear()).padStart(4, '0')}`;
  }

  function formatTimeAgo(value, now = Date.now()) {
    if (value === undefined || value === null || value === '') return 'Just now';
    const then = new Date(value).getTime();
    const s = Math.floor((now - then) / 1000);
    if (!(s >= 60)) return 'Just now'; // also the future and unreadable times
    if (s < 3600) return Math.floor(s / 60) + 'm ago';
    if (s < 86400) return Math.floor(s / 3600) + 'h ago';
    return Math.floor(s / 86400) + 'd ago';
  }

  // Text as an element's rendered text reads back as markup: quotes stay,
  // line breaks become `br`.
  function escapeHtml(text) {
    if (text === undefined || text === null || text === '') return '';
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/\u00a0/g, '&nbsp;')
      .replace(/\r\n|\r|\n/g, '<br>');
  }

  // Safe inside attribute values too.
  function escapeAttr(text) {
    if (text === undefined || text === null || text === '') return '';
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#039;');
  }

  function slugify(text) {
    const slug = String(text || 'note')
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-/, '')
      .replace(/-$/, '');
    return slug || 'note';
  }

  // ---------------------------------------------------------------------------
  // Files

  // `releaseAfter`: milliseconds until the blob's address is released, or
  // null to release it at once.
  function browserDownload(fileName, content, type, releaseAfter) {
    const url = URL.createObjectURL(new Blob([content], { type }));
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    if (releaseAfter == null) URL.revokeObjectURL(url);
    else setTimeout(() => URL.revokeObjectURL(url), releaseAfter);
  }

  // Through the back end's save dialog: true when written, false when the
  // user cancelled. A failure rejects (after the wrapper's log).
  async function downloadFile(fileName, content, type, call = invoke) {
    if (hasInvoke()) return call('save_text_file', { fileName, contents: content });
    browserDownload(fileName, content, type, 0);
    return true;
  }

  // The same, reporting a failure itself (note exports, the recovery key).
  async function saveFileOrAlert(fileName, content, type, { call = invoke, releaseAfter = null } = {}) {
    try {
      if (hasInvoke()) await call('save_text_file', { fileName, contents: content });
      else browserDownload(fileName, content, type, releaseAfter);
    } catch (err) {
      showAlert("Couldn't save the file: " + errorText(err));
    }
  }

  // The host's message box (it also stands in for `alert`); the page's own
  // `alert` without the host.
  function hostDialog(name) {
    const b = bridge();
    if (!b) return null;
    if (b.dialog && typeof b.dialog[name] === 'function') return b.dialog[name].bind(b.dialog);
    return typeof b[name] === 'function' ? b[name].bind(b) : null;
  }

  function showAlert(text) {
    const host = hostDialog('alert');
    if (host) host(String(text));
    else window.alert(String(text));
  }

  // Resolves to true only when the user confirmed.
  async function askConfirm(text) {
    const host = hostDialog('confirm');
    const answer = host ? host(String(text)) : window.confirm(String(text));
    return (await answer) === true;
  }

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && err.message) return err.message;
    return String(err);
  }

  // ---------------------------------------------------------------------------
  // Window buttons, links, version

  const WINDOW_BUTTONS = [
    ['titlebar-minimize', 'minimize_window', 'Failed to minimize window:', 'minimize'],
    ['titlebar-maximize', 'toggle_maximize_window', 'Failed to toggle maximize:', 'toggleMaximize'],
    ['titlebar-close', 'close_window', 'Failed to close window:', 'close'],
  ];

  function currentWindow() {
    const b = bridge();
    try {
      return b && b.window && typeof b.window.getCurrentWindow === 'function' ? b.window.getCurrentWindow() : null;
    } catch (_) {
      return null;
    }
  }

  async function windowAction(command, warning, method, call) {
    try {
      await call(command);
      return;
    } catch (err) {
      console.warn(warning, err);
    }
    const win = currentWindow();
    const fn = win && typeof win[method] === 'function' ? win[method].bind(win) : null;
    if (fn) {
      try {
        await fn();
        return;
      } catch (_) {
        // falls through to the page's own close below
      }
    }
    if (method === 'close') window.close();
  }

  function wireWindowButtons(call = invoke) {
    for (const [id, command, warning, method] of WINDOW_BUTTONS) {
      const button = document.getElementById(id);
      if (button) button.addEventListener('click', () => windowAction(command, warning, method, call));
    }
  }

  function looksLikeAddress(href) {
    const editor = window.RichEditor;
    if (editor && typeof editor.isPotentialUrl === 'function') return editor.isPotentialUrl(href);
    return /^(?:https?:\/\/|www\.|mailto:|localhost)/i.test(href) || /^[a-z0-9-]+\.[a-z]{2,}/i.test(href);
  }

  function isScriptAddress(href) {
    return /^\s*(?:javascript|vbscript|data):/i.test(href);
  }

  function onLinkClick(event) {
    const start = event.target && event.target.nodeType === 1 ? event.target : event.target && event.target.parentElement;
    const link = start && start.closest ? start.closest('a') : null;
    if (!link || !link.hasAttribute('href')) return;
    // Of the other buttons only the middle one opens a link; a right click is for the menu.
    if (event.type === 'auxclick' && event.button !== 1) return;
    const href = link.getAttribute('href');
    if (link.hasAttribute('download') || href.startsWith('blob:') || href.startsWith('#') || isScriptAddress(href)) return;
    if (!looksLikeAddress(href)) return;
    if (event.type === 'click') {
      const selection = window.getSelection ? window.getSelection() : null;
      if (selection && selection.toString().trim() !== '') return;
    }
    event.preventDefault();
    event.stopPropagation();
    const editor = window.RichEditor;
    if (editor && typeof editor.openExternalUrl === 'function') {
      editor.openExternalUrl(href);
      return;
    }
    invoke('open_external_url', { url: href }).catch(() => window.open(href, '_blank'));
  }

  // Dock and All Notes pages.
  function interceptLinkClicks() {
    document.addEventListener('click', onLinkClick);
    document.addEventListener('auxclick', onLinkClick);
  }

  // The program's version; `fallback` when neither the command nor the bridge
  // gives one (null leaves the caller's markup alone).
  async function loadAppVersion(fallback = null, call = invoke) {
    try {
      const version = await call('get_app_version');
      if (version) return version;
    } catch (_) {
      // the bridge's own service below
    }
    try {
      const b = bridge();
      if (b && b.app && typeof b.app.getVersion === 'function') {
        const version = await b.app.getVersion();
        if (version) return version;
      }
    } catch (_) {
      // the fallback below
    }
    return fallback;
  }

  // ---------------------------------------------------------------------------
  // The back end's order of notes: sort_order ascending, then the latest
  // update first (the times are of one format, so their text orders them).

  function byListOrder(a, b) {
    const x = Number(a.sort_order) || 0;
    const y = Number(b.sort_order) || 0;
    if (x !== y) return x - y;
    const ua = String(a.updated_at || '');
    const ub = String(b.updated_at || '');
    return ua === ub ? 0 : ua > ub ? -1 : 1;
  }

  // ---------------------------------------------------------------------------
  // A kept list of notes

  // A page keeps its list and follows the back end's events; it fetches anew
  // only when the list may have missed a change: before the first fetch,
  // after a failed one, when events came while a fetch was under way, when
  // what the lists hide changed (`accessKey` names that: dock lock, vault),
  // and for a "notes-changed" that no note event before it explains.
  function makeKeptList(accessKey) {
    let current = false;
    let access = '';
    let changes = 0;
    let orderStale = false;
    let explained = false;

    return {
      isCurrent() {
        return current && access === accessKey();
      },
      // A change made to the list from an event; `explains` when it accounts
      // for the "notes-changed" that follows it.
      changed(explains = false) {
        changes += 1;
        if (explains) explained = true;
      },
      // An update may have moved a note in the back end's order.
      orderChanged() {
        orderStale = true;
      },
      // The list in the back end's order: sorted again only after a move.
      inOrder(list, compare) {
        if (!orderStale) return list;
        orderStale = false;
        return list.slice().sort(compare);
      },
      // Whether a note event explained the "notes-changed" now handled.
      takeExplained() {
        const was = explained;
        explained = false;
        return was;
      },
      // Called as a fetch is sent; `done` when its reply is taken, `failed`
      // when none came.
      fetching() {
        const sentAccess = accessKey();
        const sentChanges = changes;
        return {
          done() {
            // Events handled while the reply travelled may not be in it.
            current = changes === sentChanges && sentAccess === accessKey();
            access = sentAccess;
            orderStale = false;
          },
          failed() {
            current = false;
          },
        };
      },
    };
  }

  // ---------------------------------------------------------------------------
  // Texts worked out from note bodies

  // Keeps, per note id, a text that `derive` works out from the note's body,
  // while the note's updated_at and body stay as they were: a long list is
  // worked through once, not per keystroke. `warm` works through a list in
  // slices while the page is idle; `keepOnly` forgets notes no longer listed.
  function makeTextCache(derive) {
    let entries = new Map();
    let warming = null;

    function get(note) {
      const body = note && typeof note.body === 'string' ? note.body : '';
      const id = note ? note.id : undefined;
      const kept = entries.get(id);
      if (kept && kept.updatedAt === note.updated_at && kept.body === body) {
        // The body of a list fetched anew is an equal but other string: the
        // entry takes it, so that the old list's bodies are not held twice.
        kept.body = body;
        return kept.text;
      }
      const text = derive(body);
      entries.set(id, { updatedAt: note ? note.updated_at : undefined, body, text });
      return text;
    }

    // Also drops the texts of versions the list no longer has. The texts kept
    // are filed under the list's own strings: the engine may keep a parsed
    // reply whole while any piece of it (an id, a time, a body) is held, so
    // no string of an earlier reply stays here.
    function keepOnly(notes) {
      const kept = new Map();
      for (const note of notes) {
        const entry = note ? entries.get(note.id) : undefined;
        if (!entry) continue;
        const body = typeof note.body === 'string' ? note.body : '';
        if (entry.updatedAt === note.updated_at && entry.body === body) {
          kept.set(note.id, { updatedAt: note.updated_at, body, text: entry.text });
        }
      }
      entries = kept;
    }

    function idle(run) {
      if (typeof window.requestIdleCallback === 'function') {
        const handle = window.requestIdleCallback(run, { timeout: 1000 });
        return () => window.cancelIdleCallback(handle);
      }
      const handle = setTimeout(() => run(null), 0);
      return () => clearTimeout(handle);
    }

    function warm(notes, sliceMs = 8) {
      if (warming) warming();
      const list = notes.slice();
      let at = 0;
      const step = (deadline) => {
        const until = performance.now() + sliceMs;
        // A busy page calls back only at the timeout, with no idle time
        // left: the slice then runs on its own budget, so warming still
        // moves on.
        const inIdle = deadline && typeof deadline.timeRemaining === 'function' && !deadline.didTimeout;
        const more = () => (inIdle ? deadline.timeRemaining() > 1 : performance.now() < until);
        do {
          if (list[at]) get(list[at]);
          at += 1;
        } while (at < list.length && more());
        warming = at < list.length ? idle(step) : null;
      };
      warming = idle(step);
    }

    return {
      get,
      keepOnly,
      warm,
      get size() {
        return entries.size;
      },
    };
  }

  window.QuilleryPage = {
    THEME_KEY,
    bootTheme,
    applyTheme,
    isDarkModeActive,
    systemPrefersDark,
    updateThemeToggleIcon,
    fontStack,
    applyFont,
    hasBridge: hasInvoke,
    makeInvoke,
    invoke,
    appLog,
    formatCustomDate,
    formatTimeAgo,
    escapeHtml,
    escapeAttr,
    slugify,
    downloadFile,
    saveFileOrAlert,
    showAlert,
    askConfirm,
    errorText,
    wireWindowButtons,
    interceptLinkClicks,
    loadAppVersion,
    makeTextCache,
    makeKeptList,
    byListOrder,
  };

  bootTheme();
})();

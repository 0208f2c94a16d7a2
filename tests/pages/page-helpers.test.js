'use strict';
// The helpers every page shares: theme bootstrap and switching, fonts, the
// command wrappers, dates, escaping, slugs, file saving, window buttons and
// link clicks.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');

const ONLY = { only: ['page-helpers.js'] };

function page(options = {}) {
  return loadPage('index.html', { ...ONLY, ...options });
}

test('the bootstrap puts the stored theme on the root only', () => {
  const cases = [
    ['dark', ['theme-dark']],
    ['light', ['theme-light']],
    ['system', []],
    ['purple', []],
    [undefined, []],
  ];
  for (const [stored, classes] of cases) {
    const { document } = page({ localStorage: stored === undefined ? {} : { quillery_theme: stored } });
    assert.deepEqual([...document.documentElement.classList], classes, String(stored));
    assert.equal(document.body.className, '');
  }
});

test('a storage that cannot be read leaves the system look', () => {
  const { window } = page();
  Object.defineProperty(window, 'localStorage', {
    get() {
      throw new Error('denied');
    },
  });
  window.document.documentElement.className = '';
  window.QuilleryPage.bootTheme();
  assert.equal(window.document.documentElement.className, '');
  window.QuilleryPage.applyTheme('dark'); // the write fails silently
  assert.ok(window.document.documentElement.classList.contains('theme-dark'));
});

test('applyTheme stores the choice and sets the classes on root and body, data-theme on request', () => {
  const { window, document } = page({ localStorage: { quillery_theme: 'dark' } });
  const P = window.QuilleryPage;
  P.applyTheme('light', { dataTheme: true });
  for (const el of [document.documentElement, document.body]) {
    assert.deepEqual([...el.classList], ['theme-light']);
    assert.equal(el.getAttribute('data-theme'), 'light');
  }
  assert.equal(window.localStorage.getItem('quillery_theme'), 'light');
  P.applyTheme('');
  assert.equal(window.localStorage.getItem('quillery_theme'), 'system');
  assert.equal(document.documentElement.className, '');
  assert.equal(document.body.className, '');
  assert.equal(document.body.getAttribute('data-theme'), 'light', 'untouched without the option');
});

test('isDarkModeActive and the theme button follow the root class, else the system', () => {
  const { window, document } = page();
  const P = window.QuilleryPage;
  const button = document.createElement('button');
  button.id = 'btn-toggle-theme';
  document.body.appendChild(button);
  let systemDark = true;
  window.matchMedia = () => ({ matches: systemDark });

  assert.equal(P.isDarkModeActive(), true);
  systemDark = false;
  assert.equal(P.isDarkModeActive(), false);
  P.applyTheme('dark');
  assert.equal(P.isDarkModeActive(), true);
  P.updateThemeToggleIcon(15);
  assert.equal(button.title, 'Switch to Light Mode');
  assert.equal(button.querySelector('svg').getAttribute('width'), '15');
  assert.ok(button.querySelector('circle[r="5"]'), 'a sun');
  P.applyTheme('light');
  P.updateThemeToggleIcon();
  assert.equal(button.title, 'Switch to Dark Mode');
  assert.ok(button.querySelector('path'), 'a moon');
});

test('applyFont sets both font variables through the style API; a hostile name stays one string', () => {
  const { window, document } = page();
  const P = window.QuilleryPage;
  P.applyFont('');
  assert.equal(document.documentElement.style.getPropertyValue('--font-note'), '');
  P.applyFont('Comic Neue');
  const stack = '"Comic Neue", "Segoe Print", "Segoe UI", sans-serif';
  assert.equal(document.documentElement.style.getPropertyValue('--font-handwriting'), stack);
  assert.equal(document.documentElement.style.getPropertyValue('--font-note'), stack);
  assert.equal(P.fontStack('a"; color: red; x:"'), '"a\\"; color: red; x:\\"", "Segoe Print", "Segoe UI", sans-serif');
});

test('the command wrappers: bridge result, logged and rethrown failure, null without a bridge', async () => {
  const { window } = page({ commands: { ok: 7, bad: () => { throw new Error('Nope'); } } });
  const P = window.QuilleryPage;
  const errors = [];
  const original = console.error;
  console.error = (...args) => errors.push(args);
  try {
    assert.equal(await P.invoke('ok', {}), 7);
    const card = P.makeInvoke({ logPrefix: '[NoteEditor] ' });
    await assert.rejects(card('bad', {}), (e) => e === 'Nope');
    assert.deepEqual(errors[0], ['[NoteEditor] Invoke error for bad:', 'Nope']);
  } finally {
    console.error = original;
  }

  const bare = page({ bridge: false });
  const warnings = [];
  const warn = console.warn;
  console.warn = (...args) => warnings.push(args);
  try {
    assert.equal(await bare.window.QuilleryPage.invoke('get_app_settings', {}), null);
    assert.equal(await bare.window.QuilleryPage.makeInvoke()('get_app_settings', {}), null);
  } finally {
    console.warn = warn;
  }
  assert.equal(warnings.length, 1, 'only the page copy warns');
});

test('appLog sends the line without waiting and never throws', async () => {
  const { window, host } = page({ commands: { log_frontend: () => { throw new Error('down'); } } });
  const log = console.log;
  console.log = () => {};
  try {
    window.QuilleryPage.appLog(42);
    await new Promise((r) => setTimeout(r, 0));
  } finally {
    console.log = log;
  }
  assert.deepEqual({ ...host.invokes('log_frontend')[0].args }, { msg: '42' });
});

test('formatCustomDate uses local time and passes through what is no date', () => {
  const saved = process.env.TZ;
  process.env.TZ = 'Etc/GMT+11'; // eleven hours behind UTC
  try {
    const { window } = page();
    const f = window.QuilleryPage.formatCustomDate;
    assert.equal(f('2026-08-31T10:00:00Z'), '30 Aug 2026');
    assert.equal(f('2026-03-05T20:00:00Z'), '5 Mar 2026');
    assert.equal(f('not a date'), 'not a date');
    assert.equal(f(''), '');
    assert.equal(f(null), '');
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('formatTimeAgo switches units exactly at a minute, an hour and a day', () => {
  const { window } = page();
  const f = window.QuilleryPage.formatTimeAgo;
  const now = Date.parse('2026-05-01T12:00:00Z');
  const ago = (s) => new Date(now - s * 1000).toISOString();
  const cases = [
    [0, 'Just now'], [59, 'Just now'], [60, '1m ago'], [3599, '59m ago'], [3600, '1h ago'],
    [86399, '23h ago'], [86400, '1d ago'], [-500, 'Just now'],
  ];
  for (const [s, text] of cases) assert.equal(f(ago(s), now), text, `${s} s`);
  assert.equal(f('', now), 'Just now');
});

test('the two escaping forms', () => {
  const { window } = page();
  const P = window.QuilleryPage;
  assert.equal(P.escapeHtml('a & <b> "q"\nnext\u00a0x'), 'a &amp; &lt;b&gt; "q"<br>next&nbsp;x');
  assert.equal(P.escapeHtml('a\r\nb\rc'), 'a<br>b<br>c');
  assert.equal(P.escapeHtml(''), '');
  assert.equal(P.escapeAttr(`<a href="x">'&'</a>\n`), '&lt;a href=&quot;x&quot;&gt;&#039;&amp;&#039;&lt;/a&gt;\n');
  assert.equal(P.escapeAttr(null), '');
});

test('slugify', () => {
  const { window } = page();
  const cases = [
    ['Hello, World', 'hello-world'],
    ['Q3 Budget: Review #2!', 'q3-budget-review-2'],
    ['!!!', 'note'],
    ['', 'note'],
    [undefined, 'note'],
    ['Привет', 'note'],
    ['café über', 'caf-ber'],
  ];
  for (const [title, slug] of cases) assert.equal(window.QuilleryPage.slugify(title), slug, String(title));
});

test('downloadFile goes through the save dialog and passes its answer on', async () => {
  let answer = false;
  const { window, host } = page({ commands: { save_text_file: () => answer } });
  const P = window.QuilleryPage;
  assert.equal(await P.downloadFile('a.json', '{}', 'application/json'), false);
  answer = true;
  assert.equal(await P.downloadFile('a.json', '{}', 'application/json'), true);
  assert.deepEqual({ ...host.invokes('save_text_file')[0].args }, { fileName: 'a.json', contents: '{}' });
});

test('saveFileOrAlert reports a failed save in an alert; without a bridge it downloads', async () => {
  const { window, host } = page({ commands: { save_text_file: () => { throw new Error('Disk full'); } } });
  const error = console.error;
  console.error = () => {};
  try {
    await window.QuilleryPage.saveFileOrAlert('n.md', '# x', 'text/markdown');
  } finally {
    console.error = error;
  }
  assert.deepEqual(host.calls.filter((c) => c.kind === 'dialog').map((c) => c.args), ["Couldn't save the file: Disk full"]);

  const bare = page({ bridge: false });
  const clicked = [];
  bare.window.URL.createObjectURL = () => 'blob:x';
  bare.window.URL.revokeObjectURL = () => {};
  bare.window.HTMLAnchorElement.prototype.click = function () {
    clicked.push([this.download, this.href]);
  };
  assert.equal(await bare.window.QuilleryPage.downloadFile('k.txt', 'key', 'text/plain'), true);
  assert.deepEqual(clicked, [['k.txt', 'blob:x']]);
});

test('window buttons call their command, then the bridge window, then the page itself for close', async () => {
  const { window, document, host } = page({
    commands: { close_window: () => { throw new Error('no'); }, minimize_window: null },
  });
  document.body.innerHTML =
    '<button id="titlebar-minimize"></button><button id="titlebar-maximize"></button><button id="titlebar-close"></button>';
  let closedByPage = 0;
  window.close = () => closedByPage++;
  const warn = console.warn;
  const error = console.error;
  const warnings = [];
  console.warn = (...a) => warnings.push(a[0]);
  console.error = () => {};
  try {
    window.QuilleryPage.wireWindowButtons();
    document.getElementById('titlebar-minimize').click();
    document.getElementById('titlebar-close').click();
    await new Promise((r) => setTimeout(r, 10));
  } finally {
    console.warn = warn;
    console.error = error;
  }
  assert.deepEqual(host.invokes().map((c) => c.name), ['minimize_window', 'close_window']);
  assert.deepEqual(warnings, ['Failed to close window:']);
  assert.ok(host.calls.some((c) => c.kind === 'window' && c.name === 'close'), 'bridge close tried');
  assert.equal(closedByPage, 1);
});

test('link clicks open addresses outside; script, anchor and download links and selections are left alone', async () => {
  const { window, document, host } = page();
  document.body.innerHTML =
    '<a id="web" href="https://example.com"><b id="inner">x</b></a><a id="js" href="javascript:alert(1)">j</a>' +
    '<a id="hash" href="#top">h</a><a id="dl" href="https://example.com/f" download>d</a><a id="rel" href="notes/x">r</a>';
  window.QuilleryPage.interceptLinkClicks();
  const fire = (id, type = 'click', button = 0) => {
    const ev = new window.MouseEvent(type, { bubbles: true, cancelable: true, button });
    document.getElementById(id).dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  assert.equal(fire('inner'), true);
  assert.equal(fire('web', 'auxclick', 1), true);
  assert.equal(fire('web', 'auxclick', 2), false, 'a right click is for the menu');
  for (const id of ['js', 'hash', 'dl', 'rel']) assert.equal(fire(id), false, id);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(host.invokes('open_external_url').map((c) => c.args.url), ['https://example.com', 'https://example.com']);
});

test('the application version: command, then the bridge, then the fallback', async () => {
  const one = page({ commands: { get_app_version: '9.9.9' } });
  assert.equal(await one.window.QuilleryPage.loadAppVersion('0.1.14'), '9.9.9');
  const two = page();
  assert.equal(await two.window.QuilleryPage.loadAppVersion('x'), '0.1.14');
  const three = page({ bridge: false });
  assert.equal(await three.window.QuilleryPage.loadAppVersion('0.1.14'), '0.1.14');
});

test('the text cache works a body out once per version of the note', () => {
  const { window } = page();
  const seen = [];
  const cache = window.QuilleryPage.makeTextCache((body) => {
    seen.push(body);
    return body.toUpperCase();
  });
  const note = { id: 'a', updated_at: '2026-01-01T00:00:00+00:00', body: 'one' };
  assert.equal(cache.get(note), 'ONE');
  assert.equal(cache.get({ ...note }), 'ONE', 'a fresh copy of the same version');
  assert.deepEqual(seen, ['one']);
  const cases = [
    ['a later update', { ...note, updated_at: '2026-01-02T00:00:00+00:00', body: 'two' }, 'TWO'],
    ['the same time, another body (a list that hides text)', { ...note, updated_at: '2026-01-02T00:00:00+00:00', body: '' }, ''],
    ['a new update with the body it had before', { ...note, updated_at: '2026-01-03T00:00:00+00:00', body: '' }, ''],
  ];
  for (const [what, version, expected] of cases) assert.equal(cache.get(version), expected, what);
  assert.equal(seen.length, 4);
  assert.equal(cache.get({ id: 'b', updated_at: note.updated_at, body: 'one' }), 'ONE', 'another note, same text');
  assert.equal(seen.length, 5);
});

test('the text cache forgets notes that left the list and warms a list while idle', async () => {
  const { window } = page();
  let worked = 0;
  const cache = window.QuilleryPage.makeTextCache((body) => {
    worked += 1;
    return body;
  });
  const notes = Array.from({ length: 50 }, (_, i) => ({ id: String(i), updated_at: 't', body: `b${i}` }));
  cache.warm(notes, 1000);
  cache.warm(notes, 1000); // the second replaces the first
  await new Promise((resolve) => window.setTimeout(resolve, 20));
  assert.equal(cache.size, 50);
  assert.equal(worked, 50);
  cache.keepOnly(notes.slice(0, 3));
  assert.equal(cache.size, 3);
  assert.equal(cache.get(notes[1]), 'b1');
  assert.equal(worked, 50);
});

test('a kept list is current only after a fetch that no event or access change overtook', () => {
  const { window } = page();
  let access = 'shown';
  // Each case: what happens between the fetch being sent and its reply.
  const cases = [
    ['nothing', () => {}, true],
    ['a note event', (kept) => kept.changed(), false],
    ['an explaining note event', (kept) => kept.changed(true), false],
    ['the vault opened', () => (access = 'shown+open'), false],
  ];
  for (const [what, between, current] of cases) {
    access = 'shown';
    const kept = window.QuilleryPage.makeKeptList(() => access);
    assert.equal(kept.isCurrent(), false, 'never fetched');
    const fetch = kept.fetching();
    between(kept);
    fetch.done();
    assert.equal(kept.isCurrent(), current, what);
  }
  access = 'shown';
  const kept = window.QuilleryPage.makeKeptList(() => access);
  kept.fetching().done();
  assert.equal(kept.isCurrent(), true);
  access = 'hidden';
  assert.equal(kept.isCurrent(), false, 'what the list hides changed after the fetch');
  access = 'shown';
  assert.equal(kept.isCurrent(), true);
  kept.fetching().failed();
  assert.equal(kept.isCurrent(), false, 'a failed fetch');
});

test('a kept list sorts again only after a move, and tells once whether a change was explained', () => {
  const { window } = page();
  const kept = window.QuilleryPage.makeKeptList(() => '');
  const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const list = ['b', 'a'];
  assert.equal(kept.inOrder(list, byName), list, 'no move: the same list');
  kept.orderChanged();
  const sorted = kept.inOrder(list, byName);
  assert.deepEqual(sorted, ['a', 'b']);
  assert.deepEqual(list, ['b', 'a'], 'the kept list is not changed in place');
  assert.equal(kept.inOrder(sorted, byName), sorted);
  kept.orderChanged();
  kept.fetching().done();
  assert.equal(kept.inOrder(list, byName), list, 'a fetch brings the order');

  assert.equal(kept.takeExplained(), false);
  kept.changed();
  assert.equal(kept.takeExplained(), false, 'an update explains nothing');
  kept.changed(true);
  assert.equal(kept.takeExplained(), true);
  assert.equal(kept.takeExplained(), false, 'taken once');
});

test('the text cache warms on also when the page is never idle', async () => {
  const { window } = page();
  // Every call comes at its timeout, with no idle time left.
  window.requestIdleCallback = (run) => window.setTimeout(() => run({ didTimeout: true, timeRemaining: () => 0 }), 0);
  window.cancelIdleCallback = (handle) => window.clearTimeout(handle);
  const cache = window.QuilleryPage.makeTextCache((body) => body);
  const notes = Array.from({ length: 200 }, (_, i) => ({ id: String(i), updated_at: 't', body: `b${i}` }));
  cache.warm(notes, 1000);
  await new Promise((resolve) => window.setTimeout(resolve, 30));
  assert.equal(cache.size, 200);
});

test('the text cache drops the texts of versions a list fetched anew no longer has', () => {
  const { window } = page();
  let worked = 0;
  const cache = window.QuilleryPage.makeTextCache((body) => {
    worked += 1;
    return body;
  });
  const notes = ['a', 'b', 'c'].map((id) => ({ id, updated_at: 't1', body: `<p>${id}</p>` }));
  for (const note of notes) cache.get(note);
  // The same notes parsed anew, one of them updated, one blanked by a lock.
  const fresh = [
    { ...notes[0], body: ['<p>', 'a', '</p>'].join('') },
    { ...notes[1], updated_at: 't2', body: '<p>b2</p>' },
    { ...notes[2], body: '' },
  ];
  cache.keepOnly(fresh);
  assert.equal(cache.size, 1);
  assert.equal(cache.get(fresh[0]), '<p>a</p>');
  assert.equal(worked, 3, 'the unchanged note is not worked out again');
});

'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, linkHtml: A, RICH_EDITOR_SCRIPTS } = require('./harness');

const page = loadPage('index.html', { only: ['commands.js', ...RICH_EDITOR_SCRIPTS], testHooks: true });
const { window, document } = page;
const R = window.RichEditor;
const { cleanUrl, checkAndAutolinkWordBeforeCaret, handleEditorLinkClick } = page.hooks.richEditor;


// A live editable body holding `html`; `caret` is [path of child indexes to a
// text node, offset] or a function returning [node, offset].
function body(html) {
  const el = document.createElement('div');
  el.setAttribute('contenteditable', 'true');
  el.innerHTML = html;
  document.body.replaceChildren(el);
  return el;
}
function setCaret(node, offset) {
  const selection = document.getSelection();
  selection.removeAllRanges();
  const range = document.createRange();
  range.setStart(node, offset);
  range.collapse(true);
  selection.addRange(range);
}
// `count` texts made of `pieces` from a fixed seed; the i-th holds `length(i)`.
function seededTexts(pieces, seed, count, length) {
  const texts = [];
  for (let i = 0; i < count; i++) {
    let text = '';
    for (let k = 0; k < length(i); k++) {
      seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
      text += pieces[seed % pieces.length];
    }
    texts.push(text);
  }
  return texts;
}
function caret() {
  const range = document.getSelection().getRangeAt(0);
  return { node: range.startContainer, offset: range.startOffset };
}

test('an address form must end the text for it to count as a potential address', () => {
  const yes = [
    'example.com', 'https://x', 'http://a.b/c?d=e', 'www.example', 'WWW.EXAMPLE.ORG', 'localhost:3000',
    'localhost:65535/api', 'sub.domain.co.uk', 'example.com:8080/path', 'see example.io', '  example.dev  ',
    'user@example.com', 'xn--bcher-kva.de', 'a-b.media', 'example.me', 'mailto:x@example.com',
  ];
  const no = [
    '', '   ', null, 42, 'example', 'readme.md', 'notes.txt', 'example.community', 'example.com.', 'localhost',
    'localhost:1', 'localhost:123456', '#example.com', 'blob:https://example.com', 'data:example.com',
    'javascript:alert(1)//example.com', 'example.com/"', 'example.com<', 'http:// x',
  ];
  for (const value of yes) assert.equal(R.isPotentialUrl(value), true, value);
  for (const value of no) assert.equal(R.isPotentialUrl(value), false, String(value));
});

test('trailing prose punctuation is cleaned off an address', () => {
  const cases = [
    ['', ''],
    ['example.com.', 'example.com'],
    ['example.com?!,;:', 'example.com'],
    ['https://x.io/a"\'>]}', 'https://x.io/a'],
    ['https://en.wikipedia.org/wiki/Foo_(bar))', 'https://en.wikipedia.org/wiki/Foo_(bar)'],
    ['https://en.wikipedia.org/wiki/Foo_(bar)', 'https://en.wikipedia.org/wiki/Foo_(bar)'],
    ['example.com)).', 'example.com)'],
    ['example.com/a?b=c', 'example.com/a?b=c'],
  ];
  for (const [raw, expected] of cases) assert.equal(cleanUrl(raw), expected, raw);
});

test('addresses are normalised for href and opening', () => {
  const cases = [
    ['', ''],
    ['   ', ''],
    ['  https://x.io  ', 'https://x.io'],
    ['HTTP://X.IO', 'HTTP://X.IO'],
    ['MAILTO:a@b.co', 'MAILTO:a@b.co'],
    ['localhost:3000/x', 'http://localhost:3000/x'],
    ['LocalHost/x', 'http://LocalHost/x'],
    ['localhost', 'https://localhost'],
    ['www.example.com', 'https://www.example.com'],
    ['example.com', 'https://example.com'],
    ['user@example.com', 'https://user@example.com'],
    ['ftp://example.com', 'https://ftp://example.com'],
    ['javascript:alert(1)', 'https://javascript:alert(1)'],
  ];
  for (const [url, expected] of cases) assert.equal(R.normalizeHref(url), expected, url);
});

test('bare addresses in HTML become links; punctuation, code and existing links stay', () => {
  const cases = [
    ['', ''],
    ['no address here', 'no address here'],
    ['<b>bold</b> text', '<b>bold</b> text'],
    ['Visit example.com. Now', `Visit ${A('https://example.com', 'example.com')}. Now`],
    ['(see example.com)', `(see ${A('https://example.com', 'example.com')})`],
    ['(https://en.wikipedia.org/wiki/Foo_(bar))',
      `(${A('https://en.wikipedia.org/wiki/Foo_(bar)', 'https://en.wikipedia.org/wiki/Foo_(bar)')})`],
    ['mail user@example.com!', `mail ${A('https://user@example.com', 'user@example.com')}!`],
    ['readme.md and notes.txt', 'readme.md and notes.txt'],
    ['example.community', 'example.community'],
    ['run localhost:8080/app or localhost', `run ${A('http://localhost:8080/app', 'localhost:8080/app')} or localhost`],
    ['a www.x.io b https://y.org/p?q=1&amp;r=2 c',
      `a ${A('https://www.x.io', 'www.x.io')} b ${A('https://y.org/p?q=1&amp;r=2', 'https://y.org/p?q=1&amp;r=2')} c`],
    ['<code>example.com</code> <pre>x.io</pre>', '<code>example.com</code> <pre>x.io</pre>'],
    [A('https://other.org', 'Other'), A('https://other.org', 'Other')],
    // A title of the user's own keeps its address; a link whose address its
    // text gave, and whose text is no address, is text again.
    ['<a href="https://example.org/docs">docs</a>', A('https://example.org/docs', 'docs')],
    ['<a href="https://example.com/very/specific/page?id=42">example.com</a>',
      A('https://example.com/very/specific/page?id=42', 'example.com')],
    ['<a href="https://docs">docs</a>', 'docs'],
    ['<div>one.io</div><div>two.io</div>',
      `<div>${A('https://one.io', 'one.io')}</div><div>${A('https://two.io', 'two.io')}</div>`],
    ['<a href="javascript:alert(1)">x.io</a>', A('https://x.io', 'x.io')],
  ];
  for (const [html, expected] of cases) assert.equal(R.linkifyHtml(html), expected, html);
});

// Bodies that are already clean, where only the clean-up of an existing link
// changes anything: that change must reach the text given back.
test('linking a clean body gives back each change its links’ clean-up makes', () => {
  const cases = [
    [`${A('https://a.io', ' ')} x.`, ' x.'],
    [`${A('https://a.io', 'a.io')}/path`, A('https://a.io/path', 'a.io/path')],
    [`www.${A('https://a.io', 'a.io')}`, A('https://www.a.io', 'www.a.io')],
    [`${A('https://a.io', 'a.io ')}x`, `${A('https://a.io', 'a.io')} x`],
    [A('https://abc', 'abc'), 'abc'],
    [`<p>${A('https://a.io', 'a.io')}.</p>`, `<p>${A('https://a.io', 'a.io')}.</p>`],
  ];
  for (const [html, expected] of cases) {
    assert.equal(R.sanitizeRichHtml(html), html, 'clean: ' + html);
    assert.equal(R.linkifyHtml(html), expected, html);
  }
});

test('linking a subtree marks automatic links for the live editor', () => {
  const el = body('Go to example.com today');
  R.autolinkNode(el);
  const link = el.querySelector('a');
  assert.equal(link.textContent, 'example.com');
  assert.equal(link.getAttribute('href'), 'https://example.com');
  assert.equal(link.getAttribute('target'), '_blank');
  assert.equal(link.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(link.getAttribute('title'), 'Open https://example.com in default browser');
  assert.equal(link.getAttribute('data-autolink'), 'true');
  assert.equal(el.textContent, 'Go to example.com today');
  R.autolinkNode(null); // no root: nothing happens
});

test('typing right after a link extends it and its address follows', () => {
  const el = body(`${A('https://example.com', 'example.com')}/docs rest`);
  const after = el.childNodes[1];
  setCaret(after, 5); // just after "/docs"
  R.syncAndCleanLinks(el);
  const link = el.querySelector('a');
  assert.equal(link.textContent, 'example.com/docs');
  assert.equal(link.getAttribute('href'), 'https://example.com/docs');
  assert.equal(link.getAttribute('data-autolink'), 'true');
  assert.equal(el.childNodes[1].data, ' rest');
  assert.deepEqual(caret(), { node: link.firstChild, offset: 16 });
});

test('a full stop or closing bracket after a link stays outside it', () => {
  for (const punctuation of ['.', '. Next', ')', '!?', ',']) {
    const el = body(`${A('https://example.com', 'example.com')}${punctuation}`);
    R.syncAndCleanLinks(el);
    assert.equal(el.querySelector('a').textContent, 'example.com', punctuation);
    assert.equal(el.textContent, `example.com${punctuation}`);
  }
});

test('a caret further along the text after a link stays where it was', () => {
  const el = body(`${A('https://example.com', 'example.com')}/a more`);
  const after = el.childNodes[1];
  setCaret(after, 7);
  R.syncAndCleanLinks(el);
  assert.equal(el.querySelector('a').textContent, 'example.com/a');
  assert.deepEqual(caret(), { node: el.childNodes[1], offset: 5 });
  assert.equal(el.childNodes[1].data, ' more');
});

test('text typed before a link joins it, an opening bracket does not', () => {
  const el = body(`mail user@${A('https://example.com', 'example.com')}`);
  setCaret(el.firstChild, 10);
  R.syncAndCleanLinks(el);
  const link = el.querySelector('a');
  assert.equal(link.textContent, 'user@example.com');
  assert.equal(link.getAttribute('href'), 'https://user@example.com');
  assert.equal(el.firstChild.data, 'mail ');
  assert.deepEqual(caret(), { node: link.firstChild, offset: 5 });

  const bracketed = body(`(${A('https://example.com', 'example.com')})`);
  R.syncAndCleanLinks(bracketed);
  assert.equal(bracketed.innerHTML.replace(/ title="[^"]*"| data-autolink="true"/g, ''), `(${A('https://example.com', 'example.com')})`);
});

test('cutting a link back past its domain ending turns it into text, caret kept', () => {
  const el = body(`before <a href="https://example.com" data-autolink="true">example.c</a> after`);
  const text = el.querySelector('a').firstChild;
  setCaret(text, 9);
  R.syncAndCleanLinks(el);
  assert.equal(el.querySelector('a'), null);
  assert.equal(el.textContent, 'before example.c after');
  const { node, offset } = caret();
  assert.equal(node.data, 'example.c');
  assert.equal(offset, 9);
});

test('white space typed at the end of a link moves out of it, with the caret', () => {
  const el = body(`${A('https://example.com', 'example.com ')}`);
  setCaret(el.querySelector('a').firstChild, 12);
  R.syncAndCleanLinks(el);
  const link = el.querySelector('a');
  assert.equal(link.textContent, 'example.com');
  assert.equal(link.nextSibling.data, ' ');
  assert.deepEqual(caret(), { node: link.nextSibling, offset: 1 });
});

test('links without text go; links the user titled keep their address', () => {
  const el = body(
    `a${A('https://x.io', '')}b${A('https://x.io', ' ')}c ` +
      `${A('https://example.com/page', 'Example page')} ${A('https://example.com/docs', 'docs')} ` +
      `${A('https://example.com/very/specific/page?id=42', 'example.com')} ` +
      '<a href="https://ab.io" data-autolink="true">ab</a>',
  );
  R.syncAndCleanLinks(el);
  const links = Array.from(el.querySelectorAll('a'), (a) => [a.textContent, a.getAttribute('href'), a.hasAttribute('data-autolink')]);
  assert.deepEqual(links, [
    ['Example page', 'https://example.com/page', false],
    ['docs', 'https://example.com/docs', false],
    ['example.com', 'https://example.com/very/specific/page?id=42', false],
  ]);
  assert.equal(el.textContent, 'abc Example page docs example.com ab');
});

test('a loaded link whose address its text gave follows its text when edited inside', () => {
  const el = body(`${A('https://exmaple.com', 'exmaple.com')} ${A('https://docs.x.io/guide', 'docs')}`);
  page.hooks.richEditor.markAutomaticLinks(el);
  const [typo, titled] = el.querySelectorAll('a');
  assert.equal(typo.getAttribute('data-autolink'), 'true');
  assert.equal(titled.hasAttribute('data-autolink'), false);
  typo.firstChild.data = 'example.com';
  titled.firstChild.data = 'the docs';
  R.syncAndCleanLinks(el);
  assert.equal(typo.getAttribute('href'), 'https://example.com');
  assert.equal(titled.getAttribute('href'), 'https://docs.x.io/guide');
});

test('Space after an address links it, leaving the sentence punctuation as text', () => {
  const cases = [
    ['visit example.com.', 'visit ', 'example.com', 'https://example.com', '. '],
    ['example.com', '', 'example.com', 'https://example.com', ' '],
    ['go https://x.io/a,', 'go ', 'https://x.io/a', 'https://x.io/a', ', '],
    ['(see example.com)', '(see ', 'example.com', 'https://example.com', ') '],
    ['"www.x.io"', '"', 'www.x.io', 'https://www.x.io', '" '],
    ['at localhost:5173', 'at ', 'localhost:5173', 'http://localhost:5173', ' '],
  ];
  for (const [typed, before, text, href, tail] of cases) {
    const el = body(typed);
    let inputs = 0;
    el.addEventListener('input', () => inputs++);
    setCaret(el.firstChild, typed.length);
    assert.equal(checkAndAutolinkWordBeforeCaret(el, ' '), true, typed);
    const link = el.querySelector('a');
    assert.equal(link.textContent, text, typed);
    assert.equal(link.getAttribute('href'), href, typed);
    assert.equal(link.getAttribute('data-autolink'), 'true');
    assert.equal(link.previousSibling ? link.previousSibling.data : '', before, typed);
    assert.equal(link.nextSibling.data, tail, typed);
    assert.deepEqual(caret(), { node: link.nextSibling, offset: tail.length }, typed);
    assert.equal(inputs, 1);
  }
});

test('Enter after an address links it without adding a blank, keeping the text after the caret', () => {
  const el = body('example.com and more');
  setCaret(el.firstChild, 11);
  assert.equal(checkAndAutolinkWordBeforeCaret(el, ''), true);
  const link = el.querySelector('a');
  assert.equal(link.nextSibling.data, ' and more');
  assert.deepEqual(caret(), { node: link.nextSibling, offset: 0 });
});

test('an inline Markdown link becomes a titled link', () => {
  const cases = [
    ['see [Example site](example.com/a)', 'see ', 'Example site', 'https://example.com/a'],
    ['[Write](mailto:me@example.com)', null, 'Write', 'mailto:me@example.com'],
    ['[Home](https://x.io)', null, 'Home', 'https://x.io'],
  ];
  for (const [typed, before, text, href] of cases) {
    const el = body(typed);
    setCaret(el.firstChild, typed.length);
    assert.equal(checkAndAutolinkWordBeforeCaret(el, ' '), true, typed);
    const link = el.querySelector('a');
    assert.equal(link.textContent, text);
    assert.equal(link.getAttribute('href'), href);
    assert.equal(link.getAttribute('title'), `Open ${href} in default browser`);
    assert.equal(link.hasAttribute('data-autolink'), false);
    assert.equal(link.previousSibling ? link.previousSibling.data : null, before);
    assert.deepEqual(caret(), { node: link.nextSibling, offset: 1 });
  }
});

test('nothing is linked at the caret inside links and code, or without an address', () => {
  const cases = [
    ['<code>example.com</code>', (el) => el.firstChild.firstChild],
    [A('https://example.com', 'example.com'), (el) => el.firstChild.firstChild],
    ['just words', (el) => el.firstChild],
    ['readme.md', (el) => el.firstChild],
    ['...', (el) => el.firstChild],
  ];
  for (const [html, find] of cases) {
    const el = body(html);
    const node = find(el);
    setCaret(node, node.length);
    const before = el.innerHTML;
    assert.equal(checkAndAutolinkWordBeforeCaret(el, ' '), false, html);
    assert.equal(el.innerHTML, before);
  }
  const el = body('example.com');
  document.getSelection().removeAllRanges();
  assert.equal(checkAndAutolinkWordBeforeCaret(el, ' '), false);
});

// --- opening links -------------------------------------------------------------

function openerPage(options) {
  const p = loadPage('index.html', { only: RICH_EDITOR_SCRIPTS, testHooks: true, ...options });
  const opened = [];
  const logged = [];
  p.window.open = (...args) => {
    opened.push(args);
    if (options.windowOpenThrows) throw new Error('blocked');
    return null;
  };
  p.window.console.warn = (...args) => logged.push(['warn', ...args]);
  p.window.console.error = (...args) => logged.push(['error', ...args]);
  return { ...p, opened, logged };
}

test('links open through the back end, then the host opener, then the page itself', async () => {
  const fail = () => {
    throw new Error('refused');
  };
  const cases = [
    { name: 'back end opens it', options: { commands: { open_external_url: null } }, opener: 0, page: 0 },
    { name: 'back end fails', options: { commands: { open_external_url: fail, open_url: null } }, opener: 1, page: 0 },
    { name: 'both fail', options: { commands: { open_external_url: fail, open_url: fail } }, opener: 1, page: 1 },
    { name: 'no host', options: { bridge: false }, opener: 0, page: 1 },
  ];
  for (const c of cases) {
    const p = openerPage(c.options);
    await p.window.openExternalUrl('example.com/x');
    if (p.host) {
      // The host's URL opener is its service `open_url`, called like a command.
      const expected = [['open_external_url', 'https://example.com/x']];
      if (c.opener) expected.push(['open_url', 'https://example.com/x']);
      assert.deepEqual(p.host.invokes().map((x) => [x.name, x.args.url]), expected, c.name);
    }
    assert.deepEqual(p.opened, c.page ? [['https://example.com/x', '_blank', 'noopener,noreferrer']] : [], c.name);
  }
});

test('opening an empty address does nothing, and a failing page opener is only logged', async () => {
  const quiet = openerPage({});
  await quiet.window.openExternalUrl('');
  await quiet.window.openExternalUrl(' \n ');
  assert.equal(quiet.host.calls.length, 0);
  assert.equal(quiet.opened.length, 0);

  const blocked = openerPage({ bridge: false, windowOpenThrows: true });
  await blocked.window.openExternalUrl('mailto:me@example.com');
  assert.deepEqual(blocked.opened[0].slice(0, 1), ['mailto:me@example.com']);
  assert.equal(blocked.logged.length, 1);
  assert.equal(blocked.logged[0][0], 'error');
  assert.equal(blocked.logged[0][1], 'Failed to open URL in browser:');
});

test('a click or middle click on a body link opens it outside, unless text is selected across it', async () => {
  const p = openerPage({});
  const click = (target, button = 0) => {
    const event = new p.window.MouseEvent(button ? 'auxclick' : 'click', { bubbles: true, cancelable: true, button });
    const taken = p.hooks.richEditor.handleEditorLinkClick(Object.defineProperty(event, 'target', { value: target }));
    return { taken, prevented: event.defaultPrevented };
  };
  const el = p.document.createElement('div');
  el.innerHTML =
    `${A('https://example.com', '<b>bold link</b>')} <a href="#top">anchor</a> <a href="blob:x">blob</a>` +
    ' <a href="javascript:void(0)">script</a> <a href="https://x.io" download>file</a> <a>no address</a> plain';
  p.document.body.appendChild(el);
  const [link, anchor, blob, script, download, bare] = el.querySelectorAll('a');

  assert.deepEqual(click(link.firstChild.firstChild), { taken: true, prevented: true });
  assert.deepEqual(click(link, 1), { taken: true, prevented: true });
  assert.deepEqual(click(link, 2), { taken: false, prevented: false }, 'a right click is for the menu');
  for (const other of [anchor, blob, script, download, bare, el.lastChild]) {
    assert.deepEqual(click(other), { taken: false, prevented: false });
  }

  const range = p.document.createRange();
  range.setStart(link.firstChild.firstChild, 0);
  range.setEnd(anchor.firstChild, 3);
  p.document.getSelection().removeAllRanges();
  p.document.getSelection().addRange(range);
  assert.deepEqual(click(link.firstChild), { taken: false, prevented: false });

  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(p.host.invokes('open_external_url').map((x) => x.args.url), ['https://example.com', 'https://example.com']);
});

test('the address scanner finds exactly what the two address patterns find', () => {
  const { findAddresses, matchAddressAtEnd, URL_PATTERN, CARET_URL_PATTERN } = page.hooks.richEditor;
  const everyMatch = (text) => Array.from(text.matchAll(URL_PATTERN), (m) => ({ index: m.index, text: m[0] }));
  const matchAtEnd = (text) => {
    const m = CARET_URL_PATTERN.exec(text);
    return m ? { index: m.index, text: m[0] } : null;
  };
  const table = [
    'see example.com.', 'example.community', 'a.b.com.org', 'a.b.com.orx', 'a.b.com.cox', 'x.media', 'x.me',
    'user@example.com', 'mail me at first.last@sub.example.co.uk!', 'xhttp://foo', 'www.example.com/a?b=(c)',
    'HTTPS://EXAMPLE.ORG', 'localhost', 'localhost:1', 'localhost:3000', 'localhost:123456', 'localhost:80/api',
    'example.com:8080/path', 'example.com:123456', 'example.com:80x', 'x.com:/y', 'readme.md and notes.txt',
    '-a.com', 'a-.com', 'a--b.com', 'a..com', '.com', 'x.com.', 'x.com/', `${'q'.repeat(64)}.com`,
    `${'q'.repeat(63)}.com`, 'xn--bcher-kva.de', 'x.\u212Ar', 'x.kr', 'caf\u00e9.com', 'two: a.io, b.dev; c.app',
    '(see https://en.wikipedia.org/wiki/Foo_(bar))', '"x.com"', '<x.com>', 'x.com/"quoted"',
    'x.com.'.repeat(50), 'a.'.repeat(100), 'x.comq'.repeat(40), `x.com${'.'.repeat(40)}y`,
  ];
  // Short texts built from the pieces of addresses, from a fixed seed.
  const pieces = ['a', 'Co', 'm', '.', 'com', 'co', 'me', 'media', '-', '/', ':', '8', '12345', 'http://',
    'https://', 'www.', 'localhost', '@', '(', ')', ' ', '"', '_', 'RG', 'q'.repeat(62)];
  table.push(...seededTexts(pieces, 2026, 5000, (i) => 2 + (i % 9)));
  const plain = (value) => JSON.parse(JSON.stringify(value)); // out of the page's realm
  for (const text of table) {
    assert.deepEqual(plain(findAddresses(text)), everyMatch(text), text);
    assert.deepEqual(plain(matchAddressAtEnd(text)), matchAtEnd(text), text);
  }
});

// Runs of text and plain links are linked as strings in a body being read;
// linking them as elements, as the live editor does, is the reference.
test('a body linked as text reads as it does linked with elements', () => {
  const { withElementLinksOnly } = page.hooks.richEditor;
  const table = [
    'a.iomailto:a.io '.repeat(20),
    'foo.comx bar.io, (x.io) y.io. z.community',
    `${A('https://q.io', 'q.io')}x ${A('https://q.io', ' ')}a.io mailto:${A('https://r.io', 'r.io')}`,
    `see ${A('https://k.io', '<b>k.io</b>')}x.io and a.io`,
    `<a class="done" href="https://k.io">k.io</a>/p a.io`,
    '<svg><a href="https://s.io">s.io</a>t.io</svg> u.io',
    '<b>x.io '.repeat(300),
    '[docs](https://x.io)[t](https://t.io) and [a](https://a.io)a.io',
    '<div>one.io<br>two.iothree.io</div><p>www.x.io/path).</p>',
  ];
  const pieces = ['a.io', 'mailto:', 'x.com', 'www.', 'https://', 'localhost:80', '.', ',', '(', ')', ':', '/',
    'm', 'co', ' ', '\n', '&amp;', '\u00a0', '<b>', '</b>', '<i>', '</i>', '<div>', '</div>', '<br>', '<code>',
    '</code>', '<a href="https://q.io">', '<a>', '</a>', '<a href="x.io"><b>', '<a href="javascript:x">',
    '<a class="done" href="https://k.io">', '[t](https://t.io)', '**', '<!-- c -->', '`', '_',
    '[`c`](https://c.io)', '[** x.io **](http://y.io)', '[a ](https://a.io)', '[x.io](x.io)'];
  table.push(...seededTexts(pieces, 17, 3000, (i) => 3 + (i % 20)));
  for (const text of table) {
    for (const fn of ['linkifyHtml', 'markdownToHtml']) {
      assert.equal(R[fn](text), withElementLinksOnly(() => R[fn](text)), `${fn}: ${text}`);
    }
  }
});

// A link taken out anywhere may leave text that reads otherwise at the next
// load; the body is settled then, in its own context.
test('a body settles in one load wherever a link is taken out, and text in a pre stays plain', () => {
  const cases = [
    ['<p>http://<a href="https://k.io"></a>g</p>', `<p>${A('http://g', 'http://g')}</p>`],
    ['<p>docs.<a href="https://b.io">  </a>com</p>', `<p>${A('https://docs.com', 'docs.com')}</p>`],
    [`<pre>${A('https://k.io', 'k.io')}<a href="https://k.io"></a> see x.io</pre>`, `<pre>${A('https://k.io', 'k.io')} see x.io</pre>`],
    [`<pre><p>${A('https://k.io', 'k.io')}<a href="https://k.io"></a> x.io</p></pre>`, `<pre><p>${A('https://k.io', 'k.io')} x.io</p></pre>`],
  ];
  for (const [html, expected] of cases) {
    const once = R.linkifyHtml(html);
    assert.equal(once, expected, html);
    assert.equal(R.linkifyHtml(once), once, 'settled: ' + html);
  }
});

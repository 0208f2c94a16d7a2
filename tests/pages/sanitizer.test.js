'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, RICH_EDITOR_SCRIPTS } = require('./harness');

const { window, hooks } = loadPage('index.html', { only: ['commands.js', ...RICH_EDITOR_SCRIPTS], testHooks: true });
const { sanitizeRichHtml, stripHtml, isHexColor } = window.RichEditor;
// Arrays from the page's realm, compared as plain arrays.
const extractTags = (text) => [...window.RichEditor.extractTags(text)];
const { safeHref } = hooks.richEditor;

test('the page globals of the rich-editor script', () => {
  assert.deepEqual(Object.keys(window.RichEditor), [
    'attach', 'sanitizeRichHtml', 'markdownToHtml', 'htmlToMarkdown', 'stripHtml', 'convertBlockTo',
    'getSlashTrigger', 'focusAtEnd', 'placeCursorAtEnd', 'placeCursorAtStart', 'scrollElementIntoView',
    'scrollCaretIntoView', 'openExternalUrl', 'autolinkNode', 'linkifyHtml', 'normalizeHref',
    'isPotentialUrl', 'syncAndCleanLinks', 'isHexColor', 'extractTags',
  ]);
  assert.equal(window.openExternalUrl, window.RichEditor.openExternalUrl);
  // Nothing else leaks out of the script.
  for (const name of ['sanitizeOnce', 'safeHref', 'cleanUrl', 'ALLOWED_TAGS', 'URL_PATTERN']) {
    assert.equal(name in window, false, name);
  }
  // Without the test hook no internals are published.
  const plain = loadPage('index.html', { only: RICH_EDITOR_SCRIPTS }).window;
  assert.equal(plain.__QUILLERY_TEST_HOOKS__, undefined);
});

test('the sanitiser keeps the vocabulary and rewrites everything else', () => {
  const cases = [
    ['', ''],
    ['plain & <text>', 'plain &amp; '],
    ['<script>alert(1)</script>after', 'alert(1)after'],
    ['<style>p{color:red}</style>x', 'p{color:red}x'],
    ['a<img src="x" onerror="alert(1)">b', 'ab'],
    ['<h4>four</h4> and <h6>six</h6>', 'four and six'],
    ['<h1 id="t" style="color:red">T</h1>', '<h1>T</h1>'],
    ['<!-- note --><b>bold</b>', '<b>bold</b>'],
    ['<DIV CLASS="done">x</DIV>', '<div class="done">x</div>'],
    ['<span class="quillo-task-text evil other" style="x">t</span>', '<span class="quillo-task-text">t</span>'],
    ['<span class="x y">t</span>', '<span>t</span>'],
    ['<div class="tag-pills"><span class="tag-pill">#a</span></div>', '<div class="tag-pills"><span class="tag-pill">#a</span></div>'],
    ['<div data-level="3">a</div>', '<div data-level="3">a</div>'],
    ['<div data-level="3.9">a</div>', '<div data-level="3">a</div>'],
    ['<div data-level=" +2px">a</div>', '<div data-level="2">a</div>'],
    ['<div data-level="5">a</div>', '<div data-level="5">a</div>'],
    ['<div data-level="0">a</div><div data-level="6">b</div><div data-level="-1">c</div><div data-level="x">d</div>',
      '<div>a</div><div>b</div><div>c</div><div>d</div>'],
    ['<input type="text" value="v">', '<input>'],
    ['<input type="CHECKBOX">', '<input>'],
    ['<input type="checkbox" checked="false" disabled>', '<input type="checkbox" checked="">'],
    ['<input type="checkbox">', '<input type="checkbox">'],
    ['<button onclick="steal()" title="Copy code" class="btn-copy-code">c</button>',
      '<button class="btn-copy-code" type="button" contenteditable="false">c</button>'],
    ['<div contenteditable="false">a</div><div contenteditable="true">b</div><div contenteditable="FALSE">c</div>',
      '<div contenteditable="false">a</div><div>b</div><div>c</div>'],
    ['<a href="https://x.io" title="Open" data-autolink="true" target="_self" rel="opener">x</a>',
      '<a href="https://x.io" target="_blank" rel="noopener noreferrer">x</a>'],
    ['<span aria-hidden="true" data-placeholder="e.g. 25 * 4">s</span>', '<span>s</span>'],
    ['<svg width="12" height="12" viewBox="0 0 24 24" onload="x()"><rect x="9" y="9" rx="2" ry="2"></rect></svg>',
      '<svg width="12" height="12" viewBox="0 0 24 24"><rect x="9" y="9" rx="2"></rect></svg>'],
    ['<div width="3" d="M0">a</div>', '<div>a</div>'],
    ['<pre class="quillo-code-block"><code class="quillo-code-content">a\nb</code></pre>',
      '<pre class="quillo-code-block"><code class="quillo-code-content">a\nb</code></pre>'],
  ];
  for (const [input, expected] of cases) assert.equal(sanitizeRichHtml(input), expected, input);
});

test('link addresses pass only for web, mail and local-server schemes', () => {
  const kept = [
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['http://example.com', 'http://example.com'],
    ['  HTTPS://EXAMPLE.COM  ', 'HTTPS://EXAMPLE.COM'],
    ['MailTo:someone@example.com', 'MailTo:someone@example.com'],
    ['localhost', 'localhost'],
    ['localhost:8080/path', 'localhost:8080/path'],
    ['LOCALHOST/x', 'LOCALHOST/x'],
  ];
  const refused = [
    'javascript:alert(1)', 'JaVaScRiPt:alert(1)', ' javascript:alert(1)', 'java\tscript:alert(1)',
    'vbscript:x', 'data:text/html,<script>alert(1)</script>', 'ftp://example.com', '//example.com',
    'localhostevil.com', 'localhost.evil', 'file:///etc/passwd', 'tel:123', 'blob:x', '#top', '', null, undefined,
    'http:/example.com', 'https:example.com',
  ];
  for (const [value, expected] of kept) {
    assert.equal(safeHref(value), expected, value);
    assert.equal(
      sanitizeRichHtml(`<a href="${value}">x</a>`),
      `<a href="${expected}" target="_blank" rel="noopener noreferrer">x</a>`,
    );
  }
  for (const value of refused) {
    assert.equal(safeHref(value), '', String(value));
    if (typeof value === 'string') {
      const attr = value.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
      assert.equal(sanitizeRichHtml(`<a href="${attr}" class="x">x</a>`), '<a>x</a>', value);
    }
  }
  assert.equal(sanitizeRichHtml('<a>bare</a>'), '<a>bare</a>');
});

test('the compound blocks of the editor survive sanitising unchanged', () => {
  const blocks = [
    '<div class="quillo-task-item done" data-level="2"><input class="quillo-task-checkbox" type="checkbox" checked="">' +
      '<span class="quillo-task-text">Ship <b>it</b></span></div>',
    '<pre class="quillo-code-block"><div class="quillo-code-header" contenteditable="false">' +
      '<span class="quillo-code-title">CODE BLOCK</span><span class="quillo-code-lang">TEXT</span>' +
      '<button class="btn-copy-code" type="button" contenteditable="false"><svg width="12" height="12" viewBox="0 0 24 24" ' +
      'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
      '<rect x="9" y="9" width="13" height="13" rx="2"></rect><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"></path>' +
      '</svg></button></div><code class="quillo-code-content">let a = 1;\nlet b = 2;</code></pre>',
    '<div class="quillo-calc-block"><span class="quillo-calc-icon" contenteditable="false"><svg width="13" height="13" ' +
      'viewBox="0 0 24 24"><rect x="4" y="2" width="16" height="20" rx="2"></rect><line x1="8" x2="16" y1="6" y2="6"></line>' +
      '<path d="M16 10h.01"></path></svg></span><span class="quillo-calc-content"><span class="quillo-calc-expr">25 * 4</span> ' +
      '<span class="quillo-calc-eq">=</span> <strong class="quillo-calc-result">100</strong></span></div>',
    '<hr class="quillo-divider">',
    '<ul><li>one</li></ul><ol><li>two</li></ol><blockquote>q</blockquote><h2>h</h2><div><br></div>',
    '<div>a <s>b</s> <strike>c</strike> <del>d</del> <u>e</u> <i>f</i> <em>g</em> <strong>h</strong> <code>i</code></div>',
  ];
  for (const html of blocks) assert.equal(sanitizeRichHtml(html), html);
});

test('nestings the parser would rebuild are settled at once', () => {
  const cases = [
    '<svg><foreignObject><div>x</div></foreignObject></svg>',
    '<p><table><tr><td><div>x</div></td></tr></table></p>',
    '<a href="https://a.io"><table><tr><td><a href="https://b.io">b</a></td></tr></table></a>',
    '<ul><li><table><tr><td><li>x</li></td></tr></table></li></ul>',
    '<h1><table><tr><td><h2>x</h2></td></tr></table></h1>',
    '<button><form><button>x</button></form></button>',
  ];
  for (const html of cases) {
    const once = sanitizeRichHtml(html);
    assert.equal(sanitizeRichHtml(once), once, html);
  }
});

// Known script-injection payloads. After sanitising, nothing outside the
// vocabulary may remain, no link may point outside the allowed schemes, and a
// second pass must change nothing.
const PAYLOADS = [
  '<script>alert(1)</script>',
  '<SCRIPT SRC=//evil.example/x.js></SCRIPT>',
  '<scr<script>ipt>alert(1)</scr</script>ipt>',
  '<style>@import "//evil.example/x.css";</style>',
  '<link rel="stylesheet" href="//evil.example/x.css">',
  '<img src=x onerror=alert(1)>',
  '<IMG SRC="javascript:alert(1);">',
  '<body onload=alert(1)>',
  '<div onmouseover="alert(1)" style="background:url(javascript:alert(1))">x</div>',
  '<b onclick=alert(1)>b</b><i ONFOCUS=alert(1) autofocus tabindex=1>i</i>',
  '<iframe src="javascript:alert(1)"></iframe>',
  '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<object data="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=="></object>',
  '<embed src="javascript:alert(1)">',
  '<a href="javascript:alert(1)">x</a>',
  '<a href="JAVASCRIPT:alert(1)">x</a>',
  '<a href="JaVaScRiPt:alert(1)">x</a>',
  '<a href=" javascript:alert(1)">x</a>',
  '<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)">x</a>',
  '<a href="&#x6A;avascript&colon;alert(1)">x</a>',
  '<a href="java&#x09;script:alert(1)">x</a>',
  '<a href="java&#10;script:alert(1)">x</a>',
  '<a href="&#0000106avascript:alert(1)">x</a>',
  '<a href="\u0001javascript:alert(1)">x</a>',
  '<a href="vbscript:msgbox(1)">x</a>',
  '<a href="data:text/html,<script>alert(1)</script>">x</a>',
  '<a href="DATA:text/html;base64,PHNjcmlwdD4=">x</a>',
  '<a href="https://ok.example" onclick="alert(1)" target="_self">x</a>',
  '<a href="http://ok.example&quot; onmouseover=&quot;alert(1)">x</a>',
  '<form action="javascript:alert(1)"><button formaction="javascript:alert(1)">go</button></form>',
  '<input type="image" src="x" onerror="alert(1)"><input type="checkbox" onchange="alert(1)" checked>',
  '<svg onload=alert(1)><circle r=5 onclick=alert(1)></circle></svg>',
  '<svg><script>alert(1)</script></svg>',
  '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
  '<svg><a href="javascript:alert(1)"><rect width="5" height="5"></rect></a></svg>',
  '<svg><animate attributeName="href" values="javascript:alert(1)"></animate><set attributeName="onmouseover" to="alert(1)"></set></svg>',
  '<svg><use href="data:image/svg+xml,<svg id=x onload=alert(1)>#x"></use></svg>',
  '<svg><foreignObject><iframe src="javascript:alert(1)"></iframe></foreignObject></svg>',
  '<svg><style>*{fill:red}</style><path d="M0" style="x" onmouseover="y"></path></svg>',
  '<svg><p><style><img src=x onerror=alert(1)></style></p></svg>',
  '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>',
  '<math><maction actiontype="statusline" xlink:href="javascript:alert(1)">x</maction></math>',
  '<math href="javascript:alert(1)">CLICK</math>',
  '<math><mi xlink:href="data:x,<script>alert(1)</script>">x</mi></math>',
  '<template><script>alert(1)</script></template>',
  '<template><template><img src=x onerror=alert(1)></template></template>',
  '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>',
  '<noscript><noscript><img src=x onerror=alert(1)></noscript></noscript>',
  '<template><noscript><template><a href="javascript:alert(1)">x</a></template></noscript></template>',
  '<xmp><img src=x onerror=alert(1)></xmp>',
  '<textarea><img src=x onerror=alert(1)></textarea>',
  '<title><img src=x onerror=alert(1)></title>',
  '<plaintext><img src=x onerror=alert(1)>',
  '<!--<img src=x onerror=alert(1)>-->',
  '<![CDATA[<img src=x onerror=alert(1)>]]>',
  '<?xml-stylesheet href="javascript:alert(1)"?>',
  '<meta http-equiv="refresh" content="0;url=javascript:alert(1)">',
  '<base href="javascript:alert(1)//">',
  '<details open ontoggle=alert(1)>',
  '<video><source onerror="alert(1)"></video>',
  '<marquee onstart=alert(1)>x</marquee>',
  '<div data-level="1" data-x="y" id="a" name="b" class="quillo-task-item" hidden>x</div>',
  '<p><svg><style>a</style></p><img src=x onerror=alert(1)>',
  '<button onclick=alert(1) type=submit form=f contenteditable=true>x</button>',
  '<a href="https://ok.example/&lt;script&gt;">safe</a>',
  '<span style="position:fixed;inset:0" class="done">overlay</span>',
];

const TAGS = new Set([
  'a', 'b', 'blockquote', 'br', 'button', 'circle', 'code', 'del', 'div', 'em', 'h1', 'h2', 'h3',
  'hr', 'i', 'input', 'li', 'line', 'ol', 'p', 'path', 'polyline', 'pre', 'rect', 's', 'span',
  'strike', 'strong', 'svg', 'u', 'ul',
]);
const SVG_ATTRS = new Set([
  'd', 'fill', 'height', 'points', 'rx', 'stroke', 'stroke-linecap', 'stroke-linejoin', 'stroke-width',
  'viewbox', 'width', 'x', 'x1', 'x2', 'y', 'y1', 'y2',
]);
const CLASSES = new Set([
  'btn-copy-code', 'done', 'quillo-calc-block', 'quillo-calc-content', 'quillo-calc-eq', 'quillo-calc-expr',
  'quillo-calc-icon', 'quillo-calc-result', 'quillo-code-block', 'quillo-code-content', 'quillo-code-header',
  'quillo-code-lang', 'quillo-code-title', 'quillo-divider', 'quillo-task-checkbox', 'quillo-task-item',
  'quillo-task-text', 'tag-pill', 'tag-pills',
]);

// Every element and attribute of a parsed result, checked against the vocabulary.
function vocabularyViolations(html) {
  const template = window.document.createElement('template');
  template.innerHTML = html;
  const problems = [];
  const walker = window.document.createTreeWalker(template.content, 1 | 8);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === 8) {
      problems.push('comment');
      continue;
    }
    const tag = node.localName.toLowerCase();
    if (!TAGS.has(tag)) problems.push(`element ${tag}`);
    for (const { name, value } of Array.from(node.attributes)) {
      const n = name.toLowerCase();
      const ok =
        (n === 'class' && value.split(' ').every((c) => CLASSES.has(c))) ||
        (n === 'data-level' && /^[1-5]$/.test(value)) ||
        (n === 'contenteditable' && value === 'false') ||
        (tag === 'a' && n === 'href' && /^(https?:\/\/|mailto:|localhost([:/]|$))/i.test(value)) ||
        (tag === 'a' && n === 'target' && value === '_blank') ||
        (tag === 'a' && n === 'rel' && value === 'noopener noreferrer') ||
        (tag === 'input' && n === 'type' && value === 'checkbox') ||
        (tag === 'input' && n === 'checked' && value === '') ||
        (tag === 'button' && n === 'type' && value === 'button') ||
        (['svg', 'circle', 'line', 'path', 'polyline', 'rect'].includes(tag) && SVG_ATTRS.has(n));
      if (!ok) problems.push(`${tag}[${name}=${JSON.stringify(value)}]`);
    }
  }
  return problems;
}

test('script-injection payloads leave nothing outside the vocabulary, and a second pass changes nothing', () => {
  for (const payload of PAYLOADS) {
    for (const input of [payload, `<div>before ${payload} after</div>`, `<svg>${payload}</svg>`, `<p>${payload}`]) {
      const once = sanitizeRichHtml(input);
      assert.deepEqual(vocabularyViolations(once), [], `${input}\n=> ${once}`);
      assert.equal(sanitizeRichHtml(once), once, `not stable: ${input}`);
    }
  }
});

test('sanitised payloads run no handler when a page puts them into a live document', () => {
  const page = loadPage('index.html', { only: RICH_EDITOR_SCRIPTS, runScripts: 'dangerously' });
  const fired = [];
  page.window.alert = (v) => fired.push(v);
  const editor = page.document.createElement('div');
  page.document.body.appendChild(editor);
  const poke = () => {
    for (const el of editor.querySelectorAll('*')) {
      for (const type of ['click', 'mouseover', 'focus', 'toggle', 'load', 'error']) {
        el.dispatchEvent(new page.window.Event(type));
      }
    }
  };
  // The same payload unsanitised does fire, so the check can see a fault.
  editor.innerHTML = '<b onclick=alert(1)>b</b>';
  poke();
  assert.deepEqual(fired, [1]);
  fired.length = 0;
  for (const payload of PAYLOADS) {
    editor.innerHTML = page.window.RichEditor.sanitizeRichHtml(payload);
    poke();
  }
  assert.deepEqual(fired, []);
  assert.equal(editor.querySelectorAll('script, img, iframe, object, embed, style, link, meta, base').length, 0);
});

test('plain text of a body gives each line of it a line and marks tasks', () => {
  const task = (cls, box, text) =>
    `<div class="quillo-task-item${cls}">${box}<span class="quillo-task-text">${text}</span></div>`;
  const cases = [
    ['', ''],
    ['<div>a</div><div>b</div>', 'a\nb'],
    ['<div>Buy milk</div><div>Call mom</div>', 'Buy milk\nCall mom'],
    ['<p>Buy <b>milk</b></p><p>Call mom</p>', 'Buy milk\nCall mom'],
    ['<div>a</div>\n  <div>b</div>\n', 'a\nb'],
    ['<div>a</div><div><br></div><div>b</div>', 'a\n\nb'],
    ['<div>a<br></div><div>b</div>', 'a\nb'],
    ['<blockquote><div>q</div></blockquote>after<hr>end', 'q\nafter\nend'],
    ['<pre>a\n\nb</pre>c', 'a\n\nb\nc'],
    ['  <div>  padded  </div>\n', 'padded'],
    ['<pre class="quillo-code-block"><code class="quillo-code-content">x\ny</code></pre>', 'x\ny'],
    ['line<br>break', 'line\nbreak'],
    ['a &amp; b &lt;c&gt;', 'a & b <c>'],
    ['<script>var s = 1;</script>text', 'var s = 1;text'],
    [task(' done', '<input type="checkbox" class="quillo-task-checkbox">', 'Shipped'), '✓ Shipped'],
    [task('', '<input type="checkbox" class="quillo-task-checkbox" checked>', 'Ticked'), '✓ Ticked'],
    [task('', '<input type="checkbox" class="quillo-task-checkbox">', 'Open'), '☐ Open'],
    ['<div class="quillo-task-item"><input type="checkbox">No span</div>', '☐ No span'],
    ['<h1>Title</h1><ul><li>one</li><li>two</li></ul>', 'Title\none\ntwo'],
    [task('', '<input type="checkbox">', 'a') + task(' done', '<input type="checkbox">', 'b'), '☐ a\n✓ b'],
  ];
  for (const [html, expected] of cases) assert.equal(stripHtml(html), expected, html);
  assert.equal(stripHtml(null), '');
});

test('colour codes are told apart from hashtags', () => {
  const colours = ['#fff', '#FFF', '#c0ffee', '#accede', '#aaa', '#abcdef', '#FEDCBA', '#1234', '#00ff00ff', '#aaaaaa', '#BbBb'];
  const tags = ['#bad', '#cafe', '#beef', '#decade', '#FACADE', '#fade', 'fff', '#ff', '#fffff', '#ggg', '#', '', null, 42];
  for (const value of colours) assert.equal(isHexColor(value), true, value);
  for (const value of tags) assert.equal(isHexColor(value), false, String(value));
});

test('hashtags are found after a boundary, cleaned and kept once in order', () => {
  const cases = [
    ['#work, #fff, #2026, #v1.2. (#idea) a#b #Work', ['#work', '#v1.2', '#idea', '#Work']],
    ['#decade #facade #bad #cafe #c0ffee #accede #aaa #abcdef', ['#decade', '#facade', '#bad', '#cafe']],
    ['#a #a #A', ['#a', '#A']],
    ['Title #x\nbody [#y] {#z} "#q" \'#r\' `#s` «#t»', ['#x', '#y', '#z', '#q', '#r', '#s', '#t']],
    ['#1 #2026 #_ #-. #.', []],
    ['#snake_case #kebab-case #dots...', ['#snake_case', '#kebab-case', '#dots']],
    ['email@host #ok! #why?', ['#ok', '#why']],
    ['', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(extractTags(text), expected, text);
  assert.deepEqual(extractTags(null), []);
  assert.deepEqual(extractTags(['#a']), []);
});

test('generated tag soup sanitises into the vocabulary and stays put on a second pass', () => {
  // A fixed-seed generator, so a failure can be replayed.
  let seed = 20260;
  const pick = (list) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return list[seed % list.length];
  };
  const tags = [
    'a', 'b', 'p', 'div', 'svg', 'math', 'table', 'tr', 'td', 'li', 'ul', 'h1', 'pre', 'code', 'button',
    'input', 'select', 'template', 'noscript', 'form', 'foreignObject', 'desc', 'style', 'script', 'textarea',
    'xmp', 'span', 'path', 'rect', 'mtext', 'mglyph', 'annotation-xml', 'br', 'hr', 'iframe', 'font', 'nobr',
    's', 'i', 'blockquote', 'ol', 'image',
  ];
  const attrs = [
    ' href="javascript:x"', ' href="https://a.io"', ' class="done evil"', ' data-level="2"', ' checked',
    ' type="checkbox"', ' color="red"', ' viewBox="0 0 1 1"', ' encoding="text/html"', ' onclick="x()"', '',
  ];
  const pieces = ['x', '<', '&amp;', '\n', ' y.io ', '<!--c-->'];
  for (let i = 0; i < 1000; i++) {
    let html = '';
    const count = 1 + (i % 14);
    for (let k = 0; k < count; k++) {
      const kind = pick([0, 0, 0, 1, 2]);
      if (kind === 0) html += `<${pick(tags)}${pick(attrs)}>`;
      else if (kind === 1) html += `</${pick(tags)}>`;
      else html += pick(pieces);
    }
    const once = sanitizeRichHtml(html);
    assert.deepEqual(vocabularyViolations(once), [], html);
    assert.equal(sanitizeRichHtml(once), once, html);
  }
});

test('leading line feeds of a pre survive any number of passes', () => {
  // The parser drops one line feed right after <pre>, so the text is compared
  // as a page reads it back.
  const preText = (html) => {
    const t = window.document.createElement('template');
    t.innerHTML = html;
    return t.content.querySelector('pre').textContent;
  };
  for (const feeds of [1, 2, 3, 6, 9]) {
    for (const html of [
      `<pre>${'\n'.repeat(feeds)}x</pre>`,
      `<pre><!--c-->${'\n'.repeat(feeds)}x</pre>`,
      `<div><pre><h5>${'\n'.repeat(feeds)}x</h5></pre></div>`,
    ]) {
      const text = preText(html);
      let out = html;
      for (let pass = 0; pass < 3; pass++) {
        out = sanitizeRichHtml(out);
        assert.equal(preText(out), text, `${JSON.stringify(html)} pass ${pass}`);
      }
      assert.equal(sanitizeRichHtml(out), out, JSON.stringify(html));
    }
  }
});

test('a body nested past the depth cap keeps its text and the levels up to the cap', () => {
  const template = (html) => {
    const t = window.document.createElement('template');
    t.innerHTML = html;
    return t.content;
  };
  const depthOf = (html) => {
    let deepest = 0;
    const walk = (node, depth) => {
      deepest = Math.max(deepest, depth);
      for (const child of node.children) walk(child, depth + 1);
    };
    walk(template(html), 0);
    return deepest;
  };
  const cases = [
    // [body, depth of the sanitised body, its text]
    ['<div>'.repeat(300) + 'x', 256, 'x'],
    ['<b>x'.repeat(400), 256, 'x'.repeat(400)],
    // Unknown elements are unwrapped and take no level of the cap.
    ['<font>'.repeat(300) + '<b>'.repeat(300) + 'z', 256, 'z'],
    // Markup inside comments and quoted values opens nothing.
    ['<!-- <div> -->'.repeat(400) + '<i>'.repeat(260) + 'v', 256, 'v'],
    ['<div title="<b>">'.repeat(300) + 'w', 256, 'w'],
    ['<span>'.repeat(300) + 'y' + '</span>'.repeat(300) + '<b>after</b>', 256, 'yafter'],
  ];
  for (const [html, depth, text] of cases) {
    const once = sanitizeRichHtml(html);
    assert.equal(depthOf(once), depth, html.slice(0, 40));
    assert.equal(template(once).textContent, text, html.slice(0, 40));
    assert.equal(sanitizeRichHtml(once), once, html.slice(0, 40));
  }
});

test('many tags that the parser keeps side by side are never cut as if nested', () => {
  const count = (html, selector) => {
    const t = window.document.createElement('template');
    t.innerHTML = sanitizeRichHtml(html);
    return t.content.querySelectorAll(selector).length;
  };
  const cases = [
    ['<p>a'.repeat(600), 'p'],
    ['<li>a'.repeat(600), 'li'],
    ['<a href="https://x.io">l'.repeat(600), 'a'],
    ['<h1>h'.repeat(600), 'h1'],
    ['<button>b'.repeat(600), 'button'],
    ['<div>a</div>'.repeat(600), 'div'],
    ['<br><hr><input type="checkbox">'.repeat(600), 'input'],
    ['<script>' + '<div>'.repeat(600) + '</script>' + '<i>x</i>'.repeat(600), 'i'],
  ];
  for (const [html, selector] of cases) assert.equal(count(html, selector), 600, html.slice(0, 40));
});

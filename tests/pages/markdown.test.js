'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, linkHtml: A, RICH_EDITOR_SCRIPTS } = require('./harness');

const { window } = loadPage('index.html', { only: ['commands.js', ...RICH_EDITOR_SCRIPTS] });
const { markdownToHtml, htmlToMarkdown, sanitizeRichHtml } = window.RichEditor;

const COPY_ICON =
  '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round"><rect x="9" y="9" width="13" height="13" rx="2"></rect>' +
  '<path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"></path></svg>';
const CODE = (lang, code) =>
  '<pre class="quillo-code-block"><div class="quillo-code-header" contenteditable="false">' +
  `<span class="quillo-code-title">CODE BLOCK</span><span class="quillo-code-lang">${lang}</span>` +
  `<button class="btn-copy-code" type="button" contenteditable="false">${COPY_ICON}</button></div>` +
  `<code class="quillo-code-content">${code}</code></pre>`;
const TASK = (done, level, text) =>
  `<div class="quillo-task-item${done ? ' done' : ''}"${level ? ` data-level="${level}"` : ''}>` +
  `<input class="quillo-task-checkbox" type="checkbox"${done ? ' checked=""' : ''}>` +
  `<span class="quillo-task-text">${text}</span></div>`;
const HR = '<hr class="quillo-divider">';
const EMPTY_LINE = '<div><br></div>';

test('Markdown blocks become the body vocabulary, one construct per line', () => {
  const cases = [
    ['', ''],
    ['plain line', '<div>plain line</div>'],
    ['a\n\nb', `<div>a</div>${EMPTY_LINE}<div>b</div>`],
    ['a\r\nb', '<div>a</div><div>b</div>'],
    ['   ', EMPTY_LINE],
    // dividers
    ['---', HR],
    ['- - -', HR],
    ['***', HR],
    [' -*_ ', HR],
    ['___\n--', `${HR}<div>--</div>`],
    // headings
    ['# One\n## Two\n### Three', '<h1>One</h1><h2>Two</h2><h3>Three</h3>'],
    ['#### Four', '<div>#### Four</div>'],
    ['#hashtag', '<div>#hashtag</div>'],
    ['#\tTabbed', '<h1>Tabbed</h1>'],
    ['# ', '<h1><br></h1>'],
    // quotes
    ['> quoted\n>> deeper\n>', '<blockquote>quoted</blockquote><blockquote>deeper</blockquote><blockquote><br></blockquote>'],
    ['  > indented', '<blockquote>indented</blockquote>'],
    // lists
    ['- a\n* b\n+ c\n• d', '<ul><li>a</li><li>b</li><li>c</li><li>d</li></ul>'],
    ['- a\n    - nested\n- b', '<ul><li>a</li><li>nested</li><li>b</li></ul>'],
    ['- a\n\n- b', `<ul><li>a</li></ul>${EMPTY_LINE}<ul><li>b</li></ul>`],
    ['1. a\n7) b\n- c\n2. d', '<ol><li>a</li><li>b</li></ol><ul><li>c</li></ul><ol><li>d</li></ol>'],
    ['- a\n# H', '<ul><li>a</li></ul><h1>H</h1>'],
    ['-no blank', '<div>-no blank</div>'],
    ['1.x blank', '<div>1.x blank</div>'],
    // tasks
    ['- [ ] open\n* [x] done\n+ [X] Done', TASK(false, 0, 'open') + TASK(true, 0, 'done') + TASK(true, 0, 'Done')],
    ['- [ ]', TASK(false, 0, '<br>')],
    ['-[ ] no blank', '<div>-[ ] no blank</div>'],
    ['\t- [ ] tab', TASK(false, 1, 'tab')],
    ['   - [ ] three', TASK(false, 1, 'three')],
    ['    - [x] four', TASK(true, 2, 'four')],
    ['\t\t\t\t\t- [ ] deep', TASK(false, 4, 'deep')],
    ['- a\n- [ ] t\n- b', `<ul><li>a</li></ul>${TASK(false, 0, 't')}<ul><li>b</li></ul>`],
    ['/todo Buy milk\n/TASK: [x] Paid\n  /task [ ] indented\n/todolist',
      TASK(false, 0, 'Buy milk') + TASK(true, 0, 'Paid') + TASK(false, 1, 'indented') + TASK(false, 0, 'list')],
    // fences
    ['```js\nif (a < b && c) { **x** }\n```', CODE('JS', 'if (a &lt; b &amp;&amp; c) { **x** }')],
    ['```\nplain\n```', CODE('CODE', 'plain')],
    ['```python3 extra words\nx\n``` trailing\nafter', CODE('PYTHON3', 'x') + '<div>after</div>'],
    ['```\n```', CODE('CODE', '<br>')],
    ['```\nnever closed\n# not a heading\n- not a list', CODE('CODE', 'never closed\n# not a heading\n- not a list')],
    ['- a\n```\nx\n```\n- b', `<ul><li>a</li></ul>${CODE('CODE', 'x')}<ul><li>b</li></ul>`],
    ['  ```\nindented fence', '<div>  ```</div><div>indented fence</div>'],
  ];
  for (const [md, expected] of cases) assert.equal(markdownToHtml(md), expected, JSON.stringify(md));
});

test('inline Markdown: emphasis, code, links and escaping', () => {
  const cases = [
    ['**bold** and __also__', '<b>bold</b> and <b>also</b>'],
    ['*it* and _it_', '<i>it</i> and <i>it</i>'],
    ['~~gone~~', '<s>gone</s>'],
    ['`code`', '<code>code</code>'],
    ['`a*b*c`', '<code>a*b*c</code>'],
    ['** not bold', '** not bold'],
    ['a ** b', 'a ** b'],
    ['a < b & c > "d" \'e\'', 'a &lt; b &amp; c &gt; "d" \'e\''],
    ['[Site](https://x.io/a)', A('https://x.io/a', 'Site')],
    ['[Site](www.x.io)', A('https://www.x.io', 'Site')],
    ['[**Bold** title](https://x.io)', A('https://x.io', '<b>Bold</b> title')],
    ['[Site](x.io)', `[Site](${A('https://x.io', 'x.io')})`],
    ['[Mail](mailto:a@b.co)', `[Mail](${A('mailto:a@b.co', 'mailto:a@b.co')})`],
    ['[docs](https://example.com/docs)', A('https://example.com/docs', 'docs')],
    ['[example.com](https://example.com/very/specific/page?id=42)', A('https://example.com/very/specific/page?id=42', 'example.com')],
    ['see example.com.', `see ${A('https://example.com', 'example.com')}.`],
    ['<br> and <a href="https://x.io">x</a>',
      `&lt;br&gt; and &lt;a href="${A('https://x.io', 'https://x.io')}"&gt;x&lt;/a&gt;`],
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
  ];
  for (const [md, expected] of cases) assert.equal(markdownToHtml(md), `<div>${expected}</div>`, md);
});

test('code spans and addresses keep their characters; markers inside words or between blanks stay text', () => {
  const wiki = 'https://en.wikipedia.org/wiki/New_York_City';
  const cases = [
    [wiki, A(wiki, wiki)],
    [`see ${wiki}, then _go_`, `see ${A(wiki, wiki)}, then <i>go</i>`],
    ['my_file_name.txt', 'my_file_name.txt'],
    ['snake_case_name and __init__', 'snake_case_name and <b>init</b>'],
    ['2 * 3 * 4', '2 * 3 * 4'],
    ['a*b*c', 'a<i>b</i>c'],
    ['`deleted_note_undo`', '<code>deleted_note_undo</code>'],
    ['`` a`b ``, `**x**`', '<code> a`b </code>, <code>**x**</code>'],
    ['`unclosed *x*', '`unclosed <i>x</i>'],
    ['[Link](https://x.io/a_b_c)', A('https://x.io/a_b_c', 'Link')],
    ['[`npm ci`](https://docs.x.io/*ci*)', A('https://docs.x.io/*ci*', '<code>npm ci</code>')],
    ['**https://x.io/a_b**', `<b>${A('https://x.io/a_b', 'https://x.io/a_b')}</b>`],
    ['*see x.io/a*b*', `<i>see ${A('https://x.io/a*b', 'x.io/a*b')}</i>`],
    ['***both*** and *a **b** c*', '<i><b>both</b></i> and <i>a <b>b</b> c</i>'],
    ['~~gone~~ ~one~ ~~~three~~~', '<s>gone</s> ~one~ ~~~three~~~'],
    ['x * not emphasis*', 'x * not emphasis*'],
  ];
  for (const [md, expected] of cases) assert.equal(markdownToHtml(md), `<div>${expected}</div>`, md);
  // Nothing is lost on the way back either.
  for (const md of ['my_file_name.txt', '2 * 3 * 4', '`deleted_note_undo`', wiki, 'snake_case_name']) {
    assert.equal(htmlToMarkdown(markdownToHtml(md)), md, md);
  }
});

test('HTML bodies are kept as HTML, sanitised and autolinked', () => {
  const cases = [
    ['<div>one</div><div>two example.com</div>', `<div>one</div><div>two ${A('https://example.com', 'example.com')}</div>`],
    ['<P>para</P>', '<p>para</p>'],
    ['<b>bold</b> **not markdown**', '<b>bold</b> **not markdown**'],
    ['x <span class="evil">s</span>', 'x <span>s</span>'],
    ['<input type="checkbox" checked>', '<input type="checkbox" checked="">'],
    // Nothing left that reads as HTML: the text goes into a line, so the next
    // load reads it as HTML again.
    ['<h5 >five</h5>', '<div>five</div>'],
    ['<div onclick="x()"><script>alert(1)</script></div>', '<div>alert(1)</div>'],
  ];
  for (const [html, expected] of cases) assert.equal(markdownToHtml(html), expected, html);
});

test('a single-line body the editor wrote reads back as the same HTML', () => {
  const bodies = [
    'Tom &amp; Jerry',
    'a &lt;tag&gt; in text',
    `see ${A('https://example.com', 'example.com')} now`,
    'run <code>npm_ci</code> with **stars** and snake_case',
    'nbsp&nbsp;here<br>and a break',
    '<s>struck</s>',
  ];
  for (const body of bodies) assert.equal(markdownToHtml(body), body, body);
  // Text that sanitising would change is not an editor body.
  assert.equal(markdownToHtml('Tom & Jerry'), '<div>Tom &amp; Jerry</div>');
  assert.equal(markdownToHtml('a<br>b'), '<div>a&lt;br&gt;b</div>');
});

test('every body the converter makes is already sanitised', () => {
  const md = '# T\n- a\n1. b\n> c\n- [x] d\n```\ne\n```\n---\nf *g* [h](https://i.io)';
  const html = markdownToHtml(md);
  assert.equal(sanitizeRichHtml(html), html);
  assert.equal(markdownToHtml(html), html);
});

test('body HTML becomes Markdown', () => {
  const cases = [
    ['', ''],
    ['<b>b</b><strong>s</strong><i>i</i><em>e</em>', '**b****s***i**e*'],
    ['<s>a</s><strike>b</strike><del>c</del><u>d</u>', '~~a~~~~b~~~~c~~<u>d</u>'],
    ['<div>run <code>ls *</code></div>', 'run `ls *`'],
    ['<div>a</div><div>b</div>', 'a\nb'],
    ['<div>a</div><div><br></div><div><br></div><div><br></div><div>b</div>', 'a\n\nb'],
    ['<p>p</p>text', 'p\ntext'],
    ['<h1>One</h1><h2>Two</h2><h3>Three</h3>', '# One\n## Two\n### Three'],
    ['<blockquote>q1</blockquote><blockquote>q2</blockquote>', '> q1\n> q2'],
    ['<ul><li> a </li><li><b>b</b></li></ul><ol><li>x</li><li>y</li></ol>', '- a\n- **b**\n1. x\n2. y'],
    ['<div>x</div><hr class="quillo-divider"><div>y</div>', 'x\n\n---\ny'],
    ['line<br>break', 'line\nbreak'],
    [A('https://x.io', 'https://x.io'), 'https://x.io'],
    [A('https://x.io', 'x.io'), 'https://x.io'],
    [A('https://x.io', ' '), 'https://x.io'],
    [A('https://x.io', 'The <b>site</b>'), '[The **site**](https://x.io)'],
    ['<a>no address</a>', '[no address]()'],
    [TASK(false, 0, 'open') + TASK(true, 2, ' done ') + TASK(false, 0, '<br>'), '- [ ] open\n    - [x] done\n- [ ]'],
    ['<div class="quillo-task-item"><input type="checkbox" checked>ticked no span</div>', '- [x] ticked no span'],
    [CODE('JS', 'let a;\nlet b;\n'), '```js\nlet a;\nlet b;\n```'],
    [CODE('TEXT', 'x'), '```\nx\n```'],
    [CODE('CODE', 'y'), '```\ny\n```'],
    [CODE('TEXT', '<br>'), '```\n\n```'],
    ['<pre>raw <code>c</code></pre>', '```\nc\n```'],
    ['<div class="quillo-calc-block"><span class="quillo-calc-content"> 2+2 </span></div>', '2+2'],
    ['<div class="quillo-calc-block"><span class="quillo-calc-content"><span class="quillo-calc-expr">25 * 4</span> ' +
      '<span class="quillo-calc-eq">=</span> <strong class="quillo-calc-result">100</strong></span></div>', '25 * 4 = 100'],
    ['<div>*literal* _chars_</div>', '*literal* _chars_'],
    ['<script>x</script><img src=y>', 'x'],
  ];
  for (const [html, expected] of cases) assert.equal(htmlToMarkdown(html), expected, html);
});

test('Markdown comes back from a round trip in its canonical form', () => {
  const cases = [
    ['# Title\n**bold** and *it*', '# Title\n**bold** and *it*'],
    ['__bold__ _it_', '**bold** *it*'],
    ['* a\n+ b', '- a\n- b'],
    ['3. a\n9) b', '1. a\n2. b'],
    ['/todo x\n  /task [x] y', '- [ ] x\n  - [x] y'],
    ['- [ ] a\n    - [x] b', '- [ ] a\n    - [x] b'],
    ['```PY\nprint(1)\n```', '```py\nprint(1)\n```'],
    ['```\nplain\n```', '```\nplain\n```'],
    ['visit example.com today', 'visit https://example.com today'],
    ['> a\n> b', '> a\n> b'],
    ['---', '---'],
    ['~~x~~ `y`', '~~x~~ `y`'],
    ['[Site](https://x.io/p)', '[Site](https://x.io/p)'],
    ['- a\n\n- b', '- a\n\n- b'],
    ['   - indented bullet', '- indented bullet'],
    ['trailing   ', 'trailing'],
  ];
  for (const [md, expected] of cases) {
    const back = htmlToMarkdown(markdownToHtml(md));
    assert.equal(back, expected, md);
    // The canonical form is a fixed point.
    assert.equal(htmlToMarkdown(markdownToHtml(back)), back, md);
  }
});

test('the welcome notes convert to lines and lists', () => {
  const html = markdownToHtml(
    'Quillery lives on the edge of your screen.\n\n• Move cursor to screen edge to fan out notes\n• Notes auto-save immediately',
  );
  assert.equal(
    html,
    `<div>Quillery lives on the edge of your screen.</div>${EMPTY_LINE}` +
      '<ul><li>Move cursor to screen edge to fan out notes</li><li>Notes auto-save immediately</li></ul>',
  );
  assert.equal(markdownToHtml('[ ] Review project roadmap'), '<div>[ ] Review project roadmap</div>');
});

test('a body read as HTML reads back as the same HTML at its next load', () => {
  const link = A('https://x.io', 'docs');
  const cases = [
    // Only tags that the sanitiser unwraps, over several lines.
    [`<h5>see <a href="https://x.io">docs</a>\nx **y**</h5>`, `<div>see ${link}\nx **y**</div>`],
    // The only tag stood inside a comment.
    ['<!-- <div> -->x **y**', '<div>x **y**</div>'],
    ['<h6>a<br>b</h6>', '<div>a<br>b</div>'],
    ['<h4>line one\nline two</h4>', '<div>line one\nline two</div>'],
    // Nothing left at all.
    ['<!-- <div> -->', ''],
  ];
  for (const [body, expected] of cases) {
    const once = markdownToHtml(body);
    assert.equal(once, expected, body);
    assert.equal(markdownToHtml(once), once, body);
  }
});

test('one load gives the final form of a body, also when a later link falls back to text', () => {
  const cases = [
    ['a.iomailto:a.io', `<div>${A('https://a.iomailto:a.io', 'a.iomailto:a.io')}</div>`],
    ['[docs](https://x.io)[t](https://t)', `<div>${A('https://x.io', 'docst')}</div>`],
    ['see [a](https://a)[t](https://t.io). then x.io', `<div>see ${A('https://t.io', 'at')}. then ${A('https://x.io', 'x.io')}</div>`],
    ['[docs](https://x.io)[ ](https://t.io)x', `<div>${A('https://x.io', 'docsx')}</div>`],
    // A line that the clean-up empties is a line break, formatted or not.
    ['[` `](https://x.io)', EMPTY_LINE],
    ['[ ](https://x.io)', EMPTY_LINE],
    ['- [` `](https://x.io)', '<ul><li><br></li></ul>'],
  ];
  for (const [md, expected] of cases) {
    const once = markdownToHtml(md);
    assert.equal(once, expected, md);
    assert.equal(markdownToHtml(once), once, md);
  }
  const html = `${A('https://x.io', 'x.io')}<a href="https://t.io">t</a>more`;
  const linked = window.RichEditor.linkifyHtml(html);
  assert.equal(window.RichEditor.linkifyHtml(linked), linked);
});

'use strict';
// The rich-text editor on a note body: the value bridge and empty state, live
// Markdown and block conversions, the line keys (Enter, Backspace, Tab, Alt
// arrows, "="), slash triggers and paste.
const test = require('node:test');
const assert = require('node:assert/strict');
const { editorPage } = require('./editor-fixture');

const TASK = (text, extra = '') =>
  `<div class="quillo-task-item"${extra}><input class="quillo-task-checkbox" type="checkbox"><span class="quillo-task-text">${text}</span></div>`;

test('value: blank bodies read empty and show the placeholder; writing sends no input', () => {
  const ed = editorPage();
  for (const html of ['   ', '<div><br></div>', '<br>', '<ul></ul>']) {
    ed.html = html;
    assert.equal(ed.body.value, '', JSON.stringify(html));
  }
  ed.body.value = '<div>a</div>';
  assert.equal(ed.body.getAttribute('data-empty'), null);
  ed.body.value = '';
  assert.equal(ed.body.getAttribute('data-empty'), 'true');
  ed.body.value = '# Title\nplain';
  assert.equal(ed.html, '<h1>Title</h1><div>plain</div>');
  assert.equal(ed.inputs(), 0);

  ed.html = '<div>x</div><ul></ul>';
  ed.body.value; // reading drops the empty list from the live body
  assert.equal(ed.html, '<div>x</div>');

  // A blank typed into an empty body goes again at once.
  ed.body.value = '';
  ed.caret([], 0);
  ed.type(' ');
  assert.equal(ed.html, '');
  assert.equal(ed.body.getAttribute('data-empty'), 'true');
});

test('value: task ticks follow the live checkbox on read and the markup on write', () => {
  const ed = editorPage();
  ed.body.value = '<div class="quillo-task-item done"><input type="checkbox" class="quillo-task-checkbox"><span class="quillo-task-text">t</span></div>';
  const box = ed.body.querySelector('input');
  assert.equal(box.checked, true, 'class done ticks the box');
  assert.match(ed.body.value, /class="quillo-task-item done".*checked=""/);
  box.checked = false;
  assert.equal(ed.body.value, TASK('t'));
});

test('value: loose text is read as lines, so a saved body never reads back as Markdown', () => {
  const ed = editorPage();
  ed.caret([], 0);
  ed.type('x **y**');
  const typed = ed.body.firstChild;
  assert.equal(ed.body.value, '<div>x **y**</div>');
  assert.equal(ed.body.firstChild, typed, 'the live text (and the caret in it) stays put');
  ed.caret([0], 'end');

  const cases = [
    ['a <b>b</b><br><div>c</div>', '<div>a <b>b</b></div><div>c</div>'],
    ['<div>a</div>b &amp; &lt;c&gt;&nbsp;<br><br>', '<div>a</div><div>b &amp; &lt;c&gt;&nbsp;</div><div><br></div>'],
    ['<h2>t</h2>  <ul><li>i</li></ul>', '<h2>t</h2>  <ul><li>i</li></ul>'],
  ];
  for (const [html, value] of cases) {
    ed.html = html;
    assert.equal(ed.body.value, value, html);
  }
  // What is read comes back the same at the next load.
  const next = editorPage();
  for (const text of ['x **y**', 'a _b_ ~~c~~ `d`']) {
    ed.html = '';
    ed.caret([], 0);
    ed.type(text);
    next.body.value = ed.body.value;
    assert.equal(next.body.textContent, text);
    assert.equal(next.body.value, ed.body.value);
  }
});

test('leaving the body links the addresses typed since the note was loaded', () => {
  const ed = editorPage();
  ed.body.value = '<div>see example.com</div>';
  const links = () => Array.from(ed.body.querySelectorAll('a'), (a) => a.getAttribute('href'));
  assert.deepEqual(links(), ['https://example.com']);
  ed.body.dispatchEvent(new ed.window.FocusEvent('blur'));
  assert.deepEqual(links(), ['https://example.com']);
  ed.caret([0], 'end');
  ed.type(' and test.org');
  ed.body.dispatchEvent(new ed.window.FocusEvent('blur'));
  assert.deepEqual(links(), ['https://example.com', 'https://test.org']);
});

test('live Markdown turns a typed marker into its block', () => {
  const cases = [
    ['- ', '<ul><li><br></li></ul>'],
    ['* ', '<ul><li><br></li></ul>'],
    ['[] ', TASK('<br>')],
    ['[ ] ', TASK('<br>')],
    ['- [ ] ', TASK('<br>')],
    ['/todo ', TASK('<br>')],
    ['1) ', '<ol><li><br></li></ol>'],
    ['> ', '<blockquote><br></blockquote>'],
    ['## ', '<h2><br></h2>'],
    ['- - -', '<hr class="quillo-divider"><div><br></div>'],
  ];
  for (const [typed, html] of cases) {
    const ed = editorPage();
    ed.html = '<div><br></div>';
    ed.caret([0], 0);
    ed.type(typed);
    assert.equal(ed.html, html, JSON.stringify(typed));
  }
  const ed = editorPage();
  ed.html = '<div>2. x</div>';
  ed.caretAfter('2. ');
  ed.body.dispatchEvent(new ed.window.Event('input'));
  assert.equal(ed.html, '<div>2. x</div>', 'only 1. starts a list');
});

test('live Markdown keeps the whole line as text of the new block', () => {
  const ed = editorPage();
  ed.html = '<div><b>Plan</b> for today</div>';
  ed.caret([0], 0);
  ed.type('# ');
  assert.equal(ed.html, '<h1>Plan for today</h1>');
});

test('live Markdown stays out of code and calculation blocks', () => {
  const ed = editorPage();
  ed.html = '<pre class="quillo-code-block"><code class="quillo-code-content">x</code></pre>';
  ed.caret([0, 0, 0], 0);
  ed.type('- ');
  assert.equal(ed.body.querySelector('code').textContent, '- x');
  assert.equal(ed.body.querySelector('ul'), null);

  ed.html = '<div class="quillo-calc-block"><span class="quillo-calc-content">1</span></div>';
  ed.caret([0, 0, 0], 0);
  ed.type('# ');
  assert.equal(ed.body.querySelector('h1'), null);
  assert.equal(ed.body.textContent, '# 1');
});

test('convertBlockTo: list runs join, a middle item leaves its list, dividers and calculations move the caret on', () => {
  const ed = editorPage();
  const { convertBlockTo } = ed.window.RichEditor;
  ed.html = '<ul><li>a</li></ul><div>b</div>';
  convertBlockTo(ed.body.children[1], 'ul', 'b', ed.body);
  assert.equal(ed.html, '<ul><li>a</li><li>b</li></ul>');

  ed.html = '<ul><li>1</li><li>2</li><li>3</li></ul>';
  convertBlockTo(ed.body.querySelectorAll('li')[1], 'h2', 'two', ed.body);
  assert.equal(ed.html, '<ul><li>1</li><li>3</li></ul><h2>two</h2>');

  ed.html = '<div>x</div>';
  convertBlockTo(ed.body.firstChild, 'divider', 'ignored', ed.body);
  assert.equal(ed.html, '<hr class="quillo-divider"><div><br></div>');
  assert.equal(ed.selectionNode(), ed.body.children[1]);

  ed.html = '<div>x</div>';
  convertBlockTo(ed.body.firstChild, 'calc', '25 * 4 =', ed.body);
  const calc = ed.body.querySelector('.quillo-calc-content');
  assert.equal(calc.textContent, '25 * 4 = 100');
  assert.equal(calc.querySelector('.quillo-calc-result').textContent, '100');
  assert.equal(ed.selectionNode(), ed.body.children[1], 'caret on the new line below');

  ed.html = '<div>x</div>';
  convertBlockTo(ed.body.firstChild, 'calc', 'two <b>', ed.body);
  assert.equal(ed.body.querySelector('.quillo-calc-content').textContent, 'two <b>');
  assert.equal(ed.body.children.length, 1);

  ed.html = '<div>a</div><div>x</div>';
  convertBlockTo(ed.body.lastChild, 'calc', '', ed.body);
  const empty = ed.body.querySelector('.quillo-calc-content');
  assert.equal(empty.getAttribute('data-empty'), 'true', 'an empty block shows its placeholder');
  assert.equal(ed.selectionNode(), empty);
  assert.doesNotMatch(ed.body.value, /data-empty|data-placeholder/);

  ed.html = 'loose';
  convertBlockTo(ed.body.firstChild, 'code', 'let x', ed.body);
  assert.equal(ed.body.querySelector('.quillo-code-lang').textContent, 'TEXT');
  assert.equal(ed.body.querySelector('.quillo-code-content').textContent, 'let x');
});

test('Enter in tasks: split in the middle, insert above at the start, outdent and leave when empty', () => {
  const ed = editorPage();
  ed.html = TASK('buy milk', ' data-level="1"').replace('quillo-task-item"', 'quillo-task-item done"').replace('type="checkbox">', 'type="checkbox" checked>');
  ed.caretAfter('buy ');
  assert.equal(ed.press('Enter'), true);
  const items = ed.body.querySelectorAll('.quillo-task-item');
  assert.equal(items.length, 2);
  assert.equal(items[0].textContent, 'buy ');
  assert.equal(items[1].textContent, 'milk');
  assert.equal(items[1].getAttribute('data-level'), '1');
  assert.equal(items[1].classList.contains('done'), false, 'the new item is open');
  assert.equal(items[0].classList.contains('done'), true, 'the old one keeps its tick');

  ed.html = TASK('first');
  ed.caret([0, 1, 0], 0);
  ed.press('Enter');
  assert.equal(ed.body.querySelectorAll('.quillo-task-item').length, 2);
  assert.equal(ed.body.firstChild.textContent, '');
  assert.equal(ed.body.lastChild.textContent, 'first');

  ed.html = TASK('<br>', ' data-level="2"');
  ed.caret([0, 1], 0);
  ed.press('Enter');
  assert.equal(ed.body.firstChild.getAttribute('data-level'), '1');
  ed.html = '<div>a</div>' + TASK('<br>');
  ed.caret([1, 1], 0);
  ed.press('Enter');
  assert.equal(ed.html, '<div>a</div><div><br></div>');
});

test('Enter in lists and quotes: an empty item leaves the list, an empty quote becomes a line', () => {
  const ed = editorPage();
  ed.html = '<ul><li>a</li><li><br></li><li>c</li></ul>';
  ed.caret([0, 1], 0);
  assert.equal(ed.press('Enter'), true);
  assert.equal(ed.html, '<ul><li>a</li><li>c</li></ul><div><br></div>');

  ed.html = '<div>a</div><ul><li><br></li></ul>';
  ed.caret([1, 0], 0);
  ed.press('Enter');
  assert.equal(ed.html, '<div>a</div><div><br></div>');

  ed.html = '<div>a</div><blockquote><br></blockquote>';
  ed.caret([1], 0);
  ed.press('Enter');
  assert.equal(ed.html, '<div>a</div><div><br></div>');

  ed.html = '<blockquote><br></blockquote>';
  ed.caret([0], 0);
  ed.press('Enter');
  assert.equal(ed.html, '', 'a body of one empty line is empty');

  ed.html = '<ul><li>text</li></ul>';
  ed.caretAfter('text');
  assert.equal(ed.press('Enter'), false, 'an item with text gets the platform Enter');
});

test('Enter in a code block adds lines and twice at the end leaves it', () => {
  const ed = editorPage();
  ed.html = '<pre class="quillo-code-block"><div class="quillo-code-header" contenteditable="false"></div><code class="quillo-code-content">let a</code></pre>';
  ed.caretAfter('let a');
  ed.press('Enter');
  assert.match(ed.body.querySelector('code').textContent, /^let a\n/);
  ed.press('Enter');
  assert.equal(ed.body.querySelector('code').textContent, 'let a');
  assert.equal(ed.body.lastChild.outerHTML, '<div><br></div>');
  assert.equal(ed.selectionNode(), ed.body.lastChild);

  ed.html = '<div>a</div><pre class="quillo-code-block"><code class="quillo-code-content"><br></code></pre>';
  ed.caret([1, 0], 0);
  ed.press('Enter');
  assert.equal(ed.html, '<div>a</div><div><br></div>', 'Enter in an empty block turns it back into a line');
});

test('calculation blocks evaluate on Enter and "=", move down when up to date, leave bad text alone', () => {
  const ed = editorPage();
  const calcHtml = (text) => `<div class="quillo-calc-block"><span class="quillo-calc-content">${text}</span></div>`;
  ed.html = calcHtml('25 * 4');
  ed.caretAfter('25 * 4');
  ed.press('Enter');
  const content = () => ed.body.querySelector('.quillo-calc-content');
  assert.equal(content().textContent, '25 * 4 = 100');
  assert.equal(ed.body.children.length, 2);

  // Enter again on the evaluated line only moves down (the line below is reused).
  ed.caretAfter('100');
  ed.press('Enter');
  assert.equal(content().textContent, '25 * 4 = 100');
  assert.equal(ed.body.children.length, 2);

  // An edited expression is evaluated anew.
  content().querySelector('.quillo-calc-expr').textContent = '25 * 5';
  ed.caretAfter('25 * 5');
  ed.press('Enter');
  assert.equal(content().textContent, '25 * 5 = 125');

  ed.html = calcHtml('hello');
  ed.caretAfter('hello');
  ed.press('Enter');
  assert.equal(content().textContent, 'hello');
  assert.equal(ed.body.children.length, 2, 'moved down without a message');

  ed.html = calcHtml('2^10');
  ed.caretAfter('2^10');
  assert.equal(ed.press('='), true);
  assert.equal(content().textContent, '2^10 = 1024');
});

test('Backspace on empty blocks', () => {
  const cases = [
    ['the only empty heading clears the editor', '<h1><br></h1>', [0], ''],
    ['an empty line after a divider removes the divider', '<div>a</div><hr class="quillo-divider"><div><br></div>', [2], '<div>a</div><div><br></div>'],
    ['an empty bullet after loose text leaves a line', 'first<ul><li><br></li></ul>', [1, 0], 'first<div><br></div>'],
    ['an empty item in a longer list', '<ul><li>a</li><li><br></li></ul>', [0, 1], '<ul><li>a</li></ul><div><br></div>'],
    ['an empty code block', '<div>a</div><pre class="quillo-code-block"><code class="quillo-code-content"><br></code></pre>', [1, 0], '<div>a</div><div><br></div>'],
    ['an empty task at level 0', '<div>a</div>' + TASK('<br>'), [1, 1], '<div>a</div><div><br></div>'],
    ['an empty heading among others', '<div>a</div><h2><br></h2>', [1], '<div>a</div><div><br></div>'],
    ['an empty task after a divider removes the divider', '<div>a</div><hr class="quillo-divider">' + TASK('<br>'), [2, 1], '<div>a</div>' + TASK('<br>')],
    ['an empty task at level 3 outdents', TASK('<br>', ' data-level="3"'), [0, 1], TASK('<br>', ' data-level="2"')],
  ];
  for (const [name, html, path, after] of cases) {
    const ed = editorPage();
    ed.html = html;
    ed.caret(path, 0);
    const before = ed.inputs();
    assert.equal(ed.press('Backspace'), true, name);
    assert.equal(ed.html, after, name);
    assert.equal(ed.inputs(), before + 1, name);
  }
  const ed = editorPage();
  ed.html = '<h1><br></h1>';
  ed.caret([0], 0);
  ed.press('Backspace');
  assert.equal(ed.body.getAttribute('data-empty'), 'true');
});

test('selecting everything and pressing Delete or Backspace clears the editor', () => {
  for (const key of ['Delete', 'Backspace']) {
    const ed = editorPage();
    ed.html = '<h1>T</h1><ul><li>a</li></ul>';
    const s = ed.document.getSelection();
    s.selectAllChildren(ed.body);
    assert.equal(ed.press(key), true);
    assert.equal(ed.html, '');
  }
});

test('Tab indents tasks up to level 4 and Shift+Tab back to 0, with input only on change', () => {
  const ed = editorPage();
  ed.html = TASK('x', ' data-level="3"');
  ed.caretAfter('x');
  ed.press('Tab');
  assert.equal(ed.body.firstChild.getAttribute('data-level'), '4');
  const n = ed.inputs();
  assert.equal(ed.press('Tab'), true);
  assert.equal(ed.inputs(), n, 'no change at 4');
  for (let i = 0; i < 5; i++) ed.press('Tab', { shiftKey: true });
  assert.equal(ed.body.firstChild.hasAttribute('data-level'), false);
});

test('Ctrl+Enter and Alt+X tick a task or make one of the line', () => {
  const ed = editorPage();
  ed.html = '<div>call <b>mom</b></div>';
  ed.caretAfter('call');
  ed.press('Enter', { ctrlKey: true });
  assert.equal(ed.html, TASK('call <b>mom</b>'));
  ed.caretAfter('call');
  ed.press('x', { altKey: true });
  assert.ok(ed.body.firstChild.classList.contains('done'));
  assert.ok(ed.body.querySelector('input').hasAttribute('checked'));

  ed.html = '<ul><li>a</li><li>b</li></ul>';
  ed.caretAfter('b');
  ed.press('Enter', { ctrlKey: true });
  assert.equal(ed.html, '<ul><li>a</li>' + TASK('b') + '</ul>', 'a list item becomes a task where it stands');
});

test('Alt+ArrowUp/Down move the line and stop at the ends', () => {
  const ed = editorPage();
  ed.html = '<div>a</div><div>b</div><ul><li>1</li><li>2</li></ul>';
  ed.caretAfter('a');
  assert.equal(ed.press('ArrowUp', { altKey: true }), true);
  assert.equal(ed.html, '<div>a</div><div>b</div><ul><li>1</li><li>2</li></ul>');
  ed.press('ArrowDown', { altKey: true });
  assert.equal(ed.html, '<div>b</div><div>a</div><ul><li>1</li><li>2</li></ul>');
  ed.caretAfter('2');
  ed.press('ArrowDown', { altKey: true });
  assert.equal(ed.html, '<div>b</div><div>a</div><ul><li>1</li><li>2</li></ul>', 'last item stays');
  ed.press('ArrowUp', { altKey: true });
  assert.equal(ed.html, '<div>b</div><div>a</div><ul><li>2</li><li>1</li></ul>');
});

test('slash triggers are found after white space, never inside words, code or links', () => {
  const ed = editorPage();
  const { getSlashTrigger } = ed.window.RichEditor;
  const cases = [
    ['<div>/da</div>', '/da', { query: 'da', slashIndex: 0, isBlockStart: true }],
    ['<div>note /h2</div>', '/h2', { query: 'h2', slashIndex: 5, isBlockStart: false }],
    ['<div>/</div>', '/', { query: '', fullMatch: '/' }],
    ['<div>and/or</div>', 'and/or', null],
    ['<div><code>x /a</code></div>', '/a', null],
    ['<div><a href="https://e.com">x /a</a></div>', '/a', null],
  ];
  for (const [html, after, expected] of cases) {
    ed.html = html;
    ed.caretAfter(after);
    const t = getSlashTrigger(ed.body);
    if (expected === null) assert.equal(t, null, html);
    else for (const [k, v] of Object.entries(expected)) assert.equal(t[k], v, `${html} ${k}`);
  }
});

test('Space fast path runs a named command; arguments and mid-sentence line commands stay text', () => {
  const ed = editorPage();
  ed.html = '<div>Today /date</div>';
  ed.caretAfter('/date');
  assert.equal(ed.press(' '), true);
  assert.match(ed.body.textContent, /^Today \S.*\d{4} $/, 'the date and a space');

  ed.html = '<div>/calc</div>';
  ed.caretAfter('/calc');
  assert.equal(ed.press(' '), false, 'the blank is typed');
  assert.equal(ed.window.CommandMenu.isOpen, false);

  for (const line of ['please /del', 'shopping /list', 'see /h1']) {
    ed.html = `<div>${line}</div>`;
    ed.caretAfter(line);
    assert.equal(ed.press(' '), false, line);
    assert.equal(ed.html, `<div>${line}</div>`, line);
  }

  ed.html = '<div>/list</div>';
  ed.caretAfter('/list');
  assert.equal(ed.press(' '), true);
  assert.equal(ed.html, '<ul><li><br></li></ul>');
});

test('Enter on a slash line runs it; the inline calculation writes its result', () => {
  const ed = editorPage();
  ed.html = '<div>/calc 25 * 4</div>';
  ed.caretAfter('25 * 4');
  assert.equal(ed.press('Enter'), true);
  assert.equal(ed.body.querySelector('.quillo-calc-content').textContent, '25 * 4 = 100');

  ed.html = '<div>a</div><div>/todo water plants</div>';
  ed.caretAfter('plants');
  ed.press('Enter');
  assert.equal(ed.html, '<div>a</div>' + TASK('water plants'), 'the todo command makes a task of the text after it');

  ed.html = '<div>a</div><div>  /date</div>';
  ed.caretAfter('/date');
  ed.press('Enter');
  assert.match(ed.body.lastChild.textContent, /^ {2}\S.*\d{4} $/, 'an insert command on Enter writes into the line');

  ed.html = '<div>Total: /calc 25 * 4</div>';
  ed.caretAfter('25 * 4');
  assert.equal(ed.press('='), true);
  assert.equal(ed.body.textContent, 'Total: 100 ');

  ed.html = '<div>Total: /math 2 +</div>';
  ed.caretAfter('2 +');
  assert.equal(ed.press('='), false, 'no result: the "=" is typed');
});

function paste(ed, data) {
  const ev = new ed.window.Event('paste', { bubbles: true, cancelable: true });
  ev.clipboardData = { getData: (type) => data[type] || '' };
  ed.body.dispatchEvent(ev);
  return ev.defaultPrevented;
}

test('paste takes only plain text: addresses link, Markdown converts, markup stays text', () => {
  const ed = editorPage();
  const cases = [
    [{ 'text/plain': 'example.com/a.' }, '<div>x <a href="https://example.com/a" target="_blank" rel="noopener noreferrer">example.com/a</a></div>'],
    [{ 'text/plain': 'see https://e.org now' }, /^<div>x see <a href="https:\/\/e.org"[^>]*>https:\/\/e.org<\/a> now<\/div>$/],
    [{ 'text/plain': '# Head\n- item' }, /<h1>Head<\/h1><ul><li>item<\/li><\/ul>/],
    [{ 'text/html': '<img src=x onerror=alert(1)>' }, '<div>x </div>'],
    [{ 'text/plain': '<img src=x onerror=alert(1)>', 'text/html': '<img src=x onerror=alert(1)>' }, '<div>x &lt;img src=x onerror=alert(1)&gt;</div>'],
  ];
  for (const [data, expected] of cases) {
    ed.html = '<div>x </div>';
    ed.caretAfter('x ');
    assert.equal(paste(ed, data), true);
    const html = ed.html.replace(/ title="[^"]*"| data-autolink="true"/g, '');
    if (expected instanceof RegExp) assert.match(html, expected, JSON.stringify(data));
    else assert.equal(html, expected, JSON.stringify(data));
    assert.equal(ed.body.querySelector('img'), null);
  }
});

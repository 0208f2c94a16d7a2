'use strict';
// The slash-command registry (lookup, availability, ranking), the command
// menu driven by the editor's keys, and what the built-in commands do.
const test = require('node:test');
const assert = require('node:assert/strict');
const { editorPage } = require('./editor-fixture');

const labels = (list) => Array.from(list, (c) => c.label);

test('search ranks by id, alias, label and description, ties in registration order', () => {
  const { window } = editorPage();
  const R = window.CommandRegistry;
  assert.deepEqual(labels(R.search('da')), ['Dark Mode', 'Current Date', 'Date & Time', 'Daily Standup', 'Light Mode', 'Toggle Theme']);
  assert.deepEqual(labels(R.search('calc')), ['Calculate']);
  assert.deepEqual(labels(R.search('del')), ['Delete Note']);
  assert.deepEqual(labels(R.search('zzz')), []);
  assert.equal(R.search('').length, 29);
  assert.equal(R.search('  ').length, 29);
  assert.equal(typeof R.evaluateMath, 'function');
  assert.equal(R.evaluateMath('25 * 4'), 100);
});

test('lookups ignore case, follow aliases, and hide unavailable commands until the vault knows a PIN', () => {
  const { window } = editorPage();
  const R = window.CommandRegistry;
  assert.equal(R.get('TASK').id, 'todo');
  assert.equal(R.get('Color-Blue').id, 'blue');
  assert.equal(R.get('='), R.get('calc'));
  assert.equal(R.get(''), null);
  assert.equal(R.get('lock'), null);
  assert.equal(R.get('unlock'), null);
  window.QuilleryVault = { isConfigured: () => true };
  assert.equal(R.get('unlock').id, 'lock');
  assert.equal(R.getAll().length, 30);
  assert.equal(R.getAll()[29].id, 'lock');
  R.register({ id: 'Echo', label: 'Echo', aliases: ['e'], execute() {} });
  R.register(null);
  assert.equal(R.get('e').label, 'Echo');
});

test('the menu opens on a slash, filters as typed, headings follow the order, and keys drive it', () => {
  const ed = editorPage();
  const M = ed.window.CommandMenu;
  ed.html = '<div><br></div><div>x</div>';
  ed.caret([0], 0);
  ed.type('/');
  assert.equal(M.isOpen, true);
  const menuEl = ed.document.querySelector('.command-menu');
  const headings = Array.from(menuEl.querySelectorAll('.command-menu-category'), (h) => h.textContent);
  assert.deepEqual(headings, ['Basic Blocks', 'Insert', 'Basic Blocks', 'Templates', 'Actions']);
  const first = menuEl.querySelector('.command-menu-item');
  assert.equal(first.className, 'command-menu-item active');
  assert.equal(first.querySelector('.command-menu-alias').textContent, '/todo');

  ed.type('da');
  assert.equal(menuEl.querySelectorAll('.command-menu-item').length, 6);
  assert.equal(ed.press('ArrowUp'), true, 'wraps to the last');
  assert.equal(menuEl.querySelector('.active').getAttribute('data-cmd-id'), 'theme');
  ed.press('ArrowDown');
  ed.press('ArrowDown');
  assert.equal(menuEl.querySelector('.active').getAttribute('data-cmd-id'), 'date');
  ed.press('Enter');
  assert.equal(M.isOpen, false);
  assert.match(ed.body.firstChild.textContent, /\d{4} $/);

  ed.caret([1, 0], 1);
  ed.type(' /zzz');
  assert.equal(M.isOpen, false, 'no match closes it');
  ed.type('');
  ed.body.firstChild.nextSibling.firstChild.data = 'x /h';
  ed.caretAfter('x /h');
  ed.body.dispatchEvent(new ed.window.Event('input'));
  assert.equal(M.isOpen, true);
  assert.equal(ed.press('Escape'), true);
  assert.equal(M.isOpen, false);
});

test('a press on a menu item runs it and keeps the focus', () => {
  const ed = editorPage();
  ed.html = '<div>a</div><div>/quo</div>';
  ed.caretAfter('/quo');
  ed.body.dispatchEvent(new ed.window.Event('input'));
  const item = ed.document.querySelector('.command-menu-item[data-cmd-id="quote"]');
  const ev = new ed.window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  item.dispatchEvent(ev);
  assert.equal(ev.defaultPrevented, true);
  assert.equal(ed.html, '<div>a</div><blockquote><br></blockquote>');
});

test('templates take a line that holds only the command, go below one with other text, escape the date, and put the caret in the first bullet', () => {
  const ed = editorPage();
  const hooks = ed.hooks.commands;
  // A locale whose date form holds markup characters stays text.
  const html = hooks.templateHtml('standup', ed.document, '<b>1 & 2</b>');
  assert.match(html, /^<h3>Standup — &lt;b&gt;1 &amp; 2&lt;\/b&gt;<\/h3><div><br><\/div><h3>Yesterday<\/h3><ul>(<li><br><\/li>){3}<\/ul>/);

  const run = (line) => {
    ed.html = `<div>a</div><div>${line}</div><div>z</div>`;
    const node = ed.caretAfter('/standup');
    ed.window.CommandRegistry.get('standup').execute({
      root: ed.body,
      block: ed.body.children[1],
      triggerInfo: { node, slashIndex: line.indexOf('/'), fullMatch: '/standup', block: ed.body.children[1] },
      args: '',
    });
    assert.equal(ed.body.querySelector('h3 + ul').previousElementSibling.textContent, 'Yesterday');
    assert.equal(ed.selectionNode(), ed.body.querySelector('li'));
    return Array.from(ed.body.children, (el) => el.textContent);
  };
  const alone = run('/standup');
  assert.deepEqual([alone[0], alone.at(-1)], ['a', 'z']);
  assert.match(alone[1], /^Standup — /);
  const kept = run('notes /standup');
  assert.deepEqual(kept.slice(0, 2), ['a', 'notes']);
  assert.match(kept[2], /^Standup — /);
  assert.equal(kept.at(-1), 'z');
});

function cardPage(options) {
  const ed = editorPage(options);
  const card = ed.document.createElement('note-editor');
  ed.document.body.appendChild(card);
  card.loadNote({ id: 'n1', title: 'T', body: '<div>x</div>', color: 'yellow' });
  return { ed, card, body: card.body };
}

function runOn(body, window, id, line) {
  body.innerHTML = `<div>${line}</div>`;
  const walker = window.document.createTreeWalker(body, 4);
  const node = walker.nextNode();
  const at = node.data.indexOf('/' + id);
  const cmd = window.CommandRegistry.get(id);
  return cmd.execute({
    root: body,
    block: body.firstChild,
    triggerInfo: { node, slashIndex: at, fullMatch: '/' + id, block: body.firstChild },
    args: '',
    noteEditor: body.closest('note-editor'),
  });
}

test('clean removes ticked tasks and reports the count in the footer for 1800 ms', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { ed, card, body } = cardPage();
  const status = card.querySelector('.save-status-text');
  const task = (done) =>
    `<div class="quillo-task-item${done ? ' done' : ''}"><input class="quillo-task-checkbox" type="checkbox"${done ? ' checked' : ''}><span class="quillo-task-text">t</span></div>`;
  runOn(body, ed.window, 'clean', '/clean');
  body.innerHTML = task(true) + task(false) + task(true);
  const node = ed.document.createTextNode('/clean');
  body.prepend(node);
  ed.window.CommandRegistry.get('clean').execute({
    root: body,
    triggerInfo: { node, slashIndex: 0, fullMatch: '/clean' },
    noteEditor: card,
  });
  assert.equal(body.querySelectorAll('.quillo-task-item').length, 1);
  assert.equal(status.textContent, 'Removed 2 completed items');
  assert.equal(status.style.color, 'rgb(16, 185, 129)');
  t.mock.timers.tick(1799);
  assert.equal(status.textContent, 'Removed 2 completed items');
  t.mock.timers.tick(1);
  assert.equal(status.textContent, 'Saving...', 'back to the save status that stood there');
  assert.equal(status.style.color, '');

  body.innerHTML = '';
  const n2 = ed.document.createTextNode('/clean');
  body.append(n2);
  ed.window.CommandRegistry.get('clean').execute({ root: body, triggerInfo: { node: n2, slashIndex: 0, fullMatch: '/clean' }, noteEditor: card });
  assert.equal(status.textContent, 'No completed tasks');
});

test('colour, archive, delete and lock act on the card; theme commands store and save the theme', async () => {
  const saved = [];
  const { ed, card, body } = cardPage({
    commands: {
      get_app_settings: { theme: 'system', autosave_interval_ms: 250 },
      save_app_settings: (a) => saved.push(a.settings),
    },
  });
  const events = [];
  for (const name of ['archive', 'delete', 'toggle-lock']) card.addEventListener(name, (e) => events.push([name, e.detail.note.id]));
  runOn(body, ed.window, 'pink', 'x /pink');
  assert.equal(card.getNote().color, 'pink');
  assert.equal(card.querySelector('.save-status-text').textContent, 'Theme changed to Pink');
  runOn(body, ed.window, 'archive', '/archive');
  runOn(body, ed.window, 'delete', '/delete');
  ed.window.QuilleryVault = { isConfigured: () => true };
  runOn(body, ed.window, 'lock', '/lock');
  assert.deepEqual(events, [['archive', 'n1'], ['delete', 'n1'], ['toggle-lock', 'n1']]);

  ed.window.matchMedia = () => ({ matches: true }); // a dark system under "system"
  await runOn(body, ed.window, 'theme', '/theme');
  assert.equal(ed.window.localStorage.getItem('quillery_theme'), 'light');
  assert.ok(ed.document.documentElement.classList.contains('theme-light'));
  assert.equal(card.getAttribute('data-theme'), 'light');
  assert.deepEqual(JSON.parse(JSON.stringify(saved)), [{ theme: 'light', autosave_interval_ms: 250 }]);
  assert.equal(card.querySelector('.save-status-text').textContent, 'Switched to Light Mode');
});

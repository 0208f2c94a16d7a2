'use strict';
// A note body in jsdom with the page's scripts, and the small moves a test
// makes on it: markup in, the caret somewhere, a key pressed, an `input` as
// the platform would raise it.
const { loadPage, RICH_EDITOR_SCRIPTS } = require('./harness');

const SCRIPTS = ['page-helpers.js', 'commands.js', ...RICH_EDITOR_SCRIPTS, 'note-editor.js'];

function editorPage(options = {}) {
  const page = loadPage('index.html', { only: SCRIPTS, testHooks: true, ...options });
  const { window, document } = page;
  const body = document.createElement('div');
  body.className = 'note-body-input';
  document.body.appendChild(body);
  window.RichEditor.attach(body);
  body.focus();

  // The caret at `offset` inside the node that `path` names from the body:
  // a list of child indexes, e.g. [0, 0] is the first child's first child.
  function caret(path, offset) {
    let node = body;
    for (const i of path) node = node.childNodes[i];
    if (offset === 'end') offset = node.nodeType === 3 ? node.length : node.childNodes.length;
    const s = document.getSelection();
    s.removeAllRanges();
    const range = document.createRange();
    range.setStart(node, offset);
    range.collapse(true);
    s.addRange(range);
    return node;
  }

  // The caret at the end of the first text node that holds `text`.
  function caretAfter(text) {
    const walker = document.createTreeWalker(body, 4);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(text);
      if (at >= 0) {
        const s = document.getSelection();
        s.removeAllRanges();
        const range = document.createRange();
        range.setStart(n, at + text.length);
        range.collapse(true);
        s.addRange(range);
        return n;
      }
    }
    throw new Error(`no text ${text}`);
  }

  function press(key, mods = {}) {
    const ev = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
    body.dispatchEvent(ev);
    return ev.defaultPrevented;
  }

  function release(key) {
    body.dispatchEvent(new window.KeyboardEvent('keyup', { key, bubbles: true }));
  }

  // Text typed by the platform: inserted at the caret, then `input`.
  function type(text) {
    const s = document.getSelection();
    const range = s.getRangeAt(0);
    let node = range.startContainer;
    let offset = range.startOffset;
    if (node.nodeType !== 3) {
      const t = document.createTextNode('');
      if (node === body && !body.firstChild) {
        body.appendChild(t);
      } else {
        node.insertBefore(t, node.childNodes[offset] || null);
      }
      node = t;
      offset = 0;
    }
    node.insertData(offset, text);
    s.collapse(node, offset + text.length);
    body.dispatchEvent(new window.Event('input', { bubbles: true }));
  }

  let inputs = 0;
  body.addEventListener('input', () => inputs++);

  return {
    ...page,
    body,
    caret,
    caretAfter,
    press,
    release,
    type,
    set html(value) {
      body.innerHTML = value;
    },
    get html() {
      return body.innerHTML;
    },
    inputs: () => inputs,
    selectionNode: () => document.getSelection().anchorNode,
  };
}

module.exports = { editorPage, SCRIPTS };

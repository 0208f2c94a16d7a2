// The rich-text editor: it makes a note body editable with a `value` that
// reads and writes sanitised note-body HTML, and wires paste, clicks and keys
// to the parts loaded before it. The last of the editor's scripts: it puts
// the `RichEditor` export list in its documented order and attaches the
// editor to the page's note bodies.
(function () {
  'use strict';

  const { RichEditor } = window;
  const { sanitizeRichHtml, isPotentialUrl, normalizeHref, cleanUrl, makeLink, handleEditorLinkClick,
    autolinkNode, syncAndCleanLinks, markdownToHtml, formatInlineMarkdown, fireInput, selectionOf, hideMenu,
    setTaskDone, scrollCaretIntoView, updateEmptyState, markEmptyCalcs, readValue, settledLinks, writeValue,
    topLevelOf, checkAndApplyMarkdownTransform, checkAndApplySlashMenu, onKeyDown } = RichEditor._shared;

  // ---------------------------------------------------------------------------
  // Paste

  function insertNodesAtCaret(root, nodes) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount) return;
    const range = s.getRangeAt(0);
    const list = Array.from(nodes);
    if (!list.length) return;
    const frag = root.ownerDocument.createDocumentFragment();
    frag.append(...list);
    range.insertNode(frag);
    const last = list[list.length - 1];
    const after = root.ownerDocument.createRange();
    after.setStartAfter(last);
    after.collapse(true);
    s.removeAllRanges();
    s.addRange(after);
  }

  function htmlNodes(d, html) {
    const t = d.createElement('template');
    t.innerHTML = html;
    return Array.from(t.content.childNodes);
  }

  function onPaste(e) {
    const root = e.currentTarget;
    e.preventDefault();
    const data = e.clipboardData;
    const text = data ? data.getData('text/plain') : '';
    if (!text) return;
    const s = selectionOf(root);
    if (!s || !s.rangeCount) return;
    const d = root.ownerDocument;
    s.getRangeAt(0).deleteContents();
    const trimmed = text.trim();
    if (!text.includes('\n') && trimmed && !/\s/.test(trimmed) && isPotentialUrl(trimmed)) {
      const address = cleanUrl(trimmed);
      insertNodesAtCaret(root, [makeLink(d, address, normalizeHref(address), true)]);
    } else if (!text.includes('\n')) {
      if (/\.|:\/\/|localhost|\[[^\]]+\]\([^)]+\)/.test(text)) insertNodesAtCaret(root, htmlNodes(d, formatInlineMarkdown(text)));
      else insertNodesAtCaret(root, [d.createTextNode(text)]);
    } else {
      insertNodesAtCaret(root, htmlNodes(d, sanitizeRichHtml(markdownToHtml(text))));
    }
    updateEmptyState(root);
    fireInput(root);
  }

  // ---------------------------------------------------------------------------
  // Attaching

  function onTaskToggle(e) {
    const box = e.target;
    if (!box || !box.classList || !box.classList.contains('quillo-task-checkbox')) return;
    const item = box.closest('.quillo-task-item');
    if (!item || !e.currentTarget.contains(item)) return;
    setTaskDone(item, box.checked);
    fireInput(e.currentTarget);
  }

  function onCopyCode(e) {
    const button = e.target && e.target.closest ? e.target.closest('.btn-copy-code') : null;
    if (!button || !e.currentTarget.contains(button)) return;
    e.preventDefault();
    e.stopPropagation();
    const pre = button.closest('.quillo-code-block');
    const code = pre && pre.querySelector('.quillo-code-content');
    if (!code) return;
    const text = typeof code.innerText === 'string' ? code.innerText : code.textContent;
    if (!navigator.clipboard || !navigator.clipboard.writeText) return;
    navigator.clipboard.writeText(text).then(
      () => {
        button.classList.add('copied');
        setTimeout(() => button.classList.remove('copied'), 1500);
      },
      () => {}
    );
  }

  const blurTimers = new WeakMap();

  // Typing changes only the line that holds the caret, so the links of that
  // line are the ones to clean up; a long note has hundreds elsewhere. The
  // whole body is cleaned when it loses the focus.
  function caretLine(root) {
    const s = selectionOf(root);
    const node = s && s.anchorNode;
    if (!node || node === root || !root.contains(node)) return root;
    const top = topLevelOf(node, root);
    return top && top.nodeType === 1 ? top : root;
  }

  function attachRichEditor(el) {
    if (!el || el._richEditorAttached) return;
    el.setAttribute('contenteditable', 'true');
    el.setAttribute('spellcheck', 'false');
    Object.defineProperty(el, 'value', {
      configurable: true,
      enumerable: true,
      get() {
        return readValue(el);
      },
      set(v) {
        writeValue(el, v);
      },
    });
    const onLink = (e) => handleEditorLinkClick(e);
    el.addEventListener('click', onLink);
    el.addEventListener('auxclick', onLink);
    el.addEventListener('click', onTaskToggle);
    el.addEventListener('change', onTaskToggle);
    el.addEventListener('paste', onPaste);
    el.addEventListener('click', onCopyCode);
    el.addEventListener('input', () => {
      settledLinks.delete(el);
      const line = caretLine(el);
      if (line !== el) markEmptyCalcs(line);
      syncAndCleanLinks(line);
      checkAndApplyMarkdownTransform(el);
      checkAndApplySlashMenu(el);
      updateEmptyState(el);
      scrollCaretIntoView(el);
    });
    el.addEventListener('keyup', (e) => {
      syncAndCleanLinks(caretLine(el));
      if (!['ArrowUp', 'ArrowDown', 'Enter', 'Tab', 'Escape'].includes(e.key)) checkAndApplySlashMenu(el);
      updateEmptyState(el);
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') scrollCaretIntoView(el);
    });
    el.addEventListener('keydown', onKeyDown);
    el.addEventListener('blur', () => {
      // A long note that was only read is not gone over again.
      if (!settledLinks.has(el)) {
        syncAndCleanLinks(el);
        autolinkNode(el);
        settledLinks.add(el);
      }
      updateEmptyState(el);
      clearTimeout(blurTimers.get(el));
      blurTimers.set(
        el,
        setTimeout(() => {
          if (el.ownerDocument.activeElement !== el) hideMenu();
        }, 150)
      );
    });
    el._richEditorAttached = true;
    updateEmptyState(el);
  }

  function attachAll() {
    for (const el of document.querySelectorAll('.note-body-input, .detail-body-input')) attachRichEditor(el);
  }

  // The export list, in its documented order.
  const EXPORTS = [
    'attach',
    'sanitizeRichHtml',
    'markdownToHtml',
    'htmlToMarkdown',
    'stripHtml',
    'convertBlockTo',
    'getSlashTrigger',
    'focusAtEnd',
    'placeCursorAtEnd',
    'placeCursorAtStart',
    'scrollElementIntoView',
    'scrollCaretIntoView',
    'openExternalUrl',
    'autolinkNode',
    'linkifyHtml',
    'normalizeHref',
    'isPotentialUrl',
    'syncAndCleanLinks',
    'isHexColor',
    'extractTags',
  ];
  RichEditor.attach = attachRichEditor;
  for (const name of EXPORTS) {
    const value = RichEditor[name];
    delete RichEditor[name];
    RichEditor[name] = value;
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attachAll);
  else attachAll();
})();

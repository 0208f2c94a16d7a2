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
    setTaskDone, scrollCaretIntoView, updateEmptyState, markEmptyState, markEmptyCalcs, readValue,
    settledLinks, writeValue, topLevelOf, cleanLinks, closestIn, LINE_TAGS, checkAndApplyMarkdownTransform,
    checkAndApplySlashMenu, onKeyDown, trackHistory, asStep, followUp, beforeNativeInput, afterNativeInput,
    isRestoring, historyKey, IS_APPLE, typeAfterLeftCode, dropCarriedCode } = RichEditor._shared;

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
    asStep(root, () => paste(root, e));
  }

  function paste(root, e) {
    const data = e.clipboardData;
    const text = data ? data.getData('text/plain') : '';
    if (!text) return;
    const s = selectionOf(root);
    if (!s || !s.rangeCount) return;
    const d = root.ownerDocument;
    const range = s.getRangeAt(0);
    range.deleteContents();
    const trimmed = text.trim();
    const code = closestIn(range.startContainer, root, 'pre, code');
    if (code) {
      // Code takes the text as it is, line feeds and all; the line break that
      // holds an empty code element open goes.
      const holder = code.localName === 'pre' ? code.querySelector('code') || code : code;
      if (holder.childNodes.length === 1 && holder.firstChild.nodeName === 'BR') holder.firstChild.remove();
      insertNodesAtCaret(root, [d.createTextNode(text.replace(/\r\n?/g, '\n'))]);
    } else if (!text.includes('\n') && trimmed && !/\s/.test(trimmed) && isPotentialUrl(trimmed)) {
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
    const root = e.currentTarget;
    if (!item || !root.contains(item)) return;
    asStep(root, () => {
      setTaskDone(item, box.checked);
      fireInput(root);
    });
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
  // whole body is cleaned when it loses the focus. A line of loose text and
  // inline elements (the first line typed into an empty body) has no element
  // of its own: its nodes are the line.
  function caretLine(root) {
    const s = selectionOf(root);
    const node = s && s.anchorNode;
    if (!node || node === root || !root.contains(node)) return root;
    const top = topLevelOf(node, root);
    if (!top) return root;
    return top.nodeType === 1 && LINE_TAGS.has(top.localName) ? top : looseLine(top);
  }

  const endsLooseLine = (n) => n.nodeType === 1 && (LINE_TAGS.has(n.localName) || n.localName === 'br');

  function looseLine(top) {
    const nodes = [top];
    for (let n = top.previousSibling; n && !endsLooseLine(n); n = n.previousSibling) nodes.unshift(n);
    for (let n = top.nextSibling; n && !endsLooseLine(n); n = n.nextSibling) nodes.push(n);
    return nodes;
  }

  function cleanLineLinks(root, line) {
    if (!Array.isArray(line)) {
      syncAndCleanLinks(line);
      return;
    }
    const links = [];
    for (const n of line) {
      if (n.nodeType !== 1) continue;
      if (n.localName === 'a') links.push(n);
      links.push(...n.querySelectorAll('a'));
    }
    if (links.length) cleanLinks(links, root);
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
    trackHistory(el);
    el.addEventListener('beforeinput', (e) => {
      beforeNativeInput(el, e);
      if (!e.defaultPrevented) typeAfterLeftCode(el, e);
    });
    el.addEventListener('input', (e) => {
      settledLinks.delete(el);
      // What undo put back stays as it was.
      if (isRestoring(el)) {
        markEmptyState(el);
        return;
      }
      if (typeof e.inputType === 'string') dropCarriedCode(el);
      const line = caretLine(el);
      if (line !== el && !Array.isArray(line)) markEmptyCalcs(line);
      cleanLineLinks(el, line);
      asStep(el, () => checkAndApplyMarkdownTransform(el, e));
      checkAndApplySlashMenu(el);
      updateEmptyState(el);
      afterNativeInput(el, e);
      scrollCaretIntoView(el);
    });
    el.addEventListener('keyup', (e) => {
      followUp(el, () => {
        cleanLineLinks(el, caretLine(el));
        updateEmptyState(el);
      });
      if (!['ArrowUp', 'ArrowDown', 'Enter', 'Tab', 'Escape'].includes(e.key)) checkAndApplySlashMenu(el);
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') scrollCaretIntoView(el);
    });
    el.addEventListener('keydown', (e) => {
      if (!historyKey(el, e, IS_APPLE ? e.metaKey : e.ctrlKey)) asStep(el, () => onKeyDown(e));
    });
    el.addEventListener('blur', () => {
      followUp(el, () => {
        // A long note that was only read is not gone over again.
        if (!settledLinks.has(el)) {
          syncAndCleanLinks(el);
          autolinkNode(el);
          settledLinks.add(el);
        }
        updateEmptyState(el);
      });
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

// The editor's line keys: what Enter, Shift+Enter, Backspace, Delete, ArrowDown
// and "=" do in tasks, lists, quotes, code and calculation blocks, and the key
// map that dispatches every key the editor takes.
(function () {
  'use strict';

  const { RichEditor } = window;
  const shared = RichEditor._shared;
  const { checkAndAutolinkWordBeforeCaret, CONTENT_SELECTOR, COVER_SELECTOR, IS_APPLE, fireInput, selectionOf,
    caretRange, newLine, isBlank, registry, menu, menuOpen, evaluate, formatNumber, closestIn, taskLevel,
    setTaskLevel, newTask, writeEvaluated, scrollElementIntoView, scrollCaretIntoView, placeCursorAtEnd,
    placeCursorAtStart, updateEmptyState, getBlockParent, toggleTaskOnCurrentLine, moveCurrentLine,
    execCommand, handleTab, applyInlineCode, arrowRightOutOfCode, applyLink, resolveToTextNode, spaceFastPath,
    runSlashLine, inlineCalculation, forTests } = shared;

  // ---------------------------------------------------------------------------
  // Line keys

  function replaceWithLine(block, atEnd) {
    const d = block.ownerDocument;
    const line = newLine(d);
    block.replaceWith(line);
    if (atEnd) placeCursorAtEnd(line);
    else placeCursorAtStart(line);
    return line;
  }

  function stepBelow(block, root) {
    const d = root.ownerDocument;
    let line = block.nextElementSibling;
    if (!(line && line.localName === 'div' && isBlank(line.textContent) && !line.querySelector(CONTENT_SELECTOR))) {
      line = newLine(d);
      block.after(line);
    }
    placeCursorAtStart(line);
    scrollCaretIntoView(root);
    fireInput(root);
  }

  function clearEditor(root) {
    root.replaceChildren();
    execCommand('removeFormat');
    updateEmptyState(root);
    placeCursorAtStart(root);
    fireInput(root);
  }

  // The stretches of `container` before the start and after the end of `range`.
  function rangesAround(container, range) {
    const d = container.ownerDocument;
    const before = d.createRange();
    before.selectNodeContents(container);
    before.setEnd(range.startContainer, range.startOffset);
    const after = d.createRange();
    after.selectNodeContents(container);
    after.setStart(range.endContainer, range.endOffset);
    return { before, after };
  }

  function textAround(container, range) {
    try {
      if (!container.contains(range.startContainer) && container !== range.startContainer) throw new Error('outside');
      const { before, after } = rangesAround(container, range);
      return { before: before.toString(), after: after.toString(), inside: true };
    } catch (_) {
      return { before: container.textContent, after: '', inside: false };
    }
  }

  const INVISIBLE = /[\u200b\s]/g;

  function enterInTask(root, item, range) {
    const d = root.ownerDocument;
    const span = item.querySelector('.quillo-task-text');
    const level = taskLevel(item);
    if (isBlank((span || item).textContent.replace(/\u200b/g, ''))) {
      if (level > 0) setTaskLevel(item, level - 1);
      else replaceWithLine(item, true);
      fireInput(root);
      return;
    }
    let atStart;
    let afterRange = null;
    if (span && (span === range.startContainer || span.contains(range.startContainer))) {
      const before = d.createRange();
      before.selectNodeContents(span);
      before.setEnd(range.startContainer, range.startOffset);
      atStart = before.toString().replace(INVISIBLE, '') === '';
      afterRange = d.createRange();
      afterRange.selectNodeContents(span);
      afterRange.setStart(range.startContainer, range.startOffset);
    } else {
      const c = range.startContainer;
      const index = (n) => Array.prototype.indexOf.call(n.parentNode.childNodes, n);
      atStart =
        (item.contains(c) && c !== item && !!span && !!(c.compareDocumentPosition(span) & 4)) ||
        (c === item && span && range.startOffset <= index(span)) ||
        (c === root && range.startOffset <= index(item));
    }
    if (atStart) {
      const fresh = newTask(d, level, '');
      item.before(fresh);
      placeCursorAtStart(fresh.querySelector('.quillo-task-text'));
      scrollElementIntoView(fresh, root);
      fireInput(root);
      return;
    }
    let moved = null;
    if (afterRange && afterRange.toString().replace(INVISIBLE, '') !== '') moved = afterRange.extractContents();
    if (span && isBlank(span.textContent) && !span.querySelector('*')) span.replaceChildren(d.createElement('br'));
    const fresh = newTask(d, level, moved && (moved.textContent.trim() || moved.querySelector('*')) ? moved : '');
    item.after(fresh);
    placeCursorAtStart(fresh.querySelector('.quillo-task-text'));
    scrollElementIntoView(fresh, root);
    fireInput(root);
  }

  function enterInCode(root, pre, range, e) {
    const d = root.ownerDocument;
    const code = pre.querySelector('.quillo-code-content') || pre.querySelector('code') || pre;
    const { before, after, inside } = textAround(code, range);
    if (isBlank(before) && isBlank(after)) {
      replaceWithLine(pre, false);
    } else if (/\n[ \t]*$/.test(before) && isBlank(after)) {
      code.textContent = before.replace(/\n[ \t]*$/, '');
      stepBelow(pre, root);
      return;
    } else {
      const s = selectionOf(root);
      let r = inside ? range : null;
      if (!r) {
        r = d.createRange();
        r.selectNodeContents(code);
        r.collapse(false);
      }
      r.deleteContents();
      // A line feed at the very end shows no new line of its own; a second
      // one holds the caret's line until text follows it.
      const atEnd = after === '' && !code.textContent.endsWith('\n');
      const text = d.createTextNode(atEnd ? '\n\n' : '\n');
      r.insertNode(text);
      if (code.lastChild && code.lastChild.nodeName === 'BR' && code.textContent !== '\n' && code.textContent !== '\n\n') {
        code.lastChild.remove();
      }
      s.removeAllRanges();
      const caret = d.createRange();
      caret.setStart(text, 1);
      caret.collapse(true);
      s.addRange(caret);
      scrollCaretIntoView(root);
    }
    fireInput(root);
    void e;
  }

  const CALC_WITH_RESULT = /^([\s\S]*?)\s*=\s*([\d.-]*)$/;

  function enterInCalc(root, calc) {
    const content = calc.querySelector('.quillo-calc-content') || calc;
    const text = content.textContent.trim();
    if (!text) {
      replaceWithLine(calc, false);
      fireInput(root);
      return;
    }
    let source = text;
    const m = CALC_WITH_RESULT.exec(text);
    if (m) {
      const value = evaluate(m[1]);
      if (value !== null) {
        if (m[2] && m[2] === formatNumber(value)) {
          stepBelow(calc, root);
          return;
        }
        source = m[1];
      }
    }
    const expression = source.replace(/=$/, '').trim();
    const value = evaluate(expression);
    if (value !== null) writeEvaluated(content, expression, value);
    stepBelow(calc, root);
  }

  function caretBlockNode(root, s) {
    let node = s.anchorNode;
    if (node === root) {
      const kids = root.childNodes;
      node = kids[s.anchorOffset] || kids[kids.length - 1] || null;
    }
    return node;
  }

  function handleRichEnter(root, e) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount) return false;
    const node = caretBlockNode(root, s);
    const block = node ? getBlockParent(node, root) : null;
    if (!block) return false;
    const range = s.getRangeAt(0);

    if (block.nodeType === 1 && block.classList.contains('quillo-task-item')) {
      e.preventDefault();
      enterInTask(root, block, range);
      return true;
    }
    if (block.nodeType === 1 && block.localName === 'li' && isBlank(block.textContent)) {
      e.preventDefault();
      const list = block.parentNode;
      block.remove();
      let line;
      if (list && !list.firstElementChild) line = replaceWithLine(list, true);
      else {
        line = newLine(root.ownerDocument);
        (list || root).after(line);
        placeCursorAtEnd(line);
      }
      fireInput(root);
      return true;
    }
    if (block.nodeType === 1 && block.localName === 'blockquote' && isBlank(block.textContent)) {
      e.preventDefault();
      replaceWithLine(block, true);
      fireInput(root);
      return true;
    }
    const pre = closestIn(node, root, '.quillo-code-block') || (block.classList && block.classList.contains('quillo-code-block') ? block : null);
    if (pre) {
      e.preventDefault();
      enterInCode(root, pre, range, e);
      return true;
    }
    const calc = closestIn(node, root, '.quillo-calc-block');
    if (calc) {
      e.preventDefault();
      enterInCalc(root, calc);
      return true;
    }
    if (runSlashLine(root, block, true, e)) return true;
    if (inlineCalculation(root, e, true)) return true;
    return false;
  }

  function isSelectionCoveringAll(root, range) {
    try {
      const all = root.textContent;
      const selected = range.toString();
      if (all && all === selected) return true;
      const { before, after } = rangesAround(root, range);
      const holds = (r) => {
        const frag = r.cloneContents();
        return !!frag.querySelector(COVER_SELECTOR);
      };
      return isBlank(before.toString()) && isBlank(after.toString()) && !holds(before) && !holds(after);
    } catch (_) {
      return false;
    }
  }

  function onlyContent(root, el) {
    if (el.parentNode !== root) return false;
    for (const n of root.childNodes) {
      if (n === el) continue;
      if (n.nodeType === 1) return false;
      if (n.nodeType === 3 && !isBlank(n.data)) return false;
    }
    return true;
  }

  function handleRichBackspace(root, e) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount || !s.isCollapsed) return false;
    const node = caretBlockNode(root, s);
    if (!node) return false;
    const act = (fn) => {
      e.preventDefault();
      fn();
      fireInput(root);
      return true;
    };
    const pre = closestIn(node, root, '.quillo-code-block');
    if (pre) {
      const code = pre.querySelector('.quillo-code-content') || pre;
      return isBlank(code.textContent) ? act(() => replaceWithLine(pre, false)) : false;
    }
    const calc = closestIn(node, root, '.quillo-calc-block');
    if (calc) {
      const content = calc.querySelector('.quillo-calc-content') || calc;
      return isBlank(content.textContent) ? act(() => replaceWithLine(calc, false)) : false;
    }
    const block = getBlockParent(node, root);
    if (!block || block.nodeType !== 1 || !isBlank(block.textContent)) return false;
    const prev = block.previousElementSibling;
    if (prev && prev.localName === 'hr') {
      return act(() => prev.remove());
    }
    if (block.localName === 'li') {
      const list = block.parentNode;
      return act(() => {
        if (!list || !/^(ul|ol)$/.test(list.localName)) {
          replaceWithLine(block, false);
          return;
        }
        block.remove();
        if (!list.firstElementChild) {
          if (onlyContent(root, list)) clearEditorQuiet(root);
          else replaceWithLine(list, false);
        } else {
          const line = newLine(root.ownerDocument);
          list.after(line);
          placeCursorAtStart(line);
        }
      });
    }
    if (/^(h1|h2|h3|blockquote)$/.test(block.localName)) {
      return act(() => {
        if (onlyContent(root, block)) clearEditorQuiet(root);
        else replaceWithLine(block, false);
      });
    }
    if (block.classList.contains('quillo-task-item')) {
      return act(() => {
        const level = taskLevel(block);
        if (level > 0) setTaskLevel(block, level - 1);
        else replaceWithLine(block, false);
      });
    }
    return false;
  }

  // Clearing as part of a key whose own `input` follows.
  function clearEditorQuiet(root) {
    root.replaceChildren();
    execCommand('removeFormat');
    updateEmptyState(root);
    placeCursorAtStart(root);
  }

  function equalsKey(root, e) {
    const s = selectionOf(root);
    if (s && s.rangeCount && registry()) {
      const range = s.getRangeAt(0);
      const at = resolveToTextNode(range.startContainer, range.startOffset);
      const calc = at ? closestIn(at.node, root, '.quillo-calc-block') : null;
      if (calc) {
        const content = calc.querySelector('.quillo-calc-content') || calc;
        const expression = content.textContent.split('=')[0].trim();
        const value = evaluate(expression);
        if (value !== null) {
          e.preventDefault();
          writeEvaluated(content, expression, value);
          stepBelow(calc, root);
          return true;
        }
      }
    }
    return inlineCalculation(root, e, false);
  }

  function arrowDownInCode(root, e) {
    const range = caretRange(root);
    if (!range) return false;
    const pre = closestIn(range.startContainer, root, '.quillo-code-block');
    if (!pre) return false;
    const code = pre.querySelector('.quillo-code-content') || pre;
    const { after } = textAround(code, range);
    if (!isBlank(after)) return false;
    let next = pre.nextElementSibling;
    if (!next) {
      next = newLine(root.ownerDocument);
      pre.after(next);
      fireInput(root);
    }
    e.preventDefault();
    placeCursorAtStart(next, root);
    return true;
  }

  function shiftEnterInBlock(root, e) {
    const range = caretRange(root);
    if (!range) return false;
    const block =
      closestIn(range.startContainer, root, '.quillo-code-block') || closestIn(range.startContainer, root, '.quillo-calc-block');
    if (!block) return false;
    e.preventDefault();
    stepBelow(block, root);
    return true;
  }

  // ---------------------------------------------------------------------------
  // The key map

  function onKeyDown(e) {
    const root = e.currentTarget;
    const key = e.key;
    const mod = IS_APPLE ? e.metaKey : e.ctrlKey;
    const alone = !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey;
    const take = () => {
      e.preventDefault();
      return true;
    };

    if (menuOpen()) {
      const m = menu();
      if (key === 'ArrowDown' || key === 'ArrowUp') {
        e.preventDefault();
        e.stopPropagation();
        m.moveSelection(key === 'ArrowDown' ? 1 : -1);
        return;
      }
      if (key === 'Enter' || key === 'Tab') {
        e.preventDefault();
        e.stopPropagation();
        m.executeSelected();
        return;
      }
      if (key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        m.hide();
        return;
      }
    }

    if (key === ' ' && alone) {
      if (checkAndAutolinkWordBeforeCaret(root, ' ')) return void take();
      if (spaceFastPath(root, e)) return;
    }
    if (key === '=' && !e.ctrlKey && !e.metaKey && !e.altKey) {
      if (equalsKey(root, e)) return;
    }
    if (key === 'Enter' && e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
      if (shiftEnterInBlock(root, e)) return;
    }
    if (key === 'ArrowDown' && alone) {
      if (arrowDownInCode(root, e)) return;
    }
    if (key === 'ArrowRight' && alone) {
      if (arrowRightOutOfCode(root, e)) return;
    }
    if ((key === 'ArrowUp' || key === 'ArrowDown') && e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
      e.preventDefault();
      if (moveCurrentLine(root, key === 'ArrowUp' ? -1 : 1)) {
        scrollCaretIntoView(root);
        fireInput(root);
      }
      return;
    }
    if (key === 'Enter' && alone) {
      checkAndAutolinkWordBeforeCaret(root, '');
      handleRichEnter(root, e);
      return;
    }
    if ((key === 'Backspace' || key === 'Delete') && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const s = selectionOf(root);
      if (s && s.rangeCount && !s.isCollapsed && isSelectionCoveringAll(root, s.getRangeAt(0))) {
        e.preventDefault();
        clearEditor(root);
        return;
      }
    }
    if (key === 'Backspace' && alone) {
      handleRichBackspace(root, e);
      return;
    }
    if ((key === 'Enter' && mod && !e.altKey) || ((key === 'x' || key === 'X') && e.altKey)) {
      e.preventDefault();
      toggleTaskOnCurrentLine(root);
      return;
    }
    if (key === 'Tab') {
      handleTab(root, e);
      return;
    }
    if (!mod) return;
    const lower = key.length === 1 ? key.toLowerCase() : key;
    if (e.shiftKey && (lower === 's' || lower === 'x')) {
      e.preventDefault();
      execCommand('strikeThrough');
      fireInput(root);
    } else if (key === '`' || e.code === 'Backquote' || (e.shiftKey && lower === 'c')) {
      e.preventDefault();
      applyInlineCode(root);
      fireInput(root);
    } else if (lower === 'k' && !e.shiftKey) {
      e.preventDefault();
      applyLink(root);
      fireInput(root);
    } else if (!e.shiftKey && (key === '1' || key === '2' || key === '3')) {
      e.preventDefault();
      execCommand('formatBlock', 'h' + key);
      fireInput(root);
    }
  }

  shared.onKeyDown = onKeyDown;
  forTests({
    handleRichEnter,
    handleRichBackspace,
    isSelectionCoveringAll,
  });
})();

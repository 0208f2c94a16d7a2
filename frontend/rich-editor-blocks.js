// The editor's block layer: the line that holds the caret and its conversion
// to another kind of block, live Markdown, tasks, moving and indenting lines,
// inline code and links from the keyboard, and the slash triggers.
(function () {
  'use strict';

  const { RichEditor } = window;
  const shared = RichEditor._shared;
  const { normalizeHref, hasAncestorBelow, LINE_TAGS, BLOCK_PARENT_TAGS, MAX_TASK_LEVEL, fireInput,
    selectionOf, caretRange, setCaret, newLine, isBlank, registry, menu, hideMenu, evaluate, formatNumber,
    closestIn, taskLevel, setTaskLevel, taskDone, setTaskDone, newTask, newCodeBlock, writeEvaluated,
    newCalcBlock, scrollElementIntoView, placeCursorAtEnd, placeCursorAtStart, markEmptyCalcs,
    wrapStrayInlineRuns, asStep, savedSelection, forTests } = shared;

  // ---------------------------------------------------------------------------
  // Blocks

  function getBlockParent(node, root) {
    if (!node || !root || node === root || !root.contains(node)) return null;
    let top = null;
    for (let n = node; n && n !== root; n = n.parentNode) {
      if (
        n.nodeType === 1 &&
        (BLOCK_PARENT_TAGS.has(n.localName) ||
          n.classList.contains('quillo-task-item') ||
          n.classList.contains('quillo-code-block'))
      ) {
        return n;
      }
      if (n.parentNode === root) top = n;
    }
    return top;
  }

  function topLevelOf(node, root) {
    let n = node;
    while (n && n.parentNode !== root) n = n.parentNode;
    return n;
  }

  // Puts `block` where `target` stands (the placement rules of a conversion).
  function placeBlock(root, target, block) {
    if (!target) {
      root.replaceChildren(block);
      return;
    }
    if (target.parentNode === root) {
      target.replaceWith(block);
      return;
    }
    const list = target.parentNode;
    if (target.localName === 'li' && list && list.parentNode === root) {
      if (list.children.length <= 1) list.replaceWith(block);
      else {
        list.after(block);
        target.remove();
      }
      return;
    }
    // An item of a nested list: the new block takes the item's place inside
    // its list, so the rest of the body stays as it was.
    if (target.localName === 'li') {
      const li = root.ownerDocument.createElement('li');
      li.appendChild(block);
      target.replaceWith(li);
      return;
    }
    target.replaceWith(block);
  }

  function resolveTarget(block, root) {
    const d = root.ownerDocument;
    if (block && block.nodeType === 3 && block.parentNode === root) {
      const div = d.createElement('div');
      block.replaceWith(div);
      div.appendChild(block);
      return div;
    }
    if (block && block.nodeType === 3 && root.contains(block)) block = block.parentElement;
    if (block && block.nodeType === 1 && block !== root && root.contains(block)) {
      if (block.localName === 'li' && block.parentNode && /^(ul|ol)$/.test(block.parentNode.localName)) return block;
      return topLevelOf(block, root);
    }
    return root.firstElementChild;
  }

  function convertBlockTo(block, type, remainingContent, root) {
    if (!root) return;
    const d = root.ownerDocument;
    const text = remainingContent === undefined || remainingContent === null ? '' : String(remainingContent);
    const content = () => (isBlank(text) ? d.createElement('br') : d.createTextNode(text));
    const target = resolveTarget(block, root);
    let shown = null;

    switch (type) {
      case 'ul':
      case 'ol': {
        const li = d.createElement('li');
        li.appendChild(content());
        const prev = target && target.parentNode === root ? target.previousElementSibling : null;
        if (prev && prev.localName === type) {
          prev.appendChild(li);
          target.remove();
        } else {
          const list = d.createElement(type);
          list.appendChild(li);
          placeBlock(root, target, list);
        }
        placeCursorAtEnd(li);
        shown = li;
        break;
      }
      case 'task': {
        const item = newTask(d, 0, text);
        placeBlock(root, target, item);
        placeCursorAtEnd(item.querySelector('.quillo-task-text'));
        shown = item;
        break;
      }
      case 'blockquote':
      case 'h1':
      case 'h2':
      case 'h3': {
        const el = d.createElement(type);
        el.appendChild(content());
        placeBlock(root, target, el);
        placeCursorAtEnd(el);
        shown = el;
        break;
      }
      case 'divider': {
        const hr = d.createElement('hr');
        hr.className = 'quillo-divider';
        const line = newLine(d);
        placeBlock(root, target, hr);
        hr.after(line);
        placeCursorAtStart(line);
        shown = line;
        break;
      }
      case 'code': {
        const pre = newCodeBlock(d, text);
        placeBlock(root, target, pre);
        placeCursorAtEnd(pre.querySelector('.quillo-code-content'));
        shown = pre;
        break;
      }
      case 'calc': {
        let expression = text.trim();
        const { block: calc, content: span } = newCalcBlock(d);
        let value = null;
        if (expression && window.CommandRegistry && typeof window.CommandRegistry.evaluateMath === 'function') {
          const stripped = expression.replace(/=$/, '').trim();
          value = evaluate(stripped);
          if (value !== null) expression = stripped;
        }
        if (value !== null) writeEvaluated(span, expression, value);
        else span.appendChild(expression ? d.createTextNode(expression) : d.createElement('br'));
        placeBlock(root, target, calc);
        markEmptyCalcs(calc);
        if (value !== null) {
          const line = newLine(d);
          calc.after(line);
          placeCursorAtStart(line);
          shown = line;
        } else {
          placeCursorAtEnd(span);
          shown = calc;
        }
        break;
      }
      default:
        return;
    }
    if (shown) scrollElementIntoView(shown, root);
    root.removeAttribute('data-empty');
    fireInput(root);
  }

  // --- live Markdown -----------------------------------------------------------

  const LIVE_RULES = [
    [/^\s*(?:[-*_]\s*){3,}$/, 'divider', false],
    [/^\s*(?:(?:[-*+]?\s*\[\s*\])|\[\]|\/(?:todo|task):?)\s+([\s\S]*)$/i, 'task', true],
    [/^\s*[-*+•]\s+([\s\S]*)$/, 'ul', true],
    [/^\s*1[.)]\s+([\s\S]*)$/, 'ol', true],
    [/^\s*>+\s+([\s\S]*)$/, 'blockquote', true],
    [/^###\s+([\s\S]*)$/, 'h3', true],
    [/^##\s+([\s\S]*)$/, 'h2', true],
    [/^#\s+([\s\S]*)$/, 'h1', true],
  ];

  // A marker that the user types converts its line when the text just typed
  // completes it: the marker and its blank stand right before the caret,
  // with nothing else before them. So a marker that undo gave back stays
  // text while the line is edited, and deleting never converts. A change
  // made by script (a paste) is read as a whole line.
  function checkAndApplyMarkdownTransform(root, e) {
    const typed = !!e && typeof e.inputType === 'string';
    if (typed && !e.inputType.startsWith('insert')) return false;
    const s = selectionOf(root);
    if (!s || !s.anchorNode || (typed && !s.isCollapsed)) return false;
    const block = getBlockParent(s.anchorNode, root);
    if (!block) return false;
    if (block.nodeType === 1 && (block.localName === 'li' || block.classList.contains('quillo-task-item'))) return false;
    // Markdown markers are literal text in code and calculations.
    if (closestIn(s.anchorNode, root, 'pre, code, .quillo-calc-block')) return false;
    const text = block.textContent;
    if (!text || text.length > 4096) return false;
    let before = text;
    if (typed) {
      const upToCaret = root.ownerDocument.createRange();
      upToCaret.setStart(block, 0);
      upToCaret.setEnd(s.anchorNode, s.anchorOffset);
      before = upToCaret.toString();
    }
    const after = text.slice(before.length);
    for (const [re, type, hasRest] of LIVE_RULES) {
      const m = re.exec(before);
      if (!m || (hasRest ? typed && m[1] !== '' : !isBlank(after))) continue;
      const rest = hasRest ? (typed ? after.replace(/^\s+/, '') : m[1]) : '';
      convertBlockTo(block, type, rest, root);
      return true;
    }
    return false;
  }

  // --- tasks, lines, indentation -----------------------------------------------

  function toggleTaskOnCurrentLine(root) {
    const d = root.ownerDocument;
    const s = selectionOf(root);
    const block = s && s.anchorNode ? getBlockParent(s.anchorNode, root) : null;
    if (!block) {
      const active = d.activeElement;
      if (!active || !(active === root || root.contains(active))) return;
      const item = newTask(d, 0, '');
      root.appendChild(item);
      placeCursorAtEnd(item.querySelector('.quillo-task-text'));
      scrollElementIntoView(item, root);
      fireInput(root);
      return;
    }
    if (block.nodeType === 1 && block.classList.contains('quillo-task-item')) {
      setTaskDone(block, !taskDone(block));
      scrollElementIntoView(block, root);
    } else {
      const inner = d.createDocumentFragment();
      if (block.nodeType === 3) inner.appendChild(d.createTextNode(block.data));
      else inner.append(...Array.from(block.childNodes));
      const item = newTask(d, 0, isBlank(inner.textContent) && !inner.querySelector('*') ? '' : inner);
      block.replaceWith(item);
      placeCursorAtEnd(item.querySelector('.quillo-task-text'));
    }
    fireInput(root);
  }

  function restoreRange(s, saved) {
    try {
      s.setBaseAndExtent(saved.anchor, saved.anchorOffset, saved.focus, saved.focusOffset);
    } catch (_) {
      // the platform keeps its own selection
    }
  }

  function currentLine(root, node) {
    const special = closestIn(node, root, '.quillo-code-block, .quillo-calc-block');
    return special || getBlockParent(node, root);
  }

  function moveCurrentLine(root, direction) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount || !s.anchorNode || !root.contains(s.anchorNode)) return false;
    const saved = savedSelection(s);
    let line = currentLine(root, s.anchorNode);
    if (!line || line === root) return false;
    if (line.parentNode === root) {
      const loose = line.nodeType === 3 || !LINE_TAGS.has(line.localName);
      wrapStrayInlineRuns(root);
      restoreRange(s, saved);
      if (loose) {
        line = currentLine(root, s.anchorNode);
        if (!line || line === root) return false;
      }
    }
    const step = direction < 0 ? 'previousSibling' : 'nextSibling';
    let neighbour = line[step];
    while (neighbour && neighbour.nodeType === 3 && isBlank(neighbour.data)) neighbour = neighbour[step];
    if (!neighbour) return false;
    if (direction < 0) neighbour.before(line);
    else line.before(neighbour);
    restoreRange(s, saved);
    return true;
  }

  function execCommand(name, value) {
    const d = document;
    if (typeof d.execCommand !== 'function') return false;
    try {
      return d.execCommand(name, false, value);
    } catch (_) {
      return false;
    }
  }

  function handleTab(root, e) {
    e.preventDefault();
    const s = selectionOf(root);
    const block = s && s.anchorNode ? getBlockParent(s.anchorNode, root) : null;
    if (block && block.nodeType === 1 && block.classList.contains('quillo-task-item')) {
      const level = taskLevel(block);
      const next = e.shiftKey ? Math.max(0, level - 1) : Math.min(MAX_TASK_LEVEL, level + 1);
      if (next !== level) {
        setTaskLevel(block, next);
        fireInput(root);
      }
      return;
    }
    const inList = !!block && (closestIn(block, root, 'li') || (block.nodeType === 1 && block.localName === 'li'));
    if (!e.shiftKey && block && !inList && runSlashLine(root, block, false, e)) {
      return;
    }
    // Lists nest and un-nest. Elsewhere Tab types a tab, which the body
    // shows as it is stored; the platform's indent would make a quote that
    // only the live page shows as an indent.
    if (inList || (e.shiftKey && s && closestIn(s.anchorNode, root, 'blockquote'))) {
      execCommand(e.shiftKey ? 'outdent' : 'indent');
    } else if (!e.shiftKey) {
      if (!s || !typeTab(root, s)) return;
    } else if (!s || !removeTabBeforeCaret(root, s)) {
      return;
    }
    fireInput(root);
  }

  // A tab typed at the caret as plain text (the platform's own typing wraps
  // it in a styled span).
  function typeTab(root, s) {
    if (!s.rangeCount) return false;
    const range = s.getRangeAt(0);
    range.deleteContents();
    const at = resolveToTextNode(range.startContainer, range.startOffset);
    if (at && root.contains(at.node)) {
      at.node.insertData(at.offset, '\t');
      setCaret(at.node, at.offset + 1);
      return true;
    }
    const tab = root.ownerDocument.createTextNode('\t');
    const holder = range.startContainer;
    // An empty line's line break only held it open.
    if (holder !== root && holder.childNodes.length === 1 && holder.firstChild.nodeName === 'BR') {
      holder.replaceChildren(tab);
    } else {
      range.insertNode(tab);
    }
    setCaret(tab, 1);
    return true;
  }

  // Shift+Tab: the tab right before the caret goes, else the one that
  // starts the caret's line.
  function removeTabBeforeCaret(root, s) {
    if (!s.isCollapsed || !s.anchorNode) return false;
    const at = resolveToTextNode(s.anchorNode, s.anchorOffset);
    if (at && root.contains(at.node) && at.node.data[at.offset - 1] === '\t') {
      at.node.deleteData(at.offset - 1, 1);
      setCaret(at.node, at.offset - 1);
      return true;
    }
    const block = getBlockParent(s.anchorNode, root);
    if (!block) return false;
    const first = block.nodeType === 3 ? block : root.ownerDocument.createTreeWalker(block, 4).nextNode();
    if (!first || first.data[0] !== '\t') return false;
    const offset = at && at.node === first ? at.offset : -1;
    first.deleteData(0, 1);
    if (offset > 0) setCaret(first, offset - 1);
    return true;
  }

  // --- inline code -------------------------------------------------------------

  // Inline code: a `code` element outside code blocks.
  function inlineCodeAround(root, node) {
    const code = closestIn(node, root, 'code');
    return code && !closestIn(code, root, 'pre') ? code : null;
  }

  const visibleText = (text) => text.replace(/\u200b/g, '');

  // Whether only zero-width spaces follow the range's end inside the code.
  function atCodeEnd(code, range) {
    const rest = code.ownerDocument.createRange();
    rest.selectNodeContents(code);
    rest.setStart(range.endContainer, range.endOffset);
    return visibleText(rest.toString()) === '';
  }

  // The caret that left inline code, per body: the engine would type at the
  // code's end into the code, so what is typed there goes after it.
  const leftCode = new WeakMap();

  function leaveInlineCode(root, code) {
    const next = code.nextSibling;
    const parent = code.parentNode;
    const place =
      next && next.nodeType === 3
        ? { node: next, offset: 0 }
        : { node: parent, offset: Array.prototype.indexOf.call(parent.childNodes, code) + 1 };
    setCaret(place.node, place.offset);
    leftCode.set(root, { code, ...place });
  }

  // Right arrow at the end of inline code leaves it; once out, the arrow
  // moves on as usual.
  function arrowRightOutOfCode(root, e) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount || !s.isCollapsed) return false;
    const range = s.getRangeAt(0);
    const code = inlineCodeAround(root, range.startContainer);
    if (!code || !atCodeEnd(code, range)) return false;
    e.preventDefault();
    leaveInlineCode(root, code);
    return true;
  }

  // Text typed where the caret left inline code goes after the code.
  function typeAfterLeftCode(root, e) {
    const left = leftCode.get(root);
    if (!left) return false;
    leftCode.delete(root);
    const s = selectionOf(root);
    if (e.inputType !== 'insertText' || !e.data || !left.code.isConnected) return false;
    if (!s || !s.isCollapsed || s.anchorNode !== left.node || s.anchorOffset !== left.offset) return false;
    e.preventDefault();
    let text = left.code.nextSibling;
    if (text && text.nodeType === 3) text.insertData(0, e.data);
    else {
      text = root.ownerDocument.createTextNode(e.data);
      left.code.after(text);
    }
    setCaret(text, e.data.length);
    root.dispatchEvent(new window.InputEvent('input', { bubbles: true, inputType: 'insertText', data: e.data }));
    return true;
  }

  // The code's text in its place, the selection kept on the same characters;
  // empty code goes altogether.
  function unwrapCode(root, code, range) {
    const d = root.ownerDocument;
    const offsetOf = (container, offset) => {
      if (container !== code && !code.contains(container)) return null;
      const r = d.createRange();
      r.selectNodeContents(code);
      r.setEnd(container, offset);
      return visibleText(r.toString()).length;
    };
    const value = visibleText(code.textContent);
    const start = offsetOf(range.startContainer, range.startOffset);
    const end = offsetOf(range.endContainer, range.endOffset);
    const parent = code.parentNode;
    if (!value) {
      const index = Array.prototype.indexOf.call(parent.childNodes, code);
      code.remove();
      if (!parent.firstChild && parent !== root) parent.appendChild(d.createElement('br'));
      setCaret(parent, Math.min(index, parent.childNodes.length));
      return;
    }
    const text = d.createTextNode(value);
    code.replaceWith(text);
    const s = selectionOf(root);
    if (s) s.setBaseAndExtent(text, start === null ? 0 : start, text, end === null ? value.length : end);
  }

  // Enter at inline code makes the platform carry an empty copy of it onto
  // the new line; the new line starts as plain text. (The code that Ctrl+`
  // makes holds a zero-width space.)
  function dropCarriedCode(root) {
    const s = selectionOf(root);
    if (!s || !s.isCollapsed || !s.anchorNode) return;
    const code = inlineCodeAround(root, s.anchorNode);
    if (code && code.textContent === '') unwrapCode(root, code, s.getRangeAt(0));
  }

  // Ctrl+`: selected text becomes code, or empty code takes the typing. On
  // code it does the opposite: at the end of code with text the caret leaves
  // it, anywhere else the code is unwrapped. Code blocks hold no inline code.
  function applyInlineCode(root) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount) return;
    const range = s.getRangeAt(0);
    const d = root.ownerDocument;
    if (closestIn(range.commonAncestorContainer, root, 'pre')) return;
    const around = inlineCodeAround(root, range.commonAncestorContainer);
    if (around) {
      if (range.collapsed && atCodeEnd(around, range) && visibleText(around.textContent)) leaveInlineCode(root, around);
      else unwrapCode(root, around, range);
      return;
    }
    const code = d.createElement('code');
    const text = range.toString();
    if (text) {
      code.textContent = text;
      range.deleteContents();
      range.insertNode(code);
      const after = d.createRange();
      after.setStartAfter(code);
      after.collapse(true);
      s.removeAllRanges();
      s.addRange(after);
    } else {
      code.textContent = '\u200b';
      range.insertNode(code);
      setCaret(code.firstChild, 1);
    }
  }

  async function applyLink(root) {
    let clip = '';
    try {
      clip = navigator.clipboard && navigator.clipboard.readText ? String(await navigator.clipboard.readText()).trim() : '';
    } catch (_) {
      clip = '';
    }
    let address = '';
    if (/^(?:https?:\/\/|www\.)\S+$/i.test(clip)) address = clip;
    else {
      const answer = window.prompt('Enter URL:', 'https://');
      address = answer ? String(answer).trim() : '';
    }
    if (!address) return;
    asStep(root, () => {
      execCommand('createLink', normalizeHref(address));
      const s = selectionOf(root);
      const link = s && s.anchorNode ? closestIn(s.anchorNode, root, 'a') : null;
      if (link) {
        link.setAttribute('target', '_blank');
        link.setAttribute('rel', 'noopener noreferrer');
        link.setAttribute('title', 'Open ' + link.href + ' in default browser');
      }
    });
  }

  // ---------------------------------------------------------------------------
  // Slash triggers

  function resolveToTextNode(node, offset) {
    if (!node) return null;
    if (node.nodeType === 3) return { node, offset: Math.min(offset, node.length) };
    if (node.nodeType !== 1) return null;
    const kids = node.childNodes;
    if (offset > 0 && kids[offset - 1]) {
      const before = kids[offset - 1];
      if (before.nodeType === 3) return { node: before, offset: before.length };
      if (before.nodeType === 1) return resolveToTextNode(before, before.childNodes.length);
    }
    if (kids[offset]) {
      const at = kids[offset];
      if (at.nodeType === 3) return { node: at, offset: 0 };
      if (at.nodeType === 1) return resolveToTextNode(at, 0);
    }
    if (node.lastChild && node.lastChild.nodeType === 3) return { node: node.lastChild, offset: node.lastChild.length };
    if (node.firstChild && node.firstChild.nodeType === 3) return { node: node.firstChild, offset: 0 };
    return null;
  }

  const SLASH_AT_CARET = /(?:^|\s)(\/[A-Za-z0-9_-]*)$/;

  function getSlashTrigger(root) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount || !s.isCollapsed) return null;
    const range = s.getRangeAt(0);
    const at = resolveToTextNode(range.startContainer, range.startOffset);
    if (!at || !root.contains(at.node)) return null;
    if (hasAncestorBelow(at.node, root, ['pre', 'code', 'a'])) return null;
    const before = at.node.data.slice(Math.max(0, at.offset - 256), at.offset);
    const m = SLASH_AT_CARET.exec(before);
    if (!m) return null;
    const fullMatch = m[1];
    const slashIndex = at.offset - fullMatch.length;
    const block = getBlockParent(at.node, root);
    if (!block) return null;
    let prev = at.node.previousSibling;
    while (prev && prev.nodeType !== 3) prev = prev.previousSibling;
    return {
      root,
      block,
      node: at.node,
      slashIndex,
      query: fullMatch.slice(1),
      fullMatch,
      range,
      isBlockStart: slashIndex === 0 && !prev,
    };
  }

  function checkAndApplySlashMenu(root) {
    const m = menu();
    if (!m || !registry()) return;
    const trigger = getSlashTrigger(root);
    if (trigger) m.update(trigger);
    else m.hide();
  }

  function runCommand(cmd, context) {
    try {
      cmd.execute({
        cmd,
        noteEditor: context.root.closest ? context.root.closest('note-editor') : null,
        ...context,
      });
    } catch (err) {
      console.error('[Quillery Commands] Failed to execute /' + cmd.id + ':', err);
    }
  }

  function lineText(block) {
    return block.nodeType === 3 ? block.data : block.textContent;
  }

  function spaceFastPath(root, e) {
    const reg = registry();
    if (!reg) return false;
    const trigger = getSlashTrigger(root);
    if (!trigger || !trigger.query) return false;
    const cmd = reg.get(trigger.query);
    if (!cmd) return false;
    if (cmd.hasArgs) {
      hideMenu();
      return true; // the blank is typed
    }
    // A command that replaces, archives or deletes the line acts only on a
    // line that holds nothing but its name; mid-sentence it is just text.
    if (cmd.wholeLine && lineText(trigger.block).trim() !== trigger.fullMatch) return false;
    e.preventDefault();
    hideMenu();
    runCommand(cmd, {
      block: trigger.block,
      root,
      triggerInfo: trigger,
      args: '',
      replaceTrigger(text) {
        const node = trigger.node;
        node.deleteData(trigger.slashIndex, trigger.fullMatch.length);
        let offset = trigger.slashIndex;
        if (text) {
          node.insertData(offset, String(text));
          offset += String(text).length;
        }
        setCaret(node, offset);
        fireInput(root);
      },
    });
    return true;
  }

  const SLASH_LINE = /^\/([A-Za-z0-9_-]+)(?::?|\s+([\s\S]*))$/;

  function runSlashLine(root, block, onEnter, e) {
    const line = lineText(block).trim();
    const m = SLASH_LINE.exec(line);
    if (!m) return false;
    const name = m[1];
    const args = m[2] || '';
    const reg = registry();
    const cmd = reg ? reg.get(onEnter ? name.toLowerCase() : name) : null;
    if (cmd) {
      e.preventDefault();
      hideMenu();
      // The commands edit the text node that holds the slash.
      const range = caretRange(root);
      const at = range ? resolveToTextNode(range.startContainer, range.startOffset) : null;
      const node = at && root.contains(at.node) ? at.node : block.nodeType === 3 ? block : null;
      const slash = node ? node.data.indexOf('/' + name) : -1;
      const triggerInfo = {
        root,
        block,
        node,
        slashIndex: Math.max(0, slash),
        query: onEnter ? name.toLowerCase() : name,
        fullMatch: onEnter ? line : '/' + name,
        isBlockStart: true,
      };
      runCommand(cmd, {
        block,
        root,
        triggerInfo,
        args,
        replaceTrigger(text) {
          block.textContent = text || '';
          placeCursorAtEnd(block.nodeType === 3 ? block.parentNode : block);
        },
      });
      return true;
    }
    const lower = name.toLowerCase();
    if (onEnter && (lower === 'todo' || lower === 'task')) {
      e.preventDefault();
      convertBlockTo(block, 'task', args, root);
      return true;
    }
    return false;
  }

  const INLINE_CALC = /(?:^|\s)\/(?:calc|math)\s+([^=;\n]+)$/i;

  function inlineCalculation(root, e, onEnter) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount || !s.isCollapsed) return false;
    const range = s.getRangeAt(0);
    const at = resolveToTextNode(range.startContainer, range.startOffset);
    if (!at || !root.contains(at.node)) return false;
    const before = at.node.data.slice(0, at.offset);
    const start = Math.max(before.toLowerCase().lastIndexOf('/calc'), before.toLowerCase().lastIndexOf('/math'));
    if (start < 0) return false;
    const m = INLINE_CALC.exec(before.slice(Math.max(0, start - 1)));
    if (!m) return false;
    let expression = m[1].trim();
    if (onEnter) expression = expression.replace(/=$/, '').trim();
    const value = evaluate(expression);
    if (value === null) return false;
    e.preventDefault();
    hideMenu();
    const result = formatNumber(value) + ' ';
    at.node.replaceData(start, at.offset - start, result);
    setCaret(at.node, start + result.length);
    fireInput(root);
    return true;
  }

  Object.assign(RichEditor, { convertBlockTo, getSlashTrigger });
  Object.assign(shared, {
    getBlockParent,
    topLevelOf,
    checkAndApplyMarkdownTransform,
    toggleTaskOnCurrentLine,
    moveCurrentLine,
    execCommand,
    handleTab,
    applyInlineCode,
    arrowRightOutOfCode,
    typeAfterLeftCode,
    dropCarriedCode,
    applyLink,
    resolveToTextNode,
    checkAndApplySlashMenu,
    spaceFastPath,
    runSlashLine,
    inlineCalculation,
  });
  forTests({
    getBlockParent,
    checkAndApplyMarkdownTransform,
    toggleTaskOnCurrentLine,
    moveCurrentLine,
    resolveToTextNode,
    checkAndApplySlashMenu,
  });
})();

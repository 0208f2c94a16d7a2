// What the parts of the editor share: small helpers for lines, tasks, code and
// calculation blocks, the caret and scrolling, the empty state, and the value
// bridge that reads and writes a body as sanitised note-body HTML.
(function () {
  'use strict';

  const { RichEditor } = window;
  const shared = RichEditor._shared;
  const { sanitizeRichHtml, markdownToHtml, markAutomaticLinks, COPY_ICON, resetHistory, forTests } = shared;

  const LINE_TAGS = new Set(['div', 'p', 'li', 'h1', 'h2', 'h3', 'blockquote', 'ul', 'ol', 'pre', 'hr']);
  const BLOCK_PARENT_TAGS = new Set(['div', 'p', 'li', 'h1', 'h2', 'h3', 'blockquote', 'ul', 'ol']);
  const CONTENT_SELECTOR =
    'h1, h2, h3, ul, ol, blockquote, hr, pre, code, img, table, .quillo-task-item, .quillo-divider, .quillo-code-block, .quillo-calc-block';
  const COVER_SELECTOR =
    'h1, h2, h3, ul, ol, li, blockquote, hr, pre, code, a, img, table, .quillo-task-item, .quillo-divider, .quillo-code-block';
  const MAX_TASK_LEVEL = 4;
  const IS_APPLE = typeof navigator !== 'undefined' && /Mac|iPhone|iPad|iPod/i.test(navigator.platform || '');
  const CALC_PLACEHOLDER = 'e.g. 25 * 4';
  const CALC_ICON =
    '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="2" width="16" height="20" rx="2"></rect>' +
    '<line x1="8" x2="16" y1="6" y2="6"></line><line x1="16" x2="16" y1="14" y2="18"></line>' +
    '<path d="M16 10h.01"></path><path d="M12 10h.01"></path><path d="M8 10h.01"></path>' +
    '<path d="M12 14h.01"></path><path d="M8 14h.01"></path><path d="M12 18h.01"></path><path d="M8 18h.01"></path></svg>';

  // ---------------------------------------------------------------------------
  // Small helpers

  function fireInput(root) {
    if (root) root.dispatchEvent(new window.Event('input', { bubbles: true }));
  }

  function selectionOf(root) {
    const d = root && root.ownerDocument;
    return d && d.getSelection ? d.getSelection() : null;
  }

  function caretRange(root) {
    const s = selectionOf(root);
    return s && s.rangeCount ? s.getRangeAt(0) : null;
  }

  function setCaret(node, offset) {
    const s = node && node.ownerDocument && node.ownerDocument.getSelection();
    if (!s) return;
    try {
      s.collapse(node, offset);
    } catch (_) {
      // a position the platform refuses is skipped
    }
  }

  function newLine(d) {
    const div = d.createElement('div');
    div.appendChild(d.createElement('br'));
    return div;
  }

  function isBlank(text) {
    return !text || !/\S/.test(text);
  }

  function registry() {
    const r = window.CommandRegistry;
    return r && typeof r.get === 'function' ? r : null;
  }

  function menu() {
    const m = window.CommandMenu;
    return m && typeof m.update === 'function' ? m : null;
  }

  function menuOpen() {
    const m = menu();
    return !!(m && m.isOpen);
  }

  function hideMenu() {
    const m = menu();
    if (m) m.hide();
  }

  function evaluate(expression) {
    const r = window.CommandRegistry;
    if (!r || typeof r.evaluateMath !== 'function') return null;
    const value = r.evaluateMath(expression);
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  // The shortest text that reads back as the same number; -0 reads 0.
  function formatNumber(value) {
    return Object.is(value, -0) ? '0' : String(value);
  }

  function closestIn(node, root, selector) {
    const el = node && (node.nodeType === 1 ? node : node.parentElement);
    const found = el && el.closest ? el.closest(selector) : null;
    return found && found !== root && root.contains(found) ? found : null;
  }

  function taskLevel(item) {
    const n = parseInt(item.getAttribute('data-level') || '0', 10);
    return n > 0 ? Math.min(n, MAX_TASK_LEVEL) : 0;
  }

  function setTaskLevel(item, level) {
    if (level > 0) item.setAttribute('data-level', String(level));
    else item.removeAttribute('data-level');
  }

  function taskDone(item) {
    const box = item.querySelector('.quillo-task-checkbox');
    return (
      item.classList.contains('done') ||
      !!(box && (box.checked || box.defaultChecked || box.hasAttribute('checked')))
    );
  }

  // Only what differs is written: each write is a change in the body's
  // undo history.
  function setTaskDone(item, done) {
    const box = item.querySelector('.quillo-task-checkbox');
    if (box) {
      box.checked = done;
      if (box.hasAttribute('checked') !== done) {
        if (done) box.setAttribute('checked', '');
        else box.removeAttribute('checked');
      }
    }
    item.classList.toggle('done', done);
  }

  function newTask(d, level, content) {
    const item = d.createElement('div');
    item.className = 'quillo-task-item';
    setTaskLevel(item, level);
    const box = d.createElement('input');
    box.className = 'quillo-task-checkbox';
    box.type = 'checkbox';
    const span = d.createElement('span');
    span.className = 'quillo-task-text';
    if (content && content.nodeType) span.appendChild(content);
    else if (!isBlank(content)) span.appendChild(d.createTextNode(content));
    if (!span.firstChild) span.appendChild(d.createElement('br'));
    item.append(box, span);
    return item;
  }

  function newCodeBlock(d, code) {
    const pre = d.createElement('pre');
    pre.className = 'quillo-code-block';
    const header = d.createElement('div');
    header.className = 'quillo-code-header';
    header.setAttribute('contenteditable', 'false');
    const title = d.createElement('span');
    title.className = 'quillo-code-title';
    title.textContent = 'CODE BLOCK';
    const lang = d.createElement('span');
    lang.className = 'quillo-code-lang';
    lang.textContent = 'TEXT';
    const button = d.createElement('button');
    button.className = 'btn-copy-code';
    button.type = 'button';
    button.setAttribute('contenteditable', 'false');
    button.title = 'Copy code';
    button.innerHTML = COPY_ICON.replace('rx="2"', 'rx="2" ry="2"');
    header.append(title, lang, button);
    const content = d.createElement('code');
    content.className = 'quillo-code-content';
    if (!isBlank(code)) content.textContent = code;
    else content.appendChild(d.createElement('br'));
    pre.append(header, content);
    return pre;
  }

  function writeEvaluated(content, expression, value) {
    const d = content.ownerDocument;
    const expr = d.createElement('span');
    expr.className = 'quillo-calc-expr';
    expr.textContent = expression;
    const eq = d.createElement('span');
    eq.className = 'quillo-calc-eq';
    eq.textContent = '=';
    const result = d.createElement('strong');
    result.className = 'quillo-calc-result';
    result.textContent = formatNumber(value);
    content.replaceChildren(expr, d.createTextNode(' '), eq, d.createTextNode(' '), result);
  }

  function newCalcBlock(d) {
    const block = d.createElement('div');
    block.className = 'quillo-calc-block';
    const icon = d.createElement('span');
    icon.className = 'quillo-calc-icon';
    icon.setAttribute('contenteditable', 'false');
    icon.setAttribute('aria-hidden', 'true');
    icon.innerHTML = CALC_ICON;
    const content = d.createElement('span');
    content.className = 'quillo-calc-content';
    content.setAttribute('data-placeholder', CALC_PLACEHOLDER);
    block.append(icon, content);
    return { block, content };
  }

  // ---------------------------------------------------------------------------
  // Caret and scrolling

  function scrollContainer(root) {
    if (!root) return null;
    if (root.classList && (root.classList.contains('note-body-input') || root.classList.contains('detail-body-input'))) {
      return root;
    }
    return (root.closest && root.closest('.note-body-input, .detail-body-input')) || root;
  }

  function nextFrame(fn) {
    if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(fn);
    else setTimeout(fn, 0);
  }

  function focusWithoutScroll(el) {
    if (!el || typeof el.focus !== 'function') return;
    try {
      el.focus({ preventScroll: true });
    } catch (_) {
      el.focus();
    }
  }

  function scrollElementIntoView(el, root) {
    nextFrame(() => {
      const target = el && el.nodeType === 3 ? el.parentElement : el;
      const box = scrollContainer(root);
      if (!target || !box || !target.getBoundingClientRect) return;
      const r = target.getBoundingClientRect();
      const c = box.getBoundingClientRect();
      if (r.bottom > c.bottom - 4) box.scrollTop += r.bottom - c.bottom + 20;
      else if (r.top < c.top + 4) box.scrollTop -= c.top - r.top + 20;
    });
  }

  function scrollCaretIntoView(root) {
    const range = caretRange(root);
    if (!range) return;
    const taken = range.cloneRange();
    nextFrame(() => {
      const box = scrollContainer(root);
      if (!box || !box.getBoundingClientRect) return;
      const c = box.getBoundingClientRect();
      if (!c.height) return;
      let caret = taken.getBoundingClientRect ? taken.getBoundingClientRect() : null;
      if (caret && !caret.top && !caret.bottom && !caret.left && !caret.right && taken.getClientRects) {
        const rects = taken.getClientRects();
        caret = rects.length ? rects[rects.length - 1] : caret;
      }
      let top = caret ? caret.top : 0;
      let bottom = caret ? caret.bottom : 0;
      const code = closestIn(taken.startContainer, root, '.quillo-code-block');
      if (code) {
        const b = code.getBoundingClientRect();
        if (!caret || !(bottom > 0) || top < b.top) {
          top = b.top;
          bottom = b.bottom;
        }
        if (b.bottom - bottom < 30) bottom = b.bottom;
      }
      if (!top && !bottom) return;
      if (bottom > c.bottom - 36) box.scrollTop += bottom - (c.bottom - 36);
      else if (top < c.top + 8 && top > 0) box.scrollTop -= c.top + 8 - top;
    });
  }

  function placeCursor(el, root, atEnd) {
    if (!el) return;
    const editable = el.isContentEditable || (el.getAttribute && el.getAttribute('contenteditable') === 'true');
    focusWithoutScroll(editable ? el : root || el);
    const d = el.ownerDocument;
    const s = d.getSelection();
    if (!s) return;
    try {
      const range = d.createRange();
      range.selectNodeContents(el);
      range.collapse(!atEnd);
      s.removeAllRanges();
      s.addRange(range);
    } catch (_) {
      return;
    }
    if (root) {
      scrollElementIntoView(el, root);
      scrollCaretIntoView(root);
    }
  }

  function placeCursorAtEnd(el, root) {
    placeCursor(el, root, true);
  }

  function placeCursorAtStart(el, root) {
    placeCursor(el, root, false);
  }

  function focusAtEnd(el) {
    if (!el) return;
    focusWithoutScroll(el);
    nextFrame(() => {
      const d = el.ownerDocument;
      const s = d.getSelection();
      if (!s) return;
      let target = el.lastChild;
      if (!target) {
        setCaret(el, 0);
        return;
      }
      if (target.nodeType === 1 && (target.localName === 'ul' || target.localName === 'ol') && target.lastElementChild) {
        target = target.lastElementChild;
      }
      if (target.nodeType === 1 && target.classList.contains('quillo-task-item')) {
        target = target.querySelector('.quillo-task-text') || target;
      }
      let text = null;
      if (target.nodeType === 3) text = target;
      else {
        const walker = d.createTreeWalker(target, 4);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) text = n;
      }
      if (text) setCaret(text, text.length);
      else setCaret(target.nodeType === 1 ? target : el, target.nodeType === 1 ? target.childNodes.length : el.childNodes.length);
      if (el.scrollHeight > el.clientHeight) el.scrollTop = el.scrollHeight;
    });
  }

  // ---------------------------------------------------------------------------
  // Empty state and the value bridge

  function pruneEmptyLists(el) {
    for (const list of Array.from(el.querySelectorAll('ul, ol'))) {
      if (!list.firstElementChild) list.remove();
    }
  }

  function hasVisibleText(el) {
    const walker = el.ownerDocument.createTreeWalker(el, 4);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (!isBlank(n.data)) return true;
    return false;
  }

  // Visible text settles it at once (the usual case, and cheap on a long
  // note); otherwise empty lists go and the blocks decide.
  function isEffectivelyEmpty(el) {
    if (hasVisibleText(el)) return false;
    pruneEmptyLists(el);
    return !el.querySelector(CONTENT_SELECTOR);
  }

  function showEmptyState(el, empty) {
    if (empty) el.setAttribute('data-empty', 'true');
    else el.removeAttribute('data-empty');
  }

  function updateEmptyState(el) {
    if (isEffectivelyEmpty(el)) {
      if (el.firstChild) {
        const d = el.ownerDocument;
        const focused = d.activeElement && (d.activeElement === el || el.contains(d.activeElement));
        el.replaceChildren();
        if (focused) setCaret(el, 0);
      }
      showEmptyState(el, true);
    } else {
      showEmptyState(el, false);
    }
  }

  // The placeholder's mark alone, for a body that must not change (one
  // that undo has just put back).
  function markEmptyState(el) {
    showEmptyState(el, !hasVisibleText(el) && !el.querySelector(CONTENT_SELECTOR));
  }

  // A calculation block shows its placeholder while it holds nothing; the
  // mark is live-only (the sanitiser drops it).
  function markEmptyCalcs(scope) {
    if (!scope || scope.nodeType !== 1) return;
    const spans = scope.classList.contains('quillo-calc-content')
      ? [scope]
      : scope.querySelectorAll('.quillo-calc-content');
    for (const span of spans) {
      if (isBlank(span.textContent)) span.setAttribute('data-empty', 'true');
      else span.removeAttribute('data-empty');
    }
  }

  function syncTasksFromLive(el) {
    for (const box of el.querySelectorAll('.quillo-task-item > .quillo-task-checkbox')) {
      setTaskDone(box.parentElement, box.checked);
    }
  }

  function syncTasksFromMarkup(el) {
    for (const item of el.querySelectorAll('.quillo-task-item')) setTaskDone(item, taskDone(item));
  }

  function readValue(el) {
    syncTasksFromLive(el);
    pruneEmptyLists(el);
    if (isEffectivelyEmpty(el)) return '';
    return sanitizeRichHtml(lineMarkup(el));
  }

  // Bodies whose links are in their final form: written from a value
  // (markdownToHtml links and cleans them) or gone over when the body lost
  // the focus, with no edit since. Every edit raises `input`.
  const settledLinks = new WeakSet();

  function writeValue(el, value) {
    // markdownToHtml hands back sanitised markup on every path, so a second
    // pass over a long body would only cost time.
    if (!value) el.replaceChildren();
    else el.innerHTML = markdownToHtml(String(value));
    markAutomaticLinks(el);
    settledLinks.add(el);
    syncTasksFromMarkup(el);
    markEmptyCalcs(el);
    updateEmptyState(el);
    resetHistory(el);
  }

  // The runs of loose text and inline elements among the root's lines, each
  // ending at a line break; a run of blanks only is no line.
  function strayInlineRuns(root) {
    const runs = [];
    let run = [];
    const flush = () => {
      if (run.some((n) => n.nodeType === 1 || (n.nodeType === 3 && !isBlank(n.data)))) runs.push(run);
      run = [];
    };
    for (let node = root.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === 1 && LINE_TAGS.has(node.localName)) {
        flush();
      } else {
        run.push(node);
        if (node.nodeName === 'BR') flush();
      }
    }
    flush();
    return runs;
  }

  // The break that ends a run closes the line that wraps it.
  function endsWithBreak(run) {
    return run.length > 1 && run[run.length - 1].nodeName === 'BR';
  }

  function wrapStrayInlineRuns(root) {
    const d = root.ownerDocument;
    for (const run of strayInlineRuns(root)) {
      if (endsWithBreak(run)) run.pop().remove();
      const div = d.createElement('div');
      run[0].before(div);
      div.append(...run);
    }
  }

  function nodeMarkup(node) {
    if (node.nodeType === 1) return node.outerHTML;
    if (node.nodeType !== 3) return '';
    return node.data.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\u00a0/g, '&nbsp;');
  }

  // The root's markup with every loose run inside a line, as Enter makes
  // lines: the first line typed into an empty body is loose text, and saved
  // so it could read back as Markdown. The live body is left as it is, so
  // the caret stays where it was.
  function lineMarkup(root) {
    const runs = strayInlineRuns(root);
    if (!runs.length) return root.innerHTML;
    const starts = new Map(runs.map((run) => [run[0], run]));
    let out = '';
    for (let node = root.firstChild; node; ) {
      const run = starts.get(node);
      if (!run) {
        out += nodeMarkup(node);
        node = node.nextSibling;
        continue;
      }
      const line = endsWithBreak(run) ? run.slice(0, -1) : run;
      out += '<div>' + line.map(nodeMarkup).join('') + '</div>';
      node = run[run.length - 1].nextSibling;
    }
    return out;
  }

  Object.assign(RichEditor, {
    focusAtEnd,
    placeCursorAtEnd,
    placeCursorAtStart,
    scrollElementIntoView,
    scrollCaretIntoView,
  });
  Object.assign(shared, {
    LINE_TAGS,
    BLOCK_PARENT_TAGS,
    CONTENT_SELECTOR,
    COVER_SELECTOR,
    MAX_TASK_LEVEL,
    IS_APPLE,
    fireInput,
    selectionOf,
    caretRange,
    setCaret,
    newLine,
    isBlank,
    registry,
    menu,
    menuOpen,
    hideMenu,
    evaluate,
    formatNumber,
    closestIn,
    taskLevel,
    setTaskLevel,
    taskDone,
    setTaskDone,
    newTask,
    newCodeBlock,
    writeEvaluated,
    newCalcBlock,
    scrollElementIntoView,
    scrollCaretIntoView,
    placeCursorAtEnd,
    placeCursorAtStart,
    updateEmptyState,
    markEmptyState,
    markEmptyCalcs,
    readValue,
    settledLinks,
    writeValue,
    wrapStrayInlineRuns,
  });
  forTests({
    wrapStrayInlineRuns,
    isEffectivelyEmpty,
    formatNumber,
  });
})();

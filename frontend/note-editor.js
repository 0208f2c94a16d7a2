// The note card: the `note-editor` element that the dock, the All Notes page
// and every floating note window embed. It shows and edits one note (title,
// rich-text body, colour), saves edits through `update_note` after a pause in
// typing, takes in copies from other windows, and reports everything else
// (close, archive, delete, pop-out, lock, exports) to its page by events.
// Publishes `NoteEditorElement`, `NoteEditor` and the element name.
(function () {
  'use strict';

  if (window.customElements && window.customElements.get('note-editor')) return;

  const Page = window.QuilleryPage;
  const invoke = Page.makeInvoke({ logPrefix: '[NoteEditor] ' });

  const COLOR_ORDER = ['yellow', 'pink', 'blue', 'green', 'orange', 'purple'];
  const COLOR_NAMES = {
    yellow: 'Amber Yellow',
    pink: 'Coral Pink',
    blue: 'Sky Blue',
    green: 'Mint Green',
    orange: 'Peach Orange',
    purple: 'Lavender Purple',
  };
  const PRESETS = ['compact', 'standard', 'comfortable', 'wide'];
  const STATUS_SAVED = 'Encrypted & saved';
  const STATUS_SAVING = 'Saving...';
  const STATUS_ERROR = 'Save error';
  const STATUS_TOO_LONG = 'Too long to save';
  // What the store takes of a note, counted in characters of its HTML, so
  // formatting and links count too; the card warns from NEAR_FULL on.
  const MAX_BODY_CHARS = 100000;
  const MAX_TITLE_CHARS = 500;
  const NEAR_FULL = 90000;
  // How far below NEAR_FULL a change is measured after it lands: one change
  // (a line's tags, a link made of an address) can add this much HTML.
  const FIT_SLACK = 2000;
  const NOT_FOUND = 'Note not found';
  // Steady typing never pauses: a save still goes out this often, so a crash
  // loses under a second of it.
  const MAX_SAVE_WAIT_MS = 750;

  // --- icons (14 px line drawings in the text colour) --------------------------

  const svg = (inner, size = 14, fill = 'none') =>
    `<svg width="${size}" height="${size}" viewBox="0 0 24 24" fill="${fill}" stroke="currentColor" ` +
    `stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${inner}</svg>`;
  const PADLOCK = '<rect x="3" y="11" width="18" height="11" rx="2"></rect><path d="M7 11V7a5 5 0 0 1 10 0v4"></path>';
  const ICON = {
    back: svg('<polyline points="15 18 9 12 15 6"></polyline>'),
    lock: svg(PADLOCK),
    pin: svg('<path d="M12 17v5"></path><path d="M9 10.76V6h6v4.76l2 2.24v2H7v-2z"></path><path d="M8 2h8"></path>'),
    dock: svg('<polyline points="9 14 4 9 9 4"></polyline><path d="M20 20v-7a4 4 0 0 0-4-4H4"></path>'),
    popOut: svg(
      '<path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"></path><polyline points="15 3 21 3 21 9"></polyline><line x1="10" y1="14" x2="21" y2="3"></line>'
    ),
    archive: svg('<polyline points="21 8 21 21 3 21 3 8"></polyline><rect x="1" y="3" width="22" height="5"></rect><line x1="10" y1="12" x2="14" y2="12"></line>'),
    more: svg('<circle cx="5" cy="12" r="1.6"></circle><circle cx="12" cy="12" r="1.6"></circle><circle cx="19" cy="12" r="1.6"></circle>', 14, 'currentColor'),
    copy: svg('<rect x="9" y="9" width="13" height="13" rx="2"></rect><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"></path>'),
    download: svg('<path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"></path><polyline points="7 10 12 15 17 10"></polyline><line x1="12" y1="15" x2="12" y2="3"></line>'),
    text: svg(
      '<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"></path><polyline points="14 2 14 8 20 8"></polyline><line x1="16" y1="13" x2="8" y2="13"></line><line x1="16" y1="17" x2="8" y2="17"></line>'
    ),
    bin: svg('<polyline points="3 6 5 6 21 6"></polyline><path d="M19 6l-1 14H6L5 6"></path><path d="M10 11v6"></path><path d="M14 11v6"></path><path d="M9 6V4h6v2"></path>'),
  };
  const BADGE_LOCK = svg(PADLOCK, 13, 'currentColor');
  const FOOTER_LOCK_OPEN = svg(PADLOCK, 11);
  const FOOTER_LOCK_FILLED = svg(PADLOCK, 11, 'currentColor');

  const dots = COLOR_ORDER.map(
    (c) =>
      `<button type="button" class="color-dot color-${c}${c === 'yellow' ? ' active' : ''}" data-color="${c}" title="${COLOR_NAMES[c]}" aria-label="${COLOR_NAMES[c]}"></button>`
  ).join('');

  const TEMPLATE =
    '<div class="note-editor-inner theme-yellow">' +
    '<div class="note-editor-toolbar">' +
    '<div class="editor-toolbar-left">' +
    `<button type="button" class="editor-btn-icon btn-close-note" title="Back to deck (Esc)">${ICON.back}</button>` +
    '<div class="color-picker">' +
    '<button type="button" class="color-swatch" title="Note color (Ctrl+.)" aria-haspopup="true" aria-expanded="false"></button>' +
    `<div class="color-palette editor-popover" hidden>${dots}</div>` +
    '</div></div>' +
    '<div class="floating-controls">' +
    `<button type="button" class="editor-btn-icon btn-float-lock" title="Lock: needs your PIN to show again">${ICON.lock}</button>` +
    `<button type="button" class="editor-btn-icon btn-on-top active" title="Stop keeping on top">${ICON.pin}</button>` +
    `<button type="button" class="editor-btn-icon btn-dock-note" title="Back to the dock">${ICON.dock}</button>` +
    '</div>' +
    '<div class="editor-actions">' +
    `<button type="button" class="editor-btn-icon btn-pop-out" title="Float on the desktop (Ctrl+Shift+P)">${ICON.popOut}</button>` +
    `<button type="button" class="editor-btn-icon btn-archive-note" title="Archive (Ctrl+Shift+A)">${ICON.archive}</button>` +
    '<div class="editor-more">' +
    `<button type="button" class="editor-btn-icon btn-more" title="More" aria-haspopup="menu" aria-expanded="false">${ICON.more}</button>` +
    '<div class="editor-menu editor-popover" role="menu" hidden>' +
    `<button type="button" class="editor-menu-item btn-lock-note" role="menuitem" hidden>${ICON.lock}<span class="menu-label">Lock with PIN</span><kbd class="menu-shortcut">Ctrl+Shift+L</kbd></button>` +
    `<button type="button" class="editor-menu-item btn-copy-md" role="menuitem">${ICON.copy}<span class="menu-label">Copy as Markdown</span></button>` +
    `<button type="button" class="editor-menu-item btn-export-md" role="menuitem">${ICON.download}<span class="menu-label">Save as Markdown…</span></button>` +
    `<button type="button" class="editor-menu-item btn-export-txt" role="menuitem">${ICON.text}<span class="menu-label">Save as text…</span></button>` +
    '<div class="editor-menu-sep" role="separator"></div>' +
    `<button type="button" class="editor-menu-item btn-delete-note danger" role="menuitem">${ICON.bin}<span class="menu-label">Delete note</span><kbd class="menu-shortcut">Ctrl+Shift+Del</kbd></button>` +
    '</div></div></div></div>' +
    '<div class="note-editor-card theme-yellow"><div class="note-editor-content">' +
    '<div class="note-title-row">' +
    `<span class="note-lock-badge" title="Locked with your PIN" hidden>${BADGE_LOCK}</span>` +
    '<input type="text" class="note-title-input" placeholder="Title...">' +
    '<div class="note-tag-pills" id="note-tag-pills" hidden></div>' +
    '</div>' +
    '<div class="note-body-frame"><div class="note-body-input" contenteditable="true" spellcheck="false"></div></div>' +
    '<div class="editor-slash-hint" contenteditable="false"><kbd class="slash-kbd">/</kbd><span>Type <b>/</b> for commands (/todo, /calc, /code, /clean)</span></div>' +
    '</div></div>' +
    '<div class="note-editor-footer">' +
    '<div class="editor-footer-left">' +
    `<div class="dock-save-status" data-room="${STATUS_SAVED}" data-room-more="${STATUS_TOO_LONG}"><span class="save-status-dot"></span><span class="save-status-text">Saved 250ms ago</span></div>` +
    '<span class="note-stats-text">0 words • 0 items</span><span class="note-size-text" role="status" hidden></span></div>' +
    '<div class="editor-footer-right">' +
    `<span class="detail-status-encrypted" title="Saved encrypted on this computer. Only your user account can read it.">${FOOTER_LOCK_OPEN}<span class="lock-status-label">Encrypted</span></span>` +
    '<span class="detail-date-text"></span></div></div>' +
    '</div>';

  // --- plain text of a body, block by block -------------------------------------

  const BLOCK_TAGS = new Set(['div', 'p', 'li', 'h1', 'h2', 'h3', 'blockquote', 'pre', 'hr', 'ul', 'ol']);

  // The text of a body with a line break between blocks (so two lines never run
  // together into one word); with `marks`, task items start with ✓ or ☐. The
  // code block's header is chrome, not text.
  function newLines() {
    return { parts: [], atLineStart: true };
  }

  function write(state, text) {
    if (!text) return;
    state.parts.push(text);
    state.atLineStart = text.charCodeAt(text.length - 1) === 10;
  }

  function boundary(state) {
    if (!state.atLineStart) write(state, '\n');
  }

  function walkLines(node, state, marks) {
    for (let n = node.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) {
        write(state, n.data);
      } else if (n.nodeType === 1) {
        if (n.localName === 'br') {
          write(state, '\n');
          continue;
        }
        if (n.classList.contains('quillo-code-header')) continue;
        const block = BLOCK_TAGS.has(n.localName);
        if (block) boundary(state);
        if (marks && n.classList.contains('quillo-task-item')) write(state, taskDone(n) ? '✓ ' : '☐ ');
        walkLines(n, state, marks);
        if (block) boundary(state);
      }
    }
  }

  function joinLines(state) {
    const text = state.parts.join('');
    let end = text.length;
    while (end > 0 && text.charCodeAt(end - 1) === 10) end--;
    return text.slice(0, end);
  }

  function bodyLines(root, marks) {
    const state = newLines();
    if (root) walkLines(root, state, marks);
    return joinLines(state);
  }

  function countWords(text) {
    const m = text.match(/\S+/g);
    return m ? m.length : 0;
  }

  // The length of a node's markup as its parent's innerHTML writes it.
  function markupLength(n) {
    if (n.nodeType === 1) return n.outerHTML.length;
    if (n.nodeType === 8) return n.data.length + 7;
    if (n.nodeType !== 3) return 0;
    const escapes = n.data.match(/[&<>\u00a0]/g);
    let size = n.data.length;
    if (escapes) for (const c of escapes) size += c === '&' ? 4 : c === '\u00a0' ? 5 : 3;
    return size;
  }

  const TASK_ITEM = '.quillo-task-item';

  // Writes only a text that differs: an equal one would still be laid out
  // again.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function taskItems(n) {
    return n.nodeType === 1 ? n.querySelectorAll(TASK_ITEM).length + (n.matches(TASK_ITEM) ? 1 : 0) : 0;
  }

  // Reads a live body for the card's word and task counts, tags and markup size,
  // keeping each top-level block's figures until something inside it
  // changes: a keystroke in a long note rereads one line, not the whole note.
  // Blocks are read as lines, so no word or tag runs from one block into the
  // next.
  class LineReader {
    constructor() {
      this.cache = new WeakMap();
      this.sizes = new WeakMap();
      this.items = new WeakMap();
      this.body = null;
      this.observer = typeof MutationObserver === 'function' ? new MutationObserver((r) => this.forget(r)) : null;
    }

    watch(body) {
      this.body = body;
      this.cache = new WeakMap();
      this.sizes = new WeakMap();
      this.items = new WeakMap();
      if (!this.observer) return;
      this.observer.disconnect();
      this.observer.observe(body, { subtree: true, childList: true, characterData: true, attributes: true });
    }

    // Stops watching while the whole body is replaced: the records of that
    // would hold the old body alive until read, and every count goes anyway.
    pause() {
      if (this.observer) this.observer.disconnect();
    }

    forget(records) {
      for (const r of records) {
        let n = r.target;
        while (n && n.parentNode !== this.body) n = n.parentNode;
        if (n) {
          this.cache.delete(n);
          this.sizes.delete(n);
          this.items.delete(n);
        }
      }
    }

    // The sum of `figure` over the body's top-level nodes, each node's kept
    // in `kept`.
    _sum(kept, figure) {
      this.forget(this.observer.takeRecords());
      let sum = 0;
      for (let n = this.body.firstChild; n; n = n.nextSibling) {
        let value = kept.get(n);
        if (value === undefined) {
          value = figure(n);
          kept.set(n, value);
        }
        sum += value;
      }
      return sum;
    }

    // The length of the body's innerHTML.
    markupSize() {
      return this.observer ? this._sum(this.sizes, markupLength) : this.body.innerHTML.length;
    }

    taskCount() {
      return this.observer ? this._sum(this.items, taskItems) : this.body.querySelectorAll(TASK_ITEM).length;
    }

    // { words, tags, items } of the body; `extract` finds the tags of a text.
    read(extract) {
      const body = this.body;
      if (!this.observer) {
        const text = bodyLines(body, false);
        return { words: countWords(text), tags: extract(text), items: this.taskCount() };
      }
      this.forget(this.observer.takeRecords());
      const seen = new Set();
      const tags = [];
      let words = 0;
      const take = (seg) => {
        words += seg.words;
        for (const tag of seg.tags) {
          if (!seen.has(tag)) {
            seen.add(tag);
            tags.push(tag);
          }
        }
      };
      const measure = (text) => ({ words: countWords(text), tags: text.includes('#') ? extract(text) : [] });
      let run = null; // loose text and inline elements between blocks
      const endRun = () => {
        if (run) take(measure(joinLines(run)));
        run = null;
      };
      for (let n = body.firstChild; n; n = n.nextSibling) {
        if (n.nodeType === 1 && BLOCK_TAGS.has(n.localName)) {
          endRun();
          let seg = this.cache.get(n);
          if (!seg) {
            const inner = newLines();
            walkLines(n, inner, false);
            seg = measure(inner.parts.join(''));
            this.cache.set(n, seg);
          }
          take(seg);
        } else {
          run = run || newLines();
          if (n.nodeType === 3) write(run, n.data);
          else if (n.nodeType === 1 && n.localName === 'br') write(run, '\n');
          else if (n.nodeType === 1) walkLines(n, run, false);
        }
      }
      endRun();
      return { words, tags, items: this.taskCount() };
    }
  }

  // The changes made to a body since its size was last read whole, in steps
  // of one change each (a key with its follow-ups, a paste, a drop), kept
  // only near the size limit: a step found to take the body past the limit
  // is undone, back to the body as it last fitted, without a copy of it.
  class ChangeLog {
    constructor() {
      // Records the page hands over between two events belong to the change
      // under way as much as those taken at its end.
      this.observer = typeof MutationObserver === 'function' ? new MutationObserver((r) => this._keep(r)) : null;
      this.body = null;
      this.steps = [];
      this.open = false;
      this.caret = null; // where the caret was when the last step closed
    }

    start(body) {
      if (this.body === body || !this.observer) return;
      this.stop();
      this.body = body;
      this.observer.observe(body, {
        subtree: true,
        childList: true,
        characterData: true,
        characterDataOldValue: true,
        attributes: true,
        attributeOldValue: true,
      });
    }

    stop() {
      if (this.observer) this.observer.disconnect();
      this.body = null;
      this.steps = [];
      this.open = false;
      this.caret = null;
    }

    // The body as it stands is known to fit: no step before it is undone.
    // A change under way goes on in a step of its own.
    clear() {
      if (this.body) this.observer.takeRecords();
      const open = this.open && this.steps.length ? this.steps[this.steps.length - 1] : null;
      this.steps = [];
      this.open = false;
      if (open) this._push(open.caret);
      else this.caret = null;
    }

    _take() {
      this._keep(this.observer.takeRecords());
    }

    _keep(records) {
      if (!records.length || !this.body) return;
      if (!this.open) this._push(this.caret);
      this.steps[this.steps.length - 1].records.push(...records);
    }

    _push(caret) {
      this.steps.push({ caret, records: [] });
      this.open = true;
    }

    // A change is about to start with the caret at `caret`.
    begin(caret) {
      if (!this.body) return;
      this._take();
      const last = this.steps[this.steps.length - 1];
      if (!this.open) this._push(caret);
      else if (!last.records.length) last.caret = caret;
    }

    // The change has landed and is kept (for now).
    close(caret) {
      if (!this.body) return;
      this._take();
      const last = this.steps[this.steps.length - 1];
      if (this.open && !last.records.length) this.steps.pop();
      this.open = false;
      this.caret = caret;
    }

    // Runs `read`, a reading of the body that may tidy it, keeping its
    // tidying out of every step: undoing a step must reach a change made by
    // the user.
    untracked(read) {
      if (!this.body) return read();
      this._take();
      const value = read();
      this.observer.takeRecords();
      return value;
    }

    // Undoes the newest step; gives back where its caret was, or undefined
    // when no step is left.
    undoStep() {
      if (!this.body) return undefined;
      this._take();
      const step = this.steps.pop();
      this.open = false;
      if (!step) return undefined;
      for (let i = step.records.length - 1; i >= 0; i--) undoRecord(step.records[i]);
      this.observer.takeRecords();
      this.caret = step.caret;
      return step.caret;
    }
  }

  function undoRecord(r) {
    if (r.type === 'characterData') r.target.data = r.oldValue;
    else if (r.type === 'attributes') {
      if (r.oldValue === null) r.target.removeAttributeNS(r.attributeNamespace, r.attributeName);
      else r.target.setAttributeNS(r.attributeNamespace, r.attributeName, r.oldValue);
    } else {
      for (const n of r.addedNodes) if (n.parentNode === r.target) n.remove();
      const before = r.nextSibling && r.nextSibling.parentNode === r.target ? r.nextSibling : null;
      for (const n of r.removedNodes) r.target.insertBefore(n, before);
    }
  }

  // The caret as its node and offset: valid again once the changes after
  // it are undone.
  function caretPoint(root) {
    const sel = window.getSelection && window.getSelection();
    if (!sel || !sel.rangeCount || !root.contains(sel.anchorNode)) return null;
    return { node: sel.anchorNode, offset: sel.anchorOffset };
  }

  function placeCaretAt(root, point) {
    if (!point || !root.contains(point.node)) return;
    const max = point.node.nodeType === 3 ? point.node.data.length : point.node.childNodes.length;
    const range = document.createRange();
    range.setStart(point.node, Math.min(point.offset, max));
    range.collapse(true);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }

  function taskDone(item) {
    const box = item.querySelector('.quillo-task-checkbox');
    return item.classList.contains('done') || !!(box && (box.checked || box.defaultChecked || box.hasAttribute('checked')));
  }

  // A body's plain text for the text export.
  function plainTextOf(html) {
    const editor = window.RichEditor;
    const container = document.createElement('div');
    container.innerHTML = editor ? editor.sanitizeRichHtml(html || '') : '';
    if (!editor) container.textContent = html || '';
    return bodyLines(container, true).trim();
  }

  // The card's copy of the hashtag rules, for a page without the rich editor.
  function isHexColor(tag) {
    if (typeof tag !== 'string' || tag[0] !== '#') return false;
    const hex = tag.slice(1);
    if (![3, 4, 6, 8].includes(hex.length) || !/^[0-9a-f]+$/i.test(hex)) return false;
    if (/\d/.test(hex)) return true;
    const lower = hex.toLowerCase();
    if (/^(.)\1*$/.test(lower)) return true;
    if (lower === 'abcdef' || lower === 'fedcba') return true;
    return (hex.length === 6 || hex.length === 8) && lower !== 'decade' && lower !== 'facade';
  }

  function extractTagsFallback(text) {
    if (typeof text !== 'string' || !text) return [];
    const seen = new Set();
    const re = /(?<=^|[\s([{"'\u00ab`])#[A-Za-z0-9_.-]+/g;
    for (const m of text.matchAll(re)) {
      const tag = m[0].replace(/[.,:;!?)}\]'"`\u00bb]+$/, '');
      if (tag.length < 2 || isHexColor(tag) || !/[A-Za-z]/.test(tag)) continue;
      seen.add(tag);
    }
    return Array.from(seen);
  }

  function extractTags(text) {
    const editor = window.RichEditor;
    return editor && typeof editor.extractTags === 'function' ? Array.from(editor.extractTags(text)) : extractTagsFallback(text);
  }

  function errorText(err) {
    return Page.errorText(err);
  }

  // Characters as the store counts them (Unicode scalar values).
  function charCount(text) {
    const pairs = text.match(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g);
    return text.length - (pairs ? pairs.length : 0);
  }

  const thousands = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

  const fieldsOf = (note) => ({ title: note.title || '', body: note.body || '', color: note.color || '' });
  const sameFields = (a, b) => a.title === b.title && a.body === b.body && a.color === b.color;

  // --- joining two windows' edits of one note -----------------------------------

  // Longest common subsequence of two lists of strings, as pairs of indexes.
  function matchPairs(a, b) {
    let start = 0;
    while (start < a.length && start < b.length && a[start] === b[start]) start++;
    let endA = a.length;
    let endB = b.length;
    while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
      endA--;
      endB--;
    }
    const pairs = [];
    for (let i = 0; i < start; i++) pairs.push([i, i]);
    const n = endA - start;
    const m = endB - start;
    const len = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
    for (let i = n - 1; i >= 0; i--) {
      for (let j = m - 1; j >= 0; j--) {
        len[i][j] = a[start + i] === b[start + j] ? len[i + 1][j + 1] + 1 : Math.max(len[i + 1][j], len[i][j + 1]);
      }
    }
    for (let i = 0, j = 0; i < n && j < m; ) {
      if (a[start + i] === b[start + j]) {
        pairs.push([start + i, start + j]);
        i++;
        j++;
      } else if (len[i + 1][j] >= len[i][j + 1]) i++;
      else j++;
    }
    for (let k = 0; k < a.length - endA; k++) pairs.push([endA + k, endB + k]);
    return pairs;
  }

  // Three-way join of lists (the lines of a note): what `mine` and `theirs`
  // each changed from `base` are both kept. Where both changed the same
  // stretch differently, theirs comes first and mine after it, so that
  // neither edit is lost.
  function mergeLists(base, mine, theirs) {
    const inMine = new Map(matchPairs(base, mine));
    const inTheirs = new Map(matchPairs(base, theirs));
    const out = [];
    let i = 0;
    let j = 0;
    let k = 0;
    const same = (x, y) => x.length === y.length && x.every((v, n) => v === y[n]);
    const chunk = (bEnd, mEnd, tEnd) => {
      const b = base.slice(i, bEnd);
      const m = mine.slice(j, mEnd);
      const t = theirs.slice(k, tEnd);
      if (same(m, b)) out.push(...t);
      else if (same(t, b) || same(t, m)) out.push(...m);
      else out.push(...t, ...m);
    };
    for (let b = 0; b < base.length; b++) {
      const m = inMine.get(b);
      const t = inTheirs.get(b);
      if (m === undefined || t === undefined || m < j || t < k) continue;
      chunk(b, m, t);
      out.push(base[b]);
      i = b + 1;
      j = m + 1;
      k = t + 1;
    }
    chunk(base.length, mine.length, theirs.length);
    return out;
  }

  const escapeText = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

  // The top-level lines of note-body HTML, each as HTML.
  function bodyBlocks(html) {
    const box = document.createElement('template');
    box.innerHTML = html || '';
    return Array.from(box.content.childNodes, (n) => (n.nodeType === 1 ? n.outerHTML : n.nodeType === 3 ? escapeText(n.data) : '')).filter(Boolean);
  }

  function mergeBodies(base, mine, theirs) {
    return mergeLists(bodyBlocks(base), bodyBlocks(mine), bodyBlocks(theirs)).join('');
  }

  // One field of three: a change on either side wins over the base; where
  // both changed it, the change typed here stays.
  const mergeField = (base, mine, theirs) => (mine === base ? theirs : mine);

  // The caret as a count of text characters from the start of `root`.
  function caretOffset(root) {
    const sel = window.getSelection && window.getSelection();
    if (!sel || !sel.rangeCount || !root.contains(sel.anchorNode)) return null;
    const range = document.createRange();
    range.selectNodeContents(root);
    range.setEnd(sel.anchorNode, sel.anchorOffset);
    return range.toString().length;
  }

  function placeCaret(root, offset) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let left = offset;
    let node = walker.nextNode();
    let last = null;
    while (node) {
      if (left <= node.data.length) break;
      left -= node.data.length;
      last = node;
      node = walker.nextNode();
    }
    const range = document.createRange();
    if (node) range.setStart(node, left);
    else if (last) range.setStart(last, last.data.length);
    else range.setStart(root, 0);
    range.collapse(true);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }

  // Where a caret at `offset` in `before` belongs in `after`: it keeps its
  // place when the change lies wholly after it or wholly before it.
  function shiftedOffset(before, after, offset) {
    let head = 0;
    while (head < before.length && head < after.length && before[head] === after[head]) head++;
    if (offset <= head) return offset;
    let tail = 0;
    while (tail < before.length - head && tail < after.length - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
    if (before.length - offset <= tail) return after.length - (before.length - offset);
    return Math.min(offset, after.length);
  }

  // -----------------------------------------------------------------------------

  class NoteEditorElement extends HTMLElement {
    static get observedAttributes() {
      return ['mode'];
    }

    constructor() {
      super();
      this.note = null;
      this.isDirty = false;
      this.editRevision = 0;
      this.autosaveIntervalMs = 250;
      this.defaultColor = 'yellow';
      this._saveTimer = null;
      this._maxWaitTimer = null; // runs from the first edit that no save has taken yet
      this._hiddenNoteId = null;
      this._pageCopy = null; // the note as the page last loaded it
      this._base = null; // title, body and colour as the store last had them, to our knowledge
      this._sent = []; // saves sent whose "note-updated" has not come back yet
      this._sentRevision = -1; // the edit revision the last save sent carried
      this._bodySize = 0; // characters of the body's HTML when last shown
      this._sizeBase = null; // the body's size when last measured, and its live markup's then
      this._changes = new ChangeLog(); // the body's changes near the limit, to undo one that does not fit
      this._scratch = null;
      this._pinPad = null;
      this._pinResolve = null;
      this._built = false;
      this._failedFlushes = new Map(); // note id -> text of a save that failed after another note was loaded
      this._loads = 0; // copies of a note the card has shown
      this._copyTimer = null;
      this._countDue = false; // stats and tags wait for the first paint of a load
      this._lines = new LineReader();
    }

    get mode() {
      return this.getAttribute('mode') || 'dock';
    }

    set mode(value) {
      this.setAttribute('mode', value);
    }

    connectedCallback() {
      if (this._built) return;
      this._built = true;
      this.innerHTML = TEMPLATE;
      this._collect();
      this._wire();
      this.updateModeUI();
      this.updateLockVisuals();
      document.addEventListener('quillery-vault-status', () => this.updateLockVisuals());
      this._attachBody();
      const root = document.documentElement;
      const theme =
        root.getAttribute('data-theme') ||
        (root.classList.contains('theme-dark') ? 'dark' : root.classList.contains('theme-light') ? 'light' : 'system');
      this.applyTheme(theme);
      this.applyNoteColor(this.defaultColor);
      if (this.mode !== 'detail') this.applyCardPreset(this.getAttribute('data-preset') || 'standard');
    }

    attributeChangedCallback(name) {
      if (name === 'mode' && this._built) this.updateModeUI();
    }

    _q(selector) {
      return this.querySelector(selector);
    }

    _collect() {
      this.inner = this._q('.note-editor-inner');
      this.card = this._q('.note-editor-card');
      this.titleInput = this._q('.note-title-input');
      this.body = this._q('.note-body-input');
      this.tagRow = this._q('.note-tag-pills');
      this.swatch = this._q('.color-swatch');
      this.palette = this._q('.color-palette');
      this.moreButton = this._q('.btn-more');
      this.menu = this._q('.editor-menu');
      this.toolbar = this._q('.note-editor-toolbar');
    }

    _attachBody() {
      const editor = window.RichEditor;
      if (editor && typeof editor.attach === 'function') editor.attach(this.body);
      this.body.addEventListener('input', () => {
        if (this._keepWithinLimit()) this.scheduleSave();
      });
    }

    // A page may have taken the body out; a fresh one takes its place.
    _ensureBody() {
      if (this.body && this.contains(this.body)) return;
      const old = this.body;
      const fresh = document.createElement('div');
      if (old) for (const attr of Array.from(old.attributes)) if (attr.name !== 'data-empty') fresh.setAttribute(attr.name, attr.value);
      else {
        fresh.className = 'note-body-input';
        fresh.setAttribute('contenteditable', 'true');
        fresh.setAttribute('spellcheck', 'false');
      }
      this._q('.note-body-frame').appendChild(fresh);
      this.body = fresh;
      this._attachBody();
    }

    _wire() {
      this.titleInput.maxLength = MAX_TITLE_CHARS;
      this.titleInput.addEventListener('input', () => {
        this.scheduleSave();
      });
      // Text that would take the note past what the store holds is refused
      // before it lands, with the reason, so that no edit is left unsaveable.
      this.addEventListener(
        'beforeinput',
        (e) => {
          if (e.target !== this.body && !this.body.contains(e.target)) return;
          if (!String(e.inputType || '').startsWith('insert')) return;
          const adding = typeof e.data === 'string' ? e.data.length : 16;
          this._markFitPoint(adding);
          if (this._wouldOverflow(adding)) e.preventDefault();
        },
        true
      );
      this.addEventListener(
        'paste',
        (e) => {
          if (e.target !== this.body && !this.body.contains(e.target)) return;
          const data = e.clipboardData;
          const adding = data ? Math.max(data.getData('text/plain').length, data.getData('text/html').length / 2) : 0;
          // Each pasted line may become a line of its own, tags and all.
          this._markFitPoint(data ? data.getData('text/plain').length * 8 + data.getData('text/html').length : 0);
          if (!this._wouldOverflow(adding)) return;
          e.preventDefault();
          e.stopImmediatePropagation();
        },
        true
      );
      this._wireFitPoints();
      window.addEventListener('blur', () => {
        this.closePopovers();
        if (this.isDirty || this._failedFlushes.size) this.saveNow();
      });
      const on = (selector, handler) => {
        const el = this._q(selector);
        el.addEventListener('click', (e) => {
          e.stopPropagation();
          handler(e);
        });
      };
      on('.btn-close-note', () => this._emit('close'));
      on('.color-swatch', (e) => this.togglePopover(this.palette, e.detail === 0));
      on('.btn-more', (e) => this.togglePopover(this.menu, e.detail === 0));
      for (const dot of this.palette.querySelectorAll('.color-dot')) {
        dot.addEventListener('click', (e) => {
          e.stopPropagation();
          this.setColor(dot.getAttribute('data-color'));
          this.closePopovers();
        });
      }
      on('.btn-pop-out', () => this.requestPopOut());
      on('.btn-archive-note', () => this._emit('archive'));
      on('.btn-lock-note', () => {
        this.closePopovers();
        this.toggleLock();
      });
      on('.btn-copy-md', () => this._copyMarkdown());
      on('.btn-export-md', () => {
        this.closePopovers();
        if (this._waitsForPin()) return;
        this.exportMarkdown();
        this._emit('export-md');
      });
      on('.btn-export-txt', () => {
        this.closePopovers();
        if (this._waitsForPin()) return;
        this.exportPlainText();
        this._emit('export-txt');
      });
      on('.btn-delete-note', () => {
        this.closePopovers();
        this._emit('delete');
      });
      on('.btn-on-top', () => {
        const next = !this.isOnTop();
        this.setOnTop(next);
        this._dispatch('on-top-change', { onTop: next });
      });
      on('.btn-float-lock', () => this._emit('float-lock'));
      on('.btn-dock-note', () => this._emit('dock-note'));

      this.toolbar.addEventListener('mousedown', (e) => {
        if (this.mode !== 'floating' || e.button !== 0 || e.detail > 1) return;
        if (e.target.closest && e.target.closest('button')) return;
        e.preventDefault();
        invoke('start_window_drag').catch(() => {});
      });

      document.addEventListener('mousedown', (e) => {
        if (!this.openPopover()) return;
        const inside = e.target && e.target.closest && e.target.closest('.color-picker, .editor-more');
        if (inside && this.contains(inside)) return;
        this.closePopovers();
      });

      this.addEventListener('keydown', (e) => this._onKey(e));
    }

    // --- events -------------------------------------------------------------------

    _dispatch(name, detail) {
      this.dispatchEvent(new CustomEvent(name, { detail, bubbles: false }));
    }

    _emit(name) {
      this._dispatch(name, { note: this.getNote() });
    }

    // --- notes ----------------------------------------------------------------------

    _currentColor() {
      return (this.note && this.note.color) || this.defaultColor || 'yellow';
    }

    getNote() {
      if (!this.note) return null;
      return { ...this.note, title: this.titleInput.value, body: this.body.value, color: this._currentColor() };
    }

    loadNote(note) {
      if (!note) return;
      this._ensureBody();
      const sameNote = this.note && this.note.id === note.id;
      if (this.isDirty && this.note && this.note.id && !sameNote) this._flush();
      this._pageCopy = { ...note };
      if (sameNote && this.isDirty && this._hiddenNoteId !== note.id) {
        // Unsaved edits of this very note stay, as they do for an update from
        // another window; the coming save stores them.
        const { title, body, color } = this.note;
        this.note = { ...note, title, body, color };
        this._refreshMeta();
        return;
      }
      this._showCopy(note);
      this._hiddenNoteId = null;
      this._lockNoteActions(false);
      this.applyNoteColor(note.color || this.defaultColor || 'yellow');
      this.closePopovers();
      const kept = note.id ? this._failedFlushes.get(note.id) : null;
      if (kept) {
        this._showKept(kept);
        return;
      }
      this._refreshMeta();
      this.setSaveStatus(STATUS_SAVED, false);
      this.isDirty = false;
    }

    // The text of a save that failed comes back over the copy the card shows,
    // to be saved again.
    _showKept(kept) {
      this.titleInput.value = kept.title;
      this._writeBody(kept.body);
      this.note.color = kept.color;
      this.applyNoteColor(kept.color);
      this._failedFlushes.delete(kept.id);
      this._refreshMeta();
      this.isDirty = true;
      this.setSaveStatus(STATUS_ERROR, false);
    }

    // The card shows `note` as it stands, with no edits of its own.
    _showCopy(note) {
      this._loads++;
      if (!this.note || this.note.id !== note.id) this._sent = [];
      this._base = fieldsOf(note);
      this.note = { ...note };
      this.editRevision++;
      this.titleInput.value = note.title || '';
      this._writeBody(note.body);
      this._sizeMeasured(charCount(note.body || ''));
    }

    _writeBody(html) {
      this._changes.stop();
      this._lines.pause();
      this.body.value = html || '';
      this._lines.watch(this.body);
    }

    // Whether the card shows the text of note `id` (and not a blank copy of
    // it behind the keypad).
    _showsText(id) {
      return !!this.note && this.note.id === id && this._hiddenNoteId !== id;
    }

    _refreshMeta() {
      this._setArchiveTitle();
      this._setDateLine(this.note);
      this._recountAfterPaint();
      this.updateLockVisuals();
    }

    _setArchiveTitle() {
      const archived = this.note && this.note.state === 'archived';
      this._q('.btn-archive-note').title = archived ? 'Restore (Ctrl+Shift+A)' : 'Archive (Ctrl+Shift+A)';
    }

    _setDateLine(note) {
      if (!note) return;
      this._q('.detail-date-text').textContent =
        'Created: ' + Page.formatCustomDate(note.created_at) + ' | Updated: ' + Page.formatCustomDate(note.updated_at);
    }

    scheduleSave() {
      this.isDirty = true;
      this.editRevision++;
      this._recount();
      this.setSaveStatus(STATUS_SAVING, true);
      // The body's value is read only when a listener asks for it: reading it
      // sanitises the whole body, too much for every keystroke of a long note.
      let note;
      const current = () => (note === undefined ? (note = this.getNote()) : note);
      const bodyValue = () => (current() ? current().body : this.body.value);
      this._dispatch('note-input', {
        id: this.note ? this.note.id : undefined,
        title: this.titleInput.value,
        get body() {
          return bodyValue();
        },
        color: this.note ? this.note.color : undefined,
        get note() {
          return current();
        },
      });
      clearTimeout(this._saveTimer);
      this._saveTimer = setTimeout(() => this.saveNow(), this.autosaveIntervalMs);
      if (!this._maxWaitTimer) this._maxWaitTimer = setTimeout(() => this.saveNow(), MAX_SAVE_WAIT_MS);
    }

    _cancelSaveTimers() {
      clearTimeout(this._saveTimer);
      clearTimeout(this._maxWaitTimer);
      this._saveTimer = null;
      this._maxWaitTimer = null;
    }

    // Saves what the card holds. A card with no edits since its last load or
    // save sends nothing: looking at a note must not touch its time or order.
    async saveNow() {
      this._cancelSaveTimers();
      this._retryFailedFlushes();
      if (!this.note || !this.note.id) return undefined;
      if (this._hiddenNoteId && this._hiddenNoteId === this.note.id) return undefined;
      if (!this.isDirty) return undefined;
      const payload = {
        id: this.note.id,
        title: this.titleInput.value,
        body: this._changes.untracked(() => this.body.value),
        color: this._currentColor(),
      };
      // A change the size followed short of what sanitising makes of it.
      if (charCount(payload.body) > MAX_BODY_CHARS && this._backToFit()) payload.body = this._changes.untracked(() => this.body.value);
      this._sizeMeasured(charCount(payload.body));
      const revision = this.editRevision;
      this._sentRevision = revision;
      this._sent.push(payload);
      if (this._sent.length > 32) this._sent.shift();
      Object.assign(this.note, { title: payload.title, body: payload.body, color: payload.color });
      this.note.updated_at = new Date().toISOString();
      return this._send(payload, revision, this._loads);
    }

    // Saves the note being left for another one.
    _flush() {
      this.saveNow();
    }

    async _send(payload, revision, loads) {
      let saved;
      try {
        saved = await invoke('update_note', { payload });
      } catch (err) {
        console.error('[NoteEditor] Save failed:', err);
        this._sent = this._sent.filter((p) => p !== payload);
        const current = this._showsText(payload.id);
        const status = /must not exceed \d+ characters/.test(errorText(err)) ? STATUS_TOO_LONG : STATUS_ERROR;
        if (current && revision === this.editRevision) {
          this.setSaveStatus(status, false);
          // No save carries these edits any more: one that covers the note
          // sends them again rather than wait for this one.
          if (this._sentRevision === revision) this._sentRevision = -1;
        } else if (!errorText(err).startsWith(NOT_FOUND)) {
          this._keepFailed(payload, loads);
        }
        return undefined;
      }
      if (!this._showsText(payload.id)) return undefined;
      this._base = saved && saved.id === payload.id ? fieldsOf(saved) : fieldsOf(payload);
      if (revision !== this.editRevision) return undefined;
      if (saved && saved.id === payload.id) this.note = { ...saved };
      this.isDirty = false;
      this.setSaveStatus(STATUS_SAVED, false);
      this._setDateLine(this.note);
      this._dispatch('save', { note: this.note });
      return this.note;
    }

    // A save of `payload`, sent after `loads` copies were shown, failed. While
    // another note (or a blank copy behind the keypad) shows, its text waits
    // for a retry; when its note was shown again from a copy since (back from
    // behind its keypad), that copy lacks the text, which comes back into the
    // card.
    _keepFailed(payload, loads) {
      if (!this._showsText(payload.id)) {
        this._failedFlushes.set(payload.id, payload);
        this.setSaveStatus(STATUS_ERROR, false);
      } else if (loads !== this._loads && !this.isDirty) {
        this._showKept(payload);
      }
    }

    _retryFailedFlushes() {
      const loads = this._loads;
      for (const [id, payload] of Array.from(this._failedFlushes)) {
        this._failedFlushes.delete(id);
        invoke('update_note', { payload }).then(
          () => {
            if (!this._failedFlushes.size && !this.isDirty && this._statusText() === STATUS_ERROR) {
              this.setSaveStatus(STATUS_SAVED, false);
            }
          },
          (err) => {
            console.error('[NoteEditor] Save failed:', err);
            if (errorText(err).startsWith(NOT_FOUND)) return;
            this._keepFailed(payload, loads);
            this.setSaveStatus(STATUS_ERROR, false);
          }
        );
      }
    }

    _statusText() {
      const el = this._q('.save-status-text');
      return el ? el.textContent : '';
    }

    // Another window's copy of the loaded note (or the echo of our own save).
    // Nothing that either window typed is lost: a clean card takes the copy
    // whole; a card with unsaved edits joins them with the copy, and its
    // coming save stores both.
    updateExternal(note) {
      if (!note || !this.note || this.note.id !== note.id) return;
      if (this._hiddenNoteId === note.id) return;
      const theirs = fieldsOf(note);
      const echo = this._sent.findIndex((p) => sameFields(p, theirs));
      if (echo >= 0) this._sent.splice(0, echo + 1);
      const base = this._base;
      this._base = theirs;
      // An echo of a save, or a copy the card already had, brings no text
      // the card lacks: what it shows stays (a later save may be on its way).
      const known = echo >= 0 || (base && sameFields(base, theirs));
      const { title, body, color } = this.note;
      this.note = { ...note, title, body, color };
      this._setDateLine(this.note);
      if (known) return;
      // A copy without title and body is how the store hands out a note
      // while it hides every note's text: nothing to join edits with.
      if (this.isDirty && !theirs.title && !theirs.body) return;
      let next = theirs;
      if (this.isDirty) {
        const mine = fieldsOf(this.getNote());
        const from = base || theirs;
        next = {
          title: mergeField(from.title, mine.title, theirs.title),
          body: mergeBodies(this._normalBody(from.body), mine.body, this._normalBody(theirs.body)),
          color: mergeField(from.color, mine.color, theirs.color),
        };
      }
      this._showFields(next);
      Object.assign(this.note, next);
      if (this.isDirty) this.scheduleSave();
    }

    // Puts title, body and colour on the card, keeping the caret where the
    // user left it when the field has it.
    _showFields({ title, body, color }) {
      this.note.color = color;
      this.applyNoteColor(color || 'yellow');
      const input = this.titleInput;
      if (input.value !== title) {
        const before = input.value;
        const at = input.selectionStart;
        const end = input.selectionEnd;
        const focused = document.activeElement === input;
        input.value = title;
        if (focused && at !== null) {
          const caret = shiftedOffset(before, title, at);
          input.setSelectionRange(caret, Math.max(caret, shiftedOffset(before, title, end)));
        }
      }
      if (this.body.value === body) return;
      const active = document.activeElement;
      const focused = active && (active === this.body || this.body.contains(active));
      const before = focused ? this.body.textContent : '';
      const offset = focused ? caretOffset(this.body) : null;
      this._writeBody(body);
      if (offset !== null) placeCaret(this.body, shiftedOffset(before, this.body.textContent, offset));
      this._recountAfterPaint();
    }

    // A body as this card would write it (a stored copy may still be
    // Markdown or differ in form), so that unchanged lines compare equal.
    _normalBody(html) {
      const editor = window.RichEditor;
      if (!editor || typeof editor.attach !== 'function') return html || '';
      if (!this._scratch) {
        this._scratch = document.createElement('div');
        editor.attach(this._scratch);
      }
      this._scratch.value = html || '';
      const value = this._scratch.value;
      this._scratch.textContent = '';
      return value;
    }

    setSaveStatus(text, isSaving) {
      const label = this._q('.save-status-text');
      const dot = this._q('.save-status-dot');
      if (label) setText(label, text);
      if (dot) {
        dot.classList.toggle('saving', !!isSaving);
        dot.classList.toggle('failed', !isSaving && (text === STATUS_ERROR || text === STATUS_TOO_LONG));
      }
      this._announceHeld();
    }

    // Whether the card holds edits the store refuses for their size: closing
    // its window would drop them.
    holdsUnsaveableText() {
      return !!this.isDirty && (this._bodySize > MAX_BODY_CHARS || this._statusText() === STATUS_TOO_LONG);
    }

    _announceHeld() {
      const held = this.holdsUnsaveableText();
      if (held === !!this._held) return;
      this._held = held;
      this._dispatch('unsaveable-change', { held });
    }

    // The save as the program ends. A body the store refuses for its size is
    // not cut to fit: the note keeps the body last saved, and the title and
    // colour typed here are saved with it.
    async saveForEnd() {
      const saved = await this.saveNow();
      if (!this.holdsUnsaveableText() || !this._base || !this._showsText(this.note.id)) return saved;
      const payload = { id: this.note.id, title: this.titleInput.value, body: this._base.body, color: this._currentColor() };
      if (payload.title === this._base.title && payload.color === this._base.color) return saved;
      try {
        return await invoke('update_note', { payload });
      } catch (err) {
        console.error('[NoteEditor] Save failed:', err);
        return undefined;
      }
    }

    // The footer's word on the note's size: nothing while it is well within
    // what the store takes, a warning as it nears that, the reason once past.
    _showSize(size) {
      this._bodySize = size;
      this._announceHeld();
      const line = this._q('.note-size-text');
      if (!line) return;
      // A refusal stays said while the note stays as it was then.
      if (size === this._refusedAt && line.textContent.startsWith('Note full')) return;
      this._refusedAt = null;
      // Near the limit this runs several times a key: only what differs is
      // written, since an equal text would still be laid out again.
      const hidden = size < NEAR_FULL;
      if (line.hidden !== hidden) line.hidden = hidden;
      this.classList.toggle('size-warning', !hidden);
      line.classList.toggle('over', size > MAX_BODY_CHARS);
      let title = `A note holds ${thousands(MAX_BODY_CHARS)} characters, formatting and links included.`;
      if (size > MAX_BODY_CHARS) {
        setText(line, `Too long to save: ${thousands(size - MAX_BODY_CHARS)} characters over`);
        title += ' Shorten it to save it.';
      } else {
        setText(line, `Nearly full: ${thousands(size)} of ${thousands(MAX_BODY_CHARS)}`);
      }
      if (line.title !== title) line.title = title;
    }

    // The body's size as the store counts it, measured when its value is
    // read (on load and at each save). Between readings it follows the change
    // in the live markup, which a keystroke rereads for its own line only:
    // reading the value sanitises the whole body.
    _sizeMeasured(size) {
      this._sizeBase = { body: this.body, size, markup: this._markupSize() };
      // What has been read whole and fits needs no undoing any more.
      if (size <= MAX_BODY_CHARS) this._changes.clear();
      this._showSize(size);
    }

    _sizeNow() {
      const base = this._sizeBase;
      if (!base || base.body !== this.body) return this._bodySize;
      return Math.max(0, base.size + this._markupSize() - base.markup);
    }

    _markupSize() {
      if (this._lines.body !== this.body) this._lines.watch(this.body);
      return this._lines.markupSize();
    }

    // The body's size read whole, as a save would send it.
    _sizeRead() {
      const size = charCount(this._changes.untracked(() => this.body.value));
      this._sizeMeasured(size);
      return size;
    }

    // Whether adding about `adding` characters would take the body past what
    // the store takes; says so when it would. A key is refused only on a
    // full reading of the body: the follow-up can miss what sanitising adds
    // or takes away.
    _wouldOverflow(adding) {
      let size = this._sizeNow();
      if (size + adding < NEAR_FULL) return false;
      this._showSize(size);
      if (size + adding <= MAX_BODY_CHARS) return false;
      size = this._sizeRead();
      if (size + adding <= MAX_BODY_CHARS) return false;
      this._showFull();
      return true;
    }

    _showFull() {
      this._refusedAt = this._bodySize;
      const line = this._q('.note-size-text');
      line.hidden = false;
      this.classList.add('size-warning');
      line.classList.add('over');
      line.textContent = `Note full: ${thousands(MAX_BODY_CHARS)} characters at most`;
      line.title = `A note holds ${thousands(MAX_BODY_CHARS)} characters, formatting and links included. Start a new note for more.`;
    }

    // The store counts the body's HTML, which a change can grow by more than
    // was typed or pasted (escapes, a new line's tags, a link made of an
    // address), so near the limit a change is measured once it has landed,
    // and one that takes the body past the limit is undone, as if refused.
    _wireFitPoints() {
      const inBody = (e) => e.target === this.body || this.body.contains(e.target);
      const mark = (e) => {
        if (!inBody(e)) return;
        const data = e.dataTransfer;
        this._markFitPoint(data ? data.getData('text/plain').length * 8 + data.getData('text/html').length : 100);
      };
      for (const type of ['keydown', 'mousedown', 'drop']) this.addEventListener(type, mark, true);
      // A key's follow-ups and leaving the body link addresses with no input
      // of their own; a body that no longer fits goes back to its text
      // unlinked. These run after the body's own listeners.
      this.addEventListener('keyup', (e) => {
        if (inBody(e)) this._keepWithinLimit();
      });
      this.addEventListener('focusout', (e) => {
        if (e.target === this.body) this._keepWithinLimit();
      });
    }

    // A change adding about `adding` characters is about to start. Far from
    // the limit nothing is kept for it, and a body already past the limit
    // has no state that fits to go back to.
    _markFitPoint(adding) {
      if (this._changes.body !== this.body) {
        if (this._bodySize + adding < NEAR_FULL - FIT_SLACK || this._sizeNow() > MAX_BODY_CHARS) return;
        this._changes.start(this.body);
      }
      this._changes.begin(caretPoint(this.body));
    }

    // After a change to the body: whether it stays (and is to be saved).
    // The body is read whole only when its followed size says it went past
    // the limit.
    _keepWithinLimit() {
      const changes = this._changes;
      if (changes.body !== this.body && this._bodySize < NEAR_FULL - FIT_SLACK) return true;
      let size = this._sizeNow();
      if (size > MAX_BODY_CHARS) size = this._sizeRead();
      if (size <= MAX_BODY_CHARS) {
        this._showSize(size);
        if (size < NEAR_FULL - FIT_SLACK) changes.stop();
        else {
          changes.start(this.body);
          changes.close(caretPoint(this.body));
        }
        return true;
      }
      if (!this._backToFit()) {
        this._showSize(size);
        return true;
      }
      return false;
    }

    // Undoes the newest changes until the body fits again, caret included,
    // and says the note is full; false when no kept change does it.
    _backToFit() {
      const changes = this._changes;
      if (changes.body !== this.body || !changes.steps.length) return false;
      let caret;
      let size = MAX_BODY_CHARS + 1;
      while (size > MAX_BODY_CHARS && changes.steps.length) {
        caret = changes.undoStep();
        size = this._sizeRead();
      }
      placeCaretAt(this.body, caret);
      changes.close(caret);
      this._showFull();
      return true;
    }

    // --- settings, theme, preset, colour ---------------------------------------------

    applySettings(settings) {
      if (!settings) return;
      if (settings.font_family) {
        const stack = Page.fontStack(settings.font_family);
        this.style.setProperty('--font-handwriting', stack);
        this.titleInput.style.fontFamily = stack;
        this.body.style.fontFamily = stack;
      }
      if ('show_ruled_lines' in settings) this.setRuledLines(settings.show_ruled_lines !== false);
      if (settings.autosave_interval_ms) this.autosaveIntervalMs = Number(settings.autosave_interval_ms);
      if (settings.default_color) this.defaultColor = settings.default_color;
      if ('theme' in settings) this.applyTheme(settings.theme);
      if (settings.card_preset && this.mode !== 'detail') this.applyCardPreset(settings.card_preset);
    }

    setRuledLines(on) {
      this.body.classList.toggle('no-ruled-lines', !on);
    }

    applyTheme(theme) {
      if (COLOR_ORDER.includes(theme)) {
        this.applyNoteColor(theme);
        return;
      }
      const value = theme || 'system';
      this.setAttribute('data-theme', value);
      this.classList.toggle('theme-dark', value === 'dark');
      this.classList.toggle('theme-light', value === 'light');
    }

    applyCardPreset(preset) {
      if (this.mode === 'detail') return;
      const value = PRESETS.includes(preset) ? preset : 'standard';
      this.setAttribute('data-preset', value);
      for (const p of PRESETS) this.classList.toggle('card-preset-' + p, p === value);
    }

    applyNoteColor(color) {
      const c = COLOR_ORDER.includes(color) ? color : 'yellow';
      for (const el of [this.inner, this.card]) {
        for (const other of COLOR_ORDER) el.classList.toggle('theme-' + other, other === c);
      }
      for (const other of COLOR_ORDER) this.swatch.classList.toggle('color-' + other, other === c);
      this.swatch.title = 'Note color: ' + COLOR_NAMES[c] + ' (Ctrl+.)';
      for (const dot of this.palette.querySelectorAll('.color-dot')) {
        dot.classList.toggle('active', dot.getAttribute('data-color') === c);
      }
    }

    applyColor(color) {
      this.applyNoteColor(color);
    }

    setColor(color) {
      if (!this.note) {
        this.defaultColor = color;
        this.applyNoteColor(color);
        return;
      }
      this.note.color = color;
      this.applyNoteColor(color);
      this.isDirty = true;
      this.scheduleSave();
      this._dispatch('color-change', { color, note: this.getNote() });
    }

    cycleColor() {
      const index = COLOR_ORDER.indexOf(this._currentColor());
      this.setColor(COLOR_ORDER[index < 0 ? 0 : (index + 1) % COLOR_ORDER.length]);
    }

    // --- stats and tags ------------------------------------------------------------------

    // Stats and tags from one reading of the body.
    _recount() {
      this._countDue = false;
      const lines = this._readLines();
      this.updateStats(lines);
      this.updateTags(lines);
    }

    // A loaded note shows its text first: reading a long body for its counts
    // and tags waits until that text is on the screen. An edit before then
    // counts at once.
    _recountAfterPaint() {
      this._countDue = true;
      const count = () => {
        if (this._countDue) this._recount();
      };
      if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(() => setTimeout(count, 0));
      else setTimeout(count, 0);
    }

    _readLines() {
      if (this._lines.body !== this.body) this._lines.watch(this.body);
      return this._lines.read(extractTags);
    }

    updateStats(lines = this._readLines()) {
      const words = countWords(this.titleInput.value) + lines.words;
      const items = lines.items;
      let line = words + ' ' + (words === 1 ? 'word' : 'words');
      if (items) line += ' • ' + items + ' ' + (items === 1 ? 'item' : 'items');
      setText(this._q('.note-stats-text'), line);
    }

    updateTags(lines = this._readLines()) {
      const tags = Array.from(new Set([...extractTags(this.titleInput.value), ...lines.tags]));
      // Most keys change no tag: the pills then stay as they are.
      const shown = this.tagRow.children;
      if (shown.length === tags.length && tags.every((tag, i) => shown[i].textContent === tag)) return;
      const pills = tags.map((tag) => {
        const pill = document.createElement('span');
        pill.className = 'tag-pill';
        pill.textContent = tag;
        return pill;
      });
      this.tagRow.replaceChildren(...pills);
      this.tagRow.hidden = !pills.length;
      this.tagRow.style.display = pills.length ? 'flex' : 'none';
    }

    // --- keypad ------------------------------------------------------------------------

    showPinPad(options = {}) {
      const { title, subtitle, onSubmit, hidesNote = false, cancelable = true } = options;
      this.hidePinPad(null);
      if (typeof window.PinPad !== 'function' || !this.card) return Promise.resolve(false);
      if (hidesNote && this.note) this.hideNote();
      const overlay = document.createElement('div');
      overlay.className = 'note-pin-overlay pin-pad-inline';
      this.card.appendChild(overlay);
      const active = document.activeElement;
      if (active && this.contains(active) && typeof active.blur === 'function') active.blur();
      return new Promise((resolve) => {
        this._pinResolve = resolve;
        const padOptions = {
          title,
          subtitle,
          onComplete: async (credential) => {
            if (typeof onSubmit === 'function') await onSubmit(credential);
            this.hidePinPad(true);
          },
        };
        if (cancelable) padOptions.onCancel = () => this.hidePinPad(false);
        this._pinPad = new window.PinPad(padOptions);
        this._pinPad.mount(overlay);
        this._pinOverlay = overlay;
      });
    }

    // Takes the loaded note's text off the page: what was typed is saved
    // first, then the card shows `blank` (else the copy the page loaded, which
    // it blanked) and saves nothing until the next load.
    hideNote(blank = null) {
      if (!this.note) return;
      const typed = this.isDirty && this._hiddenNoteId !== this.note.id;
      // A save already on its way with these very edits is not sent again.
      if (typed && this._sentRevision !== this.editRevision) this.saveNow();
      this._hiddenNoteId = this.note.id;
      this._lockNoteActions(true);
      this._cancelSaveTimers();
      // Saves under way keep no copy of the text here: a hidden note takes
      // no echo of them.
      this._sent = [];
      const copy = blank || (typed && this._pageCopy && this._pageCopy.id === this.note.id ? this._pageCopy : null);
      if (copy) {
        this._showCopy({ ...copy, id: this.note.id });
        this.isDirty = false;
        this._refreshMeta();
        this.setSaveStatus(STATUS_SAVED, false);
      }
    }

    hidePinPad(result = null) {
      const pad = this._pinPad;
      const resolve = this._pinResolve;
      this._pinPad = null;
      this._pinResolve = null;
      if (pad && typeof pad.destroy === 'function') pad.destroy();
      for (const overlay of this.querySelectorAll('.note-pin-overlay')) overlay.remove();
      this._pinOverlay = null;
      if (resolve) resolve(result);
    }

    isPinPadOpen() {
      return !!this._pinPad;
    }

    focus(atEnd = true) {
      this._ensureBody();
      if (this.isPinPadOpen()) return;
      if (this.mode === 'dock' && !this.titleInput.value.trim()) {
        this.titleInput.focus();
        return;
      }
      const editor = window.RichEditor;
      if (atEnd && editor && typeof editor.focusAtEnd === 'function') editor.focusAtEnd(this.body);
      else this.body.focus();
    }

    updateModeUI() {
      if (!this.body) return;
      this.body.setAttribute('data-placeholder', this.mode === 'detail' ? 'Write your note...' : 'Take a note...');
    }

    // --- popovers ----------------------------------------------------------------------

    _pairs() {
      return [
        [this.swatch, this.palette],
        [this.moreButton, this.menu],
      ];
    }

    togglePopover(popover, focusFirst = false) {
      for (const [trigger, pop] of this._pairs()) {
        const open = pop === popover && pop.hidden;
        pop.hidden = !open;
        trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
        trigger.classList.toggle('open', open);
        if (open && focusFirst) {
          const target = pop.querySelector('.color-dot.active') || this._visibleButtons(pop)[0];
          if (target) target.focus();
        }
      }
    }

    closePopovers(refocus = false) {
      const open = this.openPopover();
      this.togglePopover(null);
      if (refocus && open) (open === this.menu ? this.moreButton : this.swatch).focus();
    }

    openPopover() {
      if (!this.palette) return null;
      if (!this.palette.hidden) return this.palette;
      if (!this.menu.hidden) return this.menu;
      return null;
    }

    _visibleButtons(pop) {
      return Array.from(pop.querySelectorAll('button')).filter((b) => !b.hidden);
    }

    // --- actions -----------------------------------------------------------------------

    // Whether the loaded note waits behind the keypad for its PIN.
    _waitsForPin() {
      return !!(this.note && this._hiddenNoteId && this._hiddenNoteId === this.note.id);
    }

    // Until its PIN is typed, nothing may be done with a note behind the
    // keypad: not unlocking it, nor copying, saving or floating its text.
    _lockNoteActions(locked) {
      for (const sel of ['.btn-pop-out', '.btn-lock-note', '.btn-copy-md', '.btn-export-md', '.btn-export-txt']) {
        this._q(sel).disabled = locked;
      }
    }

    requestPopOut() {
      if (this.mode === 'floating' || !this.note || this._waitsForPin()) return;
      const shown = !(this._hiddenNoteId && this._hiddenNoteId === this.note.id);
      this._dispatch('pop-out', { note: this.getNote(), shown });
    }

    setFloatingElsewhere(floating) {
      const button = this._q('.btn-pop-out');
      button.classList.toggle('active', !!floating);
      button.title = floating ? 'Show it on the desktop (Ctrl+Shift+P)' : 'Float on the desktop (Ctrl+Shift+P)';
    }

    setOnTop(on) {
      const button = this._q('.btn-on-top');
      button.classList.toggle('active', !!on);
      button.title = on ? 'Stop keeping on top' : 'Keep on top of other windows';
    }

    isOnTop() {
      return this._q('.btn-on-top').classList.contains('active');
    }

    setFloatingLock({ visible, noteLocked } = {}) {
      const button = this._q('.btn-float-lock');
      button.hidden = !visible;
      button.style.display = visible ? '' : 'none';
      button.title = noteLocked ? 'Hide: needs your PIN to show again' : 'Lock this note: needs your PIN to show again';
    }

    toggleLock() {
      if (this.note && this.note.id && !this._waitsForPin()) this._emit('toggle-lock');
    }

    _pinReady() {
      const vault = window.QuilleryVault;
      try {
        return !!(vault && typeof vault.isConfigured === 'function' && vault.isConfigured());
      } catch (_) {
        return false;
      }
    }

    updateLockVisuals() {
      if (!this._built) return;
      const locked = !!(this.note && this.note.is_locked);
      const item = this._q('.btn-lock-note');
      item.hidden = !(this._pinReady() || locked);
      item.classList.toggle('active', locked);
      item.querySelector('.menu-label').textContent = locked ? 'Unlock note' : 'Lock with PIN';
      item.title = locked
        ? 'Stop asking for the PIN to open this note (Ctrl+Shift+L)'
        : 'Ask for your PIN to open this note (Ctrl+Shift+L)';
      this._q('.note-lock-badge').hidden = !locked;
      const status = this._q('.detail-status-encrypted');
      status.innerHTML = (locked ? FOOTER_LOCK_FILLED : FOOTER_LOCK_OPEN) + '<span class="lock-status-label"></span>';
      status.querySelector('.lock-status-label').textContent = locked ? 'Locked with PIN' : 'Encrypted';
      status.title = locked
        ? 'This note needs your PIN to open.'
        : 'Saved encrypted on this computer. Only your user account can read it.';
    }

    _markdownBody(note) {
      const editor = window.RichEditor;
      return editor && typeof editor.htmlToMarkdown === 'function' ? editor.htmlToMarkdown(note.body) : note.body || '';
    }

    async _copyMarkdown() {
      const note = this.getNote();
      if (!note || this._waitsForPin()) return;
      const content = (note.title ? '# ' + note.title + '\n\n' : '') + this._markdownBody(note);
      const item = this._q('.btn-copy-md');
      try {
        await navigator.clipboard.writeText(content);
      } catch (err) {
        console.error('Failed to copy markdown:', err);
        return;
      }
      item.querySelector('.menu-label').textContent = 'Copied';
      item.classList.add('copied');
      clearTimeout(this._copyTimer);
      this._copyTimer = setTimeout(() => {
        item.querySelector('.menu-label').textContent = 'Copy as Markdown';
        item.classList.remove('copied');
        this.closePopovers();
      }, 700);
    }

    exportMarkdown() {
      const note = this.getNote();
      if (!note || this._waitsForPin()) return;
      const content = '# ' + (note.title || 'Untitled') + '\n\n' + this._markdownBody(note);
      this.downloadBlob(Page.slugify(note.title || 'note') + '.md', content, 'text/markdown');
    }

    exportPlainText() {
      const note = this.getNote();
      if (!note || this._waitsForPin()) return;
      const content = (note.title || 'Untitled') + '\n\n' + plainTextOf(note.body);
      this.downloadBlob(Page.slugify(note.title || 'note') + '.txt', content, 'text/plain');
    }

    downloadBlob(fileName, content, type) {
      return Page.saveFileOrAlert(fileName, content, type, { call: invoke });
    }

    // --- keys ----------------------------------------------------------------------------

    _onKey(e) {
      const open = this.openPopover();
      if (open) {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          this.closePopovers(true);
          return;
        }
        const arrows = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
        if (e.key in arrows) {
          e.preventDefault();
          e.stopPropagation();
          const buttons = this._visibleButtons(open);
          if (!buttons.length) return;
          const at = buttons.indexOf(document.activeElement);
          const step = arrows[e.key];
          const next = at < 0 ? (step > 0 ? 0 : buttons.length - 1) : (at + step + buttons.length) % buttons.length;
          buttons[next].focus();
          return;
        }
      }
      const mac = /Mac/i.test(navigator.platform || '');
      const mod = mac ? e.metaKey : e.ctrlKey;
      const key = e.key;
      const lower = key.length === 1 ? key.toLowerCase() : key;
      const handled = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (mod && (key === '.' || e.code === 'Period')) {
        handled();
        this.cycleColor();
      } else if (mod && e.shiftKey && (key === 'Delete' || key === 'Backspace')) {
        handled();
        this._emit('delete');
      } else if (mod && e.shiftKey && lower === 'a') {
        handled();
        this._emit('archive');
      } else if (mod && e.shiftKey && lower === 'l') {
        handled();
        if (this.mode === 'floating') {
          const button = this._q('.btn-float-lock');
          if (!button.hidden) button.click();
        } else if (!this._q('.btn-lock-note').hidden) {
          this.closePopovers();
          this.toggleLock();
        }
      } else if (mod && e.shiftKey && lower === 'p') {
        handled();
        this.requestPopOut();
      } else if (key === 'Escape' && !open && this.mode === 'dock') {
        handled();
        this._emit('close');
      }
    }
  }

  window.NoteEditorElement = NoteEditorElement;
  window.NoteEditor = NoteEditorElement;
  if (window.__QUILLERY_TEST_HOOKS__) {
    window.__QUILLERY_TEST_HOOKS__.noteEditor = { bodyLines, plainTextOf, extractTagsFallback, LineReader, mergeLists, mergeBodies };
  }
  window.customElements.define('note-editor', NoteEditorElement);
})();

// Slash-command registry of the note pages, with the calculator of the
// calculation blocks. Plain script: publishes only `CommandRegistry` (and,
// later, `CommandMenu`) on the page.
(function () {
  'use strict';

  // ---------------------------------------------------------------------------
  // Calculator. A small recursive-descent parser over a fixed grammar; nothing
  // in the text is ever handed to the script engine.

  const ALLOWED_CHARS = /^[0-9.+\-*/%()]+$/;
  const WHITE_SPACE = /\p{White_Space}/gu;

  // Tokens: numbers carry their value; operators are their own text. "++" and
  // "--" are read as tokens of their own so that no rule can accept them.
  function tokenize(text) {
    const tokens = [];
    let i = 0;
    while (i < text.length) {
      const two = text.slice(i, i + 2);
      if (two === '**' || two === '++' || two === '--') {
        tokens.push({ op: two });
        i += 2;
        continue;
      }
      const ch = text[i];
      if ('+-*/%()'.includes(ch)) {
        tokens.push({ op: ch });
        i += 1;
        continue;
      }
      const m = /^(?:(\d+)\.?\d*|\.\d+)/.exec(text.slice(i));
      if (!m) return null; // a point alone
      if (m[1] !== undefined && m[1].length > 1 && m[1][0] === '0') return null; // 05, 00.5
      tokens.push({ num: Number(m[0]) });
      i += m[0].length;
    }
    return tokens;
  }

  function parse(tokens) {
    let pos = 0;
    const peek = () => tokens[pos];
    const isOp = (op) => pos < tokens.length && tokens[pos].op === op;

    function primary() {
      const t = peek();
      if (!t) return null;
      if (t.num !== undefined) {
        pos += 1;
        return t.num;
      }
      if (t.op === '(') {
        pos += 1;
        const v = expression();
        if (v === null || !isOp(')')) return null;
        pos += 1;
        return v;
      }
      return null;
    }

    // A signed operand never takes the power operator after it: -2^2 is refused.
    function signed() {
      const sign = peek().op;
      pos += 1;
      const t = peek();
      const v = t && (t.op === '+' || t.op === '-') ? signed() : primary();
      if (v === null) return null;
      return sign === '-' ? -v : v;
    }

    function power() {
      const base = primary();
      if (base === null) return null;
      if (!isOp('**')) return base;
      pos += 1;
      const exponent = operand(); // right-associative
      if (exponent === null) return null;
      return pow(base, exponent);
    }

    function operand() {
      const t = peek();
      if (t && (t.op === '+' || t.op === '-')) return signed();
      return power();
    }

    function term() {
      let v = operand();
      if (v === null) return null;
      while (isOp('*') || isOp('/') || isOp('%')) {
        const op = tokens[pos].op;
        pos += 1;
        const rhs = operand();
        if (rhs === null) return null;
        if (op === '*') v *= rhs;
        else if (op === '/') v /= rhs;
        else v %= rhs; // truncating remainder, sign of the dividend
      }
      return v;
    }

    function expression() {
      let v = term();
      if (v === null) return null;
      while (isOp('+') || isOp('-')) {
        const op = tokens[pos].op;
        pos += 1;
        const rhs = term();
        if (rhs === null) return null;
        v = op === '+' ? v + rhs : v - rhs;
      }
      return v;
    }

    const value = expression();
    return value === null || pos !== tokens.length ? null : value;
  }

  function pow(base, exponent) {
    if (Number.isNaN(exponent)) return NaN;
    if ((base === 1 || base === -1) && !Number.isFinite(exponent)) return NaN;
    return Math.pow(base, exponent);
  }

  function roundResult(value) {
    const scaled = value * 100000;
    if (!Number.isFinite(scaled)) return value;
    // Math.round sends halves toward positive infinity.
    return Math.round(scaled) / 100000;
  }

  function evaluateMath(text) {
    if (typeof text !== 'string') return null;
    const prepared = text.replace(WHITE_SPACE, '').replace(/\^/g, '**');
    if (!ALLOWED_CHARS.test(prepared)) return null;
    const tokens = tokenize(prepared);
    if (!tokens) return null;
    let value;
    try {
      value = parse(tokens);
    } catch (err) {
      // Nesting deeper than the call stack: no value, as for any text the
      // calculator cannot evaluate.
      if (err instanceof RangeError) return null;
      throw err;
    }
    if (value === null || !Number.isFinite(value)) return null;
    return roundResult(value);
  }

  window.CommandRegistry = { evaluateMath };
})();

// The slash-command registry with its built-in commands, and the one command
// menu of the page that the rich-text editor opens next to the caret. The
// calculator above stays reachable as `CommandRegistry.evaluateMath`.
(function () {
  'use strict';

  const evaluateMath = window.CommandRegistry.evaluateMath;
  const COLORS = ['yellow', 'pink', 'blue', 'green', 'orange', 'purple'];

  // ---------------------------------------------------------------------------
  // Registry

  class SlashCommandRegistry {
    constructor() {
      this.commands = new Map();
      this.aliases = new Map();
      this.evaluateMath = evaluateMath;
    }

    register(cmd) {
      if (!cmd || !cmd.id) return;
      const id = String(cmd.id).toLowerCase();
      this.commands.set(id, cmd);
      for (const alias of cmd.aliases || []) this.aliases.set(String(alias).toLowerCase(), id);
    }

    get(name) {
      if (!name) return null;
      const key = String(name).toLowerCase();
      const cmd = this.commands.get(key) || this.commands.get(this.aliases.get(key));
      return cmd && isAvailable(cmd) ? cmd : null;
    }

    getAll() {
      return Array.from(this.commands.values()).filter(isAvailable);
    }

    search(query) {
      const all = this.getAll();
      const q = String(query || '').trim().toLowerCase();
      if (!q) return all;
      // The name of a command that is not available now matches nothing, so
      // that no other command is offered, and run, in its place.
      const named = this.commands.get(q) || this.commands.get(this.aliases.get(q));
      if (named && !isAvailable(named)) return [];
      return all
        .map((cmd) => ({ cmd, score: scoreCommand(cmd, q) }))
        .filter((entry) => entry.score > 0)
        .sort((a, b) => b.score - a.score)
        .map((entry) => entry.cmd);
    }
  }

  function isAvailable(cmd) {
    if (typeof cmd.isAvailable !== 'function') return true;
    try {
      return !!cmd.isAvailable();
    } catch (_) {
      return false;
    }
  }

  function tiered(value, q, equal, starts, contains) {
    if (equal && value === q) return equal;
    if (value.startsWith(q)) return starts;
    return value.includes(q) ? contains : 0;
  }

  function bestOf(values, fn) {
    let best = 0;
    for (const v of values) best = Math.max(best, fn(String(v).toLowerCase()));
    return best;
  }

  function scoreCommand(cmd, q) {
    let points = tiered(String(cmd.id).toLowerCase(), q, 100, 50, 25);
    const aliases = (cmd.aliases || []).map((a) => String(a).toLowerCase());
    if (aliases.includes(q)) points += 80;
    else points += bestOf(aliases, (a) => tiered(a, q, 0, 40, 20));
    points += tiered(String(cmd.label || '').toLowerCase(), q, 0, 40, 20);
    points += bestOf(cmd.keywords || [], (k) => tiered(k, q, 0, 30, 15));
    if (String(cmd.description || '').toLowerCase().includes(q)) points += 10;
    return points;
  }

  // ---------------------------------------------------------------------------
  // Routines the commands share

  function fireInput(root) {
    if (root) root.dispatchEvent(new window.Event('input', { bubbles: true }));
  }

  function editor() {
    return window.RichEditor || null;
  }

  function replaceTrigger(trigger, replacement, root, notify = true) {
    if (!trigger || !trigger.node || trigger.node.nodeType !== 3 || !trigger.node.isConnected) return;
    const d = trigger.node.ownerDocument;
    let node = trigger.node;
    if (root && node.parentNode === root) {
      const div = d.createElement('div');
      node.replaceWith(div);
      div.appendChild(node);
      trigger.block = div;
    }
    const start = Math.min(trigger.slashIndex, node.length);
    node.deleteData(start, Math.min(String(trigger.fullMatch || '').length, node.length - start));
    let inserted = null;
    if (replacement && typeof replacement === 'object' && replacement.nodeType) inserted = replacement;
    else if (replacement) inserted = d.createTextNode(String(replacement));
    if (inserted) {
      const tail = node.splitText(start);
      tail.before(inserted);
      const s = d.getSelection();
      if (s) {
        const range = d.createRange();
        range.setStartAfter(inserted);
        range.collapse(true);
        s.removeAllRanges();
        s.addRange(range);
      }
    }
    if (notify) fireInput(root);
  }

  function insertTemplate(block, html, root) {
    if (!root) return;
    const d = root.ownerDocument;
    let target = null;
    if (block && block !== root && root.contains(block)) {
      target = block;
      while (target.parentNode !== root) target = target.parentNode;
    }
    const t = d.createElement('template');
    t.innerHTML = String(html).replace(/>\s+</g, '><').trim();
    const walker = d.createTreeWalker(t.content, 4);
    const blanks = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!/\S/.test(n.data) && !(n.parentElement && n.parentElement.closest('pre, code'))) blanks.push(n);
    }
    for (const n of blanks) n.remove();
    const firstItem = t.content.querySelector('li');
    let marker = null;
    if (firstItem) {
      marker = d.createElement('span');
      firstItem.appendChild(marker);
    }
    if (target) target.replaceWith(t.content);
    else root.replaceChildren(t.content);
    const re = editor();
    if (marker) {
      const item = marker.parentNode;
      marker.remove();
      if (re) re.placeCursorAtStart(item, root);
    } else if (re) {
      const first = root.querySelector('li, h3') || root.firstElementChild;
      if (first) re.placeCursorAtEnd(first, root);
    }
    root.removeAttribute('data-empty');
    fireInput(root);
  }

  // Takes the trigger out of its line without announcing it, and the blank
  // before it when a blank or the line's end follows, so that the text
  // around it reads as before it was typed.
  function removeTrigger(trigger, root) {
    replaceTrigger(trigger, '', root, false);
    const node = trigger && trigger.node;
    if (!node || node.nodeType !== 3 || !node.isConnected) return;
    const at = Math.min(trigger.slashIndex, node.length);
    if (at > 0 && /\s/.test(node.data[at - 1]) && (at === node.length || /\s/.test(node.data[at]))) node.deleteData(at - 1, 1);
  }

  // The text that a line holds besides the command, trimmed.
  function lineRest(block) {
    if (!block) return '';
    return String(block.nodeType === 3 ? block.data : block.textContent).replace(/\u200b/g, '').trim();
  }

  // A new empty line right after the line that holds `block`, for a block
  // that a command adds while the line stays.
  function lineAfter(block, root) {
    const d = root.ownerDocument;
    const line = d.createElement('div');
    line.appendChild(d.createElement('br'));
    let top = block;
    while (top && top.parentNode !== root) top = top.parentNode;
    if (top) top.after(line);
    else root.appendChild(line);
    return line;
  }

  const flashTimers = new WeakMap();

  function flashFooterStatus(card, message) {
    const text = card && card.querySelector ? card.querySelector('.save-status-text') : null;
    if (!text) return;
    const previous = flashTimers.get(text);
    const remembered = previous ? previous.remembered : text.textContent;
    if (previous) clearTimeout(previous.timer);
    text.textContent = message;
    text.style.color = '#10b981';
    const timer = setTimeout(() => {
      flashTimers.delete(text);
      text.style.color = '';
      if (text.textContent === message) text.textContent = remembered;
    }, 1800);
    flashTimers.set(text, { timer, remembered });
  }

  // The page's theme test: an explicit class on the root, else the system.
  function isDarkActive() {
    return window.QuilleryPage.isDarkModeActive();
  }

  async function setAppTheme(theme, card) {
    // Stores the choice first, then sets the classes on the root and the body.
    window.QuilleryPage.applyTheme(theme);
    if (card && typeof card.applyTheme === 'function') card.applyTheme(theme);
    const bridge = window.__QUILLERY__;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return;
    try {
      const settings = await bridge.core.invoke('get_app_settings', {});
      await bridge.core.invoke('save_app_settings', { settings: { ...(settings || {}), theme } });
    } catch (err) {
      console.error('Failed to persist theme via slash command:', err);
    }
  }

  async function writeClipboard(text) {
    if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
  }

  function vaultConfigured() {
    const vault = window.QuilleryVault;
    try {
      return !!(vault && typeof vault.isConfigured === 'function' && vault.isConfigured());
    } catch (_) {
      return false;
    }
  }

  // ---------------------------------------------------------------------------
  // The built-in commands

  const icon = (inner) =>
    '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    `stroke-linecap="round" stroke-linejoin="round">${inner}</svg>`;

  const ICONS = {
    todo: icon('<rect x="3" y="3" width="18" height="18" rx="3"></rect><path d="M8 12l3 3 5-6"></path>'),
    bullet: icon(
      '<line x1="9" y1="6" x2="21" y2="6"></line><line x1="9" y1="12" x2="21" y2="12"></line><line x1="9" y1="18" x2="21" y2="18"></line>' +
        '<circle cx="4" cy="6" r="1"></circle><circle cx="4" cy="12" r="1"></circle><circle cx="4" cy="18" r="1"></circle>'
    ),
    num: icon(
      '<line x1="10" y1="6" x2="21" y2="6"></line><line x1="10" y1="12" x2="21" y2="12"></line><line x1="10" y1="18" x2="21" y2="18"></line>' +
        '<path d="M4 6h1v4"></path><path d="M4 10h2"></path><path d="M6 18H4c0-1 2-2 2-3s-1-1.5-2-1"></path>'
    ),
    h: (n) => icon(`<path d="M4 12h8"></path><path d="M4 18V6"></path><path d="M12 18V6"></path><text x="15" y="19" font-size="9" stroke-width="1.5">${n}</text>`),
    quote: icon(
      '<path d="M3 21c3 0 7-1 7-8V5c0-1.25-.76-2-2-2H4c-1.25 0-2 .75-2 1.97V11c0 1.25.75 2 2 2 1 0 1 0 1 1v1c0 1-1 2-2 2s-1 .01-1 1.03V20c0 1 0 1 1 1z"></path>' +
        '<path d="M15 21c3 0 7-1 7-8V5c0-1.25-.76-2-2-2h-4c-1.25 0-2 .75-2 1.97V11c0 1.25.75 2 2 2h.75c0 2.25.25 4-2.75 4v3c0 1 0 1 1 1z"></path>'
    ),
    divider: icon('<line x1="3" y1="12" x2="21" y2="12" stroke-dasharray="3 3"></line>'),
    code: icon('<polyline points="16 18 22 12 16 6"></polyline><polyline points="8 6 2 12 8 18"></polyline>'),
    date: icon('<rect x="3" y="4" width="18" height="18" rx="2"></rect><line x1="16" y1="2" x2="16" y2="6"></line><line x1="8" y1="2" x2="8" y2="6"></line><line x1="3" y1="10" x2="21" y2="10"></line>'),
    time: icon('<circle cx="12" cy="12" r="10"></circle><polyline points="12 6 12 12 16 14"></polyline>'),
    datetime: icon('<rect x="3" y="4" width="18" height="18" rx="2"></rect><line x1="3" y1="10" x2="21" y2="10"></line><polyline points="12 13 12 16 14 17"></polyline>'),
    calc: icon('<rect x="4" y="2" width="16" height="20" rx="2"></rect><line x1="8" y1="6" x2="16" y2="6"></line><path d="M8 11h.01M12 11h.01M16 11h.01M8 15h.01M12 15h.01M16 15h.01M8 19h.01M12 19h.01M16 19h.01"></path>'),
    standup: icon('<rect x="8" y="2" width="8" height="4" rx="1"></rect><path d="M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2"></path><path d="M9 14l2 2 4-4"></path>'),
    meeting: icon('<path d="M17 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2"></path><circle cx="9" cy="7" r="4"></circle><path d="M23 21v-2a4 4 0 0 0-3-3.87"></path><path d="M16 3.13a4 4 0 0 1 0 7.75"></path>'),
    proscons: icon('<path d="M7 4v16"></path><path d="M3 8l4-4 4 4"></path><path d="M17 20V4"></path><path d="M13 16l4 4 4-4"></path>'),
    clean: icon('<polyline points="3 6 5 6 21 6"></polyline><path d="M19 6l-1 14H6L5 6"></path><line x1="10" y1="11" x2="10" y2="17"></line><line x1="14" y1="11" x2="14" y2="17"></line>'),
    copy: icon('<rect x="9" y="9" width="13" height="13" rx="2"></rect><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"></path>'),
    archive: icon('<polyline points="21 8 21 21 3 21 3 8"></polyline><rect x="1" y="3" width="22" height="5"></rect><line x1="10" y1="12" x2="14" y2="12"></line>'),
    delete: icon('<polyline points="3 6 5 6 21 6"></polyline><path d="M19 6l-1 14H6L5 6"></path><path d="M10 6V4h4v2"></path>'),
    moon: icon('<path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z"></path>'),
    sun: icon('<circle cx="12" cy="12" r="5"></circle><path d="M12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 12h2M4.22 19.78l1.42-1.42M18.36 5.64l1.42-1.42"></path>'),
    lock: icon('<rect x="3" y="11" width="18" height="11" rx="2"></rect><path d="M7 11V7a5 5 0 0 1 10 0v4"></path>'),
  };

  function colorIcon(color) {
    return (
      '<svg width="12" height="12" viewBox="0 0 12 12">' +
      `<circle cx="6" cy="6" r="5.5" fill="var(--ne-${color}-card, #FEF9D9)" stroke="var(--ne-${color}-border, rgba(0,0,0,0.15))" stroke-width="1"></circle></svg>`
    );
  }

  function capitalise(word) {
    return word.charAt(0).toUpperCase() + word.slice(1);
  }

  function formatDate(now = new Date()) {
    return now.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
  }

  function formatTime(now = new Date()) {
    return now.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  }

  // Markup built through the DOM, so that texts from the locale are escaped.
  function element(d, tag, text) {
    const el = d.createElement(tag);
    if (text !== undefined) el.textContent = text;
    return el.outerHTML;
  }

  const BULLETS = '<ul><li><br></li><li><br></li><li><br></li></ul>';
  // Block commands that add a block of their own rather than turn the line
  // into one.
  const OWN_BLOCKS = new Set(['divider', 'code', 'calc']);

  function templateHtml(kind, d, date) {
    const gap = '<div><br></div>';
    const h3 = (text) => element(d, 'h3', text);
    if (kind === 'standup') {
      return h3('Standup — ' + date) + gap + h3('Yesterday') + BULLETS + h3('Today') + BULLETS + h3('Blockers') + BULLETS;
    }
    if (kind === 'meeting') {
      return (
        h3('Meeting Notes — ' + date) + gap + h3('Attendees') + BULLETS + h3('Discussion') + BULLETS + h3('Action Items') + BULLETS
      );
    }
    return h3('Pros & Cons') + gap + h3('Pros') + BULLETS + h3('Cons') + BULLETS;
  }

  function blockCommand(id, label, aliases, description, kind, iconHtml, extra = {}) {
    return {
      id,
      label,
      aliases,
      category: 'Basic Blocks',
      description,
      icon: iconHtml,
      wholeLine: true,
      ...extra,
      execute(ctx) {
        const trigger = ctx.triggerInfo;
        removeTrigger(trigger, ctx.root);
        const re = editor();
        if (!re || typeof re.convertBlockTo !== 'function') return;
        const block = trigger.block || ctx.block;
        const rest = lineRest(block);
        const args = String(ctx.args || '').trim();
        // A block of its own goes below a line that holds other text; the
        // other kinds turn the line into them, its text (or the text typed
        // after the command's name) and all.
        if (OWN_BLOCKS.has(kind)) {
          re.convertBlockTo(rest ? lineAfter(block, ctx.root) : block, kind, kind === 'calc' ? args : '', ctx.root);
        } else {
          re.convertBlockTo(block, kind, rest || args, ctx.root);
        }
      },
    };
  }

  function insertCommand(id, label, aliases, description, iconHtml, text) {
    return {
      id,
      label,
      aliases,
      category: 'Insert',
      description,
      icon: iconHtml,
      execute(ctx) {
        replaceTrigger(ctx.triggerInfo, text() + ' ', ctx.root);
      },
    };
  }

  function templateCommand(id, label, aliases, description, iconHtml) {
    return {
      id,
      label,
      aliases,
      category: 'Templates',
      description,
      icon: iconHtml,
      wholeLine: true,
      execute(ctx) {
        const trigger = ctx.triggerInfo;
        removeTrigger(trigger, ctx.root);
        if (!editor()) return;
        const block = trigger.block || ctx.block;
        const target = lineRest(block) ? lineAfter(block, ctx.root) : block;
        insertTemplate(target, templateHtml(id, ctx.root.ownerDocument, formatDate()), ctx.root);
      },
    };
  }

  function action(id, label, aliases, description, iconHtml, run, extra = {}) {
    return { id, label, aliases, category: 'Actions', description, icon: iconHtml, execute: run, ...extra };
  }

  function cardEvent(name) {
    return (ctx) => {
      replaceTrigger(ctx.triggerInfo, '', ctx.root);
      const card = ctx.noteEditor;
      if (!card) return;
      const note = typeof card.getNote === 'function' ? card.getNote() : null;
      card.dispatchEvent(new window.CustomEvent(name, { detail: { note } }));
    };
  }

  function themeCommand(target) {
    return async (ctx) => {
      replaceTrigger(ctx.triggerInfo, '', ctx.root);
      const theme = target === 'toggle' ? (isDarkActive() ? 'light' : 'dark') : target;
      const done = setAppTheme(theme, ctx.noteEditor);
      flashFooterStatus(ctx.noteEditor, theme === 'dark' ? 'Switched to Dark Mode' : 'Switched to Light Mode');
      await done;
    };
  }

  function clean(ctx) {
    replaceTrigger(ctx.triggerInfo, '', ctx.root);
    const root = ctx.root;
    let removed = 0;
    for (const item of Array.from(root.querySelectorAll('.quillo-task-item'))) {
      const box = item.querySelector('.quillo-task-checkbox');
      const done =
        item.classList.contains('done') || !!(box && (box.checked || box.hasAttribute('checked') || box.defaultChecked));
      if (done) {
        item.remove();
        removed++;
      }
    }
    if (!root.firstElementChild || !/\S/.test(root.textContent)) {
      const line = root.ownerDocument.createElement('div');
      line.appendChild(root.ownerDocument.createElement('br'));
      root.replaceChildren(line);
      const re = editor();
      if (re) re.placeCursorAtStart(line);
    }
    fireInput(root);
    flashFooterStatus(ctx.noteEditor, removed ? `Removed ${removed} completed items` : 'No completed tasks');
  }

  async function copyNote(ctx) {
    replaceTrigger(ctx.triggerInfo, '', ctx.root);
    const re = editor();
    const root = ctx.root;
    let text = '';
    if (re && typeof re.htmlToMarkdown === 'function') text = re.htmlToMarkdown(root.innerHTML);
    else text = (typeof root.innerText === 'string' ? root.innerText : root.textContent) || '';
    try {
      await writeClipboard(text);
      flashFooterStatus(ctx.noteEditor, 'Note copied to clipboard!');
    } catch (_) {
      // a refused clipboard shows nothing
    }
  }

  const registry = new SlashCommandRegistry();
  const builtIns = [
    blockCommand('todo', 'To-do list', ['task', 'checkbox'], 'Track tasks with interactive checkbox', 'task', ICONS.todo),
    blockCommand('bullet', 'Bullet list', ['list', 'ul'], 'Create a simple bulleted list', 'ul', ICONS.bullet),
    blockCommand('num', 'Numbered list', ['numbered', 'ol'], 'Create a numbered list', 'ol', ICONS.num),
    blockCommand('h1', 'Heading 1', ['title', 'header1'], 'Large section heading', 'h1', ICONS.h(1)),
    blockCommand('h2', 'Heading 2', ['header2'], 'Medium section heading', 'h2', ICONS.h(2)),
    blockCommand('h3', 'Heading 3', ['header3'], 'Small section heading', 'h3', ICONS.h(3)),
    blockCommand('quote', 'Quote', ['blockquote'], 'Capture a quote or excerpt', 'blockquote', ICONS.quote),
    blockCommand('divider', 'Divider', ['hr', 'line', 'separator'], 'Visually separate sections with a line', 'divider', ICONS.divider),
    blockCommand('code', 'Code block', ['codeblock', 'pre'], 'Monospaced snippet with copy button', 'code', ICONS.code),
    insertCommand('date', 'Current Date', ['today'], 'Insert today’s formatted date', ICONS.date, () => formatDate()),
    insertCommand('time', 'Current Time', ['now'], 'Insert current clock timestamp', ICONS.time, () => formatTime()),
    insertCommand('datetime', 'Date & Time', ['timestamp'], 'Insert complete date and timestamp', ICONS.datetime, () => {
      const now = new Date();
      return formatDate(now) + ' · ' + formatTime(now);
    }),
    blockCommand('calc', 'Calculate', ['math', '='], 'Inline math card (e.g. 25 * 4 = 100)', 'calc', ICONS.calc, { hasArgs: true }),
    templateCommand('standup', 'Daily Standup', ['daily'], 'Yesterday, Today, Blockers headings with bullet points', ICONS.standup),
    templateCommand('meeting', 'Meeting Notes', ['meet'], 'Attendees, discussion, action items template', ICONS.meeting),
    templateCommand('proscons', 'Pros & Cons', ['compare'], 'Pros and cons headings with 3 bullet points each', ICONS.proscons),
    ...COLORS.map((color) =>
      action(color, capitalise(color) + ' Note', ['theme-' + color, 'color-' + color], 'Switch note color to ' + color, colorIcon(color), (ctx) => {
        replaceTrigger(ctx.triggerInfo, '', ctx.root);
        if (!ctx.noteEditor || typeof ctx.noteEditor.setColor !== 'function') return;
        ctx.noteEditor.setColor(color);
        flashFooterStatus(ctx.noteEditor, 'Theme changed to ' + capitalise(color));
      })
    ),
    action('clean', 'Clean Completed', ['clear-done', 'clear-completed'], 'Remove all completed / checked tasks', ICONS.clean, clean),
    action('copy', 'Copy Note', ['copy-all'], 'Copy entire note markdown to clipboard', ICONS.copy, copyNote),
    action('archive', 'Archive Note', ['arch'], 'Archive note and remove from active deck', ICONS.archive, cardEvent('archive'), { wholeLine: true }),
    action('delete', 'Delete Note', ['del', 'remove'], 'Delete this note with 10s undo buffer', ICONS.delete, cardEvent('delete'), { wholeLine: true }),
    action('dark', 'Dark Mode', ['darkmode', 'night'], 'Switch appearance to soothing Dark Mode', ICONS.moon, themeCommand('dark')),
    action('light', 'Light Mode', ['lightmode', 'day'], 'Switch appearance to bright Light Mode', ICONS.sun, themeCommand('light')),
    action('theme', 'Toggle Theme', ['toggle-theme', 'mode'], 'Toggle between Dark and Light mode', ICONS.moon, themeCommand('toggle')),
    action(
      'lock',
      'Lock / Unlock Note',
      ['protect', 'pin', 'lock-note', 'unlock'],
      'Hide this note behind your PIN',
      ICONS.lock,
      (ctx) => {
        replaceTrigger(ctx.triggerInfo, '', ctx.root);
        if (ctx.noteEditor && typeof ctx.noteEditor.toggleLock === 'function') ctx.noteEditor.toggleLock();
      },
      { isAvailable: vaultConfigured }
    ),
  ];
  for (const cmd of builtIns) registry.register(cmd);

  // ---------------------------------------------------------------------------
  // The command menu

  class SlashCommandMenu {
    constructor() {
      this.el = null;
      this.list = null;
      this.root = null;
      this.trigger = null;
      this.items = [];
      this.selected = 0;
      this.isOpen = false;
    }

    build() {
      if (this.el || !document.body) return;
      const el = document.createElement('div');
      el.className = 'command-menu';
      el.hidden = true;
      el.style.display = 'none';
      el.setAttribute('tabindex', '-1');
      el.innerHTML =
        '<div class="command-menu-header"><span class="command-menu-title">Commands</span>' +
        '<span class="hint"><kbd>↑↓</kbd> navigate <kbd>↵</kbd> select</span></div>' +
        '<div class="command-menu-list"></div>';
      el.addEventListener('mousedown', (e) => {
        e.preventDefault();
        const item = e.target.closest ? e.target.closest('.command-menu-item') : null;
        if (item) this.executeCommand(registry.get(item.getAttribute('data-cmd-id')));
      });
      document.addEventListener(
        'pointerdown',
        (e) => {
          if (!this.isOpen) return;
          if (el.contains(e.target) || (this.root && this.root.contains(e.target))) return;
          this.hide();
        },
        true
      );
      document.body.appendChild(el);
      this.el = el;
      this.list = el.querySelector('.command-menu-list');
    }

    show(root, trigger) {
      this.build();
      if (!this.el || !trigger) return;
      this.root = root || trigger.root;
      if (!this.refresh(trigger)) return;
      this.el.hidden = false;
      this.el.style.display = '';
      this.isOpen = true;
      this.position();
    }

    update(trigger) {
      if (!trigger) return;
      if (!this.isOpen) {
        this.show(this.root || trigger.root, trigger);
        return;
      }
      if (this.refresh(trigger)) this.position();
    }

    // Filters for the trigger and renders with the first item selected; no
    // match closes the menu. Returns whether anything matched.
    refresh(trigger) {
      this.trigger = trigger;
      this.items = registry.search(trigger.query);
      this.selected = 0;
      if (!this.items.length) {
        this.hide();
        return false;
      }
      this.render();
      return true;
    }

    hide() {
      if (!this.isOpen) return;
      this.el.hidden = true;
      this.el.style.display = 'none';
      this.isOpen = false;
      this.root = null;
      this.trigger = null;
      this.selected = 0;
    }

    render() {
      const d = document;
      const frag = d.createDocumentFragment();
      let category = null;
      this.items.forEach((cmd, index) => {
        if (cmd.category !== category) {
          category = cmd.category;
          const heading = d.createElement('div');
          heading.className = 'command-menu-category';
          heading.textContent = category;
          frag.appendChild(heading);
        }
        const item = d.createElement('div');
        item.className = 'command-menu-item' + (index === this.selected ? ' active' : '');
        item.setAttribute('data-cmd-id', cmd.id);
        item.setAttribute('data-index', String(index));
        const iconBox = d.createElement('div');
        iconBox.className = 'command-menu-icon';
        iconBox.innerHTML = cmd.icon || '';
        const info = d.createElement('div');
        info.className = 'command-menu-info';
        const row = d.createElement('div');
        row.className = 'command-menu-label-row';
        const label = d.createElement('span');
        label.className = 'command-menu-label';
        label.textContent = cmd.label;
        const alias = d.createElement('span');
        alias.className = 'command-menu-alias';
        alias.textContent = '/' + cmd.id;
        row.append(label, alias);
        const desc = d.createElement('div');
        desc.className = 'command-menu-desc';
        desc.textContent = cmd.description || '';
        info.append(row, desc);
        item.append(iconBox, info);
        frag.appendChild(item);
      });
      this.list.replaceChildren(frag);
      this.revealSelected();
    }

    revealSelected() {
      const item = this.list && this.list.querySelector(`.command-menu-item[data-index="${this.selected}"]`);
      if (item && typeof item.scrollIntoView === 'function') item.scrollIntoView({ block: 'nearest' });
    }

    moveSelection(step) {
      if (!this.items.length) return;
      const n = this.items.length;
      this.selected = (((this.selected + step) % n) + n) % n;
      for (const item of this.list.querySelectorAll('.command-menu-item')) {
        item.classList.toggle('active', item.getAttribute('data-index') === String(this.selected));
      }
      this.revealSelected();
    }

    executeSelected() {
      this.executeCommand(this.items[this.selected]);
    }

    executeCommand(cmd) {
      if (!cmd || !this.trigger || !this.root) return;
      const root = this.root;
      const trigger = this.trigger;
      const noteEditor = root.closest ? root.closest('note-editor') : null;
      this.hide();
      try {
        const result = cmd.execute({
          cmd,
          block: trigger.block,
          root,
          triggerInfo: trigger,
          args: '',
          noteEditor,
          replaceTrigger: (text) => replaceTrigger(trigger, text, root),
        });
        if (result && typeof result.catch === 'function') {
          result.catch((err) => console.error('[Quillery Commands] Failed to execute /' + cmd.id + ':', err));
        }
      } catch (err) {
        console.error('[Quillery Commands] Failed to execute /' + cmd.id + ':', err);
      }
    }

    position() {
      if (!this.el || !this.root) return;
      const s = document.getSelection();
      if (!s || !s.rangeCount) return;
      const range = s.getRangeAt(0);
      const zero = (r) => !r || (!r.top && !r.left && !r.width && !r.height && !r.bottom && !r.right);
      let caret = range.getBoundingClientRect ? range.getBoundingClientRect() : null;
      if (zero(caret)) {
        const rects = range.getClientRects ? range.getClientRects() : [];
        if (rects.length) caret = rects[0];
        else {
          const holder = range.startContainer.nodeType === 1 ? range.startContainer : range.startContainer.parentElement;
          caret = holder && holder.getBoundingClientRect ? holder.getBoundingClientRect() : null;
        }
      }
      const cardEl = this.root.closest ? this.root.closest('.note-editor-card') || this.root : this.root;
      const card = cardEl.getBoundingClientRect();
      if (zero(caret) || (caret.left === 0 && caret.top === 0)) {
        caret = { left: card.left + 16, top: card.top + 36, bottom: card.top + 54 };
      }
      const width = 270;
      const height = Math.min(270, this.el.scrollHeight || 250);
      const vw = window.innerWidth;
      const vh = window.innerHeight;
      let left = caret.left;
      if (left + width > vw - 12) left = vw - width - 12;
      if (left < card.left + 6) left = Math.max(12, card.left + 6);
      let top = caret.bottom + 6;
      if (vh - caret.bottom < height + 16 && caret.top > height + 16) top = caret.top - height - 6;
      this.el.style.left = Math.round(left) + 'px';
      this.el.style.top = Math.round(top) + 'px';
    }
  }

  const commandMenu = new SlashCommandMenu();
  if (document.body) commandMenu.build();
  else document.addEventListener('DOMContentLoaded', () => commandMenu.build());

  window.CommandRegistry = registry;
  window.CommandMenu = commandMenu;

  if (window.__QUILLERY_TEST_HOOKS__) {
    window.__QUILLERY_TEST_HOOKS__.commands = {
      replaceTrigger,
      insertTemplate,
      flashFooterStatus,
      setAppTheme,
      isDarkActive,
      formatDate,
      templateHtml,
    };
  }
})();

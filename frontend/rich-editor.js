// Note-body logic shared by every page that shows notes: the one vocabulary a
// body is confined to and its sanitiser, plain text and hashtags, link
// detection and autolinking, and the two-way Markdown conversion. Plain script:
// publishes only `RichEditor` and `openExternalUrl` on the page.
(function () {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const HTML_NS = 'http://www.w3.org/1999/xhtml';

  // ---------------------------------------------------------------------------
  // Vocabulary

  const ALLOWED_TAGS = new Set([
    'a', 'b', 'blockquote', 'br', 'button', 'circle', 'code', 'del', 'div', 'em', 'h1',
    'h2', 'h3', 'hr', 'i', 'input', 'li', 'line', 'ol', 'p', 'path', 'polyline', 'pre',
    'rect', 's', 'span', 'strike', 'strong', 'svg', 'u', 'ul',
  ]);

  const ALLOWED_CLASSES = new Set([
    'btn-copy-code', 'done', 'quillo-calc-block', 'quillo-calc-content', 'quillo-calc-eq',
    'quillo-calc-expr', 'quillo-calc-icon', 'quillo-calc-result', 'quillo-code-block',
    'quillo-code-content', 'quillo-code-header', 'quillo-code-lang', 'quillo-code-title',
    'quillo-divider', 'quillo-task-checkbox', 'quillo-task-item', 'quillo-task-text',
    'tag-pill', 'tag-pills',
  ]);

  const ALLOWED_SVG_ATTRIBUTES = new Set([
    'd', 'fill', 'height', 'points', 'rx', 'stroke', 'stroke-linecap', 'stroke-linejoin',
    'stroke-width', 'viewbox', 'width', 'x', 'x1', 'x2', 'y', 'y1', 'y2',
  ]);

  const SVG_TAGS = new Set(['svg', 'circle', 'line', 'path', 'polyline', 'rect']);

  const LINK_TARGET = '_blank';
  const LINK_REL = 'noopener noreferrer';
  const SCRIPT_SCHEME = 'javascript:';

  function doc() {
    return typeof document !== 'undefined' ? document : null;
  }

  // Parses HTML into an inert template: nothing runs and nothing loads.
  function parseFragment(html) {
    const template = doc().createElement('template');
    template.innerHTML = html;
    return template.content;
  }

  function safeHref(value) {
    const trimmed = value == null ? '' : String(value).trim();
    return /^(?:https?:\/\/|mailto:|localhost(?:[:/]|$))/i.test(trimmed) ? trimmed : '';
  }

  function copyElement(source, out) {
    const tag = source.localName.toLowerCase();
    // Keep the source's namespace so that SVG attribute names keep their case.
    const ns = source.namespaceURI === SVG_NS ? SVG_NS : HTML_NS;
    const el = out.createElementNS(ns, tag);

    const classes = (source.getAttribute('class') || '')
      .split(/[\t\n\f\r ]+/)
      .filter((c) => ALLOWED_CLASSES.has(c));
    if (classes.length) el.setAttribute('class', classes.join(' '));

    if (source.hasAttribute('data-level')) {
      const level = parseInt(source.getAttribute('data-level'), 10);
      if (level >= 1 && level <= 5) el.setAttribute('data-level', String(level));
    }

    if (tag === 'a') {
      const href = safeHref(source.getAttribute('href'));
      if (href) {
        el.setAttribute('href', href);
        el.setAttribute('target', LINK_TARGET);
        el.setAttribute('rel', LINK_REL);
      }
    } else if (tag === 'input') {
      if (source.getAttribute('type') === 'checkbox') {
        el.setAttribute('type', 'checkbox');
        if (source.hasAttribute('checked')) el.setAttribute('checked', '');
      }
    } else if (tag === 'button') {
      el.setAttribute('type', 'button');
      el.setAttribute('contenteditable', 'false');
    } else if (SVG_TAGS.has(tag)) {
      for (const attr of Array.from(source.attributes)) {
        if (ALLOWED_SVG_ATTRIBUTES.has(attr.name.toLowerCase())) el.setAttribute(attr.name, attr.value);
      }
    }

    if (source.getAttribute('contenteditable') === 'false') el.setAttribute('contenteditable', 'false');

    copyChildren(source, el, out);
    return el;
  }

  function copyChildren(source, target, out) {
    for (const child of Array.from(source.childNodes)) {
      if (child.nodeType === 3) {
        target.appendChild(out.createTextNode(child.data));
      } else if (child.nodeType === 1) {
        if (ALLOWED_TAGS.has(child.localName.toLowerCase())) target.appendChild(copyElement(child, out));
        else copyChildren(child, target, out); // unwrapped: its children take its place
      }
      // Comments, processing instructions and the rest are dropped whole.
    }
  }

  function sanitizeOnce(html) {
    const d = doc();
    const container = d.createElement('div');
    copyChildren(parseFragment(html), container, d);
    return container.innerHTML;
  }

  function sanitizeRichHtml(html) {
    if (!html || !doc()) return '';
    // Unwrapping can leave nestings that the parser rebuilds differently when
    // the result is read again (a div inside an svg, a div inside a p). Copy
    // again until the text no longer changes, so that the stored body is
    // exactly what the next load will see.
    let out = sanitizeOnce(String(html));
    for (let i = 0; i < 4; i++) {
      const again = sanitizeOnce(out);
      if (again === out) break;
      out = again;
    }
    return out;
  }

  function isTaskDone(item) {
    if (item.classList.contains('done')) return true;
    const box = item.querySelector('input');
    return !!box && (box.checked || box.defaultChecked || box.hasAttribute('checked'));
  }

  function stripHtml(html) {
    if (!html || !doc()) return '';
    const container = doc().createElement('div');
    container.innerHTML = sanitizeRichHtml(html);
    for (const item of container.querySelectorAll('.quillo-task-item')) {
      const target = item.querySelector('.quillo-task-text') || item;
      target.insertBefore(doc().createTextNode(isTaskDone(item) ? '✓ ' : '☐ '), target.firstChild);
    }
    return container.textContent.trim();
  }

  // ---------------------------------------------------------------------------
  // Hashtags and colour codes

  function isHexColor(tag) {
    if (typeof tag !== 'string' || !tag.startsWith('#')) return false;
    const hex = tag.slice(1);
    if (![3, 4, 6, 8].includes(hex.length) || !/^[0-9a-f]+$/i.test(hex)) return false;
    if (/[0-9]/.test(hex)) return true;
    const lower = hex.toLowerCase();
    if (/^(.)\1*$/.test(lower)) return true;
    if (lower === 'abcdef' || lower === 'fedcba') return true;
    return (hex.length === 6 || hex.length === 8) && lower !== 'decade' && lower !== 'facade';
  }

  const TAG_PATTERN = /(?<=^|[\s([{"'\u00ab`])#[A-Za-z0-9_.-]+/g;
  const TAG_TRAILING = /[.,:;!?)}\]'"`\u00bb]+$/;

  function extractTags(text) {
    if (typeof text !== 'string' || !text) return [];
    const tags = [];
    for (const match of text.matchAll(TAG_PATTERN)) {
      const tag = match[0].replace(TAG_TRAILING, '');
      if (tag === '#' || isHexColor(tag) || !/[A-Za-z]/.test(tag)) continue;
      if (!tags.includes(tag)) tags.push(tag);
    }
    return tags;
  }

  // ---------------------------------------------------------------------------
  // Link detection

  const GTLD = [
    'com', 'org', 'net', 'edu', 'gov', 'io', 'co', 'ai', 'app', 'dev', 'me', 'xyz', 'lol',
    'info', 'biz', 'site', 'online', 'tech', 'store', 'space', 'live', 'cloud', 'pro', 'link',
    'club', 'design', 'art', 'today', 'blog', 'news', 'shop', 'world', 'life', 'tools',
    'social', 'media', 'top', 'fun', 'wiki', 'page', 'run', 'work', 'agency', 'tv', 'cc', 'gg',
    'fm', 'ly', 'to', 'be', 'is', 'uk', 'ca', 'de', 'jp', 'fr', 'au', 'in', 'us', 'eu', 'ch',
    'it', 'nl', 'se', 'no', 'es', 'br', 'ru', 'cn', 'kr', 'sg', 'nz', 'za', 'mx',
  ];

  const ADDRESS_CHAR = '[^\\s<>"\']';
  const SCHEME_FORM = `(?:https?:\\/\\/|www\\.)${ADDRESS_CHAR}+`;
  const LOCAL_FORM = `localhost:\\d{2,5}(?:\\/${ADDRESS_CHAR}*)?`;
  const ADDRESS_FORM =
    `${SCHEME_FORM}|${LOCAL_FORM}` +
    `|(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+(?:${GTLD.join('|')})(?::\\d{1,5})?(?:\\/${ADDRESS_CHAR}*)?`;

  // The two patterns as plain expressions. Their domain form retries every
  // label of a long dotted run at every start position, which is quadratic on
  // one long token, so the scanner below finds exactly their matches in
  // linear time; they stay as the definition it is tested against.
  const URL_PATTERN = new RegExp(ADDRESS_FORM, 'gi');
  const CARET_URL_PATTERN = new RegExp(`(?:${ADDRESS_FORM})$`, 'i');
  const SCHEME_ANYWHERE = new RegExp(SCHEME_FORM, 'gi');
  const LOCAL_ANYWHERE = new RegExp(LOCAL_FORM, 'gi');
  const SCHEME_AT_END = new RegExp(`${SCHEME_FORM}$`, 'i');
  const LOCAL_AT_END = new RegExp(`${LOCAL_FORM}$`, 'i');
  // An address never holds these, so only the text after the last of them can
  // end in one; testing just that tail keeps long lines cheap.
  const NOT_ADDRESS = /[\s<>"']/;
  const LEADING_ADDRESS_RUN = /^[^\s<>"']+/;
  // Before a link, an opening bracket belongs to the prose, not to the address.
  const NOT_TRAILING_ADDRESS = /[\s<>"'([{]/;
  const NOT_CLEAN_TRAILING = /[^.,;:!?\]}'">]/;
  const NOT_SENTENCE_END = /[^.,;:!?\]}'">)]/;

  // Where the run of characters that `stop` does not match begins at the end
  // of `text`. A loop, not an expression anchored at the end, which would
  // retry every earlier run to its end.
  function runStartAtEnd(text, stop) {
    let i = text.length;
    while (i > 0 && !stop.test(text[i - 1])) i--;
    return i;
  }

  function addressTail(text) {
    return runStartAtEnd(text, NOT_ADDRESS);
  }

  const isDigit = (c) => c >= 48 && c <= 57;
  const isAlnum = (c) => isDigit(c) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  const GTLD_SET = new Set(GTLD);
  const UNKNOWN = -2;

  // The domain form over one text: labels of letters, digits and hyphens,
  // each followed by a full stop, then a top-level domain. Every label start
  // remembers what the labels from there lead to, so each position is looked
  // at a bounded number of times.
  function domainScanner(text) {
    const n = text.length;
    const code = (i) => (i < n ? text.charCodeAt(i) : -1);
    // labelEnd[i]: the first position at or after i that is no label character.
    const labelEnd = new Int32Array(n + 1);
    labelEnd[n] = n;
    for (let i = n - 1; i >= 0; i--) {
      const c = text.charCodeAt(i);
      labelEnd[i] = c === 45 || isAlnum(c) ? labelEnd[i + 1] : i;
    }
    // A label from i to the next full stop: 1 to 63 characters, beginning
    // and ending with a letter or digit.
    const labelAt = (i) => {
      const e = labelEnd[i];
      return e > i && e - i <= 63 && code(e) === 46 && isAlnum(code(i)) && isAlnum(code(e - 1));
    };
    const next = (i) => labelEnd[i] + 1;
    // Length of the first listed top-level domain that begins at q, else 0.
    const gtldAt = (q) => {
      for (const name of GTLD) {
        let k = 0;
        for (; k < name.length; k++) {
          let c = code(q + k);
          if (c >= 65 && c <= 90) c += 32;
          if (c !== name.charCodeAt(k)) break;
        }
        if (k === name.length) return name.length;
      }
      return 0;
    };
    const allAddressFrom = (() => {
      let last = -1;
      for (let i = n - 1; i >= 0; i--) {
        if (NOT_ADDRESS.test(text[i])) {
          last = i;
          break;
        }
      }
      return (i) => i > last;
    })();

    // Resolves memo[q] for a label start q: follow the chain of labels from
    // q, then settle each from the deepest back, since the deeper answer
    // decides the shallower one.
    function resolve(memo, q, settle) {
      const chain = [];
      let p = q;
      while (memo[p] === UNKNOWN && labelAt(p)) {
        chain.push(p);
        p = next(p);
      }
      let value = memo[p] !== UNKNOWN ? memo[p] : settle(p, -1);
      memo[p] = value;
      for (let k = chain.length - 1; k >= 0; k--) {
        value = settle(chain[k], value);
        memo[chain[k]] = value;
      }
      return memo[q];
    }

    // Unanchored, as the expression backtracks: the most labels after which a
    // top-level domain begins. Value: where that domain begins, or -1.
    const greedy = new Int32Array(n + 1).fill(UNKNOWN);
    const greedySettle = (q, deeper) => (deeper >= 0 ? deeper : gtldAt(q) ? q : -1);

    // The end of the domain-form match that starts at i, or -1.
    function matchAt(i) {
      if (!labelAt(i)) return -1;
      const g = resolve(greedy, next(i), greedySettle);
      if (g < 0) return -1;
      let end = g + gtldAt(g);
      if (code(end) === 58 && isDigit(code(end + 1))) {
        let j = end + 1;
        while (j - end <= 5 && isDigit(code(j))) j++;
        end = j;
      }
      if (code(end) === 47) {
        end++;
        while (end < n && !NOT_ADDRESS.test(text[end])) end++;
      }
      return end;
    }

    // Anchored at the end of the text: some number of labels, then a whole
    // top-level domain, then an optional port and an optional path that run
    // to the end. Value: 1 when they can, 0 when not.
    const restRunsToEnd = (r) => {
      if (r === n) return true;
      if (code(r) === 47) return allAddressFrom(r + 1);
      if (code(r) !== 58) return false;
      let j = r + 1;
      while (isDigit(code(j))) j++;
      if (j - r - 1 < 1 || j - r - 1 > 5) return false;
      return j === n || (code(j) === 47 && allAddressFrom(j + 1));
    };
    const anchored = new Int32Array(n + 1).fill(UNKNOWN);
    const anchoredSettle = (q, deeper) => {
      if (deeper === 1) return 1;
      const r = labelEnd[q];
      return r > q && GTLD_SET.has(text.slice(q, r).toLowerCase()) && restRunsToEnd(r) ? 1 : 0;
    };
    const endsAt = (i) => labelAt(i) && resolve(anchored, next(i), anchoredSettle) === 1;

    return { matchAt, endsAt };
  }

  function firstMatch(re, text, from) {
    re.lastIndex = from;
    const m = re.exec(text);
    return m ? { index: m.index, end: m.index + m[0].length } : null;
  }

  // Every match of `URL_PATTERN` in `text`, left to right, without overlaps,
  // as { index, text }. The forms are tried in their order at each start.
  function findAddresses(text) {
    const found = [];
    const domain = domainScanner(text);
    let scheme = firstMatch(SCHEME_ANYWHERE, text, 0);
    let local = firstMatch(LOCAL_ANYWHERE, text, 0);
    let dom = null;
    let scanned = 0; // every start before this holds no domain match
    const nextDomain = (from) => {
      for (let i = Math.max(from, scanned); i < text.length; i++) {
        const end = domain.matchAt(i);
        if (end >= 0) {
          scanned = i + 1;
          return { index: i, end };
        }
      }
      scanned = text.length;
      return null;
    };
    dom = nextDomain(0);
    let pos = 0;
    for (;;) {
      if (scheme && scheme.index < pos) scheme = firstMatch(SCHEME_ANYWHERE, text, pos);
      if (local && local.index < pos) local = firstMatch(LOCAL_ANYWHERE, text, pos);
      if (dom && dom.index < pos) dom = nextDomain(pos);
      let best = null;
      for (const m of [scheme, local, dom]) if (m && (!best || m.index < best.index)) best = m;
      if (!best) return found;
      found.push({ index: best.index, text: text.slice(best.index, best.end) });
      pos = best.end;
    }
  }

  // The match of an address form that ends at the end of `text`, as
  // { index, text }, or null: the leftmost start from which a form runs to
  // the end.
  function matchAddressAtEnd(text) {
    const start = addressTail(text);
    const tail = text.slice(start);
    let index = -1;
    for (const re of [SCHEME_AT_END, LOCAL_AT_END]) {
      const m = re.exec(tail);
      if (m && (index < 0 || m.index < index)) index = m.index;
    }
    const domain = domainScanner(tail);
    const limit = index < 0 ? tail.length : index;
    for (let i = 0; i < limit; i++) {
      if (domain.endsAt(i)) {
        index = i;
        break;
      }
    }
    return index < 0 ? null : { index: start + index, text: tail.slice(index) };
  }

  function isPotentialUrl(str) {
    if (typeof str !== 'string' || !str) return false;
    const trimmed = str.trim();
    if (
      trimmed.startsWith('#') ||
      trimmed.startsWith('blob:') ||
      trimmed.startsWith('data:') ||
      trimmed.startsWith(SCRIPT_SCHEME)
    ) {
      return false;
    }
    return matchAddressAtEnd(trimmed) !== null;
  }

  function cleanUrl(raw) {
    if (!raw) return '';
    let url = String(raw);
    url = url.slice(0, runStartAtEnd(url, NOT_CLEAN_TRAILING));
    if (url.endsWith(')')) {
      const closing = url.split(')').length - 1;
      const opening = url.split('(').length - 1;
      if (closing > opening) url = url.slice(0, -1);
    }
    return url;
  }

  function normalizeHref(url) {
    const trimmed = url ? String(url).trim() : '';
    if (!trimmed) return ''; // never a bare "https://"
    if (/^(?:https?:\/\/|mailto:)/i.test(trimmed)) return trimmed;
    if (/^localhost[:/]/i.test(trimmed)) return 'http://' + trimmed;
    return 'https://' + trimmed;
  }

  function textContainsPotentialUrl(text) {
    return text.includes('.') || text.includes('://') || text.includes('localhost');
  }

  function linkTitle(href) {
    return 'Open ' + href + ' in default browser';
  }

  function setLinkAttributes(link, href, automatic) {
    link.setAttribute('href', href);
    link.setAttribute('target', LINK_TARGET);
    link.setAttribute('rel', LINK_REL);
    link.setAttribute('title', linkTitle(href));
    if (automatic) link.setAttribute('data-autolink', 'true');
  }

  function makeLink(d, text, href, automatic) {
    const link = d.createElement('a');
    setLinkAttributes(link, href, automatic);
    link.textContent = text;
    return link;
  }

  // ---------------------------------------------------------------------------
  // Opening links

  async function openExternalUrl(url) {
    const target = normalizeHref(url);
    if (!target) return;
    const bridge = window.__QUILLERY__;
    if (bridge && bridge.core && typeof bridge.core.invoke === 'function') {
      try {
        await bridge.core.invoke('open_external_url', { url: target });
        return;
      } catch (_) {
        try {
          await bridge.core.invoke('open_url', { url: target });
          return;
        } catch (err) {
          console.warn('Failed to open URL through the host:', err);
        }
      }
    }
    try {
      window.open(target, '_blank', 'noopener,noreferrer');
    } catch (err) {
      console.error('Failed to open URL in browser:', err);
    }
  }

  // A click or middle click on a link inside a note body opens it outside the
  // program. Returns whether the event was taken.
  function handleEditorLinkClick(event) {
    const start = event.target && event.target.nodeType === 1 ? event.target : event.target && event.target.parentElement;
    const link = start && start.closest ? start.closest('a') : null;
    if (!link || !link.hasAttribute('href')) return false;
    const href = link.getAttribute('href');
    if (
      link.hasAttribute('download') ||
      href.startsWith('blob:') ||
      href.startsWith('#') ||
      href.startsWith(SCRIPT_SCHEME)
    ) {
      return false;
    }
    const selection = window.getSelection ? window.getSelection() : null;
    if (selection && !selection.isCollapsed && selection.toString().trim() !== '') return false;
    event.preventDefault();
    event.stopPropagation();
    openExternalUrl(href);
    return true;
  }

  // ---------------------------------------------------------------------------
  // Autolinking

  function hasAncestorBelow(node, root, tags) {
    for (let p = node.parentNode; p && p !== root; p = p.parentNode) {
      if (p.nodeType === 1 && tags.includes(p.localName)) return true;
    }
    return false;
  }

  function linkifyTextNode(textNode) {
    const text = textNode.data;
    if (!text || !textContainsPotentialUrl(text)) return;
    const found = [];
    for (const m of findAddresses(text)) {
      const cleaned = cleanUrl(m.text);
      if (cleaned) found.push({ index: m.index, text: cleaned });
    }
    if (!found.length) return;
    const d = textNode.ownerDocument;
    const parts = [];
    let pos = 0;
    for (const { index, text: address } of found) {
      if (index > pos) parts.push(d.createTextNode(text.slice(pos, index)));
      parts.push(makeLink(d, address, normalizeHref(address), true));
      pos = index + address.length;
    }
    if (pos < text.length) parts.push(d.createTextNode(text.slice(pos)));
    textNode.replaceWith(...parts);
  }

  function autolinkNode(root) {
    if (!root) return;
    const d = root.ownerDocument || root;
    const walker = d.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!hasAncestorBelow(n, root, ['a', 'code', 'pre', 'style', 'script'])) nodes.push(n);
    }
    nodes.forEach(linkifyTextNode);
    syncAndCleanLinks(root);
  }

  function linkifyHtml(html) {
    if (!html) return html;
    if (!textContainsPotentialUrl(html)) return sanitizeRichHtml(html);
    const container = doc().createElement('div');
    container.innerHTML = sanitizeRichHtml(html);
    autolinkNode(container);
    return sanitizeRichHtml(container.innerHTML);
  }

  // --- live link clean-up ------------------------------------------------------

  // The caret as a node and offset, kept current while links are rewritten.
  function readCaret(root) {
    const d = root.ownerDocument;
    const selection = d && d.getSelection ? d.getSelection() : null;
    if (!selection || !selection.rangeCount) return null;
    const range = selection.getRangeAt(0);
    return { node: range.startContainer, offset: range.startOffset, selection };
  }

  function moveCaret(caret, node, offset) {
    caret.node = node;
    caret.offset = offset;
    try {
      caret.selection.collapse(node, offset);
    } catch (_) {
      // The platform refused the position; leave the selection where it is.
    }
  }

  // Character offset of the caret inside `link`, or -1 when it is elsewhere.
  function caretOffsetIn(link, caret) {
    if (!caret || !link.contains(caret.node)) return -1;
    const range = link.ownerDocument.createRange();
    range.selectNodeContents(link);
    try {
      range.setEnd(caret.node, caret.offset);
    } catch (_) {
      return -1;
    }
    return range.toString().length;
  }

  function onLinkOrChild(link, caret) {
    return !!caret && (caret.node === link || caret.node.parentNode === link);
  }

  // Replaces a link's content by one text node, keeping a caret that was
  // inside the link at the same character.
  function setLinkText(link, text, caret, shift) {
    const offset = caretOffsetIn(link, caret);
    link.textContent = text;
    if (offset >= 0) moveCaret(caret, link.firstChild, Math.min(offset + shift, text.length));
    return link.firstChild;
  }

  // Removes the white space at the end of a link's text, wherever it sits in
  // the link's descendants; returns it.
  function takeTrailingWhiteSpace(link) {
    let taken = '';
    const texts = [];
    const walker = link.ownerDocument.createTreeWalker(link, 4);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n);
    for (let i = texts.length - 1; i >= 0; i--) {
      const node = texts[i];
      const ws = node.data.slice(runStartAtEnd(node.data, /\S/));
      taken = ws + taken;
      node.deleteData(node.data.length - ws.length, ws.length);
      if (node.data.length) break;
    }
    return taken;
  }

  function cleanLink(link, caret) {
    const d = link.ownerDocument;

    // a. A link without visible text goes.
    if (!link.textContent.trim()) {
      link.remove();
      return;
    }

    // b. Text typed right after the link joins it, but not the punctuation
    //    that ends a sentence around an address.
    const next = link.nextSibling;
    if (next && next.nodeType === 3) {
      const run = LEADING_ADDRESS_RUN.exec(next.data);
      if (run) {
        const oldText = link.textContent;
        const keep = Math.max(0, cleanUrl(oldText + run[0]).length - oldText.length);
        if (keep > 0) {
          const glued = run[0].slice(0, keep);
          const textNode = setLinkText(link, oldText + glued, caret, 0);
          const caretHere = caret && caret.node === next;
          const oldOffset = caretHere ? caret.offset : 0;
          next.deleteData(0, keep);
          if (caretHere && oldOffset <= keep) {
            moveCaret(caret, textNode, Math.min(oldText.length + oldOffset, textNode.length));
          } else if (caretHere) {
            moveCaret(caret, next, oldOffset - keep);
          }
          if (!next.data.length) next.remove();
        }
      }
    }

    // c. Text typed right before the link joins it.
    const prev = link.previousSibling;
    if (prev && prev.nodeType === 3) {
      const stayed = runStartAtEnd(prev.data, NOT_TRAILING_ADDRESS);
      const run = prev.data.slice(stayed);
      if (run) {
        const caretHere = caret && caret.node === prev;
        const oldOffset = caretHere ? caret.offset : 0;
        const textNode = setLinkText(link, run + link.textContent, caret, run.length);
        prev.deleteData(stayed, run.length);
        if (caretHere && oldOffset >= stayed) {
          moveCaret(caret, textNode, Math.min(Math.max(oldOffset - stayed, 0), textNode.length));
        }
        if (!prev.data.length) prev.remove();
      }
    }

    // d. White space typed at the end of a link leaves it.
    if (/\s$/.test(link.textContent)) {
      const caretInLink = onLinkOrChild(link, caret);
      const space = d.createTextNode(takeTrailingWhiteSpace(link));
      link.after(space);
      if (caretInLink) moveCaret(caret, space, space.length);
    }

    // e. Links whose address follows their text.
    const current = link.textContent.trim();
    const cleaned = cleanUrl(current);
    const address = link.getAttribute('href') || '';
    const automatic =
      link.hasAttribute('data-autolink') ||
      current === address ||
      normalizeHref(current) === address ||
      address.includes(current) ||
      isPotentialUrl(cleaned);
    if (!automatic) return;

    if (isPotentialUrl(cleaned)) {
      // f.
      setLinkAttributes(link, normalizeHref(cleaned), true);
    } else {
      // g. No longer an address: plain text, caret kept.
      const offset = caretOffsetIn(link, caret);
      const text = d.createTextNode(link.textContent);
      link.replaceWith(text);
      if (offset >= 0) moveCaret(caret, text, Math.min(offset, text.length));
    }
  }

  function syncAndCleanLinks(root) {
    if (!root || !root.querySelectorAll) return;
    const links = Array.from(root.querySelectorAll('a'));
    for (const link of links) {
      // The selection's range follows the edits of earlier links by itself.
      if (root.contains(link)) cleanLink(link, readCaret(root));
    }
  }

  // --- caret-time autolink (Space and Enter) ---------------------------------

  const MARKDOWN_LINK_AT_END = /\[([^\]]+)\]\(([^)\s]+)\)$/;

  function checkAndAutolinkWordBeforeCaret(root, trailingChar) {
    const d = root && root.ownerDocument;
    const selection = d && d.getSelection ? d.getSelection() : null;
    if (!selection || !selection.rangeCount || !selection.isCollapsed) return false;
    const node = selection.anchorNode;
    if (!node || node.nodeType !== 3 || !root.contains(node)) return false;
    if (hasAncestorBelow(node, root, ['a', 'code', 'pre'])) return false;

    const trailing = trailingChar || '';
    const offset = selection.anchorOffset;
    const before = node.data.slice(0, offset);
    const after = node.data.slice(offset);
    const parts = [];
    let tail;

    const md = MARKDOWN_LINK_AT_END.exec(before);
    if (md) {
      if (md.index > 0) parts.push(d.createTextNode(before.slice(0, md.index)));
      parts.push(makeLink(d, md[1], normalizeHref(md[2]), false));
      tail = d.createTextNode(trailing + after);
    } else {
      // An address followed by the punctuation of the sentence it ends
      // ("see example.com.") is linked without that punctuation.
      const punctuation = before.slice(runStartAtEnd(before, NOT_SENTENCE_END));
      let match = matchAddressAtEnd(before);
      if (!match && punctuation) {
        const found = matchAddressAtEnd(before.slice(0, before.length - punctuation.length));
        if (found) match = { index: found.index, text: before.slice(found.index) };
      }
      if (!match) return false;
      const address = cleanUrl(match.text);
      if (!address) return false;
      if (match.index > 0) parts.push(d.createTextNode(before.slice(0, match.index)));
      parts.push(makeLink(d, address, normalizeHref(address), true));
      tail = d.createTextNode(match.text.slice(address.length) + trailing + after);
    }

    const caretOffset = tail.length - after.length;
    parts.push(tail);
    node.replaceWith(...parts);
    try {
      selection.collapse(tail, caretOffset);
    } catch (_) {
      // keep the platform's selection
    }
    root.dispatchEvent(new window.Event('input', { bubbles: true }));
    return true;
  }

  // ---------------------------------------------------------------------------
  // Markdown

  const HTML_TEST = /<(?:div|p|ul|ol|li|b|i|u|s|strong|em|h[1-6]|blockquote|span|input)[\s>]/i;
  const CHARACTER_REFERENCE = /&(?:#\d+|#x[0-9a-f]+|[a-z][a-z0-9]*);/i;
  const NON_BR_TAG = /<\/?(?!br\b)[a-z]/i;

  const COPY_ICON =
    '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
    'stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
    '<rect x="9" y="9" width="13" height="13" rx="2"></rect>' +
    '<path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"></path></svg>';

  function escapeText(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  // A single-line body that the editor wrote (loose text with inline markup
  // or character references) is already in its final form: sanitising it
  // changes nothing. Markdown and plain text almost never are, because a bare
  // ampersand or angle bracket, or a hand-written link, changes. Bodies whose
  // only markup is line breaks stay Markdown.
  function isEditorLine(text) {
    if (text.includes('\n')) return false;
    if (!CHARACTER_REFERENCE.test(text) && !NON_BR_TAG.test(text)) return false;
    return sanitizeRichHtml(text) === text;
  }

  function codeBlockHtml(language, code) {
    return (
      '<pre class="quillo-code-block"><div class="quillo-code-header" contenteditable="false">' +
      '<span class="quillo-code-title">CODE BLOCK</span>' +
      `<span class="quillo-code-lang">${escapeText(language)}</span>` +
      `<button class="btn-copy-code" type="button" contenteditable="false">${COPY_ICON}</button>` +
      `</div><code class="quillo-code-content">${code ? escapeText(code) : '<br>'}</code></pre>`
    );
  }

  function taskHtml(level, done, rest) {
    const inline = formatInlineMarkdown(rest) || '<br>';
    const levelAttr = level > 0 ? ` data-level="${level}"` : '';
    return (
      `<div class="quillo-task-item${done ? ' done' : ''}"${levelAttr}>` +
      `<input type="checkbox" class="quillo-task-checkbox"${done ? ' checked' : ''}>` +
      `<span class="quillo-task-text">${inline}</span></div>`
    );
  }

  function indentLevel(leading) {
    let width = 0;
    for (const ch of leading) width += ch === '\t' ? 2 : 1;
    return Math.min(Math.floor(width / 2), 4);
  }

  const RE_DIVIDER = /^\s*(?:[-*_]\s*){3,}$/;
  const RE_FENCE = /^```/;
  const RE_TASK = /^(\s*)[-*+]\s+\[([ xX])\]\s*(.*)$/;
  const RE_SLASH_TASK = /^(\s*)\/(?:todo|task):?\s*(?:\[([ xX])\]\s*)?(.*)$/i;
  const RE_BULLET = /^\s*[-*+•]\s+(.*)$/;
  const RE_NUMBER = /^\s*\d+[.)]\s+(.*)$/;
  const RE_QUOTE = /^\s*>+\s*(.*)$/;
  const RE_HEADING = /^(#{1,3})\s+(.*)$/;

  function markdownToHtml(md) {
    if (!md) return '';
    const text = String(md);
    if (HTML_TEST.test(text) || isEditorLine(text)) return linkifyHtml(sanitizeRichHtml(text));

    const lines = text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
    const out = [];
    let openList = null; // 'ul' or 'ol' while a list is open
    const closeLists = () => {
      if (openList) out.push(`</${openList}>`);
      openList = null;
    };
    const inlineOrBreak = (s) => formatInlineMarkdown(s) || '<br>';
    const listItem = (tag, itemText) => {
      if (openList !== tag) {
        closeLists();
        out.push(`<${tag}>`);
        openList = tag;
      }
      out.push(`<li>${inlineOrBreak(itemText)}</li>`);
    };

    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      let m;
      if (RE_DIVIDER.test(line)) {
        closeLists();
        out.push('<hr class="quillo-divider">');
      } else if (RE_FENCE.test(line)) {
        closeLists();
        const language = (/^```(\w*)/.exec(line)[1] || 'code').toUpperCase();
        const code = [];
        i++;
        while (i < lines.length && !RE_FENCE.test(lines[i])) code.push(lines[i++]);
        out.push(codeBlockHtml(language, code.join('\n')));
      } else if ((m = RE_TASK.exec(line)) || (m = RE_SLASH_TASK.exec(line))) {
        closeLists();
        out.push(taskHtml(indentLevel(m[1]), m[2] === 'x' || m[2] === 'X', m[3]));
      } else if ((m = RE_BULLET.exec(line))) {
        listItem('ul', m[1]);
      } else if ((m = RE_NUMBER.exec(line))) {
        listItem('ol', m[1]);
      } else {
        closeLists();
        if ((m = RE_QUOTE.exec(line))) {
          out.push(`<blockquote>${inlineOrBreak(m[1])}</blockquote>`);
        } else if ((m = RE_HEADING.exec(line))) {
          const tag = 'h' + m[1].length;
          out.push(`<${tag}>${inlineOrBreak(m[2])}</${tag}>`);
        } else if (!line.trim()) {
          out.push('<div><br></div>');
        } else {
          out.push(`<div>${inlineOrBreak(line)}</div>`);
        }
      }
    }
    closeLists();
    return sanitizeRichHtml(out.join(''));
  }

  function formatInlineMarkdown(text) {
    if (!text) return '';
    let html = escapeText(String(text));
    html = html.replace(/\*\*(.+?)\*\*/g, '<b>$1</b>');
    html = html.replace(/__(.+?)__/g, '<b>$1</b>');
    html = html.replace(/\*(.+?)\*/g, '<i>$1</i>');
    html = html.replace(/_(.+?)_/g, '<i>$1</i>');
    html = html.replace(/~~(.+?)~~/g, '<s>$1</s>');
    html = html.replace(/`([^`]+)`/g, '<code>$1</code>');
    html = html.replace(/\[([^\]]+)\]\(((?:https?:\/\/|www\.)[^\s)]+)\)/g, (_, title, address) => {
      const href = normalizeHref(address);
      return `<a href="${href.replace(/"/g, '&quot;')}" target="${LINK_TARGET}" rel="${LINK_REL}">${title}</a>`;
    });
    return linkifyHtml(html);
  }

  function htmlToMarkdown(html) {
    if (!html) return '';
    const container = doc().createElement('div');
    container.innerHTML = sanitizeRichHtml(html);
    const md = Array.from(container.childNodes).map(nodeToMarkdown).join('');
    return md.replace(/\n{3,}/g, '\n\n').trim();
  }

  function childrenToMarkdown(el) {
    return Array.from(el.childNodes).map(nodeToMarkdown).join('');
  }

  function nodeToMarkdown(node) {
    if (node.nodeType === 3) return node.data;
    if (node.nodeType !== 1) return '';
    const el = node;
    const tag = el.localName;
    const classes = el.classList;

    if (tag === 'pre') {
      const content = el.querySelector('.quillo-code-content') || el.querySelector('code');
      const code = (content ? content.textContent : childrenToMarkdown(el)).replace(/\n$/, '');
      const label = el.querySelector('.quillo-code-lang');
      let language = label ? label.textContent.trim().toLowerCase() : '';
      if (language === 'code' || language === 'text') language = '';
      return '```' + language + '\n' + code + '\n```\n';
    }
    if (tag === 'div' && classes.contains('quillo-task-item')) {
      const span = el.querySelector('.quillo-task-text');
      const text = (span ? nodeToMarkdown(span) : childrenToMarkdown(el)).trim();
      const level = parseInt(el.getAttribute('data-level'), 10) || 0;
      return '  '.repeat(Math.max(level, 0)) + (isTaskDone(el) ? '- [x] ' : '- [ ] ') + text + '\n';
    }
    if (tag === 'div' && classes.contains('quillo-calc-block')) {
      const content = el.querySelector('.quillo-calc-content');
      return (content ? content.textContent : childrenToMarkdown(el)).trim() + '\n';
    }
    if (tag === 'ul' || tag === 'ol') {
      const items = Array.from(el.children).map(
        (child, i) => (tag === 'ul' ? '- ' : `${i + 1}. `) + nodeToMarkdown(child).trim(),
      );
      return items.join('\n') + '\n';
    }

    const inner = childrenToMarkdown(el);
    switch (tag) {
      case 'b':
      case 'strong':
        return '**' + inner + '**';
      case 'i':
      case 'em':
        return '*' + inner + '*';
      case 's':
      case 'strike':
      case 'del':
        return '~~' + inner + '~~';
      case 'u':
        return '<u>' + inner + '</u>';
      case 'code':
        return el.closest('pre') ? inner : '`' + inner + '`';
      case 'hr':
        return '\n---\n';
      case 'a': {
        const href = el.getAttribute('href') || '';
        const text = el.textContent.trim();
        if (!text || text === href || normalizeHref(text) === href) return href;
        return '[' + inner + '](' + href + ')';
      }
      case 'h1':
        return '# ' + inner + '\n';
      case 'h2':
        return '## ' + inner + '\n';
      case 'h3':
        return '### ' + inner + '\n';
      case 'blockquote':
        return '> ' + inner + '\n';
      case 'br':
        return '\n';
      case 'div':
      case 'p':
        return inner + '\n';
      default:
        return inner;
    }
  }

  // ---------------------------------------------------------------------------

  window.RichEditor = {
    sanitizeRichHtml,
    markdownToHtml,
    htmlToMarkdown,
    stripHtml,
    openExternalUrl,
    autolinkNode,
    linkifyHtml,
    normalizeHref,
    isPotentialUrl,
    syncAndCleanLinks,
    isHexColor,
    extractTags,
  };
  window.openExternalUrl = openExternalUrl;

  // Internals the page tests reach directly; the hook exists only under test.
  if (window.__QUILLERY_TEST_HOOKS__) {
    window.__QUILLERY_TEST_HOOKS__.richEditor = {
      safeHref,
      cleanUrl,
      formatInlineMarkdown,
      checkAndAutolinkWordBeforeCaret,
      handleEditorLinkClick,
      findAddresses,
      matchAddressAtEnd,
      URL_PATTERN,
      CARET_URL_PATTERN,
    };
  }
})();

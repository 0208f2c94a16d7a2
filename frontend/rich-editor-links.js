// Links in note bodies: address detection, the linkifiers for text, trees and
// HTML text, the live clean-up of links whose text was edited, the caret-time
// autolink, and opening a link outside the program.
(function () {
  'use strict';

  const { RichEditor } = window;
  const shared = RichEditor._shared;
  const { HTML_NS, LINK_TARGET, LINK_REL, LINK_ATTRIBUTES, SCRIPT_SCHEME, MAX_DEPTH, LINKED_RUN, doc,
    parseFragment, safeHref, serialText, serialAttribute, startTag, copyTree, sanitizeTree,
    sanitizeRichHtml, sanitizeParsed, runStartAtEnd, forTests } = shared;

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
  // Every match of an address form holds one of these: a scheme, a port
  // after localhost, or a label's last character, a full stop and the first
  // letter of a top-level domain. Most text with a full stop holds none.
  const DOMAIN_HINT = /[a-z0-9]\.[a-z]/i;
  const ADDRESS_HINT = /[a-z0-9]\.[a-z]|https?:\/\/|www\.|localhost:\d/i;

  function addressTail(text) {
    return runStartAtEnd(text, NOT_ADDRESS);
  }

  const isDigit = (c) => c >= 48 && c <= 57;
  const isAlnum = (c) => isDigit(c) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  const GTLD_SET = new Set(GTLD);
  // The names by their first letter, each list in the order of `GTLD`.
  const GTLD_BY_FIRST = new Map();
  for (const name of GTLD) {
    const first = name.charCodeAt(0);
    if (!GTLD_BY_FIRST.has(first)) GTLD_BY_FIRST.set(first, []);
    GTLD_BY_FIRST.get(first).push(name);
  }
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
      let first = code(q);
      if (first >= 65 && first <= 90) first += 32;
      for (const name of GTLD_BY_FIRST.get(first) || []) {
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
    // Whether every character from i on may stand in an address.
    let last = null; // the last that may not, found on first use
    const allAddressFrom = (i) => {
      if (last === null) last = runStartAtEnd(text, NOT_ADDRESS) - 1;
      return i > last;
    };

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
    // Made on first use, as `anchored` below: a scan for matches needs only
    // this one, a test at the end only that one.
    let greedy = null;
    const greedySettle = (q, deeper) => (deeper >= 0 ? deeper : gtldAt(q) ? q : -1);

    // The end of the domain-form match that starts at i, or -1.
    function matchAt(i) {
      if (!labelAt(i)) return -1;
      if (!greedy) greedy = new Int32Array(n + 1).fill(UNKNOWN);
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
    let anchored = null;
    const anchoredSettle = (q, deeper) => {
      if (deeper === 1) return 1;
      const r = labelEnd[q];
      return r > q && GTLD_SET.has(text.slice(q, r).toLowerCase()) && restRunsToEnd(r) ? 1 : 0;
    };
    const endsAt = (i) => {
      if (!labelAt(i)) return false;
      if (!anchored) anchored = new Int32Array(n + 1).fill(UNKNOWN);
      return resolve(anchored, next(i), anchoredSettle) === 1;
    };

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
    if (!ADDRESS_HINT.test(text)) return found;
    const domain = DOMAIN_HINT.test(text) ? domainScanner(text) : null;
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
    dom = domain && nextDomain(0);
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
    if (!ADDRESS_HINT.test(tail)) return null;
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

  // True while links are made in a tree that is only read back as text: the
  // copy writes target and rel itself and drops the title, so only the
  // address and the mark of an automatic link are set there, and only when
  // they change. Each attribute set costs the engine's DOM dearly.
  let inertLinks = false;
  // Set whenever linking changes the text, a link or a link's address: a
  // flag, since an observer of every change costs a record for each.
  let linksChanged = false;

  function setLinkAttributes(link, href, automatic) {
    if (inertLinks) {
      if (link.getAttribute('href') !== href) {
        link.setAttribute('href', href);
        linksChanged = true;
      }
      if (automatic && !link.hasAttribute('data-autolink')) link.setAttribute('data-autolink', 'true');
      return;
    }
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
    // Of the other buttons only the middle one opens a link; a right click is for the menu.
    if (event.type === 'auxclick' && event.button !== 1) return false;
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

  // A body with many addresses tends to repeat its texts and links: the
  // answers for short ones are kept for a while.
  function remembered(fn) {
    const answers = new Map();
    return (text) => {
      if (text.length > 256) return fn(text);
      let answer = answers.get(text);
      if (answer === undefined) {
        if (answers.size >= 4096) answers.clear();
        answer = fn(text);
        answers.set(text, answer);
      }
      return answer;
    };
  }
  const addressesIn = remembered((text) =>
    findAddresses(text)
      .map((m) => ({ index: m.index, address: cleanUrl(m.text) }))
      .filter((m) => m.address)
  );

  function linkifyTextNode(textNode) {
    const text = textNode.data;
    if (!text) return;
    const found = addressesIn(text);
    if (!found.length) return;
    const d = textNode.ownerDocument;
    const parts = [];
    let pos = 0;
    for (const { index, address } of found) {
      if (index > pos) parts.push(d.createTextNode(text.slice(pos, index)));
      parts.push(makeLink(d, address, normalizeHref(address), true));
      pos = index + address.length;
    }
    if (pos < text.length) parts.push(d.createTextNode(text.slice(pos)));
    textNode.replaceWith(...parts);
    linksChanged = true;
  }

  const NOT_AUTOLINKED = new Set(['a', 'code', 'pre', 'style', 'script']);

  function autolinkNode(root) {
    if (!root) return;
    // The text nodes outside links and code, in document order; the walk
    // steps over those subtrees instead of asking every text node for its
    // ancestors, which costs the depth for each. With them, the links met.
    const asText = inertLinks && !elementLinksOnly;
    const nodes = [];
    const links = [];
    let n = root.firstChild;
    while (n) {
      if (n.nodeType === 3) {
        if (ADDRESS_HINT.test(n.data)) nodes.push(n);
      } else if (asText && n.nodeType === 1 && n.localName === 'a') {
        links.push(n);
      } else if (n.nodeType === 1 && n.firstChild && !NOT_AUTOLINKED.has(n.localName)) {
        n = n.firstChild;
        continue;
      }
      while (n !== root && !n.nextSibling) n = n.parentNode;
      n = n === root ? null : n.nextSibling;
    }
    if (asText) linkTextRuns(nodes, links);
    else nodes.forEach(linkifyTextNode);
    syncAndCleanLinks(root);
  }

  // --- linking runs of text as text ---------------------------------------------
  //
  // In a tree that is only read back as text, each run of sibling text nodes
  // and links is linked and cleaned on strings, by the very steps of
  // `linkifyTextNode` and `cleanLink`, and one text node of it stays in the
  // tree as a placeholder that the copy writes out as the run. Made as
  // elements, a body of many addresses would cost an element made and unmade
  // for each, at every pass. A run is bounded by other elements, where the
  // clean-up never reaches, so runs are linked apart and in any order.

  // Under test: every run linked with elements, for a reference.
  let elementLinksOnly = false;

  // Pieces of a run in a list: text { text } or a link { link: true, text,
  // href, auto, el, marked }, where `el` is the link element the piece came
  // from and `marked` tells that its content is still that element's, with
  // markup, rather than the one text.
  function pieceList() {
    return { head: null, tail: null };
  }

  function addPiece(list, piece, after = list.tail) {
    piece.prev = after;
    piece.next = after ? after.next : list.head;
    if (piece.next) piece.next.prev = piece;
    else list.tail = piece;
    if (after) after.next = piece;
    else list.head = piece;
    return piece;
  }

  function dropPiece(list, piece) {
    if (piece.prev) piece.prev.next = piece.next;
    else list.head = piece.next;
    if (piece.next) piece.next.prev = piece.prev;
    else list.tail = piece.prev;
  }

  const isLinkElement = (n) => n.nodeType === 1 && n.localName === 'a';

  const holdsOnlyText = (el) => {
    for (let c = el.firstChild; c; c = c.nextSibling) if (c.nodeType !== 3) return false;
    return true;
  };

  // The run of text and links around a text node or link, and whether it can
  // be linked as text: not inside an svg, and no link inside a link.
  function runAround(node) {
    const parent = node.parentNode;
    let plain = !(parent.nodeType === 1 && parent.namespaceURI !== HTML_NS);
    const inRun = (n) => {
      if (n.nodeType === 3) return true;
      if (!isLinkElement(n)) return false;
      if (plain && (n.namespaceURI !== HTML_NS || (!holdsOnlyText(n) && n.querySelector('a')))) plain = false;
      return true;
    };
    inRun(node);
    let first = node;
    while (first.previousSibling && inRun(first.previousSibling)) first = first.previousSibling;
    const nodes = [first];
    for (let n = first.nextSibling; n && inRun(n); n = n.nextSibling) nodes.push(n);
    return { nodes, plain };
  }

  // Text pieces with addresses become text and links, as `linkifyTextNode`.
  function linkPieces(list) {
    let changed = false;
    for (let p = list.head; p; ) {
      const next = p.next;
      if (!p.link && ADDRESS_HINT.test(p.text)) {
        const text = p.text;
        let pos = 0;
        let at = p.prev;
        let made = false;
        for (const { index, address } of addressesIn(text)) {
          if (index > pos) at = addPiece(list, { text: text.slice(pos, index) }, at);
          at = addPiece(list, { link: true, text: address, href: normalizeHref(address), auto: true, el: null }, at);
          made = true;
          pos = index + address.length;
        }
        if (made) {
          if (pos < text.length) addPiece(list, { text: text.slice(pos) }, at);
          dropPiece(list, p);
          changed = true;
        }
      }
      p = next;
    }
    return changed;
  }

  // The clean-up of every link of the list, in order, as `cleanLink`.
  // `gone` counts the links taken out: the next load may read the text they
  // leave otherwise.
  function cleanPieces(list) {
    const links = [];
    for (let p = list.head; p; p = p.next) if (p.link) links.push(p);
    const state = { changed: false, gone: 0 };
    for (const link of links) cleanPiece(list, link, state);
    return state;
  }

  // What step e of the clean-up makes of a link's trimmed text.
  const readLinkText = remembered((current) => {
    const cleaned = cleanUrl(current);
    const potential = isPotentialUrl(cleaned);
    return { potential, href: potential ? normalizeHref(cleaned) : '', normalized: normalizeHref(current) };
  });

  // Whether a link's address is the one that its trimmed text gives: then
  // the editor made it from its text, and it is kept automatic.
  function addressOfText(text, address) {
    if (!text) return false;
    const read = readLinkText(text);
    return text === address || read.normalized === address || (read.potential && read.href === address);
  }

  // Step e: whether a link with this trimmed text and address counts as
  // automatic, and then what its text reads as; null when it is left alone.
  // A link is automatic when it bears the mark (`marked`), or when its
  // address is the one its text gave before this clean-up (`before`) or
  // gives now, or when it has none and its text is an address. A link that the user gave an address of their own (a title
  // that is part of it, or a domain with a longer address) keeps it.
  function automaticLink(current, address, marked, before) {
    const read = readLinkText(current);
    const automatic =
      marked ||
      addressOfText(current, address) ||
      (before !== current && addressOfText(before, address)) ||
      (!address && read.potential);
    return automatic ? read : null;
  }

  function unlinkPiece(list, link, replacement, state) {
    if (replacement) addPiece(list, replacement, link);
    dropPiece(list, link);
    state.gone++;
    state.changed = true;
  }

  function cleanPiece(list, link, state) {
    // a.
    if (!link.text.trim()) {
      unlinkPiece(list, link, null, state);
      return;
    }
    const before = link.text.trim();
    // b.
    const next = link.next;
    if (next && !next.link) {
      const run = LEADING_ADDRESS_RUN.exec(next.text);
      if (run) {
        const oldText = link.text;
        const keep = Math.max(0, cleanUrl(oldText + run[0]).length - oldText.length);
        if (keep > 0) {
          link.text = oldText + run[0].slice(0, keep);
          link.marked = false;
          next.text = next.text.slice(keep);
          if (!next.text) dropPiece(list, next);
          state.changed = true;
        }
      }
    }
    // c.
    const prev = link.prev;
    if (prev && !prev.link) {
      const stayed = runStartAtEnd(prev.text, NOT_TRAILING_ADDRESS);
      if (stayed < prev.text.length) {
        link.text = prev.text.slice(stayed) + link.text;
        link.marked = false;
        prev.text = prev.text.slice(0, stayed);
        if (!prev.text) dropPiece(list, prev);
        state.changed = true;
      }
    }
    // d.
    if (/\s$/.test(link.text)) {
      if (link.marked) {
        addPiece(list, { text: takeTrailingWhiteSpace(link.el) }, link);
        link.text = link.el.textContent;
      } else {
        const cut = runStartAtEnd(link.text, /\S/);
        addPiece(list, { text: link.text.slice(cut) }, link);
        link.text = link.text.slice(0, cut);
      }
      state.changed = true;
    }
    // e.
    const read = automaticLink(link.text.trim(), link.href, link.auto, before);
    if (!read) return;
    if (!read.potential) {
      unlinkPiece(list, link, { text: link.text }, state); // g.
      return;
    }
    // f.
    if (read.href !== link.href) {
      link.href = read.href;
      state.changed = true;
    }
    link.auto = true;
  }

  // The start tag that the copy writes for a link piece.
  function pieceStartTag(piece) {
    if (piece.el) {
      // The element the piece came from holds the attributes the copy keeps.
      if (piece.el.getAttribute('href') !== piece.href) piece.el.setAttribute('href', piece.href);
      return startTag(piece.el, 'a');
    }
    return newLinkStartTag(piece.href);
  }

  const newLinkStartTag = remembered((address) => {
    const href = safeHref(address);
    return href ? `<a${serialAttribute('href', href)}${LINK_ATTRIBUTES}>` : '<a>';
  });

  // The text pieces from `p` up to the next link, as the one text that the
  // copy holds, and that link (null at the end).
  function textUpToLink(p) {
    let text = '';
    while (p && !p.link) {
      text += p.text;
      p = p.next;
    }
    return { text, link: p };
  }

  // The copy of a link piece's content, `depth` elements down.
  function linkContentCopy(piece, depth = 0) {
    return piece.marked ? copyTree(piece.el, undefined, depth) : { html: serialText(piece.text), sure: true };
  }

  // The copy of a run's pieces, `depth` elements down: past the depth cap a
  // link is unwrapped, and the copy is not sure.
  function runCopy(list, depth) {
    let html = '';
    let sure = true;
    for (let piece = list.head; piece; piece = piece.next) {
      if (!piece.link) {
        html += serialText(piece.text);
        continue;
      }
      const inner = linkContentCopy(piece, depth + 1);
      if (depth < MAX_DEPTH) html += pieceStartTag(piece) + inner.html + '</a>';
      else html += inner.html;
      if (depth >= MAX_DEPTH || !inner.sure) sure = false;
    }
    return { html, sure };
  }

  // Whether two runs are copied to the same text.
  function sameCopy(a, b) {
    let p = a.head;
    let q = b.head;
    for (;;) {
      const x = textUpToLink(p);
      const y = textUpToLink(q);
      if (x.text !== y.text || !x.link !== !y.link) return false;
      if (!x.link) return true;
      p = x.link;
      q = y.link;
      if (p.text !== q.text) return false;
      const same =
        p.marked || q.marked
          ? pieceStartTag(p) + linkContentCopy(p).html === pieceStartTag(q) + linkContentCopy(q).html
          : p.el === q.el
            ? safeHref(p.href) === safeHref(q.href)
            : pieceStartTag(p) === pieceStartTag(q);
      if (!same) return false;
      p = p.next;
      q = q.next;
    }
  }

  // The run as the next load reads its copy back: text beside text is one
  // text, and a link keeps only what the copy writes.
  function readBack(list) {
    const out = pieceList();
    let text = '';
    for (let p = list.head; p; p = p.next) {
      if (!p.link) {
        text += p.text;
        continue;
      }
      if (text) addPiece(out, { text });
      text = '';
      addPiece(out, { link: true, text: p.text, href: safeHref(p.href), auto: false, el: p.el, marked: p.marked });
    }
    if (text) addPiece(out, { text });
    return out;
  }

  // Links and cleans the pieces of a run; null when that changes nothing.
  // With `settle`, a run that the next load would read otherwise is read
  // back and linked again until it no longer changes, as `settlePlace` does.
  function linkPieceRun(list, settle) {
    const linked = linkPieces(list);
    const state = cleanPieces(list);
    if (!linked && !state.changed) return null;
    if (settle && state.gone) {
      for (let pass = 1; pass < SETTLE_PASSES; pass++) {
        const again = readBack(list);
        linkPieces(again);
        cleanPieces(again);
        if (sameCopy(again, list)) break;
        list = again;
      }
    }
    return list;
  }

  // The pieces of a run of text nodes and links.
  function runPieces(nodes) {
    const list = pieceList();
    for (const n of nodes) {
      if (n.nodeType === 3) addPiece(list, { text: n.data });
      else {
        const href = n.getAttribute('href') || '';
        const marked = !holdsOnlyText(n);
        addPiece(list, { link: true, text: n.textContent, href, auto: n.hasAttribute('data-autolink'), el: n, marked });
      }
    }
    return list;
  }

  // Links and cleans one run of a tree and leaves a placeholder for it.
  // Settling is left to the caller while elements are being settled.
  function linkRun(nodes, placeholder) {
    const list = linkPieceRun(runPieces(nodes), !!unsettled);
    if (!list) return;
    // A text node of the run stands for it: the one it was found by, else a
    // new one.
    if (!placeholder) placeholder = nodes[0].parentNode.insertBefore(nodes[0].ownerDocument.createTextNode(''), nodes[0]);
    for (const n of nodes) if (n !== placeholder) n.remove();
    placeholder[LINKED_RUN] = list;
    linksChanged = true;
  }

  // Links the text nodes of an inert tree and cleans its links, run by run
  // where it can; what is left goes the way of the live editor.
  function linkTextRuns(textNodes, links) {
    const apart = new Set(); // nodes of runs left to the live steps
    // Nodes of runs linked already: a run that linking leaves as it is keeps
    // its nodes, and would be gone over again from each of them.
    const linked = new Set();
    const linkWhole = (run, placeholder) => {
      for (const n of run.nodes) linked.add(n);
      linkRun(run.nodes, placeholder);
    };
    for (const node of textNodes) {
      if (apart.has(node)) {
        linkifyTextNode(node);
        continue;
      }
      if (!node.parentNode || linked.has(node)) continue; // in a run already linked
      const run = runAround(node);
      if (run.plain) {
        linkWhole(run, node);
        continue;
      }
      for (const n of run.nodes) apart.add(n);
      linkifyTextNode(node);
    }
    // Runs of links beside text without an address.
    for (const link of links) {
      if (apart.has(link) || linked.has(link) || !link.parentNode) continue;
      const run = runAround(link);
      if (run.plain) linkWhole(run, null);
      else for (const n of run.nodes) apart.add(n);
    }
  }

  function linkifyHtml(html) {
    if (!html) return html;
    if (!textContainsPotentialUrl(html)) return sanitizeRichHtml(html);
    if (!doc()) return '';
    const clean = sanitizeParsed(String(html));
    return settleLinks(clean.tree, false, clean.exact ? clean.html : null);
  }

  // Passes of the clean-up at most, when each keeps changing the body.
  const SETTLE_PASSES = 8;

  // Links the bare addresses in a detached tree and returns its sanitised
  // text in its final form. A link taken out beside another can leave text
  // that the next load joins to that link; there the text is read back and
  // linked again until it no longer changes, so a body settles in one load.
  // With `inPlace` the tree is left settled and no text is made. `known` is
  // the text that the tree is copied to as it stands, if known: when linking
  // changes nothing that the copy writes, that is the answer and no copy is
  // made.
  function settleLinks(container, inPlace, known) {
    unsettled = new Set();
    inertLinks = true;
    linksChanged = false;
    try {
      autolinkNode(container);
      const places = unsettled;
      unsettled = null;
      for (const place of places) {
        if (place === container || container.contains(place)) settlePlace(place, container);
      }
    } finally {
      inertLinks = false;
      unsettled = null;
    }
    if (inPlace) return '';
    // Among the attributes only the address counts, and links here get one
    // only when it changes.
    if (known != null && !linksChanged) return known;
    return sanitizeTree(container);
  }

  // Reads the content of one element back as the next load would and links
  // it again, until it no longer changes. Read apart from its tree, text in
  // code or a pre would look linkable: there only the links are cleaned.
  function settlePlace(place, container) {
    let inCode = false;
    for (let p = place; p && p !== container; p = p.parentNode) {
      if (p.nodeType === 1 && NOT_AUTOLINKED.has(p.localName)) inCode = true;
    }
    let html = copyTree(place).html;
    // Even without an address in sight, the next load cleans the links: text
    // left beside one joins it.
    for (let pass = 1; pass < SETTLE_PASSES; pass++) {
      // Read back in an inert tree, as a load does: links made in the page's
      // own document cost far more.
      const again = parseFragment(html);
      if (inCode) syncAndCleanLinks(again);
      else autolinkNode(again);
      const next = copyTree(again).html;
      if (next === html) break;
      place.replaceChildren(again);
      linksChanged = true;
      html = next;
    }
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
    forgetInnerLinks(link, false);
    link.textContent = text;
    if (offset >= 0) moveCaret(caret, link.firstChild, Math.min(offset + shift, text.length));
    return link.firstChild;
  }

  // Removes the white space at the end of a link's text, wherever it sits in
  // the link's descendants; returns it.
  function takeTrailingWhiteSpace(link) {
    let taken = '';
    const texts = [];
    for (let n = link.firstChild; n; ) {
      if (n.nodeType === 3) texts.push(n);
      if (n.firstChild) {
        n = n.firstChild;
        continue;
      }
      while (n !== link && !n.nextSibling) n = n.parentNode;
      n = n === link ? null : n.nextSibling;
    }
    for (let i = texts.length - 1; i >= 0; i--) {
      const node = texts[i];
      const ws = node.data.slice(runStartAtEnd(node.data, /\S/));
      taken = ws + taken;
      node.deleteData(node.data.length - ws.length, ws.length);
      if (node.data.length) break;
    }
    return taken;
  }

  // Links that a clean-up pass has taken out of the tree (with the links
  // inside them), so the pass skips them; and the elements where a link was
  // taken out, whose text the next load may read otherwise: joined to
  // another link, or run together into an address.
  let gone = null;
  let unsettled = null;

  function noteLinkGone(link) {
    if (unsettled) unsettled.add(link.parentNode);
  }

  function forgetInnerLinks(link, itself = true) {
    if (!gone) return;
    if (itself) gone.add(link);
    // A walk of the link's few descendants; a collection of them costs more.
    for (let n = link.firstElementChild; n; ) {
      if (n.localName === 'a') gone.add(n);
      if (n.firstElementChild) {
        n = n.firstElementChild;
        continue;
      }
      while (n !== link && !n.nextElementSibling) n = n.parentNode;
      n = n === link ? null : n.nextElementSibling;
    }
  }

  function cleanLink(link, caret) {
    const d = link.ownerDocument;

    // a. A link without visible text goes.
    if (!link.textContent.trim()) {
      forgetInnerLinks(link);
      noteLinkGone(link);
      link.remove();
      linksChanged = true;
      return;
    }

    const before = link.textContent.trim();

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
          linksChanged = true;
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
        linksChanged = true;
      }
    }

    // d. White space typed at the end of a link leaves it.
    if (/\s$/.test(link.textContent)) {
      const caretInLink = onLinkOrChild(link, caret);
      const space = d.createTextNode(takeTrailingWhiteSpace(link));
      link.after(space);
      linksChanged = true;
      if (caretInLink) moveCaret(caret, space, space.length);
    }

    // e. Links whose address follows their text.
    const read = automaticLink(
      link.textContent.trim(),
      link.getAttribute('href') || '',
      link.hasAttribute('data-autolink'),
      before
    );
    if (!read) return;

    if (read.potential) {
      // f.
      setLinkAttributes(link, read.href, true);
    } else {
      // g. No longer an address: plain text, caret kept.
      const offset = caretOffsetIn(link, caret);
      const text = d.createTextNode(link.textContent);
      forgetInnerLinks(link);
      noteLinkGone(link);
      link.replaceWith(text);
      linksChanged = true;
      if (offset >= 0) moveCaret(caret, text, Math.min(offset, text.length));
    }
  }

  function syncAndCleanLinks(root) {
    if (!root || !root.querySelectorAll) return;
    cleanLinks(Array.from(root.querySelectorAll('a')), root);
  }

  // The clean-up of the given links, in order; the caret is read in `root`.
  function cleanLinks(links, root) {
    // A tree outside the document holds no caret.
    const live = root.isConnected !== false;
    gone = new Set();
    for (const link of links) {
      // The selection's range follows the edits of earlier links by itself.
      if (!gone.has(link)) cleanLink(link, live ? readCaret(root) : null);
    }
    gone = null;
  }

  // Stored links carry no mark of their own. Loaded into the editor, a link
  // whose address is the one its text gives gets the mark, so that its
  // address keeps following its text while the user edits it.
  function markAutomaticLinks(root) {
    for (const link of root.querySelectorAll('a[href]:not([data-autolink])')) {
      if (addressOfText(link.textContent.trim(), link.getAttribute('href'))) link.setAttribute('data-autolink', 'true');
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

  // Whether runs of text and links may be linked as text, not element by element.
  const linkRunsAsText = () => !elementLinksOnly;

  Object.assign(RichEditor, {
    openExternalUrl,
    autolinkNode,
    linkifyHtml,
    normalizeHref,
    isPotentialUrl,
    syncAndCleanLinks,
  });
  window.openExternalUrl = openExternalUrl;
  Object.assign(shared, {
    normalizeHref,
    isPotentialUrl,
    textContainsPotentialUrl,
    cleanUrl,
    makeLink,
    handleEditorLinkClick,
    hasAncestorBelow,
    addressesIn,
    autolinkNode,
    linkRunsAsText,
    runPieces,
    linkPieceRun,
    runCopy,
    linkifyHtml,
    settleLinks,
    syncAndCleanLinks,
    cleanLinks,
    markAutomaticLinks,
    checkAndAutolinkWordBeforeCaret,
  });
  forTests({
    cleanUrl,
    markAutomaticLinks,
    checkAndAutolinkWordBeforeCaret,
    handleEditorLinkClick,
    findAddresses,
    matchAddressAtEnd,
    withElementLinksOnly(fn) {
      elementLinksOnly = true;
      try {
        return fn();
      } finally {
        elementLinksOnly = false;
      }
    },
    URL_PATTERN,
    CARET_URL_PATTERN,
  });
})();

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
  // As the copy writes them after a link's address.
  const LINK_ATTRIBUTES = ` target="${LINK_TARGET}" rel="${LINK_REL}"`;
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

  const VOID_TAGS = new Set(['br', 'hr', 'input']);
  // Elements nested deeper than this are unwrapped. Past about twice this
  // depth the engine's parser stops nesting, and every level costs each
  // later tag a longer search, so a deeper copy would read back as another
  // tree and slowly. No note written by hand comes near it.
  const MAX_DEPTH = 256;

  // ---------------------------------------------------------------------------
  // Depth cap before parsing

  // The engine's parser searches its stack of open elements for many tags, so
  // a body nested thousands deep costs it time in the square of the depth.
  // Such a body has its tags past the copy's cap taken out of the text before
  // it is parsed: the copy would unwrap those elements anyway. The count
  // follows the parser's tree building only roughly, and where it differs it
  // counts fewer levels, so a body that the parser keeps shallow is never
  // cut. The sanitiser still reads whatever is left.

  const NEVER_OPEN = new Set([
    'area', 'base', 'basefont', 'bgsound', 'br', 'col', 'embed', 'frame', 'hr', 'img', 'input', 'keygen',
    'link', 'meta', 'param', 'source', 'track', 'wbr',
    // Outside a table, or at the top of a body, the parser drops these.
    'html', 'head', 'body', 'frameset', 'caption', 'colgroup', 'tbody', 'thead', 'tfoot', 'tr', 'td', 'th',
  ]);
  const RAW_TEXT = new Set(['script', 'style', 'textarea', 'title', 'xmp', 'iframe', 'noembed', 'noframes']);
  const CLOSES_P = new Set([
    'address', 'article', 'aside', 'blockquote', 'center', 'details', 'dialog', 'dir', 'div', 'dl', 'fieldset',
    'figcaption', 'figure', 'footer', 'header', 'hgroup', 'main', 'menu', 'nav', 'ol', 'p', 'search', 'section',
    'summary', 'ul', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'listing', 'form', 'hr', 'xmp', 'li', 'dd', 'dt',
  ]);
  const HEADINGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
  // Start tags that close an open element of their own name instead of
  // nesting in it, unless one of the scope's bounds stands between.
  const SCOPE_BOUNDS = ['applet', 'button', 'caption', 'marquee', 'object', 'table', 'td', 'th', 'template'];
  const LIST_BOUNDS = SCOPE_BOUNDS.concat('ol', 'ul', 'dl');
  // A link or nobr inside another closes it and what was opened inside it;
  // the formatting among those is opened again.
  const FORMATTING = new Set(['a', 'b', 'big', 'code', 'em', 'font', 'i', 'nobr', 's', 'small', 'strike', 'strong', 'tt', 'u']);
  const SELF_CLOSING = new Map([
    ['li', { names: ['li'], bounds: LIST_BOUNDS }],
    ['dd', { names: ['dd', 'dt'], bounds: LIST_BOUNDS }],
    ['dt', { names: ['dd', 'dt'], bounds: LIST_BOUNDS }],
    ['a', { names: ['a'], bounds: SCOPE_BOUNDS, reopen: true }],
    ['nobr', { names: ['nobr'], bounds: SCOPE_BOUNDS, reopen: true }],
    ['button', { names: ['button'], bounds: SCOPE_BOUNDS.filter((b) => b !== 'button') }],
    ['select', { names: ['select'], bounds: [] }],
    ['option', { names: ['option'], bounds: ['select'] }],
  ]);
  const P_RULE = { names: ['p'], bounds: SCOPE_BOUNDS };
  const isTagSpace = (c) => c === 32 || c === 9 || c === 10 || c === 12 || c === 13;
  const isAsciiLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

  // The end of the tag whose name ends at `i` (the index after its `>`), and
  // whether it closes itself; null when the text ends inside it.
  function tagEnd(html, i) {
    const n = html.length;
    let slash = false;
    while (i < n) {
      let c = html.charCodeAt(i);
      if (isTagSpace(c) || c === 47) {
        slash = c === 47;
        i++;
        continue;
      }
      if (c === 62) return { end: i + 1, selfClosing: slash };
      slash = false;
      // An attribute name; its first character may be anything, even `=`.
      i++;
      while (i < n && !isTagSpace((c = html.charCodeAt(i))) && c !== 47 && c !== 62 && c !== 61) i++;
      while (i < n && isTagSpace(html.charCodeAt(i))) i++;
      if (html.charCodeAt(i) !== 61) continue;
      i++;
      while (i < n && isTagSpace(html.charCodeAt(i))) i++;
      c = html.charCodeAt(i);
      if (c === 34 || c === 39) {
        const close = html.indexOf(html[i], i + 1);
        if (close < 0) return null;
        i = close + 1;
      } else {
        while (i < n && !isTagSpace((c = html.charCodeAt(i))) && c !== 62) i++;
      }
    }
    return null;
  }

  // The index just past the first of `ends` at or after `from`; -1 when there
  // is none, and what lies between runs to the end of the text.
  function skipTo(html, from, ...ends) {
    let best = -1;
    for (const end of ends) {
      const at = html.indexOf(end, from);
      if (at >= 0 && (best < 0 || at < best)) best = at + end.length;
    }
    return best;
  }

  // Where the end tag of a raw text element begins, or -1.
  function rawTextEnd(html, from, name) {
    let at = from;
    for (;;) {
      at = html.indexOf('</', at);
      if (at < 0) return -1;
      if (html.slice(at + 2, at + 2 + name.length).toLowerCase() === name) {
        const c = html.charCodeAt(at + 2 + name.length);
        if (isTagSpace(c) || c === 47 || c === 62) return at;
      }
      at += 2;
    }
  }

  // `html` without the tags that would open elements past the cap; the text
  // itself when none would.
  function capDepth(html) {
    // Most bodies cannot be that deep at all.
    let lts = 0;
    for (let at = html.indexOf('<'); at >= 0 && lts <= MAX_DEPTH; at = html.indexOf('<', at + 1)) lts++;
    if (lts <= MAX_DEPTH) return html;

    const names = []; // open elements, innermost last
    const kept = []; // whether each was left in the text
    const where = new Map(); // name -> indexes in `names` where it is open
    let depth = 0; // open elements left in the text
    let allowedDepth = 0; // of those, the ones that the copy keeps
    const drops = []; // [start, end) of each run of tags taken out
    const drop = (start, end) => {
      if (drops.length && drops[drops.length - 1] === start) drops[drops.length - 1] = end;
      else drops.push(start, end);
    };
    const lastAt = (name) => {
      const list = where.get(name);
      return list && list.length ? list[list.length - 1] : -1;
    };
    const push = (name, keep) => {
      if (!where.has(name)) where.set(name, []);
      where.get(name).push(names.length);
      names.push(name);
      kept.push(keep);
      if (keep) {
        depth++;
        if (ALLOWED_TAGS.has(name)) allowedDepth++;
      }
    };
    const pop = () => {
      const name = names.pop();
      where.get(name).pop();
      if (kept.pop()) {
        depth--;
        if (ALLOWED_TAGS.has(name)) allowedDepth--;
      }
      return name;
    };
    // Closes the innermost element of one of `rule.names` when no bound
    // stands between it and the top.
    const closeFor = (rule) => {
      let target = -1;
      for (const name of rule.names) target = Math.max(target, lastAt(name));
      if (target < 0) return;
      for (const bound of rule.bounds) if (lastAt(bound) > target) return;
      const reopened = [];
      while (names.length > target + 1) {
        const wasKept = kept[names.length - 1];
        const name = pop();
        // The parser opens again only what it saw.
        if (rule.reopen && wasKept && FORMATTING.has(name)) reopened.push(name);
      }
      pop();
      for (let k = reopened.length - 1; k >= 0; k--) push(reopened[k], true);
    };

    let pos = 0;
    for (;;) {
      const lt = html.indexOf('<', pos);
      if (lt < 0 || lt + 1 >= html.length) break;
      const c = html.charCodeAt(lt + 1);
      if (c === 33) {
        // A comment, or a declaration read as one.
        const end = html.startsWith('<!--', lt)
          ? html.startsWith('<!-->', lt) || html.startsWith('<!--->', lt)
            ? lt + (html[lt + 4] === '>' ? 5 : 6)
            : skipTo(html, lt + 4, '-->', '--!>')
          : skipTo(html, lt + 2, '>');
        if (end < 0) break;
        pos = end;
        continue;
      }
      if (c === 63) {
        pos = skipTo(html, lt + 2, '>');
        if (pos < 0) break;
        continue;
      }
      const closing = c === 47;
      const nameStart = closing ? lt + 2 : lt + 1;
      if (!isAsciiLetter(html.charCodeAt(nameStart))) {
        if (closing) {
          pos = skipTo(html, lt + 2, '>');
          if (pos < 0) break;
        } else {
          pos = lt + 1;
        }
        continue;
      }
      let nameEnd = nameStart + 1;
      for (let ch; nameEnd < html.length; nameEnd++) {
        ch = html.charCodeAt(nameEnd);
        if (isTagSpace(ch) || ch === 47 || ch === 62) break;
      }
      const name = html.slice(nameStart, nameEnd).toLowerCase();
      const tag = tagEnd(html, nameEnd);
      if (!tag) break; // the parser drops a tag cut off by the end
      pos = tag.end;

      if (closing) {
        const target = lastAt(name);
        if (target >= 0) {
          const wasKept = kept[target];
          while (names.length > target) pop();
          if (!wasKept) drop(lt, pos);
        }
        continue;
      }
      if (RAW_TEXT.has(name)) {
        const end = rawTextEnd(html, pos, name);
        if (end < 0) break;
        pos = end;
        continue;
      }
      if (name === 'plaintext') break;
      if (NEVER_OPEN.has(name) || tag.selfClosing) continue;
      if (name === 'form' && lastAt('form') >= 0) continue;
      // Unknown elements are unwrapped by the copy at any depth; they are
      // taken out only where the nesting itself grows too deep to parse. A
      // tag taken out closes nothing either: the parser never sees it.
      const keep = ALLOWED_TAGS.has(name) ? allowedDepth < MAX_DEPTH : depth < 2 * MAX_DEPTH;
      if (keep) {
        if (SELF_CLOSING.has(name)) closeFor(SELF_CLOSING.get(name));
        if (CLOSES_P.has(name)) closeFor(P_RULE);
        if (HEADINGS.has(name) && HEADINGS.has(names[names.length - 1])) pop();
      } else {
        drop(lt, pos);
      }
      push(name, keep);
    }

    if (!drops.length) return html;
    const parts = [];
    let from = 0;
    for (let k = 0; k < drops.length; k += 2) {
      parts.push(html.slice(from, drops[k]));
      from = drops[k + 1];
    }
    parts.push(html.slice(from));
    return parts.join('');
  }

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '\u00a0': '&nbsp;' };
  const TEXT_SPECIAL = /[&<>\u00a0]/;
  const TEXT_SPECIALS = /[&<>\u00a0]/g;
  const ATTRIBUTE_SPECIAL = /[&"\u00a0]/;
  const ATTRIBUTE_SPECIALS = /[&"\u00a0]/g;
  const escapeOne = (c) => ESCAPES[c];

  // Text and attribute values written as the engine's own serialisation
  // writes them, so that the copy is the text that innerHTML would give.
  function serialText(text) {
    return TEXT_SPECIAL.test(text) ? text.replace(TEXT_SPECIALS, escapeOne) : text;
  }

  function serialAttribute(name, value) {
    const v = ATTRIBUTE_SPECIAL.test(value) ? value.replace(ATTRIBUTE_SPECIALS, escapeOne) : value;
    return ` ${name}="${v}"`;
  }

  // The class attribute of a copy, by the source's: a body repeats a few
  // class lists many times over.
  const classCopies = new Map();
  function classAttribute(value) {
    let copy = classCopies.get(value);
    if (copy === undefined) {
      const classes = value.split(/[\t\n\f\r ]+/).filter((c) => ALLOWED_CLASSES.has(c));
      copy = classes.length ? ` class="${classes.join(' ')}"` : '';
      if (classCopies.size >= 256) classCopies.clear();
      classCopies.set(value, copy);
    }
    return copy;
  }

  // The start tag of the copy of an allowed element.
  function startTag(source, tag) {
    let out = '<' + tag;
    // Most elements carry no attributes at all.
    if (!source.hasAttributes()) return tag === 'button' ? out + ' type="button" contenteditable="false">' : out + '>';
    const classAttr = source.getAttribute('class');
    if (classAttr) out += classAttribute(classAttr);

    const levelAttr = source.getAttribute('data-level');
    if (levelAttr !== null) {
      const level = parseInt(levelAttr, 10);
      if (level >= 1 && level <= 5) out += ` data-level="${level}"`;
    }

    let editable = false;
    if (tag === 'a') {
      const href = safeHref(source.getAttribute('href'));
      if (href) out += serialAttribute('href', href) + LINK_ATTRIBUTES;
    } else if (tag === 'input') {
      if (source.getAttribute('type') === 'checkbox') {
        out += ' type="checkbox"';
        if (source.hasAttribute('checked')) out += ' checked=""';
      }
    } else if (tag === 'button') {
      out += ' type="button" contenteditable="false"';
      editable = true;
    } else if (SVG_TAGS.has(tag)) {
      for (const attr of source.attributes) {
        if (ALLOWED_SVG_ATTRIBUTES.has(attr.name.toLowerCase())) out += serialAttribute(attr.name, attr.value);
      }
    }

    if (!editable && source.getAttribute('contenteditable') === 'false') out += ' contenteditable="false"';
    return out + '>';
  }

  // Copies the children of `root` by the vocabulary's rules straight into
  // HTML text. The walk keeps its own stack, so no nesting is too deep.
  // `sure` is false when the text might read back as another tree: an
  // element was unwrapped. Given `expected`, it makes no text but tells
  // whether the copy would be that text and sure, stopping at the first
  // difference: a body that is already clean costs no second text.
  function copyTree(root, expected, startDepth = 0) {
    let html = '';
    let sure = true;
    let matched = 0; // with `expected`: its length that the copy matches, or -1
    const emit =
      expected === undefined
        ? (piece) => {
            html += piece;
          }
        : (piece) => {
            if (matched >= 0 && expected.startsWith(piece, matched)) matched += piece.length;
            else matched = -1;
          };
    const closers = []; // end tag of each open source element, '' when unwrapped
    let depth = startDepth; // open copied elements
    let preOpen = false; // the last thing written is a pre's start tag
    let node = root.firstChild;
    while (node && matched >= 0) {
      let entered = false;
      if (node.nodeType === 3 && node[LINKED_RUN]) {
        // A run linked as text: its pieces as the copy of their nodes.
        const run = runCopy(node[LINKED_RUN], depth);
        if (!run.sure) {
          if (expected !== undefined) return false;
          sure = false;
        }
        emit(run.html);
        preOpen = false;
      } else if (node.nodeType === 3) {
        const data = node.data;
        if (data) {
          // The parser drops a line feed right after <pre>; one more keeps
          // the text's own leading line feed through every reading.
          if (preOpen && data.charCodeAt(0) === 10) emit('\n');
          emit(serialText(data));
          preOpen = false;
        }
      } else if (node.nodeType === 1) {
        const tag = node.localName.toLowerCase();
        if (VOID_TAGS.has(tag) && node.namespaceURI !== SVG_NS) {
          emit(startTag(node, tag));
          preOpen = false;
        } else if (!ALLOWED_TAGS.has(tag) || depth >= MAX_DEPTH) {
          if (expected !== undefined) return false;
          sure = false;
          closers.push('');
          entered = true;
        } else {
          emit(startTag(node, tag));
          preOpen = tag === 'pre';
          closers.push(`</${tag}>`);
          depth++;
          entered = true;
        }
      }
      // Comments, processing instructions and the rest are dropped whole.

      if (entered && node.firstChild) {
        node = node.firstChild;
        continue;
      }
      if (entered) {
        const closer = closers.pop();
        if (closer) {
          emit(closer);
          depth--;
          preOpen = false;
        }
      }
      while (node !== root && !node.nextSibling) {
        node = node.parentNode;
        if (node !== root) {
          const closer = closers.pop();
          if (closer) {
            emit(closer);
            depth--;
            preOpen = false;
          }
        }
      }
      node = node === root ? null : node.nextSibling;
    }
    if (expected !== undefined) return matched === expected.length;
    return { html, sure };
  }

  // The sanitised text of a parsed tree. Unwrapping can leave nestings that
  // the parser rebuilds differently when the result is read again (a div
  // inside an svg, a div inside a p). Then copy again until the text no
  // longer changes, so that the stored body is exactly what the next load
  // will see.
  function sanitizeTree(root) {
    const first = copyTree(root);
    let out = first.html;
    if (first.sure) return out;
    for (let i = 0; i < 4; i++) {
      const again = copyTree(parseFragment(out)).html;
      if (again === out) break;
      out = again;
    }
    return out;
  }

  // The tree of the last text that `sanitizeRichHtml` found clean, for the
  // next reading of that same text (a body is often sanitised, then
  // converted or shown): whoever takes it may change it, so it is taken once.
  let lastClean = null;

  function sanitizeRichHtml(html) {
    if (!html || !doc()) return '';
    const text = String(html);
    const capped = capDepth(text);
    const tree = parseFragment(capped);
    if (capped === text && copyTree(tree, text)) {
      lastClean = { html: text, tree };
      return text;
    }
    return sanitizeTree(tree);
  }

  // The sanitised text of `html`, and the parsed tree of that text: a body
  // that was already sanitised (as stored bodies are) is parsed only once.
  // `exact` when the tree is known to be copied back to that very text.
  function sanitizeParsed(html) {
    const known = lastClean;
    lastClean = null;
    if (known && known.html === html) return { html, tree: known.tree, exact: true };
    const capped = capDepth(html);
    const tree = parseFragment(capped);
    if (capped === html && copyTree(tree, html)) return { html, tree, exact: true };
    const first = copyTree(tree);
    const clean = first.sure ? first.html : sanitizeTree(parseFragment(first.html));
    return { html: clean, tree: parseFragment(clean) };
  }

  function isTaskDone(item) {
    if (item.classList.contains('done')) return true;
    const box = item.querySelector('input');
    return !!box && (box.checked || box.defaultChecked || box.hasAttribute('checked'));
  }

  // Elements whose text stands on lines of its own.
  const LINE_BLOCKS = new Set(['blockquote', 'div', 'h1', 'h2', 'h3', 'hr', 'li', 'ol', 'p', 'pre', 'ul']);

  // The visible text of a body, one line for each line of it, so that
  // previews, searches and word counts never run two lines together.
  function stripHtml(html) {
    if (!html || !doc()) return '';
    const container = sanitizeParsed(String(html)).tree;
    for (const item of container.querySelectorAll('.quillo-task-item')) {
      const target = item.querySelector('.quillo-task-text') || item;
      target.insertBefore(doc().createTextNode(isTaskDone(item) ? '✓ ' : '☐ '), target.firstChild);
    }
    const parts = [];
    let atLineStart = true;
    const endLine = () => {
      if (!atLineStart) parts.push('\n');
      atLineStart = true;
    };
    let node = container.firstChild;
    while (node) {
      if (node.nodeType === 3) {
        // White space between lines, as the source's own line feeds, adds no line.
        const data = node.data;
        if (data && !(atLineStart && !/\S/.test(data))) {
          parts.push(data);
          atLineStart = data.charCodeAt(data.length - 1) === 10;
        }
      } else if (node.nodeType === 1) {
        const tag = node.localName;
        if (tag === 'br') {
          parts.push('\n');
          atLineStart = true;
        } else if (LINE_BLOCKS.has(tag)) {
          endLine();
        }
        if (node.firstChild) {
          node = node.firstChild;
          continue;
        }
        if (LINE_BLOCKS.has(tag)) endLine();
      }
      while (node !== container && !node.nextSibling) {
        node = node.parentNode;
        if (node !== container && LINE_BLOCKS.has(node.localName)) endLine();
      }
      node = node === container ? null : node.nextSibling;
    }
    return parts.join('').trim();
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
  const NOT_TAG_TRAILING = /[^.,:;!?)}\]'"`\u00bb]/;

  function extractTags(text) {
    if (typeof text !== 'string' || !text) return [];
    const tags = new Set();
    for (const match of text.matchAll(TAG_PATTERN)) {
      // Trailing punctuation found by a loop from the end: an expression
      // anchored at the end would rescan a long run of full stops from every
      // start in it.
      const tag = match[0].slice(0, runStartAtEnd(match[0], NOT_TAG_TRAILING));
      if (tag === '#' || isHexColor(tag) || !/[A-Za-z]/.test(tag)) continue;
      tags.add(tag);
    }
    return [...tags];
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
  // Every match of an address form holds one of these: a scheme, a port
  // after localhost, or a label's last character, a full stop and the first
  // letter of a top-level domain. Most text with a full stop holds none.
  const DOMAIN_HINT = /[a-z0-9]\.[a-z]/i;
  const ADDRESS_HINT = /[a-z0-9]\.[a-z]|https?:\/\/|www\.|localhost:\d/i;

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

  // On a placeholder: the piece list of its run. A symbol of this
  // script, so no body can set it.
  const LINKED_RUN = Symbol('linked run');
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

  // Step e: whether a link with this trimmed text and address counts as
  // automatic (`marked` when it bears the mark), and then what its text
  // reads as; null when it is left alone.
  function automaticLink(current, address, marked) {
    const read = readLinkText(current);
    const automatic =
      marked || current === address || read.normalized === address || address.includes(current) || read.potential;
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
    const read = automaticLink(link.text.trim(), link.href, link.auto);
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
    for (const node of textNodes) {
      if (apart.has(node)) {
        linkifyTextNode(node);
        continue;
      }
      if (!node.parentNode) continue; // in a run already linked
      const run = runAround(node);
      if (run.plain) {
        linkRun(run.nodes, node);
        continue;
      }
      for (const n of run.nodes) apart.add(n);
      linkifyTextNode(node);
    }
    // Runs of links beside text without an address.
    for (const link of links) {
      if (apart.has(link) || !link.parentNode) continue;
      const run = runAround(link);
      if (run.plain) linkRun(run.nodes, null);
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
      link.hasAttribute('data-autolink')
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
    const links = Array.from(root.querySelectorAll('a'));
    // A tree outside the document holds no caret.
    const live = root.isConnected !== false;
    gone = new Set();
    for (const link of links) {
      // The selection's range follows the edits of earlier links by itself.
      if (!gone.has(link)) cleanLink(link, live ? readCaret(root) : null);
    }
    gone = null;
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
    if (!/[&<>]/.test(text)) return text;
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function unescapeText(html) {
    if (!html.includes('&')) return html;
    return html.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  }

  // What the parser does to text before it reaches a text node: a carriage
  // return becomes a line feed and a NUL character is dropped.
  function parsedText(text) {
    return /[\r\0]/.test(text) ? text.replace(/\r/g, '\n').replace(/\0/g, '') : text;
  }

  // A body that the editor wrote is already in its final form: sanitising it
  // changes nothing. Markdown and plain text almost never are, because a
  // bare ampersand or angle bracket, or a hand-written link, changes. Only
  // single lines with markup other than line breaks are taken this way; a
  // longer body that the editor wrote always holds a line element (see
  // `markdownToHtml`). A text that may be such a line is one when
  // sanitising leaves it as it is.
  function mayBeEditorLine(text) {
    return !text.includes('\n') && (CHARACTER_REFERENCE.test(text) || NON_BR_TAG.test(text));
  }

  // Whether a text that the sanitiser wrote reads as HTML: it needs no
  // sanitising again to be an editor line.
  function sanitizedReadsAsHtml(html) {
    return HTML_TEST.test(html) || mayBeEditorLine(html);
  }

  function codeBlockHtml(language, code) {
    return (
      '<pre class="quillo-code-block"><div class="quillo-code-header" contenteditable="false">' +
      '<span class="quillo-code-title">CODE BLOCK</span>' +
      `<span class="quillo-code-lang">${escapeText(language)}</span>` +
      `<button class="btn-copy-code" type="button" contenteditable="false">${COPY_ICON}</button>` +
      `</div><code class="quillo-code-content">${code ? serialText(parsedText(code)) : '<br>'}</code></pre>`
    );
  }

  function taskStart(level, done) {
    const levelAttr = level > 0 ? ` data-level="${level}"` : '';
    return (
      `<div class="quillo-task-item${done ? ' done' : ''}"${levelAttr}>` +
      `<input class="quillo-task-checkbox" type="checkbox"${done ? ' checked=""' : ''}>` +
      '<span class="quillo-task-text">'
    );
  }

  function indentLevel(leading) {
    let width = 0;
    for (const ch of leading) width += ch === '\t' ? 2 : 1;
    return Math.min(Math.floor(width / 2), 4);
  }

  // Line rules. Each reads a line by hand, as its expression in the comment
  // would, where \s is the script's white space and `(.*)$` takes the rest
  // when no line terminator follows the white space before it. By hand they
  // cannot backtrack, which the expressions do on long runs of white space.

  function isSpace(c) {
    return (
      c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
      c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
    );
  }

  function skipSpace(line, i) {
    while (i < line.length && isSpace(line.charCodeAt(i))) i++;
    return i;
  }

  // The rest of the line from `q`, or null when a line terminator stands at
  // or after it (`.` takes none).
  function restFrom(line, q) {
    for (let i = q; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 10 || c === 13 || c === 0x2028 || c === 0x2029) return null;
    }
    return line.slice(q);
  }

  // /^\s*(?:[-*_]\s*){3,}$/
  function isDivider(line) {
    let marks = 0;
    for (let i = 0; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 45 || c === 42 || c === 95) marks++;
      else if (!isSpace(c)) return false;
    }
    return marks >= 3;
  }

  // /^(\s*)[-*+]\s+\[([ xX])\]\s*(.*)$/ and
  // /^(\s*)\/(?:todo|task):?\s*(?:\[([ xX])\]\s*)?(.*)$/i, as { leading, mark, rest }.
  function readTask(line) {
    const i = skipSpace(line, 0);
    const leading = line.slice(0, i);
    const c = line[i];
    if (c === '-' || c === '*' || c === '+') {
      const k = skipSpace(line, i + 1);
      if (k > i + 1 && line[k] === '[' && ' xX'.includes(line[k + 1] || '-') && line[k + 2] === ']') {
        const rest = restFrom(line, skipSpace(line, k + 3));
        if (rest !== null) return { leading, mark: line[k + 1], rest };
      }
      return null;
    }
    if (c !== '/') return null;
    const word = line.slice(i + 1, i + 5).replace(/[A-Z]/g, (ch) => ch.toLowerCase());
    if (word !== 'todo' && word !== 'task') return null;
    let j = i + 5;
    if (line[j] === ':') j++;
    let q = skipSpace(line, j);
    let mark;
    if (line[q] === '[' && ' xX'.includes(line[q + 1] || '-') && line[q + 2] === ']') {
      mark = line[q + 1];
      q = skipSpace(line, q + 3);
    }
    const rest = restFrom(line, q);
    return rest === null ? null : { leading, mark, rest };
  }

  // /^\s*[-*+•]\s+(.*)$/
  function readBullet(line) {
    const i = skipSpace(line, 0);
    if (!'-*+•'.includes(line[i] || 'x')) return null;
    const q = skipSpace(line, i + 1);
    return q > i + 1 ? restFrom(line, q) : null;
  }

  // /^\s*\d+[.)]\s+(.*)$/
  function readNumber(line) {
    const i = skipSpace(line, 0);
    let j = i;
    while (j < line.length && line.charCodeAt(j) >= 48 && line.charCodeAt(j) <= 57) j++;
    if (j === i || (line[j] !== '.' && line[j] !== ')')) return null;
    const q = skipSpace(line, j + 1);
    return q > j + 1 ? restFrom(line, q) : null;
  }

  // /^\s*>+\s*(.*)$/
  function readQuote(line) {
    const i = skipSpace(line, 0);
    if (line[i] !== '>') return null;
    let j = i;
    while (line[j] === '>') j++;
    return restFrom(line, skipSpace(line, j));
  }

  // /^(#{1,3})\s+(.*)$/, as { level, rest }
  function readHeading(line) {
    let n = 0;
    while (line[n] === '#') n++;
    if (n < 1 || n > 3) return null;
    const q = skipSpace(line, n);
    if (q === n) return null;
    const rest = restFrom(line, q);
    return rest === null ? null : { level: n, rest };
  }

  const RE_FENCE = /^```/;

  function markdownToHtml(md) {
    if (!md) return '';
    const text = String(md);
    const tagged = HTML_TEST.test(text);
    if ((tagged || mayBeEditorLine(text)) && doc()) {
      const { html: clean, tree, exact } = sanitizeParsed(text);
      if (tagged || clean === text) {
        const html = clean && textContainsPotentialUrl(clean) ? settleLinks(tree, false, exact ? clean : null) : clean;
        // What the editor wrote must read as HTML at its next load too. A
        // body whose only tags were unwrapped or stood in a comment has none
        // left, so its text goes into a line.
        return html && !sanitizedReadsAsHtml(html) ? `<div>${html}</div>` : html;
      }
    }

    const lines = text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
    // Blocks in their final text, except the inline parts whose links need
    // the clean-up: those are slots filled in one pass over them all.
    const out = [];
    const slots = [];
    let openList = null; // 'ul' or 'ol' while a list is open
    const closeLists = () => {
      if (openList) out.push(`</${openList}>`);
      openList = null;
    };
    const inline = (s) => {
      if (!s) return '<br>';
      const markup = inlineMarkup(s);
      const done = finalInline(markup);
      if (typeof done === 'string') return done || '<br>';
      // Crossed emphasis is rebuilt by the parser on its own, so that no
      // formatting runs on into the next line of the shared tree.
      slots.push({ at: out.length, markup: done.crossed ? sanitizeRichHtml(markup) : markup, crossed: done.crossed });
      return ''; // filled at this index

    };
    const block = (start, content, end) => {
      out.push(start);
      out.push(inline(content));
      out.push(end);
    };
    const listItem = (tag, itemText) => {
      if (openList !== tag) {
        closeLists();
        out.push(`<${tag}>`);
        openList = tag;
      }
      block('<li>', itemText, '</li>');
    };

    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      let m;
      if (isDivider(line)) {
        closeLists();
        out.push('<hr class="quillo-divider">');
      } else if (RE_FENCE.test(line)) {
        closeLists();
        const language = (/^```(\w*)/.exec(line)[1] || 'code').toUpperCase();
        const code = [];
        i++;
        while (i < lines.length && !RE_FENCE.test(lines[i])) code.push(lines[i++]);
        out.push(codeBlockHtml(language, code.join('\n')));
      } else if ((m = readTask(line))) {
        closeLists();
        block(taskStart(indentLevel(m.leading), m.mark === 'x' || m.mark === 'X'), m.rest, '</span></div>');
      } else if ((m = readBullet(line)) !== null) {
        listItem('ul', m);
      } else if ((m = readNumber(line)) !== null) {
        listItem('ol', m);
      } else {
        closeLists();
        if ((m = readQuote(line)) !== null) {
          block('<blockquote>', m, '</blockquote>');
        } else if ((m = readHeading(line))) {
          block(`<h${m.level}>`, m.rest, `</h${m.level}>`);
        } else if (!line.trim()) {
          out.push('<div><br></div>');
        } else {
          block('<div>', line, '</div>');
        }
      }
    }
    closeLists();
    if (slots.length) fillInlineSlots(out, slots);
    return out.join('');
  }

  const MARKDOWN_LINK_END = `"${LINK_ATTRIBUTES}>`;
  const LINE_TAGS = new Set(['b', 'i', 's', 'code']);

  // A node of one line of Markdown read without the engine's parser: such a
  // line's markup holds escaped text and only our own tags, so when they nest
  // it reads as the parser would read it. It offers what the run linking and
  // the copy ask of a node, and no more.
  class LineNode {
    constructor(tag, data) {
      this.nodeType = tag ? 1 : 3;
      this.localName = tag;
      this.namespaceURI = HTML_NS;
      this.data = data;
      this.href = null;
      this.parentNode = null;
      this.firstChild = null;
      this.lastChild = null;
      this.nextSibling = null;
    }

    append(child) {
      child.parentNode = this;
      if (this.lastChild) this.lastChild.nextSibling = child;
      else this.firstChild = child;
      this.lastChild = child;
      return child;
    }

    get textContent() {
      if (this.nodeType === 3) return this.data;
      let text = '';
      for (let c = this.firstChild; c; c = c.nextSibling) text += c.textContent;
      return text;
    }

    hasAttributes() {
      return this.href !== null;
    }

    hasAttribute(name) {
      return name === 'href' && this.href !== null;
    }

    getAttribute(name) {
      return name === 'href' ? this.href : null;
    }

    setAttribute(name, value) {
      if (name === 'href') this.href = String(value);
    }

    deleteData(offset, count) {
      this.data = this.data.slice(0, offset) + this.data.slice(offset + count);
    }
  }

  // The tree of a line's markup; null when the engine's parser is needed:
  // tags that do not nest, a link inside a link or inside code (cleaned
  // there by the live steps), or text that the parser would change.
  function lineTree(markup) {
    if (/[\r\0]/.test(markup)) return null;
    const root = new LineNode('div', null);
    let open = root;
    let inLink = false;
    let inCode = 0;
    for (let pos = 0; pos < markup.length; ) {
      const lt = markup.indexOf('<', pos);
      const end = lt < 0 ? markup.length : lt;
      if (end > pos) open.append(new LineNode(null, unescapeText(markup.slice(pos, end))));
      if (lt < 0) break;
      if (markup.startsWith('<a href="', lt)) {
        const hrefEnd = markup.indexOf(MARKDOWN_LINK_END, lt);
        if (hrefEnd < 0 || inLink || inCode || markup.slice(lt + 9, hrefEnd).includes('"')) return null;
        const link = open.append(new LineNode('a', null));
        link.href = unescapeText(markup.slice(lt + 9, hrefEnd).replace(/&quot;/g, '"'));
        open = link;
        inLink = true;
        pos = hrefEnd + MARKDOWN_LINK_END.length;
        continue;
      }
      const gt = markup.indexOf('>', lt);
      if (gt < 0) return null;
      const name = markup.slice(lt + 1, gt);
      if (name[0] === '/') {
        if (open === root || open.localName !== name.slice(1)) return null;
        if (open.localName === 'a') inLink = false;
        if (open.localName === 'code') inCode--;
        open = open.parentNode;
      } else if (LINE_TAGS.has(name)) {
        open = open.append(new LineNode(name, null));
        if (name === 'code') inCode++;
      } else {
        return null;
      }
      pos = gt + 1;
    }
    return open === root ? root : null;
  }

  // The copy of a line's tree with its bare addresses linked and its links
  // cleaned, as `settleLinks` leaves a line of the engine's tree: each run of
  // sibling text and links apart, and nothing inside links or code.
  function linkedLineCopy(root) {
    let html = '';
    const copyChildren = (parent, depth) => {
      for (let n = parent.firstChild; n; ) {
        if (n.nodeType === 3 || n.localName === 'a') {
          const run = [n];
          for (n = n.nextSibling; n && (n.nodeType === 3 || n.localName === 'a'); n = n.nextSibling) run.push(n);
          const list = runPieces(run);
          html += runCopy(linkPieceRun(list, true) || list, depth).html;
          continue;
        }
        html += `<${n.localName}>`;
        if (n.localName === 'code') html += copyTree(n, undefined, depth + 1).html;
        else copyChildren(n, depth + 1);
        html += `</${n.localName}>`;
        n = n.nextSibling;
      }
    };
    copyChildren(root, 0);
    return html;
  }

  // Links and cleans the inline parts that need it: a line whose tags nest
  // without the engine's parser, the others all in one tree, each in a line
  // of its own, where the clean-up sees only its own siblings.
  function fillInlineSlots(out, slots) {
    if (!elementLinksOnly) {
      slots = slots.filter((slot) => {
        const tree = !slot.crossed && lineTree(slot.markup);
        if (!tree) return true;
        // An inline part that the clean-up emptied becomes a line break.
        out[slot.at] = linkedLineCopy(tree) || '<br>';
        return false;
      });
      if (!slots.length) return;
    }
    const container = doc().createElement('div');
    container.innerHTML = slots.map((slot) => `<div>${slot.markup}</div>`).join('');
    settleLinks(container, true);
    let line = container.firstChild;
    for (const slot of slots) {
      out[slot.at] = copyTree(line).html || '<br>';
      line = line.nextSibling;
    }
  }

  // A line's Markdown as inline HTML before its bare addresses are linked:
  // emphasis, code and Markdown links as the dialect reads them.
  function inlineMarkup(text) {
    let html = escapeText(String(text));
    // Each replacement only where its marker occurs: most lines have none.
    if (html.includes('*')) html = html.replace(/\*\*(.+?)\*\*/g, '<b>$1</b>');
    if (html.includes('_')) html = html.replace(/__(.+?)__/g, '<b>$1</b>');
    if (html.includes('*')) html = html.replace(/\*(.+?)\*/g, '<i>$1</i>');
    if (html.includes('_')) html = html.replace(/_(.+?)_/g, '<i>$1</i>');
    if (html.includes('~')) html = html.replace(/~~(.+?)~~/g, '<s>$1</s>');
    if (html.includes('`')) html = html.replace(/`([^`]+)`/g, '<code>$1</code>');
    return markdownLinks(html);
  }

  // The final text of inline markup that holds no link and no address; else
  // { crossed } for markup that goes through the tree, crossed when its tags
  // do not nest (the parser rebuilds those).
  function finalInline(markup) {
    const html = parsedText(markup);
    let linked = html.includes('<a ');
    const open = [];
    let crossed = false;
    let pos = 0;
    for (;;) {
      const lt = html.indexOf('<', pos);
      if (!linked) {
        const segment = unescapeText(lt < 0 ? html.slice(pos) : html.slice(pos, lt));
        linked = addressesIn(segment).length > 0;
      }
      if (lt < 0) break;
      const gt = html.indexOf('>', lt);
      const tag = html.slice(lt + 1, gt);
      if (tag[0] !== '/') open.push(tag[0] === 'a' ? 'a' : tag);
      else if (open.pop() !== tag.slice(1)) crossed = true;
      pos = gt + 1;
    }
    if (open.length) crossed = true;
    if (linked || crossed) return { crossed };
    return html.includes('\u00a0') ? html.replace(/\u00a0/g, '&nbsp;') : html;
  }

  // [title](address) with an address of the web forms becomes a link. A
  // scan, not an expression: the title runs to the next closing bracket, and
  // an expression would rescan the rest of the text from every opening one.
  function markdownLinks(html) {
    if (!html.includes('](')) return html;
    let out = '';
    let last = 0;
    let close = -1; // the first closing bracket after the current opening one
    let failed = -1; // a closing bracket known to begin no link
    let runFrom = -1; // addresses starting in [runFrom, runEnd) end at runEnd
    let runEnd = -1;
    for (let i = html.indexOf('['); i >= 0; i = html.indexOf('[', i + 1)) {
      if (close <= i) close = html.indexOf(']', i + 1);
      if (close < 0) break;
      if (close === i + 1 || close === failed) continue;
      let end = -1;
      if (html[close + 1] === '(') {
        const p = close + 2;
        const prefix = html.startsWith('https://', p) ? 8 : html.startsWith('http://', p) || html.startsWith('www.', p) ? (html[p] === 'w' ? 4 : 7) : 0;
        if (prefix) {
          const q = p + prefix;
          if (!(q >= runFrom && q < runEnd)) {
            runFrom = q;
            runEnd = q;
            while (runEnd < html.length && html[runEnd] !== ')' && !isSpace(html.charCodeAt(runEnd))) runEnd++;
          }
          if (runEnd > q && html[runEnd] === ')') end = runEnd + 1;
          else if (runEnd === q) runFrom = -1;
        }
      }
      if (end < 0) {
        failed = close;
        continue;
      }
      const href = normalizeHref(html.slice(close + 2, end - 1));
      out +=
        html.slice(last, i) +
        `<a href="${href.replace(/"/g, '&quot;')}"${LINK_ATTRIBUTES}>` +
        html.slice(i + 1, close) +
        '</a>';
      last = end;
      i = end - 1;
      close = -1;
    }
    return out + html.slice(last);
  }

  function formatInlineMarkdown(text) {
    if (!text) return '';
    return linkifyHtml(inlineMarkup(text));
  }

  function htmlToMarkdown(html) {
    if (!html) return '';
    return treeToMarkdown(sanitizeParsed(String(html)).tree).replace(/\n{3,}/g, '\n\n').trim();
  }

  // The Markdown of the children of `root`. Each element opens a frame that
  // gathers the Markdown of the nodes it covers and hands its own text to the
  // frame below when done; the frames live on a stack of their own, so no
  // nesting is too deep.
  function treeToMarkdown(root) {
    const frames = [];
    let frame = { next: root.firstChild, stop: null, out: '', items: null, inPre: false, finish: (inner) => inner };
    const add = (f, text) => {
      if (f.items) f.items.push(text);
      else f.out += text;
    };
    for (;;) {
      const node = frame.next;
      if (!node || node === frame.stop) {
        const text = frame.finish(frame.items || frame.out);
        if (!frames.length) return text;
        frame = frames.pop();
        add(frame, text);
        continue;
      }
      frame.next = node.nextSibling;
      if (node.nodeType === 3) {
        if (!frame.items) frame.out += node.data; // a list keeps only its element children
      } else if (node.nodeType === 1) {
        const step = elementMarkdown(node, frame.inPre);
        if (typeof step === 'string') {
          add(frame, step);
        } else {
          frames.push(frame);
          frame = step;
        }
      }
    }
  }

  // The Markdown of one element: its text when it needs no walk below it,
  // else the frame that walks its children (or one chosen descendant).
  function elementMarkdown(el, inPre) {
    const tag = el.localName;
    const walk = (finish, from = el, options = {}) => ({
      next: from === el ? el.firstChild : from,
      stop: from === el ? null : from.nextSibling,
      out: '',
      items: options.items ? [] : null,
      inPre: inPre || !!options.inPre,
      finish,
    });

    if (tag === 'pre') {
      const label = el.querySelector('.quillo-code-lang');
      let language = label ? label.textContent.trim().toLowerCase() : '';
      if (language === 'code' || language === 'text') language = '';
      const fence = (code) => '```' + language + '\n' + code.replace(/\n$/, '') + '\n```\n';
      const content = el.querySelector('.quillo-code-content') || el.querySelector('code');
      if (content) return fence(content.textContent);
      return walk(fence, el, { inPre: true });
    }
    const classes = tag === 'div' ? el.classList : null;
    if (tag === 'div' && classes.contains('quillo-task-item')) {
      const level = parseInt(el.getAttribute('data-level'), 10) || 0;
      const prefix = '  '.repeat(Math.max(level, 0)) + (isTaskDone(el) ? '- [x] ' : '- [ ] ');
      const span = el.querySelector('.quillo-task-text');
      return walk((inner) => prefix + inner.trim() + '\n', span || el);
    }
    if (tag === 'div' && classes.contains('quillo-calc-block')) {
      const content = el.querySelector('.quillo-calc-content');
      if (content) return content.textContent.trim() + '\n';
      return walk((inner) => inner.trim() + '\n');
    }
    if (tag === 'ul' || tag === 'ol') {
      const marker = (i) => (tag === 'ul' ? '- ' : `${i + 1}. `);
      return walk((items) => items.map((item, i) => marker(i) + item.trim()).join('\n') + '\n', el, { items: true });
    }

    switch (tag) {
      case 'b':
      case 'strong':
        return walk((inner) => '**' + inner + '**');
      case 'i':
      case 'em':
        return walk((inner) => '*' + inner + '*');
      case 's':
      case 'strike':
      case 'del':
        return walk((inner) => '~~' + inner + '~~');
      case 'u':
        return walk((inner) => '<u>' + inner + '</u>');
      case 'code':
        return walk((inner) => (inPre ? inner : '`' + inner + '`'));
      case 'hr':
        return '\n---\n';
      case 'a': {
        const href = el.getAttribute('href') || '';
        const text = el.textContent.trim();
        if (!text || text === href || normalizeHref(text) === href) return href;
        return walk((inner) => '[' + inner + '](' + href + ')');
      }
      case 'h1':
        return walk((inner) => '# ' + inner + '\n');
      case 'h2':
        return walk((inner) => '## ' + inner + '\n');
      case 'h3':
        return walk((inner) => '### ' + inner + '\n');
      case 'blockquote':
        return walk((inner) => '> ' + inner + '\n');
      case 'br':
        return '\n';
      case 'div':
      case 'p':
        return walk((inner) => inner + '\n');
      default:
        return walk((inner) => inner);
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
  // Building blocks of the editor below, kept off the export list.
  Object.defineProperty(window.RichEditor, '_base', {
    value: { checkAndAutolinkWordBeforeCaret, handleEditorLinkClick, cleanUrl, formatInlineMarkdown, makeLink, COPY_ICON },
  });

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
    };
  }
})();

// The editor itself: it makes a note body editable with a `value` that reads
// and writes sanitised note-body HTML, converts blocks and Markdown as they are
// typed, gives Enter, Backspace, Tab and friends their meaning in tasks, lists,
// code and calculation blocks, and finds slash commands at the caret. It
// completes the `RichEditor` global of the block above.
(function () {
  'use strict';

  const base = window.RichEditor;
  const core = base._base;
  const { sanitizeRichHtml, markdownToHtml, normalizeHref, isPotentialUrl, syncAndCleanLinks, autolinkNode } = base;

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

  function hasAncestorBelow(node, root, tags) {
    for (let p = node.parentNode; p && p !== root; p = p.parentNode) {
      if (p.nodeType === 1 && tags.includes(p.localName)) return true;
    }
    return false;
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

  function setTaskDone(item, done) {
    const box = item.querySelector('.quillo-task-checkbox');
    if (box) {
      box.checked = done;
      box.defaultChecked = done;
      if (done) box.setAttribute('checked', '');
      else box.removeAttribute('checked');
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
    button.innerHTML = core.COPY_ICON.replace('rx="2"', 'rx="2" ry="2"');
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

  function updateEmptyState(el) {
    if (isEffectivelyEmpty(el)) {
      if (el.firstChild) {
        const d = el.ownerDocument;
        const focused = d.activeElement && (d.activeElement === el || el.contains(d.activeElement));
        el.replaceChildren();
        if (focused) setCaret(el, 0);
      }
      el.setAttribute('data-empty', 'true');
    } else {
      el.removeAttribute('data-empty');
    }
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
    settledLinks.add(el);
    syncTasksFromMarkup(el);
    markEmptyCalcs(el);
    updateEmptyState(el);
  }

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

  function checkAndApplyMarkdownTransform(root) {
    const s = selectionOf(root);
    if (!s || !s.anchorNode) return false;
    const block = getBlockParent(s.anchorNode, root);
    if (!block) return false;
    if (block.nodeType === 1 && (block.localName === 'li' || block.classList.contains('quillo-task-item'))) return false;
    // Markdown markers are literal text in code and calculations.
    if (closestIn(s.anchorNode, root, 'pre, code, .quillo-calc-block')) return false;
    const text = block.textContent;
    if (!text || text.length > 4096) return false;
    for (const [re, type, hasRest] of LIVE_RULES) {
      const m = re.exec(text);
      if (m) {
        convertBlockTo(block, type, hasRest ? m[1] : '', root);
        return true;
      }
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

  function restoreRange(s, saved) {
    try {
      s.removeAllRanges();
      s.addRange(saved);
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
    const saved = s.getRangeAt(0).cloneRange();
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
    if (!e.shiftKey && block && !(block.nodeType === 1 && block.localName === 'li') && runSlashLine(root, block, false, e)) {
      return;
    }
    execCommand(e.shiftKey ? 'outdent' : 'indent');
    fireInput(root);
  }

  function applyInlineCode(root) {
    const s = selectionOf(root);
    if (!s || !s.rangeCount) return;
    const range = s.getRangeAt(0);
    const d = root.ownerDocument;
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
    execCommand('createLink', normalizeHref(address));
    const s = selectionOf(root);
    const link = s && s.anchorNode ? closestIn(s.anchorNode, root, 'a') : null;
    if (link) {
      link.setAttribute('target', '_blank');
      link.setAttribute('rel', 'noopener noreferrer');
      link.setAttribute('title', 'Open ' + link.href + ' in default browser');
    }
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
      if (core.checkAndAutolinkWordBeforeCaret(root, ' ')) return void take();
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
    if ((key === 'ArrowUp' || key === 'ArrowDown') && e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
      e.preventDefault();
      if (moveCurrentLine(root, key === 'ArrowUp' ? -1 : 1)) {
        scrollCaretIntoView(root);
        fireInput(root);
      }
      return;
    }
    if (key === 'Enter' && alone) {
      core.checkAndAutolinkWordBeforeCaret(root, '');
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
      const address = core.cleanUrl(trimmed);
      insertNodesAtCaret(root, [core.makeLink(d, address, normalizeHref(address), true)]);
    } else if (!text.includes('\n')) {
      if (/\.|:\/\/|localhost|\[[^\]]+\]\([^)]+\)/.test(text)) insertNodesAtCaret(root, htmlNodes(d, core.formatInlineMarkdown(text)));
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
    const onLink = (e) => core.handleEditorLinkClick(e);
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
  const editor = {
    attach: attachRichEditor,
    sanitizeRichHtml,
    markdownToHtml,
    htmlToMarkdown: base.htmlToMarkdown,
    stripHtml: base.stripHtml,
    convertBlockTo,
    getSlashTrigger,
    focusAtEnd,
    placeCursorAtEnd,
    placeCursorAtStart,
    scrollElementIntoView,
    scrollCaretIntoView,
    openExternalUrl: base.openExternalUrl,
    autolinkNode,
    linkifyHtml: base.linkifyHtml,
    normalizeHref,
    isPotentialUrl,
    syncAndCleanLinks,
    isHexColor: base.isHexColor,
    extractTags: base.extractTags,
  };
  Object.defineProperty(editor, '_base', { value: core });
  window.RichEditor = editor;

  if (window.__QUILLERY_TEST_HOOKS__) {
    Object.assign(window.__QUILLERY_TEST_HOOKS__.richEditor || (window.__QUILLERY_TEST_HOOKS__.richEditor = {}), {
      getBlockParent,
      checkAndApplyMarkdownTransform,
      toggleTaskOnCurrentLine,
      moveCurrentLine,
      wrapStrayInlineRuns,
      handleRichEnter,
      handleRichBackspace,
      isSelectionCoveringAll,
      resolveToTextNode,
      checkAndApplySlashMenu,
      isEffectivelyEmpty,
      formatNumber,
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attachAll);
  else attachAll();
})();

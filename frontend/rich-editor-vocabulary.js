// The one vocabulary a note body is confined to and its sanitiser, a body's
// plain text, and hashtags. The first of the editor's scripts: it makes the
// page global `RichEditor`, and the parts the later scripts share live on its
// hidden `_shared`.
(function () {
  'use strict';

  const RichEditor = (window.RichEditor = {});
  const shared = {};
  Object.defineProperty(RichEditor, '_shared', { value: shared });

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

  // A search of one text for a few needles from places that only move
  // forward: each needle's last place is kept until the search passes it, so
  // a needle that never comes (a comment ended by "--!>") is looked for once,
  // not once for every comment.
  function forwardSearch(html) {
    const places = new Map();
    return (needle, from) => {
      let at = places.get(needle);
      if (at === undefined || (at >= 0 && at < from)) {
        at = html.indexOf(needle, from);
        places.set(needle, at);
      }
      return at;
    };
  }

  // The index just past the first of `ends` at or after `from`; -1 when there
  // is none, and what lies between runs to the end of the text.
  function skipTo(search, from, ...ends) {
    let best = -1;
    for (const end of ends) {
      const at = search(end, from);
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

    const search = forwardSearch(html);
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
            : skipTo(search, lt + 4, '-->', '--!>')
          : skipTo(search, lt + 2, '>');
        if (end < 0) break;
        pos = end;
        continue;
      }
      if (c === 63) {
        pos = skipTo(search, lt + 2, '>');
        if (pos < 0) break;
        continue;
      }
      const closing = c === 47;
      const nameStart = closing ? lt + 2 : lt + 1;
      if (!isAsciiLetter(html.charCodeAt(nameStart))) {
        if (closing) {
          pos = skipTo(search, lt + 2, '>');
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

  // On a placeholder: the piece list of a run of text and links that was
  // linked as text, which the copy writes out in the node's place. A symbol
  // of this script, so no body can set it.
  const LINKED_RUN = Symbol('linked run');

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
        const run = shared.runCopy(node[LINKED_RUN], depth);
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

  // Where the run of characters that `stop` does not match begins at the end
  // of `text`. A loop, not an expression anchored at the end, which would
  // retry every earlier run to its end.
  function runStartAtEnd(text, stop) {
    let i = text.length;
    while (i > 0 && !stop.test(text[i - 1])) i--;
    return i;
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

  // Internals the page tests reach directly; the hook exists only under test.
  function forTests(internals) {
    const hooks = window.__QUILLERY_TEST_HOOKS__;
    if (hooks) Object.assign(hooks.richEditor || (hooks.richEditor = {}), internals);
  }

  Object.assign(RichEditor, { sanitizeRichHtml, stripHtml, isHexColor, extractTags });
  Object.assign(shared, {
    HTML_NS,
    LINK_TARGET,
    LINK_REL,
    LINK_ATTRIBUTES,
    SCRIPT_SCHEME,
    MAX_DEPTH,
    LINKED_RUN,
    doc,
    parseFragment,
    safeHref,
    serialText,
    serialAttribute,
    startTag,
    copyTree,
    sanitizeTree,
    sanitizeRichHtml,
    sanitizeParsed,
    isTaskDone,
    runStartAtEnd,
    forTests,
  });
  forTests({ safeHref });
})();

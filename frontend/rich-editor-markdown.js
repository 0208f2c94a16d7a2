// Markdown both ways: `markdownToHtml` turns the Markdown and plain text that
// notes arrive in into the body vocabulary (and leaves HTML as sanitised and
// linked HTML), `htmlToMarkdown` gives a body back as Markdown.
(function () {
  'use strict';

  const { RichEditor } = window;
  const shared = RichEditor._shared;
  const { HTML_NS, LINK_ATTRIBUTES, doc, serialText, copyTree, sanitizeRichHtml, sanitizeParsed, isTaskDone,
    normalizeHref, textContainsPotentialUrl, addressesIn, linkRunsAsText, runCopy, linkPieceRun, runPieces,
    linkifyHtml, settleLinks, forTests } = shared;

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
    if (linkRunsAsText()) {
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

  // --- inline Markdown ------------------------------------------------------
  //
  // A line is read in two steps. First the spans whose characters are never
  // markers: code between backquote runs of one length, Markdown links (the
  // address as written, the title read on its own) and bare addresses. Then
  // emphasis among the rest, by the delimiter rules of CommonMark: a run of
  // asterisks or underscores opens or closes only where it flanks a word, so
  // markers inside a word (my_file_name) or between blanks (2 * 3) stay text.

  const INLINE_MARKERS = /[*_~`[]/;
  const DELIMITERS = /[*_~]/;
  const PUNCTUATION = /[\p{P}\p{S}]/u;
  const WHITE = /\s/;

  // A line's Markdown as inline HTML before its bare addresses are linked.
  function inlineMarkup(text) {
    const line = String(text);
    // Most lines hold no marker at all.
    if (!INLINE_MARKERS.test(line)) return escapeText(line);
    return inlineSpan(line, 0, line.length, true);
  }

  // The inline HTML of text[from, to). In a link's title (`outer` false)
  // there are no links and no addresses to keep whole.
  function inlineSpan(text, from, to, outer) {
    let atoms = codeSpans(text, from, to);
    if (outer && text.includes('](')) {
      const links = markdownLinkSpans(text, from, to, atoms);
      if (links.length) atoms = mergeSpans(links, atoms);
    }
    const parts = []; // HTML text and delimiter runs, in order
    const delimiters = [];
    let pos = from;
    for (const atom of atoms) {
      plainRun(text, pos, atom.from, outer, parts, delimiters);
      parts.push(atom.html || linkHtml(text, atom));
      pos = atom.to;
    }
    plainRun(text, pos, to, outer, parts, delimiters);
    if (delimiters.length) matchDelimiters(delimiters);
    let html = '';
    for (const part of parts) {
      html += typeof part === 'string' ? part : part.close + part.ch.repeat(part.count) + part.open;
    }
    return html;
  }

  // Code spans: a run of backquotes up to the next run of the same length.
  // A run with no such partner is text.
  function codeSpans(text, from, to) {
    const starts = [];
    const lengths = [];
    for (let i = text.indexOf('`', from); i >= 0 && i < to; i = text.indexOf('`', i)) {
      const start = i;
      while (i < to && text.charCodeAt(i) === 96) i++;
      starts.push(start);
      lengths.push(i - start);
    }
    const spans = [];
    if (starts.length < 2) return spans;
    // The next run of each run's length, found from the right.
    const partner = new Int32Array(starts.length);
    const nearest = new Map();
    for (let k = starts.length - 1; k >= 0; k--) {
      partner[k] = nearest.has(lengths[k]) ? nearest.get(lengths[k]) : -1;
      nearest.set(lengths[k], k);
    }
    for (let k = 0; k < starts.length; k++) {
      const m = partner[k];
      if (m < 0) continue;
      const code = text.slice(starts[k] + lengths[k], starts[m]);
      spans.push({ from: starts[k], to: starts[m] + lengths[m], html: `<code>${escapeText(code)}</code>` });
      k = m;
    }
    return spans;
  }

  // [title](address) with an address of the web forms, outside code. A scan,
  // not an expression: the title runs to the next closing bracket, and an
  // expression would rescan the rest of the text from every opening one.
  function markdownLinkSpans(text, from, to, codes) {
    const spans = [];
    let mask = null;
    if (codes.length) {
      mask = new Uint8Array(to);
      for (const c of codes) mask.fill(1, c.from, c.to);
    }
    const free = (i) => !mask || !mask[i];
    const nextFree = (ch, i) => {
      let k = text.indexOf(ch, i);
      while (k >= 0 && k < to && !free(k)) k = text.indexOf(ch, k + 1);
      return k >= 0 && k < to ? k : -1;
    };
    let close = -1; // the first closing bracket after the current opening one
    let failed = -1; // a closing bracket known to begin no link
    let runFrom = -1; // addresses starting in [runFrom, runEnd) end at runEnd
    let runEnd = -1;
    for (let i = nextFree('[', from); i >= 0; i = nextFree('[', i + 1)) {
      if (close <= i) close = nextFree(']', i + 1);
      if (close < 0) break;
      if (close === i + 1 || close === failed) continue;
      let end = -1;
      if (text[close + 1] === '(') {
        const p = close + 2;
        const prefix = text.startsWith('https://', p) ? 8 : text.startsWith('http://', p) ? 7 : text.startsWith('www.', p) ? 4 : 0;
        if (prefix) {
          const q = p + prefix;
          if (!(q >= runFrom && q < runEnd)) {
            runFrom = q;
            runEnd = q;
            while (runEnd < to && text[runEnd] !== ')' && !isSpace(text.charCodeAt(runEnd)) && free(runEnd)) runEnd++;
          }
          if (runEnd > q && runEnd < to && text[runEnd] === ')' && free(runEnd)) end = runEnd + 1;
          else if (runEnd === q) runFrom = -1;
        }
      }
      if (end < 0) {
        failed = close;
        continue;
      }
      spans.push({ from: i, to: end, close });
      i = end - 1;
      close = -1;
    }
    return spans;
  }

  // Links and the code spans outside them, in order.
  function mergeSpans(links, codes) {
    const out = [];
    let k = 0;
    for (const link of links) {
      for (; k < codes.length && codes[k].from < link.from; k++) out.push(codes[k]);
      while (k < codes.length && codes[k].from < link.to) k++;
      out.push(link);
    }
    for (; k < codes.length; k++) out.push(codes[k]);
    return out;
  }

  function linkHtml(text, link) {
    const href = normalizeHref(text.slice(link.close + 2, link.to - 1));
    return (
      `<a href="${escapeText(href).replace(/"/g, '&quot;')}"${LINK_ATTRIBUTES}>` +
      inlineSpan(text, link.from + 1, link.close, false) +
      '</a>'
    );
  }

  // Text between spans: its addresses kept whole, its runs of markers found.
  function plainRun(text, from, to, outer, parts, delimiters) {
    if (to <= from) return;
    let pos = from;
    const segment = text.slice(from, to);
    if (!DELIMITERS.test(segment)) {
      parts.push(escapeText(segment));
      return;
    }
    if (outer) {
      for (const { index, address } of addressesIn(segment)) {
        const start = from + index;
        let end = start + address.length;
        // Markers that end an address close the emphasis around it.
        while (end > start && DELIMITERS.test(text[end - 1])) end--;
        if (end === start) continue;
        markerRuns(text, pos, start, parts, delimiters);
        parts.push(escapeText(text.slice(start, end)));
        pos = end;
      }
    }
    markerRuns(text, pos, to, parts, delimiters);
  }

  const MARKER_RUN = /\*+|_+|~+/g;

  function markerRuns(text, from, to, parts, delimiters) {
    let last = from;
    MARKER_RUN.lastIndex = from;
    for (let m = MARKER_RUN.exec(text); m && m.index < to; m = MARKER_RUN.exec(text)) {
      const i = m.index;
      const j = Math.min(i + m[0].length, to);
      // Strikethrough takes exactly two tildes.
      if (m[0][0] === '~' && j - i !== 2) continue;
      if (i > last) parts.push(escapeText(text.slice(last, i)));
      const run = delimiterRun(text, i, j, m[0][0]);
      parts.push(run);
      delimiters.push(run);
      last = j;
      if (j === to) break;
    }
    if (to > last) parts.push(escapeText(text.slice(last, to)));
  }

  // White space (1) and punctuation (2) among the ASCII characters, as
  // CommonMark counts them; other characters are looked up when met.
  const ASCII_CLASS = new Uint8Array(128);
  for (let c = 0; c < 128; c++) {
    const ch = String.fromCharCode(c);
    ASCII_CLASS[c] = WHITE.test(ch) ? 1 : PUNCTUATION.test(ch) ? 2 : 0;
  }

  // The class of the character that ends before `end`, or starts at
  // `start`; the start and end of the line count as white space.
  function classBefore(text, end) {
    if (end <= 0) return 1;
    const c = text.charCodeAt(end - 1);
    if (c < 128) return ASCII_CLASS[c];
    const ch = c >= 0xdc00 && c <= 0xdfff && end > 1 ? text.slice(end - 2, end) : text[end - 1];
    return WHITE.test(ch) ? 1 : PUNCTUATION.test(ch) ? 2 : 0;
  }

  function classAt(text, start) {
    if (start >= text.length) return 1;
    const c = text.charCodeAt(start);
    if (c < 128) return ASCII_CLASS[c];
    const ch = String.fromCodePoint(text.codePointAt(start));
    return WHITE.test(ch) ? 1 : PUNCTUATION.test(ch) ? 2 : 0;
  }

  // What the characters around a run let it do, as CommonMark reads them.
  function delimiterRun(text, start, end, ch) {
    const before = classBefore(text, start);
    const after = classAt(text, end);
    const left = after !== 1 && (after !== 2 || before !== 0);
    const right = before !== 1 && (before !== 2 || after !== 0);
    const underscore = ch === '_';
    return {
      ch,
      count: end - start,
      length: end - start,
      canOpen: underscore ? left && (!right || before === 2) : left,
      canClose: underscore ? right && (!left || after === 2) : right,
      open: '', // tags this run opens, after its unused markers
      close: '', // tags it closes, before them
      prev: null,
      next: null,
    };
  }

  // Pairs openers with closers as CommonMark's emphasis step does: each
  // closer takes the nearest opener of its kind, two markers of each make
  // bold, one italic; markers between a pair are text. The lowest opener
  // worth looking at is kept for each kind of closer, so a line of markers
  // that never pair costs no second look.
  function matchDelimiters(list) {
    for (let k = 0; k < list.length; k++) {
      list[k].prev = k ? list[k - 1] : null;
      list[k].next = list[k + 1] || null;
    }
    const unlink = (d) => {
      if (d.prev) d.prev.next = d.next;
      if (d.next) d.next.prev = d.prev;
    };
    const bottoms = new Map();
    let closer = list[0];
    while (closer) {
      if (!closer.canClose) {
        closer = closer.next;
        continue;
      }
      const key = closer.ch + (closer.canOpen ? 3 : 0) + (closer.length % 3);
      const bottom = bottoms.has(key) ? bottoms.get(key) : null;
      let opener = closer.prev;
      for (; opener && opener !== bottom; opener = opener.prev) {
        if (opener.ch !== closer.ch || !opener.canOpen) continue;
        const odd =
          (closer.canOpen || opener.canClose) && closer.length % 3 !== 0 && (opener.length + closer.length) % 3 === 0;
        if (closer.ch === '~' || !odd) break;
      }
      if (!opener || opener === bottom) {
        bottoms.set(key, closer.prev);
        const next = closer.next;
        if (!closer.canOpen) unlink(closer);
        closer = next;
        continue;
      }
      const use = closer.ch === '~' || (opener.count >= 2 && closer.count >= 2) ? 2 : 1;
      const tag = closer.ch === '~' ? 's' : use === 2 ? 'b' : 'i';
      opener.count -= use;
      closer.count -= use;
      opener.open = `<${tag}>` + opener.open;
      closer.close += `</${tag}>`;
      opener.next = closer;
      closer.prev = opener;
      if (!opener.count) unlink(opener);
      if (!closer.count) {
        const next = closer.next;
        unlink(closer);
        closer = next;
      }
    }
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

  Object.assign(RichEditor, { markdownToHtml, htmlToMarkdown });
  Object.assign(shared, {
    markdownToHtml,
    formatInlineMarkdown,
    COPY_ICON,
  });
  forTests({ formatInlineMarkdown, inlineMarkup });
})();

// The editor's own undo history. The engine's undo stack knows only what the
// engine itself typed, so after a change made by script it undoes the wrong
// thing. Here every change to a body, typed or scripted, is recorded as it
// happens (a mutation observer) and grouped into steps: typing runs together
// as the engine groups it, and each scripted change (a shortcut, a slash
// command, a paste) is a step of its own. Undo plays a step's records back
// in reverse, redo forward; the engine's own undo is never used.
(function () {
  'use strict';

  const { RichEditor } = window;
  const shared = RichEditor._shared;

  // Steps kept at most; the oldest go first.
  const MAX_STEPS = 300;
  const OBSERVED = {
    childList: true,
    subtree: true,
    characterData: true,
    characterDataOldValue: true,
    attributes: true,
    attributeOldValue: true,
  };

  const histories = new WeakMap();

  function historyOf(root) {
    return histories.get(root) || null;
  }

  // The selection as its nodes and offsets. A range would follow the nodes
  // that move: taken out of the tree, a line drops the range to its parent.
  function savedSelection(s) {
    return { anchor: s.anchorNode, anchorOffset: s.anchorOffset, focus: s.focusNode, focusOffset: s.focusOffset };
  }

  function selectionIn(root) {
    const s = root.ownerDocument.getSelection();
    return s && s.rangeCount && root.contains(s.anchorNode) ? savedSelection(s) : null;
  }

  const samePlace = (a, b) =>
    !!a &&
    !!b &&
    a.anchor === b.anchor &&
    a.anchorOffset === b.anchorOffset &&
    a.focus === b.focus &&
    a.focusOffset === b.focusOffset;

  // Marks that only the live editor shows (the placeholder flags, the copy
  // button's feedback) are not part of a body's history.
  function recorded(root, r) {
    if (r.type !== 'attributes') return true;
    if (r.target === root || r.attributeName === 'data-empty') return false;
    return !(r.target.classList && r.target.classList.contains('btn-copy-code'));
  }

  // The records since the last look, as entries that undo and redo can
  // replay: the engine's records, plus the value after for text and
  // attributes (filled in when the step is undone).
  function take(h) {
    const out = [];
    for (const r of h.observer.takeRecords()) {
      if (!recorded(h.root, r)) continue;
      out.push({
        type: r.type,
        target: r.target,
        added: Array.from(r.addedNodes),
        removed: Array.from(r.removedNodes),
        next: r.nextSibling,
        name: r.attributeName,
        oldValue: r.oldValue,
        newValue: null,
      });
    }
    return out;
  }

  function newStep(kind, before) {
    return { kind, records: [], before, after: null, caret: null };
  }

  // Adds records to a step, which joins the history with its first change;
  // any change makes what was undone unreachable.
  function addRecords(h, step, records) {
    if (!records.length) return;
    if (!step.records.length) {
      h.undo.push(step);
      if (h.undo.length > MAX_STEPS) h.undo.shift();
    }
    for (const r of records) step.records.push(r);
    h.redo.length = 0;
  }

  // The changes since the last look join the open step, else they are a
  // step of their own (a command run from the menu by the mouse).
  function collect(h) {
    addRecords(h, h.open || newStep('other', null), take(h));
  }

  // Runs `fn`, whose changes follow from the last step (a link tidied when
  // a key is released or the body is left) and join it.
  function followUp(root, fn) {
    const h = historyOf(root);
    if (!h || h.depth || h.restoring) return fn();
    collect(h);
    try {
      return fn();
    } finally {
      addRecords(h, h.open || h.undo[h.undo.length - 1] || newStep('other', null), take(h));
    }
  }

  function closeStep(h) {
    collect(h);
    if (h.open) h.open.after = selectionIn(h.root);
    h.open = null;
  }

  function trackHistory(root) {
    if (histories.has(root) || typeof MutationObserver !== 'function') return;
    const h = { root, undo: [], redo: [], open: null, depth: 0, restoring: false, observer: null };
    h.observer = new MutationObserver(() => collect(h));
    h.observer.observe(root, OBSERVED);
    histories.set(root, h);
    // A press of the mouse moves the caret or acts elsewhere: typing after it
    // is a new step.
    root.ownerDocument.addEventListener('mousedown', () => closeStep(h), true);
  }

  // A body given a new value starts a history of its own.
  function resetHistory(root) {
    const h = historyOf(root);
    if (!h) return;
    h.observer.takeRecords();
    h.undo.length = 0;
    h.redo.length = 0;
    h.open = null;
  }

  // Runs `fn` as one step of its own, when it changes anything; a step that
  // is open before it stays open when it changes nothing, so typing around a
  // key that the editor looked at and left alone stays one step.
  function asStep(root, fn) {
    const h = historyOf(root);
    if (!h || h.depth || h.restoring) return fn();
    collect(h);
    const before = h.open;
    const step = newStep('script', selectionIn(root));
    h.open = step;
    h.depth += 1;
    try {
      return fn();
    } finally {
      h.depth -= 1;
      collect(h);
      if (step.records.length) {
        if (before) before.after = step.before;
        step.after = selectionIn(root);
        h.open = null;
      } else {
        h.open = before;
      }
    }
  }

  // What kind of typing an input type is, for grouping: typed text, a new
  // line or a deletion; anything else is a step of its own.
  function typingKind(inputType) {
    if (inputType === 'insertText' || inputType === 'insertCompositionText' || inputType === 'insertReplacementText') {
      return 'insert';
    }
    if (inputType === 'insertParagraph' || inputType === 'insertLineBreak') return 'line';
    if (/^delete(?:Content|Word|SoftLine|HardLine|Composed)/.test(inputType)) return 'delete';
    return 'other';
  }

  // Whether typing of `kind` continues the open step, as the engine groups
  // it: while the caret stays where the last edit left it, text typed joins
  // the typing, a new line or a deletion before it; deletions run on.
  // Deleting after typing, a new line and anything else begin anew.
  function continues(step, kind, place) {
    if (!step || !samePlace(step.caret, place)) return false;
    if (kind === 'insert') return step.kind === 'insert' || step.kind === 'line' || step.kind === 'delete';
    if (kind === 'delete') return step.kind === 'delete';
    return false;
  }

  // Before the engine changes the body itself.
  function beforeNativeInput(root, e) {
    const h = historyOf(root);
    if (!h) return;
    if (e.inputType === 'historyUndo' || e.inputType === 'historyRedo') {
      e.preventDefault();
      if (e.inputType === 'historyUndo') undo(root);
      else redo(root);
      return;
    }
    if (h.depth) return;
    collect(h);
    const kind = typingKind(e.inputType);
    const place = selectionIn(root);
    if (continues(h.open, kind, place)) return;
    closeStep(h);
    h.open = newStep(kind, place);
  }

  // After the editor's follow-ups to a change the engine made (its own
  // `input` event): the open step takes them and remembers where the caret
  // was left, so that the next key continues it.
  function afterNativeInput(root, e) {
    const h = historyOf(root);
    if (!h || h.depth || h.restoring || typeof e.inputType !== 'string' || !h.open) return;
    collect(h);
    h.open.caret = selectionIn(root);
    if (h.open.kind === 'other') closeStep(h);
  }

  function insertAll(parent, nodes, next) {
    const before = next && next.parentNode === parent ? next : null;
    for (const node of nodes) parent.insertBefore(node, before);
  }

  function removeAll(parent, nodes) {
    for (const node of nodes) if (node.parentNode === parent) parent.removeChild(node);
  }

  function playBack(r) {
    if (r.type === 'characterData') {
      r.newValue = r.target.data;
      r.target.data = r.oldValue;
    } else if (r.type === 'attributes') {
      r.newValue = r.target.getAttribute(r.name);
      if (r.oldValue === null) r.target.removeAttribute(r.name);
      else r.target.setAttribute(r.name, r.oldValue);
    } else {
      removeAll(r.target, r.added);
      insertAll(r.target, r.removed, r.next);
    }
  }

  function playForward(r) {
    if (r.type === 'characterData') r.target.data = r.newValue;
    else if (r.type === 'attributes') {
      if (r.newValue === null) r.target.removeAttribute(r.name);
      else r.target.setAttribute(r.name, r.newValue);
    } else {
      removeAll(r.target, r.removed);
      insertAll(r.target, r.added, r.next);
    }
  }

  function placeSelection(root, place) {
    const s = root.ownerDocument.getSelection();
    if (!s) return;
    if (place && root.contains(place.anchor) && root.contains(place.focus)) {
      try {
        s.setBaseAndExtent(place.anchor, place.anchorOffset, place.focus, place.focusOffset);
        return;
      } catch (_) {
        // an offset past a node's end: the end of the body below
      }
    }
    s.collapse(root, root.childNodes.length);
  }

  // Replays a step and tells the page the body changed, without the editor's
  // follow-ups (Markdown markers and links stay as the step left them).
  function restore(root, h, step, back) {
    h.restoring = true;
    try {
      if (back) for (let i = step.records.length - 1; i >= 0; i--) playBack(step.records[i]);
      else for (const r of step.records) playForward(r);
      h.observer.takeRecords();
      // A ticked box shows its attribute again.
      for (const box of root.querySelectorAll('.quillo-task-checkbox')) box.checked = box.hasAttribute('checked');
      placeSelection(root, back ? step.before : step.after);
      root.dispatchEvent(new window.Event('input', { bubbles: true }));
      h.observer.takeRecords();
    } finally {
      h.restoring = false;
    }
  }

  // Undo (`back`) or redo: the last step of the one list is played and
  // goes to the other.
  function travel(root, back) {
    const h = historyOf(root);
    if (!h) return false;
    closeStep(h);
    const step = (back ? h.undo : h.redo).pop();
    if (!step) return false;
    restore(root, h, step, back);
    (back ? h.redo : h.undo).push(step);
    return true;
  }

  const undo = (root) => travel(root, true);
  const redo = (root) => travel(root, false);

  // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (the command key on Apple
  // machines). Returns whether the key was one of them.
  function historyKey(root, e, mod) {
    if (!mod || e.altKey) return false;
    const lower = e.key && e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (lower === 'z') {
      e.preventDefault();
      if (e.shiftKey) redo(root);
      else undo(root);
      return true;
    }
    if (lower === 'y' && !e.shiftKey) {
      e.preventDefault();
      redo(root);
      return true;
    }
    return false;
  }

  const isRestoring = (root) => {
    const h = historyOf(root);
    return !!h && h.restoring;
  };

  Object.assign(shared, {
    savedSelection,
    trackHistory,
    resetHistory,
    asStep,
    followUp,
    beforeNativeInput,
    afterNativeInput,
    historyKey,
    isRestoring,
    undo,
    redo,
  });
})();

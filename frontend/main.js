// The dock page: the pill at the screen edge, the deck of note cards that
// slides in beside it, and the note card that opens in place. The page never
// places its window; it only asks the back end for the expanded or the
// collapsed width, and the shell does the rest.
'use strict';

const MAX_PILL_NOTES = 10;
const DECK_INITIAL_BATCH = 10;
const DECK_SCROLL_BATCH = 10;
const DECK_LOAD_AHEAD_PX = 200;
const DEFAULT_HOVER_DELAY_MS = 350;
const WINDOW_SHRINK_DELAY_MS = 260;
const COLLAPSE_SETTLE_MS = 60;
// A pointer within this of where it came onto the deck has not moved off it.
const POINTER_STILL_PX = 6;
const CARD_FOCUS_DELAY_MS = 60;
const CREATE_GUARD_MS = 300;
const UNDO_SECONDS = 10;
const TOAST_MS = 2500;
const UPDATE_TOAST_MS = 9000;
const UPDATE_CHECK_DELAY_MS = 3500;
const PILL_FLASH_MS = 1000;
const PILL_DOT_HEIGHTS = [32, 32, 25, 20, 17, 15, 13.5, 12, 11, 10, 9.5];

const DEFAULT_SETTINGS = {
  autostart: false,
  start_minimized: true,
  always_on_top: true,
  dock_position: 'right',
  hover_delay_ms: 350,
  default_color: 'yellow',
  font_style: 'handwriting',
  font_family: 'Segoe Print',
  show_ruled_lines: true,
  autosave_interval_ms: 250,
  theme: 'system',
  target_monitor: 'primary',
  auto_check_updates: true,
  card_preset: 'standard',
  dock_lock_enabled: false,
};

const TEXT = {
  untitled: 'Untitled Note',
  lockedPreview: 'Locked note',
  emptyPreview: 'Empty note...',
  lockedBadge: 'Locked note',
  floatingBadge: 'Floating on your desktop',
  noteDeleted: 'Note deleted',
  archived: 'Note moved to archive',
  floatFailed: "Couldn't float this note",
  undoGone: 'Undo is no longer available',
  lockTitle: 'Quillery is locked',
  lockSubtitle: 'Enter your PIN to see your notes.',
  noteLockTitle: 'This note is locked',
  nowLocked: 'Locked. It needs your PIN after you close it.',
  lockRemoved: 'Lock removed.',
};

const ICON_LOCK =
  '<svg width="12" height="12" viewBox="0 0 24 24" fill="currentColor" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="11" width="16" height="10" rx="2"></rect><path d="M8 11V7a4 4 0 0 1 8 0v4" fill="none" stroke-width="2.2"></path></svg>';
const ICON_FLOATING =
  '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"></path><polyline points="15 3 21 3 21 9"></polyline><line x1="10" y1="14" x2="21" y2="3"></line></svg>';
const ICON_DOCUMENT =
  '<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"></path><polyline points="14 2 14 8 20 8"></polyline><line x1="8" y1="13" x2="16" y2="13"></line><line x1="8" y1="17" x2="13" y2="17"></line></svg>';

const Page = window.QuilleryPage;
const invoke = Page.makeInvoke({ warnMissing: true });
const appLog = Page.appLog;

// --- elements ------------------------------------------------------------------

const dockContainer = document.getElementById('dock-container');
const pillTrigger = document.getElementById('pill-trigger');
const pillDots = document.getElementById('pill-dots');
const pillTooltipCount = document.getElementById('pill-tooltip-count');
const deckWrapper = document.getElementById('deck-wrapper');
const noteCountBadge = document.getElementById('note-count');
const searchInput = document.getElementById('deck-search-input');
const cardsList = document.getElementById('deck-cards-list');
const lockOverlay = document.getElementById('dock-lock-overlay');
const lockPadBox = document.getElementById('dock-lock-pad');
const noteCard = document.getElementById('note-card-view');
const undoToast = document.getElementById('undo-toast');
const undoButton = document.getElementById('btn-undo-action');
const updateIndicator = document.getElementById('dock-update-indicator');

// --- page state ------------------------------------------------------------------

let dockState = 'pill';
let activeNotes = [];
let currentNote = null;
// True while the card holds a blanked copy of `currentNote` behind its keypad.
let currentNoteHidden = false;
let currentSettings = { ...DEFAULT_SETTINGS };
let vaultStatus = { is_pin_configured: false, has_pin: false, is_unlocked: false, dock_lock_enabled: false };
let floatingNoteIds = new Set();
let deckSearchQuery = '';
let renderedDeckCount = 0;
let deckScrollTopBeforeOpen = 0;
let collapseTimeout = null;
let windowShrinkTimeout = null;
let collapseSettleTimeout = null;
let isCollapsing = false;
let isExpanding = false;
let isCreatingNote = false;
let lastDeletedNote = null;
let deleteUndoTimer = null;
let pendingUpdate = null;
let dockLockPad = null;
let pillFlashTimeout = null;
let scrollCheckPending = false;
// The list is kept and follows the back end's events.
const keptList = Page.makeKeptList(listAccessKey);

// --- small helpers ---------------------------------------------------------------------

function errorText(err) {
  return Page.errorText(err);
}

function nextFrame() {
  return new Promise((resolve) => {
    if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });
}

// After the next frame has been painted: work that need not hold it up.
function afterPaint() {
  return nextFrame().then(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

function noteColor(note) {
  const color = note && typeof note.color === 'string' ? note.color : '';
  // Only plain colour names reach class names and markup.
  return /^[a-z]+$/.test(color) ? color : 'yellow';
}

function noteTitle(note) {
  const title = note && typeof note.title === 'string' ? note.title.trim() : '';
  return title || TEXT.untitled;
}

// A body's visible text, worked out by the sanitiser: costly enough that a
// search over many notes must not do it per keystroke.
function stripBody(body) {
  if (!body) return '';
  const editor = window.RichEditor;
  if (editor && typeof editor.stripHtml === 'function') return editor.stripHtml(body);
  const scratch = document.createElement('div');
  scratch.innerHTML = body;
  return scratch.textContent || '';
}

// The lower-cased visible text of each listed note for the search, by note
// id, kept while the note's updated_at and body stay as they were; previews
// are built only for the cards drawn, so only the search needs it for all.
// It is filled while the deck is open and idle.
const searchTexts = Page.makeTextCache(searchTextOf);

// The task marks of a text ("☐ ", "✓ ") are often its only characters past
// one byte, and one such character makes the engine keep the whole text at
// two bytes a character. The search texts hold them as a NUL and a carriage
// return instead: parsed markup yields neither, so no other text reads
// alike, and a query folded the same way finds what it found before.
const TASK_MARK = /[\u2610\u2713]/;
const TASK_MARKS = /[\u2610\u2713]/g;
const MARK_CODES = { '\u2610': '\u0000', '\u2713': '\r' };
const WIDE_CHARACTER = /[^\u0000-\u00ff]/;
const COPY_CHUNK = 4096;

function foldMarks(text) {
  return TASK_MARK.test(text) ? text.replace(TASK_MARKS, (mark) => MARK_CODES[mark]) : text;
}

// A string built from a two-byte one stays two-byte in the engine; one made
// from its character codes is kept at one byte when they all fit.
function oneByteCopy(text) {
  let out = '';
  for (let at = 0; at < text.length; at += COPY_CHUNK) {
    const end = Math.min(text.length, at + COPY_CHUNK);
    const codes = new Uint8Array(end - at);
    for (let i = at; i < end; i += 1) codes[i - at] = text.charCodeAt(i);
    out += String.fromCharCode.apply(null, codes);
  }
  return out;
}

function searchTextOf(body) {
  const text = stripBody(body).toLowerCase();
  if (!TASK_MARK.test(text)) return text;
  const folded = foldMarks(text);
  return WIDE_CHARACTER.test(folded) ? folded : oneByteCopy(folded);
}
// The visible text of the notes whose cards were drawn, for their previews
// and tags: a keystroke draws the same first cards again.
const cardTexts = Page.makeTextCache(stripBody);

function plainTextOf(note) {
  if (!note) return '';
  return cardTexts.get(note);
}

// A card shows two lines of its preview: the rest of a long note's text
// would only be laid out again at each of its saves.
const PREVIEW_CHARS = 1000;

function previewOf(note, text) {
  if (note.is_locked) return TEXT.lockedPreview;
  return text.trim().slice(0, PREVIEW_CHARS) || TEXT.emptyPreview;
}

function tagsOf(note, text) {
  if (note.is_locked) return [];
  const editor = window.RichEditor;
  if (!editor || typeof editor.extractTags !== 'function') return [];
  const title = typeof note.title === 'string' ? note.title : '';
  return (editor.extractTags(title + ' ' + text) || []).slice(0, 4);
}

function isPinConfigured() {
  return !!(vaultStatus.is_pin_configured || vaultStatus.has_pin);
}

function isVaultUnlocked() {
  return !!vaultStatus.is_unlocked;
}

// The lock screen is due: the dock lock is on, a PIN exists and the vault is locked.
function isLockScreenDue() {
  return !!currentSettings.dock_lock_enabled && isPinConfigured() && !isVaultUnlocked();
}

// The lists arrive with empty titles and bodies: either copy of the dock lock
// setting counts, so that a blank copy is never taken for the real note.
function isContentHidden() {
  return (!!currentSettings.dock_lock_enabled || !!vaultStatus.dock_lock_enabled) && isPinConfigured() && !isVaultUnlocked();
}

function cardHasPinPad() {
  return !!(noteCard && typeof noteCard.isPinPadOpen === 'function' && noteCard.isPinPadOpen());
}

function isToastOnScreen() {
  if (undoToast && !undoToast.hidden) return true;
  return Array.from(document.querySelectorAll('.undo-toast')).some((el) => el !== undoToast);
}

async function setDockExpanded(expanded) {
  try {
    await invoke('set_dock_expanded', { expanded });
  } catch (err) {
    console.error('Failed to resize the dock window:', err);
  }
}

// The last toast to leave narrows the window when the dock rests as the pill.
function narrowIfResting() {
  if (dockState === 'pill' && !isToastOnScreen()) return setDockExpanded(false);
  return Promise.resolve();
}

function hidePillNow() {
  pillTrigger.style.opacity = '0';
  pillTrigger.style.visibility = 'hidden';
}

function restorePill() {
  pillTrigger.style.opacity = '';
  pillTrigger.style.visibility = '';
}

function saveCardNow() {
  if (!noteCard || typeof noteCard.saveNow !== 'function') return Promise.resolve();
  return Promise.resolve(noteCard.saveNow()).catch((err) => console.error('Failed to save the note:', err));
}

// The host asks before the program ends: what the card holds is saved first.
window.flushPendingSaves = () =>
  noteCard && typeof noteCard.saveForEnd === 'function'
    ? Promise.resolve(noteCard.saveForEnd()).catch((err) => console.error('Failed to save the note:', err))
    : saveCardNow();

// --- states --------------------------------------------------------------------------------

function setContainerState(state) {
  dockState = state;
  if (state !== 'open' && noteCard && typeof noteCard.hidePinPad === 'function') noteCard.hidePinPad(null);
  updateDockLockView();
  const left = currentSettings.dock_position === 'left';
  dockContainer.className = 'dock-container state-' + state + (left ? ' dock-left' : '');
  document.body.classList.toggle('dock-left', left);
}

async function openDeck() {
  if (dockState === 'open' || dockState === 'deck' || isCollapsing || isExpanding) return;
  appLog('Expanding deck from resting pill...');
  cancelCollapse();
  isExpanding = true;
  try {
    hidePillNow();
    await setDockExpanded(true);
    setContainerState('deck');
    updateDockLockView();
    restorePill();
  } finally {
    isExpanding = false;
  }
  // The deck's first frame has it at the start of its slide, outside the
  // window: its list is drawn again after that frame instead of holding it up.
  // The search's texts are worked out while the deck is idle, not at start-up:
  // the work leaves garbage that a resting dock would hold on to.
  afterPaint()
    .then(() => refreshActiveNotes())
    .then(() => searchTexts.warm(activeNotes));
}

function closeToPill() {
  if (dockState === 'pill' && isCollapsing) return;
  appLog('Closing dock back to resting pill state');
  clearTimeout(collapseTimeout);
  collapseTimeout = null;
  clearTimeout(windowShrinkTimeout);
  windowShrinkTimeout = null;
  clearTimeout(collapseSettleTimeout);
  collapseSettleTimeout = null;
  if (dockState === 'open') saveCardNow();
  if (deckSearchQuery || searchInput.value) {
    deckSearchQuery = '';
    searchInput.value = '';
  }
  holdDeckHeight(false);
  pointerAtCollapse = pointerOnScreen;
  isCollapsing = true;
  setContainerState('pill');
  windowShrinkTimeout = setTimeout(async () => {
    try {
      if (dockState === 'pill' && !isToastOnScreen()) await setDockExpanded(false);
    } finally {
      windowShrinkTimeout = null;
      collapseSettleTimeout = setTimeout(() => {
        collapseSettleTimeout = null;
        isCollapsing = false;
      }, COLLAPSE_SETTLE_MS);
    }
  }, WINDOW_SHRINK_DELAY_MS);
}

function isLockOverlayShown() {
  return !!lockOverlay && !lockOverlay.hidden;
}

function isPinPopupActive() {
  const popup = document.getElementById('quillery-pin-modal-overlay');
  return !!(popup && popup.classList.contains('active'));
}

function scheduleCollapse(delay) {
  if (dockState !== 'deck' || isLockOverlayShown() || isPinPopupActive()) return;
  clearTimeout(collapseTimeout);
  const configured = Number(currentSettings.hover_delay_ms);
  const ms = typeof delay === 'number' ? delay : configured > 0 ? configured : DEFAULT_HOVER_DELAY_MS;
  collapseTimeout = setTimeout(() => {
    collapseTimeout = null;
    if (dockState === 'deck' && !isLockOverlayShown() && !isPinPopupActive()) closeToPill();
  }, ms);
}

function cancelCollapse() {
  clearTimeout(collapseTimeout);
  collapseTimeout = null;
  if (!isCollapsing && windowShrinkTimeout) {
    clearTimeout(windowShrinkTimeout);
    windowShrinkTimeout = null;
  }
}

// Options: `fresh` for a note just created, whose copy from the back end is
// the real one even while the lists come blank.
async function openNote(noteOrId, options = {}) {
  const given = noteOrId && typeof noteOrId === 'object' ? noteOrId : null;
  const id = given ? given.id : noteOrId;
  const listed = id ? activeNotes.find((n) => n && n.id === id) : null;
  const note = options.fresh && given ? given : listed || given;
  if (!note) return;

  isCollapsing = false;
  clearTimeout(collapseSettleTimeout);
  collapseSettleTimeout = null;
  cancelCollapse();
  const fromPill = dockState === 'pill';
  if (fromPill) hidePillNow();
  deckScrollTopBeforeOpen = cardsList.scrollTop;

  const alreadyShowing =
    dockState === 'open' && !!currentNote && currentNote.id === note.id && !cardHasPinPad() && !currentNoteHidden;
  // A copy from a list that hides content is blank: it opens behind the
  // keypad like a locked note, never as an editable note.
  const blankCopy = isContentHidden() && !options.fresh;
  const needsPin = (!!note.is_locked || blankCopy) && !alreadyShowing;

  currentNote = { ...note };
  if (needsPin) currentNote.body = '';
  currentNoteHidden = needsPin;

  noteCard.hidePinPad(null);
  noteCard.loadNote(currentNote);
  noteCard.setFloatingElsewhere(floatingNoteIds.has(note.id));
  if (needsPin) askPinInCard(currentNote);
  setContainerState('open');
  // From the deck the window is already wide: the card is painted first, and
  // the log line and the back end's call follow.
  if (fromPill) {
    await nextFrame();
    await nextFrame();
  } else {
    await afterPaint();
  }
  appLog('Opening note card editor for: ' + note.id);
  await setDockExpanded(true);
  restorePill();
  setTimeout(() => {
    if (dockState === 'open') noteCard.focus(true);
  }, CARD_FOCUS_DELAY_MS);
}

function closeNoteToDeck() {
  appLog('Closing note editor back to deck view');
  saveCardNow();
  const active = document.activeElement;
  if (active && active !== document.body && typeof active.blur === 'function') active.blur();
  cancelCollapse();
  setContainerState('deck');
  if (keptList.isCurrent()) {
    refreshActiveNotes({ scrollTop: deckScrollTopBeforeOpen });
    return;
  }
  renderDeck({ scrollTop: deckScrollTopBeforeOpen });
  fetchActiveNotes({ preserveScroll: true });
}

// --- the pill and the deck list --------------------------------------------------------

function getPillDotHeight(count) {
  const n = Math.max(1, Math.min(MAX_PILL_NOTES, Math.floor(Number(count) || 0)));
  return PILL_DOT_HEIGHTS[n];
}

function renderPill(list) {
  if (Array.isArray(list)) activeNotes = list;
  pillDots.textContent = '';
  pillTooltipCount.textContent = String(activeNotes.length);
  const shown = activeNotes.slice(0, MAX_PILL_NOTES);
  pillDots.style.setProperty('--pill-dot-height', getPillDotHeight(Math.max(1, shown.length)) + 'px');
  const colors = shown.length ? shown.map(noteColor) : ['yellow'];
  const fragment = document.createDocumentFragment();
  for (const color of colors) {
    const dot = document.createElement('div');
    dot.className = 'pill-dot color-' + color;
    fragment.appendChild(dot);
  }
  pillDots.appendChild(fragment);
}

function setNoteCount() {
  noteCountBadge.textContent = String(activeNotes.length);
}

// Results of the searches typed into the current list, kept only for the
// starts of the query as it stands: a longer query narrows the result of its
// start, and a character taken back finds its result again. The list is
// never changed in place, so a kept result stays true for it.
let searchResults = { notes: null, byQuery: new Map() };

// Lower-cased titles by note: the notes are replaced, never changed, on an update.
const lowerTitles = new WeakMap();

// `needle` is the query as the search texts hold it (foldMarks); null when
// it holds a character that no search text has.
function matchesSearch(note, query, needle) {
  let title = lowerTitles.get(note);
  if (title === undefined) {
    title = typeof note.title === 'string' ? note.title.toLowerCase() : '';
    lowerTitles.set(note, title);
  }
  return title.includes(query) || (needle !== null && searchTexts.get(note).includes(needle));
}

function getFilteredNotes() {
  const query = deckSearchQuery;
  if (!query) {
    // Kept results would hold on to an earlier list.
    if (searchResults.notes) searchResults = { notes: null, byQuery: new Map() };
    return activeNotes;
  }
  if (searchResults.notes !== activeNotes) searchResults = { notes: activeNotes, byQuery: new Map() };
  const byQuery = searchResults.byQuery;
  const kept = byQuery.get(query);
  if (kept) return kept;
  let from = activeNotes;
  for (const [start, result] of byQuery) {
    if (!query.startsWith(start)) byQuery.delete(start);
    else if (result.length < from.length) from = result;
  }
  const needle = /[\0\r]/.test(query) ? null : foldMarks(query);
  const result = from.filter((note) => matchesSearch(note, query, needle));
  byQuery.set(query, result);
  return result;
}

function tagsRowHtml(tags) {
  if (!tags.length) return '';
  return (
    '<div class="deck-card-tags">' +
    tags.map((tag) => `<span class="deck-tag-pill">${Page.escapeHtml(tag)}</span>`).join('') +
    '</div>'
  );
}

function lockBadgeHtml() {
  return `<span class="deck-card-lock-badge" title="${TEXT.lockedBadge}">${ICON_LOCK}</span>`;
}

function createDeckCard(note) {
  const color = noteColor(note);
  const locked = !!note.is_locked;
  const text = plainTextOf(note);
  const card = document.createElement('div');
  card.className = 'deck-card theme-' + color + (locked ? ' is-locked' : '');
  card.setAttribute('data-note-id', note.id);
  card.innerHTML =
    '<div class="deck-card-header"><div class="deck-card-title-row">' +
    `<span class="deck-card-dot color-${color}"></span>` +
    `<span class="deck-card-title">${Page.escapeHtml(noteTitle(note))}</span>` +
    (locked ? lockBadgeHtml() : '') +
    `</div><span class="deck-card-time">${Page.escapeHtml(Page.formatTimeAgo(note.updated_at))}</span></div>` +
    `<div class="deck-card-preview${locked ? ' is-masked' : ''}">${Page.escapeHtml(previewOf(note, text))}</div>` +
    tagsRowHtml(tagsOf(note, text));
  card.addEventListener('click', (e) => {
    e.stopPropagation();
    openNote(note.id);
  });
  markFloatingCard(card);
  return card;
}

function appendDeckBatch(count = DECK_SCROLL_BATCH) {
  const filtered = getFilteredNotes();
  if (renderedDeckCount >= filtered.length) return;
  const next = filtered.slice(renderedDeckCount, renderedDeckCount + count);
  const fragment = document.createDocumentFragment();
  for (const note of next) fragment.appendChild(createDeckCard(note));
  cardsList.appendChild(fragment);
  renderedDeckCount += next.length;
}

function emptyDeckHtml() {
  if (deckSearchQuery) {
    return (
      '<div class="deck-empty"><div class="deck-empty-line">No matching notes</div>' +
      '<div class="deck-empty-hint">Try searching for something else</div></div>'
    );
  }
  return (
    `<div class="deck-empty"><div class="deck-empty-icon">${ICON_DOCUMENT}</div>` +
    '<div class="deck-empty-line">No notes yet</div>' +
    '<div class="deck-empty-hint">Press <kbd class="deck-empty-kbd">N</kbd> to create one</div></div>'
  );
}

// Whether the list needs more cards to fill its box or reach an offset. A box
// without a size (not laid out) asks for nothing more.
function deckNeedsMore(restore) {
  const visible = cardsList.clientHeight;
  if (!(visible > 0)) return false;
  if (cardsList.scrollHeight <= visible) return true;
  return restore > 0 && cardsList.scrollHeight < restore + visible;
}

function renderDeck(options = {}) {
  const preserveScroll = !!options.preserveScroll;
  const restore =
    typeof options.scrollTop === 'number' ? options.scrollTop : preserveScroll ? cardsList.scrollTop : 0;
  const renderedBefore = renderedDeckCount;
  cardsList.textContent = '';
  renderedDeckCount = 0;
  const filtered = getFilteredNotes();
  if (!filtered.length) {
    cardsList.innerHTML = emptyDeckHtml();
    return;
  }
  const first = preserveScroll ? Math.max(renderedBefore, DECK_INITIAL_BATCH) : DECK_INITIAL_BATCH;
  appendDeckBatch(Math.min(first, filtered.length));
  while (renderedDeckCount < filtered.length && deckNeedsMore(restore)) appendDeckBatch(DECK_SCROLL_BATCH);
  cardsList.scrollTop = restore > 0 ? restore : 0;
}

function handleDeckScroll() {
  if (scrollCheckPending) return;
  scrollCheckPending = true;
  nextFrame().then(() => {
    scrollCheckPending = false;
    if (renderedDeckCount >= getFilteredNotes().length) return;
    const left = cardsList.scrollHeight - cardsList.scrollTop - cardsList.clientHeight;
    if (left < DECK_LOAD_AHEAD_PX) appendDeckBatch(DECK_SCROLL_BATCH);
  });
}

function findDeckCard(id) {
  for (const card of cardsList.querySelectorAll('.deck-card')) {
    if (card.getAttribute('data-note-id') === id) return card;
  }
  return null;
}

function updateDeckCard(note) {
  const card = note && note.id ? findDeckCard(note.id) : null;
  if (!card) return false;
  const locked = !!note.is_locked;
  const color = noteColor(note);
  card.classList.toggle('is-locked', locked);
  for (const cls of Array.from(card.classList)) if (cls.startsWith('theme-')) card.classList.remove(cls);
  card.classList.add('theme-' + color);
  const dot = card.querySelector('.deck-card-dot');
  if (dot) dot.className = 'deck-card-dot color-' + color;
  card.querySelector('.deck-card-title').textContent = noteTitle(note);
  const badge = card.querySelector('.deck-card-lock-badge');
  if (locked && !badge) card.querySelector('.deck-card-title').insertAdjacentHTML('afterend', lockBadgeHtml());
  else if (!locked && badge) badge.remove();
  const text = plainTextOf(note);
  const preview = card.querySelector('.deck-card-preview');
  preview.textContent = previewOf(note, text);
  preview.classList.toggle('is-masked', locked);
  const oldTags = card.querySelector('.deck-card-tags');
  if (oldTags) oldTags.remove();
  const tagsHtml = tagsRowHtml(tagsOf(note, text));
  if (tagsHtml) preview.insertAdjacentHTML('afterend', tagsHtml);
  return true;
}

function markFloatingCard(card) {
  const floating = floatingNoteIds.has(card.getAttribute('data-note-id'));
  card.classList.toggle('is-floating', floating);
  const badge = card.querySelector('.deck-card-floating-badge');
  if (floating && !badge) {
    const row = card.querySelector('.deck-card-title-row');
    if (row) {
      row.insertAdjacentHTML(
        'beforeend',
        `<span class="deck-card-floating-badge" title="${TEXT.floatingBadge}">${ICON_FLOATING}</span>`
      );
    }
  } else if (!floating && badge) {
    badge.remove();
  }
}

function setFloatingNotes(ids) {
  floatingNoteIds = new Set(Array.isArray(ids) ? ids : []);
  for (const card of cardsList.querySelectorAll('.deck-card')) markFloatingCard(card);
  if (currentNote) noteCard.setFloatingElsewhere(floatingNoteIds.has(currentNote.id));
}

// What the lists hide depends on the dock lock and the vault.
function listAccessKey() {
  return (isContentHidden() ? 'hidden' : 'shown') + (isVaultUnlocked() ? '+open' : '');
}

// Where the old code fetched the list: the kept list when it is current, in
// the back end's order, drawn as a fetch would draw it; else a fetch.
function refreshActiveNotes(options = {}) {
  if (!keptList.isCurrent()) return fetchActiveNotes(options);
  activeNotes = keptList.inOrder(activeNotes, Page.byListOrder);
  setNoteCount();
  renderPill();
  renderDeck(options);
  updateDockLockView();
  return Promise.resolve();
}

async function fetchActiveNotes(options = {}) {
  appLog('Fetching active notes from SQLite...');
  const fetch = keptList.fetching();
  let result;
  try {
    result = await invoke('get_active_notes');
  } catch (err) {
    appLog('Failed to load notes: ' + errorText(err));
    fetch.failed();
    return;
  }
  if (Array.isArray(result)) {
    activeNotes = result;
    appLog('Fetched ' + result.length + ' active notes.');
    setNoteCount();
    fetch.done();
    searchTexts.keepOnly(activeNotes);
    cardTexts.keepOnly(activeNotes);
    if (dockState !== 'pill') searchTexts.warm(activeNotes);
  } else {
    // Only the shape goes to the log: a note's text never does.
    const shape = result !== null && typeof result === 'object' ? '{}' : JSON.stringify(result);
    appLog('get_active_notes returned non-array: ' + shape);
  }
  renderPill();
  renderDeck(options);
  updateDockLockView();
}

// --- note actions and toasts -----------------------------------------------------------------

async function handleCreateNewNote() {
  if (isCreatingNote) {
    appLog('handleCreateNewNote already in progress, ignoring duplicate call');
    return;
  }
  isCreatingNote = true;
  try {
    const created = await invoke('create_note', {
      payload: { title: '', body: '', color: currentSettings.default_color || 'yellow' },
    });
    await refreshActiveNotes();
    if (created && created.id) openNote(created, { fresh: true });
  } catch (err) {
    console.error('Failed to create a note:', err);
  } finally {
    setTimeout(() => {
      isCreatingNote = false;
    }, CREATE_GUARD_MS);
  }
}

function actionTarget() {
  const fromCard = noteCard && typeof noteCard.getNote === 'function' ? noteCard.getNote() : null;
  return fromCard && fromCard.id ? fromCard : currentNote;
}

async function handleArchiveNote() {
  const target = actionTarget();
  if (!target) return;
  try {
    await invoke('archive_note', { id: target.id });
  } catch (err) {
    console.error('Failed to archive the note:', err);
    return;
  }
  showToast(TEXT.archived);
  closeNoteToDeck();
}

async function handleDeleteNote() {
  const target = actionTarget();
  if (!target) return;
  const copy = { ...target };
  try {
    if (lastDeletedNote) {
      await invoke('discard_deleted_note', { id: lastDeletedNote.id });
      lastDeletedNote = null;
    }
    lastDeletedNote = copy;
    await invoke('delete_note_with_undo', { id: copy.id });
  } catch (err) {
    if (lastDeletedNote === copy) lastDeletedNote = null;
    console.error('Failed to delete the note:', err);
    return;
  }
  closeNoteToDeck();
  showUndoToast();
}

function stopUndoCountdown() {
  clearInterval(deleteUndoTimer);
  deleteUndoTimer = null;
}

function showUndoToast() {
  undoToast.hidden = false;
  undoButton.textContent = `Undo (${UNDO_SECONDS}s)`;
  setDockExpanded(true);
  stopUndoCountdown();
  let seconds = UNDO_SECONDS;
  deleteUndoTimer = setInterval(() => {
    seconds -= 1;
    if (seconds > 0) {
      undoButton.textContent = `Undo (${seconds}s)`;
      return;
    }
    stopUndoCountdown();
    undoToast.hidden = true;
    const expired = lastDeletedNote;
    lastDeletedNote = null;
    if (expired) {
      invoke('discard_deleted_note', { id: expired.id }).catch((err) =>
        console.error('Failed to discard the deleted note:', err)
      );
    }
    narrowIfResting();
  }, 1000);
}

async function handleUndoDelete() {
  if (!lastDeletedNote) return;
  const slot = lastDeletedNote;
  stopUndoCountdown();
  undoToast.hidden = true;
  let restored;
  try {
    restored = await invoke('restore_deleted_note', { id: slot.id });
  } catch (err) {
    console.error('Failed to restore the deleted note:', err);
    narrowIfResting();
    return;
  }
  if (restored !== true) {
    showToast(TEXT.undoGone);
    return;
  }
  if (lastDeletedNote === slot) lastDeletedNote = null;
  await fetchActiveNotes();
  // Opened from the fresh list: while the dock lock hides content this copy
  // is blank and opens behind its keypad (openNote).
  const back = activeNotes.find((n) => n && n.id === slot.id);
  if (back) openNote(back);
}

async function handlePopOutNote(shown = true) {
  if (!currentNote) return;
  await saveCardNow();
  try {
    await invoke('open_floating_note', { id: currentNote.id, handoff: shown });
  } catch (err) {
    console.error('Failed to float the note:', err);
    showToast(TEXT.floatFailed);
    return;
  }
  closeNoteToDeck();
}

function cycleNoteColor() {
  if (noteCard && typeof noteCard.cycleColor === 'function') noteCard.cycleColor();
}

function showToast(message) {
  const toast = document.createElement('div');
  toast.className = 'undo-toast';
  toast.textContent = message;
  document.body.appendChild(toast);
  setDockExpanded(true);
  setTimeout(() => {
    toast.remove();
    narrowIfResting();
  }, TOAST_MS);
  return toast;
}

function emitToPages(name, payload) {
  try {
    const events = window.__QUILLERY__ && window.__QUILLERY__.event;
    if (events && typeof events.emit === 'function') Promise.resolve(events.emit(name, payload)).catch(() => {});
  } catch (_) {
    // Another window missing the news is not the dock's failure.
  }
}

function handleUpdateDetected(update) {
  pendingUpdate = update;
  updateIndicator.hidden = false;
  emitToPages('update-available', update);
  showUpdateToast(update);
}

function showUpdateToast(update) {
  const toast = document.createElement('div');
  toast.className = 'undo-toast update-toast';
  // One line of text: as separate items of the toast's row its words would
  // stand the row's gap apart.
  const message = document.createElement('span');
  message.appendChild(document.createTextNode('Quillery '));
  const version = document.createElement('b');
  version.textContent = 'v' + String((update && update.latest_version) || '');
  message.appendChild(version);
  message.appendChild(document.createTextNode(' is available!'));
  toast.appendChild(message);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn-update-toast';
  button.textContent = 'Update';
  toast.appendChild(button);
  toast.addEventListener('click', (e) => {
    e.stopPropagation();
    toast.remove();
    openSettingsToAbout();
    narrowIfResting();
  });
  document.body.appendChild(toast);
  setDockExpanded(true);
  setTimeout(() => {
    if (!toast.isConnected) return;
    toast.remove();
    narrowIfResting();
  }, UPDATE_TOAST_MS);
  return toast;
}

async function openSettingsToAbout() {
  try {
    await invoke('open_settings_window');
  } catch (_) {
    return;
  }
  emitToPages('switch-settings-tab', { tab: 'about' });
}

function openSettings() {
  invoke('open_settings_window').catch(() => {});
}

function openAllNotes() {
  invoke('open_all_notes_window').catch(() => {});
}

// --- the dock lock and locked notes -----------------------------------------------------------

async function loadVaultStatus() {
  const vault = window.QuilleryVault;
  if (!vault) return;
  await vault.refresh();
  vaultStatus = { ...vault.status };
  updateDockLockView();
}

function destroyDockLockPad() {
  if (dockLockPad) dockLockPad.destroy();
  dockLockPad = null;
  if (lockPadBox) lockPadBox.textContent = '';
}

function mountDockLockPad() {
  if (!lockPadBox || typeof window.PinPad !== 'function' || dockLockPad) return;
  dockLockPad = new window.PinPad({
    title: TEXT.lockTitle,
    subtitle: TEXT.lockSubtitle,
    onComplete: async (credential) => {
      await window.QuilleryVault.unlockWith(credential);
      await loadVaultStatus();
      await fetchActiveNotes();
    },
  }).mount(lockPadBox);
}

function updateDockLockView() {
  const showing = dockState === 'deck' || dockState === 'open';
  const vault = window.QuilleryVault;
  if (vault) {
    const lockedNoteShows =
      dockState === 'open' && !!currentNote && !!currentNote.is_locked && !cardHasPinPad() && !currentNoteHidden;
    vault.setHold(lockedNoteShows || (!!currentSettings.dock_lock_enabled && showing));
  }
  blankCardWhileHidden();
  if (!lockOverlay) return;
  if (isLockScreenDue() && showing) {
    lockOverlay.hidden = false;
    mountDockLockPad();
  } else {
    lockOverlay.hidden = true;
    destroyDockLockPad();
  }
}

// The closed card still holds the last note it showed: a locked note's text
// leaves the page with it, and while the dock lock hides content every
// note's does.
function blankCardWhileHidden() {
  if (dockState === 'open' || !currentNote || currentNoteHidden) return;
  if (!currentNote.is_locked && !isContentHidden()) return;
  if (!noteCard || typeof noteCard.hideNote !== 'function') return;
  currentNote = isContentHidden() ? { ...currentNote, title: '', body: '' } : { ...currentNote, body: '' };
  currentNoteHidden = true;
  noteCard.hideNote(currentNote);
}

// A locked note open in the card goes behind its keypad, its text off the
// page (what was typed is saved first).
function coverOpenLockedNote() {
  if (dockState !== 'open' || !currentNote || !currentNote.is_locked || cardHasPinPad() || currentNoteHidden) return false;
  currentNote = { ...currentNote, body: '' };
  currentNoteHidden = true;
  noteCard.loadNote(currentNote);
  askPinInCard(currentNote);
  return true;
}

// Out of view (Alt+F4 only hides the dock) the page holds the vault no more,
// so what the hold showed leaves it: a locked note goes behind its keypad and,
// while the dock lock hides content, the deck folds away.
function onVisibilityChange() {
  if (document.visibilityState !== 'hidden') return;
  coverOpenLockedNote();
  if (currentSettings.dock_lock_enabled && dockState !== 'pill') closeToPill();
  updateDockLockView();
}

async function askPinInCard(note) {
  const vault = window.QuilleryVault;
  if (!vault || !noteCard || typeof noteCard.showPinPad !== 'function') return;
  const locked = !!note.is_locked;
  const name = (typeof note.title === 'string' ? note.title.trim() : '') || 'This note';
  const result = await noteCard.showPinPad({
    title: locked ? TEXT.noteLockTitle : TEXT.lockTitle,
    subtitle: locked ? `Enter your PIN to open "${name}".` : TEXT.lockSubtitle,
    onSubmit: (credential) => vault.unlockWith(credential),
    hidesNote: true,
  });
  if (result === false) {
    if (dockState === 'open' && currentNote && currentNote.id === note.id) closeNoteToDeck();
    return;
  }
  if (result !== true) return;
  vault.resendHold();
  await loadVaultStatus();
  await fetchActiveNotes();
  const fresh = activeNotes.find((n) => n && n.id === note.id);
  if (!fresh || dockState !== 'open' || !currentNote || currentNote.id !== note.id || cardHasPinPad()) return;
  // The vault may have locked again meanwhile: then the list is blank again.
  if (isContentHidden() || (fresh.is_locked && !isVaultUnlocked())) return;
  currentNote = { ...fresh };
  currentNoteHidden = false;
  noteCard.loadNote(currentNote);
  updateDockLockView();
  noteCard.focus(true);
}

async function handleToggleLock(eventNote) {
  const vault = window.QuilleryVault;
  const source = eventNote && eventNote.id ? eventNote : currentNote;
  if (!source || !source.id || !vault) return;
  const target = { ...source };
  // The card hides this note behind its keypad: its copy is blank.
  const wasHidden = currentNoteHidden && !!currentNote && currentNote.id === target.id;
  try {
    const updated = await vault.toggleNoteLock(target, { editor: noteCard });
    vaultStatus = { ...vault.status };
    if (!updated) return;
    const locked = !!updated.is_locked;
    target.is_locked = locked;
    if (currentNote && currentNote.id === target.id) currentNote = { ...currentNote, is_locked: locked };
    activeNotes = activeNotes.map((n) => (n && n.id === target.id ? { ...n, is_locked: locked } : n));
    updateDeckCard(target);
    if (wasHidden) {
      // The blank copy must never become the editable note: the command's
      // reply carries the opened text.
      currentNote = { ...updated };
      currentNoteHidden = false;
      noteCard.loadNote(currentNote);
    } else {
      noteCard.loadNote(target);
    }
    updateDockLockView();
    noteCard.setSaveStatus(locked ? TEXT.nowLocked : TEXT.lockRemoved, false);
  } catch (err) {
    console.error('Failed to change the note lock:', err);
  }
}

async function onVaultLocked() {
  appLog('Received vault-locked event in main');
  vaultStatus = { ...vaultStatus, is_unlocked: false };
  if (!coverOpenLockedNote() && dockState === 'open' && currentSettings.dock_lock_enabled) closeNoteToDeck();
  await loadVaultStatus();
  await fetchActiveNotes();
}

// --- settings and theme --------------------------------------------------------------------------

function updateThemeButton() {
  Page.updateThemeToggleIcon(14);
}

function applyTheme(theme) {
  Page.applyTheme(theme);
  if (noteCard && typeof noteCard.applyTheme === 'function') noteCard.applyTheme(theme || 'system');
  updateThemeButton();
}

function applySettings(settings) {
  if (!settings || typeof settings !== 'object') return;
  currentSettings = { ...currentSettings, ...settings };
  if (settings.font_family) Page.applyFont(settings.font_family);
  setContainerState(dockState);
  if (settings.theme) applyTheme(settings.theme);
  if (noteCard && typeof noteCard.applySettings === 'function') noteCard.applySettings(currentSettings);
  updateDockLockView();
}

async function loadAppSettings() {
  try {
    applySettings(await invoke('get_app_settings'));
  } catch (_) {
    // The defaults stay in force.
  }
}

function toggleTheme() {
  cancelCollapse();
  const next = Page.isDarkModeActive() ? 'light' : 'dark';
  applyTheme(next);
  currentSettings = { ...currentSettings, theme: next };
  invoke('save_app_settings', { settings: currentSettings }).catch((err) =>
    console.warn('Failed to save the theme:', err)
  );
}

function onSystemSchemeChange() {
  const theme = currentSettings.theme;
  if (theme && theme !== 'system') return;
  updateThemeButton();
  if (noteCard && typeof noteCard.applyTheme === 'function') noteCard.applyTheme('system');
}

// --- input ------------------------------------------------------------------------------------------

function isTyping(target) {
  const el = target && target.nodeType === 1 ? target : document.activeElement;
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || !!el.isContentEditable;
}

function onKeyDown(e) {
  if (e.defaultPrevented) return;
  const key = e.key || '';
  const ctrl = e.ctrlKey || e.metaKey;
  const act = (fn) => {
    e.preventDefault();
    fn();
  };

  if (key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    if (dockState === 'open') closeNoteToDeck();
    else if (dockState === 'deck') closeToPill();
    return;
  }
  if (ctrl && key === ',') return act(openSettings);
  if (ctrl && key.toLowerCase() === 'f' && dockState === 'deck') {
    return act(() => {
      searchInput.focus();
      searchInput.select();
    });
  }
  if (dockState === 'open' && ctrl) {
    if (key === '.') return act(cycleNoteColor);
    if (e.shiftKey && (key === 'Delete' || key === 'Backspace')) return act(handleDeleteNote);
    if (e.shiftKey && key.toLowerCase() === 'a') return act(handleArchiveNote);
  }
  if (dockState === 'deck' && !isTyping(e.target)) {
    const k = key.toLowerCase();
    if (k === 'n') return act(handleCreateNewNote);
    if (k === 'a') return act(openAllNotes);
    if (k === 's') return act(openSettings);
  }
}

// While a search narrows the list the deck keeps the height it had, so that
// it does not shrink away from a pointer resting on it.
function holdDeckHeight(hold) {
  if (!hold) deckWrapper.style.minHeight = '';
  else if (!deckWrapper.style.minHeight) deckWrapper.style.minHeight = `min(${deckWrapper.offsetHeight}px, 92vh)`;
}

function onSearchKeyDown(e) {
  if (e.key !== 'Escape' || !searchInput.value) return;
  e.preventDefault();
  e.stopPropagation();
  searchInput.value = '';
  deckSearchQuery = '';
  renderDeck();
  holdDeckHeight(false);
}

function onSearchInput() {
  holdDeckHeight(!!searchInput.value);
  deckSearchQuery = searchInput.value.toLowerCase().trim();
  renderDeck();
}

function onPillEnter(message) {
  appLog(message);
  if (isCollapsing) return;
  cancelCollapse();
  openDeck();
}

// Where on the screen the pointer was last seen, and where it rested as the
// dock collapsed. The page may learn only after the collapse that the pill
// came to rest under that still pointer: that is not the pill being entered.
let pointerOnScreen = null;
let pointerAtCollapse = null;

function notePointer(e) {
  // A leave the window system reports as the window narrows carries no place:
  // the pointer has not moved.
  if (!e.screenX && !e.screenY && !e.clientX && !e.clientY) return;
  pointerOnScreen = { x: e.screenX, y: e.screenY };
  if (pointerAtCollapse && (pointerAtCollapse.x !== e.screenX || pointerAtCollapse.y !== e.screenY)) pointerAtCollapse = null;
}

function onPillPointerEnter(e) {
  const resting = !!pointerAtCollapse && pointerAtCollapse.x === e.screenX && pointerAtCollapse.y === e.screenY;
  notePointer(e);
  if (resting) {
    appLog('Mouse entered pillTrigger');
    return;
  }
  onPillEnter('Mouse entered pillTrigger');
}

function onPointerEnterDeck() {
  if (isCollapsing) return;
  cancelCollapse();
}

function onPointerLeaveDeck() {
  if (dockState === 'deck') scheduleCollapse();
}

// Where the pointer was when it came onto the deck, until it moves over it.
let deckEnteredAt = null;

function isDeckSliding() {
  return typeof deckWrapper.getAnimations === 'function' && deckWrapper.getAnimations().some((a) => a.playState === 'running');
}

// The deck sliding in past a pointer that rests at the edge, where the pill
// was, is not the pointer leaving it: the deck is still on its way, or the
// pointer has not moved from where the deck came onto it.
function deckMovedPastPointer(e) {
  const still =
    !!deckEnteredAt && Math.abs(e.clientX - deckEnteredAt.x) <= POINTER_STILL_PX && Math.abs(e.clientY - deckEnteredAt.y) <= POINTER_STILL_PX;
  return isDeckSliding() || still;
}

function onWindowBlur() {
  if (dockState === 'deck') closeToPill();
  else if (dockState === 'open') saveCardNow();
}

function button(id, handler) {
  const el = document.getElementById(id);
  if (!el) return;
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    handler(e);
  });
}

function registerUiListeners() {
  appLog('Registering UI event listeners...');

  noteCard.addEventListener('close', () => closeNoteToDeck());
  noteCard.addEventListener('archive', () => handleArchiveNote());
  noteCard.addEventListener('delete', () => handleDeleteNote());
  noteCard.addEventListener('pop-out', (e) => handlePopOutNote(!(e.detail && e.detail.shown === false)));
  noteCard.addEventListener('color-change', (e) => {
    const color = e.detail && e.detail.color;
    if (color && currentNote) currentNote = { ...currentNote, color };
  });
  noteCard.addEventListener('save', (e) => {
    const saved = e.detail && e.detail.note;
    if (!saved || !saved.id) return;
    if (!activeNotes.some((n) => n && n.id === saved.id)) return;
    const listed = asListed(saved);
    activeNotes = activeNotes.map((n) => (n && n.id === saved.id ? listed : n));
    keptList.orderChanged();
    renderPill();
  });
  noteCard.addEventListener('toggle-lock', (e) => handleToggleLock(e.detail && e.detail.note));

  Page.interceptLinkClicks();

  // The window widens before the deck is drawn in it: until then the whole
  // window takes the pointer.
  DockShape.holdWhile(() => isExpanding);
  pillTrigger.addEventListener('mouseenter', onPillPointerEnter);
  // A window narrowing under a still pointer may tell the page that it left:
  // only a pointer seen at another place has moved.
  for (const kind of ['mousemove', 'mouseover', 'mouseout']) document.addEventListener(kind, notePointer, true);
  pillTrigger.addEventListener('click', (e) => {
    e.stopPropagation();
    onPillEnter('Clicked pillTrigger');
  });
  deckWrapper.addEventListener('mouseenter', (e) => {
    appLog('Mouse entered deckWrapper');
    deckEnteredAt = { x: e.clientX, y: e.clientY };
    onPointerEnterDeck();
  });
  // Moved over the deck at rest: a leave from now on is the pointer's own.
  deckWrapper.addEventListener('mousemove', () => {
    if (deckEnteredAt && !isDeckSliding()) deckEnteredAt = null;
  });
  deckWrapper.addEventListener('mouseleave', (e) => {
    appLog('Mouse left deckWrapper');
    if (deckMovedPastPointer(e)) return;
    onPointerLeaveDeck();
  });
  dockContainer.addEventListener('mouseenter', onPointerEnterDeck);
  dockContainer.addEventListener('mouseleave', onPointerLeaveDeck);
  window.addEventListener('blur', onWindowBlur);
  document.addEventListener('visibilitychange', onVisibilityChange);

  button('btn-new-card-inline', () => {
    appLog('Clicked btnNewCardInline');
    handleCreateNewNote();
  });
  button('btn-undo-action', () => handleUndoDelete());
  undoToast.addEventListener('click', (e) => e.stopPropagation());
  button('btn-open-all-notes', openAllNotes);
  button('btn-open-settings', () => (pendingUpdate ? openSettingsToAbout() : openSettings()));
  button('btn-toggle-theme', toggleTheme);

  try {
    const scheme = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)');
    if (scheme && typeof scheme.addEventListener === 'function') scheme.addEventListener('change', onSystemSchemeChange);
  } catch (_) {
    // No colour-scheme queries: the theme button follows the setting only.
  }

  searchInput.addEventListener('keydown', onSearchKeyDown);
  searchInput.addEventListener('input', onSearchInput);
  cardsList.addEventListener('scroll', handleDeckScroll, { passive: true });
  window.addEventListener('keydown', onKeyDown);
}

function flashPill() {
  clearTimeout(pillFlashTimeout);
  pillTrigger.classList.add('pill-flash');
  pillFlashTimeout = setTimeout(() => {
    pillTrigger.classList.remove('pill-flash');
    pillFlashTimeout = null;
  }, PILL_FLASH_MS);
}

function removeNoteFromList(id) {
  if (!id) return;
  keptList.changed(true);
  activeNotes = activeNotes.filter((n) => n && n.id !== id);
  setNoteCount();
  renderPill();
  const card = findDeckCard(id);
  if (card) {
    card.remove();
    renderedDeckCount = Math.max(0, renderedDeckCount - 1);
    const overflowing = cardsList.scrollHeight > cardsList.clientHeight;
    if (!overflowing && renderedDeckCount < getFilteredNotes().length) appendDeckBatch(1);
  } else {
    renderDeck({ preserveScroll: true });
  }
  if (dockState === 'open' && currentNote && currentNote.id === id) closeNoteToDeck();
}

// A note from an event as the lists would carry it now: events reach every
// window with the full text, the lists hide it while the vault keeps it.
function asListed(note) {
  if (isContentHidden()) return { ...note, title: '', body: '' };
  if (note.is_locked && !isVaultUnlocked()) return { ...note, body: '' };
  return note;
}

function onNoteCreated(payload) {
  appLog('note-created event received in main');
  if (!payload || !payload.id) return;
  keptList.changed(true);
  if (payload.state !== 'active') return;
  const note = asListed(payload);
  const at = activeNotes.findIndex((n) => n && n.id === note.id);
  activeNotes = at >= 0 ? activeNotes.map((n, i) => (i === at ? note : n)) : [note, ...activeNotes];
  setNoteCount();
  renderPill();
  renderDeck();
}

function onNoteUpdated(payload) {
  appLog('note-updated event received in main');
  if (!payload || !payload.id) return;
  const listed = asListed(payload);
  keptList.changed();
  if (activeNotes.some((n) => n && n.id === listed.id)) {
    activeNotes = activeNotes.map((n) => (n && n.id === listed.id ? listed : n));
    keptList.orderChanged();
  }
  renderPill();
  if (!updateDeckCard(listed)) renderDeck({ preserveScroll: true });
  // The card that shows the note takes the full copy.
  const note = payload;
  if (currentNote && currentNote.id === note.id) {
    if (currentNoteHidden) {
      // Behind the keypad the card keeps its blank copy: the text comes only
      // after the PIN.
      currentNote = { ...note, body: '' };
      return;
    }
    currentNote = { ...note };
    noteCard.updateExternal(note);
  }
}

async function onNotesChanged() {
  appLog('notes-changed event received in main');
  // The back end follows each note's creation, archiving and deletion with
  // this event; the note's own event has already changed the list.
  if (keptList.takeExplained()) await refreshActiveNotes();
  else await fetchActiveNotes();
  if (dockState === 'open' && currentNote && !activeNotes.some((n) => n && n.id === currentNote.id)) closeNoteToDeck();
}

async function listenToBackEnd() {
  const events = window.__QUILLERY__ && window.__QUILLERY__.event;
  if (!events || typeof events.listen !== 'function') return;
  const handlers = {
    'trigger-new-note': () => {
      appLog('Received trigger-new-note global shortcut event');
      isCollapsing = false;
      clearTimeout(collapseSettleTimeout);
      collapseSettleTimeout = null;
      cancelCollapse();
      handleCreateNewNote();
    },
    'settings-changed': async (payload) => {
      appLog('Settings changed event received');
      if (!payload) return;
      applySettings(payload);
      await loadVaultStatus();
    },
    'dock-position-reset': () => {
      appLog('Received dock-position-reset event');
      closeToPill();
      flashPill();
    },
    'vault-locked': () => onVaultLocked(),
    'vault-unlocked': async () => {
      appLog('Received vault-unlocked event in main');
      await loadVaultStatus();
      await fetchActiveNotes();
    },
    'vault-status-changed': async () => {
      appLog('Received vault-status-changed event in main');
      await loadVaultStatus();
    },
    'floating-notes-changed': (payload) => setFloatingNotes(payload),
    'note-created': (payload) => onNoteCreated(payload),
    'note-updated': (payload) => onNoteUpdated(payload),
    'note-archived': (payload) => removeNoteFromList(payload),
    'note-deleted': (payload) => removeNoteFromList(payload),
    'notes-changed': () => onNotesChanged(),
  };
  for (const [name, handler] of Object.entries(handlers)) {
    await events.listen(name, (event) => {
      Promise.resolve()
        .then(() => handler(event ? event.payload : undefined))
        .catch((err) => console.error('Failed to handle ' + name + ':', err));
    });
  }
}

function startUpdateCheck() {
  if (currentSettings.auto_check_updates === false) return;
  setTimeout(async () => {
    try {
      const result = await invoke('check_for_updates');
      if (result && result.update_available) {
        appLog('Background update detected: v' + result.latest_version);
        handleUpdateDetected(result);
      }
    } catch (_) {
      // A background check fails quietly.
    }
  }, UPDATE_CHECK_DELAY_MS);
}

async function init() {
  appLog('Quillery frontend initializing...');
  registerUiListeners();
  await loadAppSettings();
  await loadVaultStatus();
  // Listening first: the kept list then misses no change made after its fetch.
  await listenToBackEnd();
  await fetchActiveNotes();
  let floating = [];
  try {
    floating = (await invoke('get_floating_notes')) || [];
  } catch (_) {
    floating = [];
  }
  setFloatingNotes(floating);
  if (currentSettings.start_minimized === false) openDeck();
  else closeToPill();
  startUpdateCheck();
  appLog('Quillery frontend ready.');
  invoke('reopen_floating_notes').catch((err) => console.error('Failed to reopen floating notes:', err));
}

window.handleCreateNewNote = handleCreateNewNote;
window.openDeck = openDeck;
window.closeToPill = closeToPill;
window.fetchActiveNotes = fetchActiveNotes;
window.renderPill = renderPill;

// What the page tests read of the page's state; the hook exists only under test.
if (window.__QUILLERY_TEST_HOOKS__) {
  window.__QUILLERY_TEST_HOOKS__.dock = {
    get state() {
      return dockState;
    },
    get activeNotes() {
      return activeNotes;
    },
    get currentNote() {
      return currentNote;
    },
    get renderedDeckCount() {
      return renderedDeckCount;
    },
    get isCollapsing() {
      return isCollapsing;
    },
    get lastDeletedNote() {
      return lastDeletedNote;
    },
    get deckSearchQuery() {
      return deckSearchQuery;
    },
    getFilteredNotes,
    getPillDotHeight,
    openNote,
    scheduleCollapse,
    showToast,
    handleUpdateDetected,
  };
}

// Only at its own address is this page the dock: served in another window's
// place (the host falls back to it for a page it does not have) it stays
// still, so that it never asks to place that window as the dock.
const isDockAddress = /^\/(index\.html)?$/.test(window.location.pathname);
window.__quilleryDockReady = isDockAddress
  ? init().catch((err) => console.error('Failed to start the dock:', err))
  : Promise.resolve();

// The All Notes window: every note, active and archived, in a sidebar with
// tabs, counts and a search, and the selected note in a note card on the
// right. The window is created hidden at start and only hidden when closed,
// so this page lives as long as the program: tab, search and selection
// survive, and the shell calls `loadNotes` each time it shows the window.
'use strict';

const COLOR_ORDER = ['yellow', 'pink', 'blue', 'green', 'orange', 'purple'];
const COLOR_CLASSES = COLOR_ORDER.map((c) => 'theme-' + c);
// Cards drawn at once; the rest follow as the list scrolls, so a search in a
// very large collection repaints in one frame.
const LIST_BATCH = 30;
const LIST_LOAD_AHEAD_PX = 400;
const NEW_NOTE_FOCUS_DELAY_MS = 50;
const MAX_LIST_TAGS = 3;

const TEXT = {
  untitled: 'Untitled Note',
  lockedPreview: 'Locked note',
  lockedBadge: 'Locked note',
  floatingBadge: 'Floating on your desktop',
  noMatches: 'No matching notes found',
  noArchived: 'No archived notes',
  noActive: 'No active notes',
  noNotes: 'No notes found',
  newNote: 'New Note',
  storage: 'Encrypted SQLite blob',
  confirmDelete: 'Permanently delete this note?',
  lockTitle: 'Quillery is locked',
  lockSubtitle: 'Enter your PIN to see your notes.',
  noteLockTitle: 'This note is locked',
};

const ICON_LOCK =
  '<svg width="11" height="11" viewBox="0 0 24 24" fill="currentColor" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><rect x="4" y="11" width="16" height="10" rx="2"></rect><path d="M8 11V7a4 4 0 0 1 8 0v4" fill="none" stroke-width="2.2"></path></svg>';
const ICON_FLOATING =
  '<svg width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"></path><polyline points="15 3 21 3 21 9"></polyline><line x1="10" y1="14" x2="21" y2="3"></line></svg>';
const ICON_PLUS =
  '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"><line x1="12" y1="5" x2="12" y2="19"></line><line x1="5" y1="12" x2="19" y2="12"></line></svg>';

const Page = window.QuilleryPage;
const invoke = Page.makeInvoke({ warnMissing: true });

// --- elements ------------------------------------------------------------------

const searchInput = document.getElementById('search-input');
const listEl = document.getElementById('notes-list-items');
const detailPane = document.querySelector('.note-detail-pane');
const emptyState = document.getElementById('detail-empty-state');
const activeView = document.getElementById('detail-active-view');
const editor = document.getElementById('detail-note-editor');
const statsLabel = document.getElementById('detail-stats-label');
const versionTag = document.getElementById('all-notes-version-tag');
const lockScreen = document.getElementById('all-notes-lock-screen');

// --- page state ------------------------------------------------------------------

let allNotes = [];
let filteredNotes = [];
let selectedNote = null;
// True while `selectedNote` is a blanked copy of a locked note behind its keypad.
let selectedHidden = false;
let floatingNoteIds = new Set();
let currentFilter = 'all';
let searchQuery = '';
let currentSettings = { font_family: 'Segoe Print', show_ruled_lines: true, autosave_interval_ms: 250 };
let vaultStatus = { is_pin_configured: false, is_unlocked: false, dock_lock_enabled: false };
let lockScreenPad = null;
// Out of view the window holds no vault, so the page keeps no locked note's
// text: true while texts were dropped that a return must read again.
let lockedTextsOut = false;
// Counts the returns that read the dropped texts again: a list kept from
// before is no longer current.
let textsRead = 0;
// The locked note covered as the window went out of view: back in view it
// shows again while the vault is still open, unless another selection came
// first.
let coveredAway = null;
// The latest return into view, done once the note has been read again.
let returning = Promise.resolve();
let dbPath = null;
let renderedCount = 0;
const cardById = new Map();
// The list is kept and follows the back end's events.
const keptList = Page.makeKeptList(listAccessKey);
// Whether the page has taken a list yet: until the window is first shown it
// holds none (see init), and changes wait for that show rather than read
// every note into a window nobody opened.
let listTaken = false;

// A hidden window that has not taken a list yet: changes wait for its first show.
function awaitsFirstShow() {
  return !listTaken && outOfView();
}

// --- small helpers ---------------------------------------------------------------------

function vault() {
  return window.QuilleryVault || null;
}

function everythingHidden() {
  const v = vault();
  return !!(v && v.isEverythingHidden());
}

function findNote(id) {
  return allNotes.find((n) => n.id === id) || null;
}

function noteColor(note) {
  return (note && note.color) || 'yellow';
}

function cardClassColor(color) {
  return COLOR_ORDER.includes(color) ? color : 'yellow';
}

function later(promise) {
  Promise.resolve(promise).catch(() => {});
}

// A note's plain text, its hashtags and its lower-cased search texts are
// worked out once per version of its title and body.
const derived = new WeakMap();

function derive(note) {
  const title = note.title || '';
  const body = note.body || '';
  let d = derived.get(note);
  if (d && d.title === title && d.body === body) return d;
  const editorApi = window.RichEditor;
  const plain = body && editorApi && typeof editorApi.stripHtml === 'function' ? editorApi.stripHtml(body) : '';
  d = { title, body, plain, lowerTitle: null, lowerPlain: null, lowerBody: null, tags: null };
  derived.set(note, d);
  return d;
}

function plainText(note) {
  return derive(note).plain;
}

function matchesQuery(note, query) {
  const d = derive(note);
  if (d.lowerTitle === null) {
    d.lowerTitle = d.title.toLowerCase();
    d.lowerPlain = d.plain.toLowerCase();
    d.lowerBody = d.body.toLowerCase();
  }
  return d.lowerTitle.includes(query) || d.lowerPlain.includes(query) || d.lowerBody.includes(query);
}

function listTags(note) {
  const d = derive(note);
  if (d.tags === null) {
    const editorApi = window.RichEditor;
    const found =
      editorApi && typeof editorApi.extractTags === 'function' ? editorApi.extractTags(d.title + ' ' + d.plain) : [];
    d.tags = found.slice(0, MAX_LIST_TAGS);
  }
  return d.tags;
}

function previewText(note) {
  const text = plainText(note).replace(/\r?\n/g, ' ').trim();
  return text || '\u00a0';
}

// --- settings, theme, version -------------------------------------------------------------

function applyTheme(theme) {
  Page.applyTheme(theme, { dataTheme: true });
  if (editor && typeof editor.applyTheme === 'function') editor.applyTheme(theme || 'system');
  Page.updateThemeToggleIcon(15);
}

function applySettings(settings) {
  if (!settings || typeof settings !== 'object') return;
  currentSettings = { ...currentSettings, ...settings };
  if ('theme' in currentSettings) applyTheme(currentSettings.theme);
  if (currentSettings.font_family) Page.applyFont(currentSettings.font_family);
  if (editor && typeof editor.applySettings === 'function') editor.applySettings(currentSettings);
}

async function loadAppSettings() {
  try {
    const settings = await invoke('get_app_settings');
    if (settings && typeof settings === 'object' && Object.keys(settings).length) applySettings(settings);
  } catch (err) {
    console.error('Failed to load settings in all-notes:', err);
  }
}

async function loadAppVersion() {
  const version = await Page.loadAppVersion(null, invoke);
  if (version && versionTag) versionTag.textContent = 'v' + version;
}

async function toggleTheme() {
  const next = Page.isDarkModeActive() ? 'light' : 'dark';
  currentSettings = { ...currentSettings, theme: next };
  applyTheme(next);
  editor.applySettings(currentSettings);
  try {
    await invoke('save_app_settings', { settings: currentSettings });
  } catch (err) {
    console.error('Failed to save theme toggle:', err);
  }
}

function followSystemScheme() {
  if (!window.matchMedia) return;
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  const onChange = () => {
    if ((currentSettings.theme || 'system') === 'system') applyTheme('system');
  };
  if (typeof query.addEventListener === 'function') query.addEventListener('change', onChange);
  else if (typeof query.addListener === 'function') query.addListener(onChange);
}

function openSettings() {
  later(invoke('open_settings_window'));
}

// --- loading and filtering --------------------------------------------------------------

function listAccessKey() {
  const v = vault();
  return (
    (everythingHidden() ? 'hidden' : 'shown') + (v && v.status && v.status.is_unlocked ? '+open' : '') + '#' + textsRead
  );
}

// The back end's order: active notes first, then as the dock lists them.
function byListOrder(a, b) {
  const aa = a.state === 'active';
  if (aa !== (b.state === 'active')) return aa ? -1 : 1;
  return Page.byListOrder(a, b);
}

// Each show of the window and each change asks for the list: the kept one
// when it is current, in the back end's order, else a fetch.
async function loadNotes() {
  if (!keptList.isCurrent()) {
    await fetchNotes();
    return;
  }
  takeList(keptList.inOrder(allNotes, byListOrder));
}

async function fetchNotes() {
  const fetch = keptList.fetching();
  let notes;
  try {
    notes = await invoke('get_all_notes', { filter: null });
  } catch (err) {
    console.error('Failed to load notes:', err);
    fetch.failed();
    return;
  }
  fetch.done();
  takeList(Array.isArray(notes) ? notes : []);
}

function takeList(notes) {
  listTaken = true;
  if (outOfView()) notes.forEach(dropLockedText);
  allNotes = notes;
  if (selectedNote && !selectedHidden && !everythingHidden()) {
    const fresh = findNote(selectedNote.id);
    if (fresh) {
      selectedNote = { ...fresh };
      editor.updateExternal({ ...fresh });
      updateDetailPaneBackground(selectedNote.color);
    }
  }
  applySearchAndFilter();
}

function updateTabCounts() {
  let active = 0;
  let archived = 0;
  for (const n of allNotes) {
    if (n.state === 'active') active += 1;
    else if (n.state === 'archived') archived += 1;
  }
  document.getElementById('count-all').textContent = String(allNotes.length);
  document.getElementById('count-active').textContent = String(active);
  document.getElementById('count-archived').textContent = String(archived);
}

function isSearching() {
  return searchQuery.trim() !== '';
}

function filterNotes() {
  let notes = allNotes;
  if (currentFilter === 'active') notes = notes.filter((n) => n.state === 'active');
  else if (currentFilter === 'archived') notes = notes.filter((n) => n.state === 'archived');
  if (isSearching()) {
    // As typed: a leading or trailing space is part of the query.
    const query = searchQuery.toLowerCase();
    notes = notes.filter((n) => matchesQuery(n, query));
  }
  return notes;
}

function applySearchAndFilter() {
  updateTabCounts();
  filteredNotes = filterNotes();
  renderList();
  const stillThere = selectedNote && findNote(selectedNote.id);
  if (stillThere) {
    highlightSelectedCard();
    return;
  }
  if (filteredNotes.length && !everythingHidden()) selectNote(filteredNotes[0], false);
  else clearSelection();
}

// --- the list -----------------------------------------------------------------------

function emptyListText() {
  if (isSearching()) return TEXT.noMatches;
  if (currentFilter === 'archived') return TEXT.noArchived;
  if (currentFilter === 'active') return TEXT.noActive;
  return TEXT.noNotes;
}

function tagsHtml(note) {
  if (note.is_locked) return '';
  const tags = listTags(note);
  if (!tags.length) return '';
  return `<div class="list-item-tags">${tags.map((t) => `<span class="list-tag-pill">${Page.escapeHtml(t)}</span>`).join('')}</div>`;
}

function lockBadgeHtml() {
  return `<span class="list-item-lock-badge" title="${TEXT.lockedBadge}">${ICON_LOCK}</span>`;
}

function floatingBadgeHtml() {
  return `<span class="list-item-floating-badge" title="${TEXT.floatingBadge}">${ICON_FLOATING}</span>`;
}

function previewHtml(note) {
  return note.is_locked ? `<em>${TEXT.lockedPreview}</em>` : Page.escapeHtml(previewText(note));
}

function cardHtml(note, { selected, floating }) {
  const color = cardClassColor(noteColor(note));
  const classes = ['list-item-card', 'theme-' + color];
  if (selected) classes.push('selected');
  if (note.is_locked) classes.push('is-locked');
  const title = (note.title || '').trim() || TEXT.untitled;
  return (
    `<div class="${classes.join(' ')}" data-id="${Page.escapeAttr(note.id)}">` +
    '<div class="list-item-header"><div class="list-item-title-row">' +
    `<span class="list-item-dot color-${color}"></span>` +
    `<span class="list-item-title-text">${Page.escapeHtml(title)}</span>` +
    (note.is_locked ? lockBadgeHtml() : '') +
    (floating ? floatingBadgeHtml() : '') +
    '</div>' +
    `<span class="list-item-time" title="${Page.escapeAttr(Page.formatCustomDate(note.updated_at))}">${Page.escapeHtml(
      Page.formatTimeAgo(note.updated_at)
    )}</span>` +
    '</div>' +
    `<div class="list-item-preview">${previewHtml(note)}</div>` +
    tagsHtml(note) +
    '</div>'
  );
}

function renderList() {
  cardById.clear();
  renderedCount = 0;
  if (!filteredNotes.length) {
    listEl.innerHTML =
      '<div class="sidebar-empty-state">' +
      `<p>${emptyListText()}</p>` +
      `<button type="button" id="btn-sidebar-new-note" class="sidebar-empty-btn">${ICON_PLUS}<span>${TEXT.newNote}</span></button>` +
      '</div>';
    return;
  }
  // The list keeps its scroll position across a repaint.
  const keep = listEl.scrollTop;
  keepDrawnStart(Math.min(filteredNotes.length, LIST_BATCH));
  renderMore(LIST_BATCH - renderedCount);
  while (keep > 0 && renderedCount < filteredNotes.length && listEl.scrollHeight < keep + listEl.clientHeight + LIST_LOAD_AHEAD_PX) {
    renderMore(LIST_BATCH);
  }
  if (keep > 0) listEl.scrollTop = keep;
}

// Leaves the cards at the top of the list that would be drawn again exactly
// as they stand, and removes the rest: a search that keeps the first notes
// lays out only what changed.
function keepDrawnStart(count) {
  const drawn = listEl.children;
  const selectedId = selectedNote ? selectedNote.id : null;
  let same = 0;
  while (same < count && same < drawn.length) {
    const note = filteredNotes[same];
    const html = cardHtml(note, { selected: note.id === selectedId, floating: floatingNoteIds.has(note.id) });
    if (drawn[same].outerHTML !== html) break;
    cardById.set(note.id, drawn[same]);
    same += 1;
  }
  if (same === 0) {
    listEl.textContent = '';
    return;
  }
  const rest = document.createRange();
  rest.setStartAfter(drawn[same - 1]);
  rest.setEnd(listEl, listEl.childNodes.length);
  rest.deleteContents();
  renderedCount = same;
}

// Draws the next `count` cards of `filteredNotes` at the end of the list.
function renderMore(count) {
  const end = Math.min(filteredNotes.length, renderedCount + count);
  if (end <= renderedCount) return;
  const selectedId = selectedNote ? selectedNote.id : null;
  let html = '';
  for (let i = renderedCount; i < end; i += 1) {
    const note = filteredNotes[i];
    html += cardHtml(note, { selected: note.id === selectedId, floating: floatingNoteIds.has(note.id) });
  }
  listEl.insertAdjacentHTML('beforeend', html);
  const cards = listEl.children;
  for (let i = renderedCount; i < end; i += 1) cardById.set(filteredNotes[i].id, cards[i]);
  renderedCount = end;
}

function ensureRendered(index) {
  if (index >= renderedCount) renderMore(index + 1 - renderedCount + LIST_BATCH);
}

function onListScroll() {
  if (renderedCount >= filteredNotes.length) return;
  if (listEl.scrollTop + listEl.clientHeight + LIST_LOAD_AHEAD_PX >= listEl.scrollHeight) renderMore(LIST_BATCH);
}

function highlightSelectedCard() {
  const id = selectedNote ? selectedNote.id : null;
  for (const card of listEl.querySelectorAll('.list-item-card.selected')) {
    if (card.dataset.id !== id) card.classList.remove('selected');
  }
  const card = id ? cardById.get(id) : null;
  if (card) card.classList.add('selected');
}

function scrollSelectedIntoView() {
  if (!selectedNote) return;
  const index = filteredNotes.findIndex((n) => n.id === selectedNote.id);
  if (index < 0) return;
  ensureRendered(index);
  const card = cardById.get(selectedNote.id);
  if (card && typeof card.scrollIntoView === 'function') card.scrollIntoView({ block: 'nearest' });
}

// Brings one drawn card up to date with `note`; its floating badge and its
// highlight stay as they are.
function updateSidebarCard(note) {
  if (!note || !note.id) return;
  const card = cardById.get(note.id);
  if (!card) return;
  const color = cardClassColor(noteColor(note));
  card.classList.toggle('is-locked', !!note.is_locked);
  card.classList.remove(...COLOR_CLASSES);
  card.classList.add('theme-' + color);
  card.querySelector('.list-item-title-text').textContent = (note.title || '').trim() || TEXT.untitled;
  const dot = card.querySelector('.list-item-dot');
  dot.className = `list-item-dot color-${color}`;
  const row = card.querySelector('.list-item-title-row');
  const badge = row.querySelector('.list-item-lock-badge');
  if (note.is_locked && !badge) row.insertAdjacentHTML('beforeend', lockBadgeHtml());
  else if (!note.is_locked && badge) badge.remove();
  card.querySelector('.list-item-preview').innerHTML = previewHtml(note);
  const time = card.querySelector('.list-item-time');
  time.textContent = Page.formatTimeAgo(note.updated_at);
  time.title = Page.formatCustomDate(note.updated_at);
  const oldTags = card.querySelector('.list-item-tags');
  const tags = tagsHtml(note);
  if (oldTags) oldTags.remove();
  if (tags) card.querySelector('.list-item-preview').insertAdjacentHTML('afterend', tags);
}

function setFloatingNotes(ids) {
  floatingNoteIds = new Set(Array.isArray(ids) ? ids : []);
  if (selectedNote) editor.setFloatingElsewhere(floatingNoteIds.has(selectedNote.id));
  renderList();
  highlightSelectedCard();
}

function setFilter(filter) {
  currentFilter = filter;
  for (const tab of document.querySelectorAll('.filter-btn')) tab.classList.toggle('active', tab.dataset.filter === filter);
}

// --- the detail pane -----------------------------------------------------------------

function updateDetailPaneBackground(color) {
  detailPane.classList.remove(...COLOR_CLASSES);
  if (COLOR_ORDER.includes(color)) detailPane.classList.add('theme-' + color, 'has-note');
  else detailPane.classList.remove('has-note');
}

function countText(note) {
  const text = ((note.title || '').trim() + ' ' + plainText(note)).trim();
  const words = text ? text.split(/\s+/).filter(Boolean).length : 0;
  return `${words} words • ${text.length} characters • ${TEXT.storage}`;
}

function storageText() {
  return dbPath ? `${TEXT.storage} (${dbPath})` : TEXT.storage;
}

function updateDetailStats(note) {
  statsLabel.textContent = note ? countText(note) : storageText();
}

async function loadStoragePath() {
  try {
    const stats = await invoke('get_storage_stats');
    if (stats && stats.db_path) dbPath = stats.db_path;
  } catch (_) {
    // The label keeps its plain text until a later clearing asks again.
  }
  if (!selectedNote) updateDetailStats(null);
}

function selectNote(target, focusBody = false) {
  if (!target) return;
  const id = typeof target === 'string' ? target : target.id;
  const padUp = editor.isPinPadOpen();
  if (selectedNote && selectedNote.id !== id && !padUp) later(editor.saveNow());
  const note = findNote(id) || (typeof target === 'object' ? target : null);
  if (!note) return;
  const showing = !!(selectedNote && selectedNote.id === id && !padUp);
  const needsPin = !!note.is_locked && !showing;
  coveredAway = null;
  editor.hidePinPad();
  selectedNote = { ...note };
  selectedHidden = needsPin;
  if (needsPin) selectedNote.body = '';
  emptyState.hidden = true;
  activeView.hidden = false;
  editor.loadNote(selectedNote);
  editor.setFloatingElsewhere(floatingNoteIds.has(id));
  updateDetailPaneBackground(selectedNote.color);
  updateDetailStats(selectedNote);
  highlightSelectedCard();
  if (needsPin) {
    askPinInCard(selectedNote);
    updateLockScreen();
    return;
  }
  updateLockScreen();
  scrollSelectedIntoView();
  if (focusBody) editor.focus(true);
}

function clearSelection() {
  const padUp = editor.isPinPadOpen();
  editor.hidePinPad();
  if (selectedNote && !padUp) later(editor.saveNow());
  coveredAway = null;
  selectedNote = null;
  selectedHidden = false;
  updateDetailPaneBackground(null);
  emptyState.hidden = false;
  activeView.hidden = true;
  if (dbPath === null) later(loadStoragePath());
  updateDetailStats(null);
  highlightSelectedCard();
  updateLockScreen();
}

// --- note actions -----------------------------------------------------------------

function upsertFirst(note) {
  const i = allNotes.findIndex((n) => n.id === note.id);
  if (i >= 0) allNotes[i] = note;
  else allNotes.unshift(note);
}

async function handleCreateNewNote() {
  if (selectedNote) {
    try {
      await editor.saveNow();
    } catch (_) {
      // the card shows its own save error
    }
  }
  let note;
  try {
    note = await invoke('create_note', {
      payload: { title: '', body: '', color: currentSettings.default_color || 'yellow' },
    });
  } catch (err) {
    console.error('Failed to create note in All Notes:', err);
    return;
  }
  if (!note || !note.id) return;
  if (currentFilter === 'archived') setFilter('all');
  if (searchQuery !== '') {
    searchQuery = '';
    searchInput.value = '';
  }
  upsertFirst(note);
  applySearchAndFilter();
  selectNote(note, false);
  setTimeout(() => {
    if (selectedNote && selectedNote.id === note.id) editor.focus(true);
  }, NEW_NOTE_FOCUS_DELAY_MS);
}

// The state of one note changed here or elsewhere: archived or restored.
function setNoteState(id, state) {
  const entry = findNote(id);
  if (entry) entry.state = state;
  if (selectedNote && selectedNote.id === id) {
    selectedNote.state = state;
    if (!selectedHidden) editor.loadNote({ ...selectedNote });
  }
}

function actionTarget() {
  const fromCard = selectedNote ? editor.getNote() : null;
  return fromCard && fromCard.id ? fromCard : selectedNote;
}

async function handleArchiveToggle() {
  const note = actionTarget();
  if (!note || !note.id) return;
  const archiving = note.state === 'active';
  try {
    await invoke(archiving ? 'archive_note' : 'restore_note', { id: note.id });
  } catch (err) {
    console.error('Archive/Restore error:', err);
    return;
  }
  setNoteState(note.id, archiving ? 'archived' : 'active');
  applySearchAndFilter();
}

async function handleDeleteNote() {
  const note = actionTarget();
  if (!note || !note.id) return;
  if (!(await Page.askConfirm(TEXT.confirmDelete))) return;
  try {
    await invoke('delete_note', { id: note.id });
  } catch (err) {
    console.error('Delete error:', err);
    return;
  }
  removeNote(note.id);
  applySearchAndFilter();
}

function removeNote(id) {
  allNotes = allNotes.filter((n) => n.id !== id);
  if (selectedNote && selectedNote.id === id) clearSelection();
}

async function handlePopOutNote(shown = true) {
  if (!selectedNote) return;
  const id = selectedNote.id;
  try {
    await editor.saveNow();
  } catch (_) {
    // the card shows its own save error
  }
  try {
    await invoke('open_floating_note', { id, handoff: shown });
  } catch (err) {
    console.error('Failed to float note:', err);
  }
}

async function handleToggleLock(detailNote) {
  const target = detailNote && detailNote.id ? { ...detailNote } : selectedNote ? { ...selectedNote } : null;
  const v = vault();
  if (!target || !target.id || !v) return;
  const wasHidden = selectedHidden && selectedNote && selectedNote.id === target.id;
  let result;
  try {
    result = await v.toggleNoteLock(target, { editor });
  } catch (err) {
    console.error('Failed to toggle note lock:', err);
  }
  vaultStatus = { ...v.status };
  if (!result || !result.id) {
    // A cancelled prompt took the note's own keypad down: put it back.
    if (wasHidden && selectedNote && selectedNote.id === target.id && !editor.isPinPadOpen()) askPinInCard(selectedNote);
    return;
  }
  const locked = !!result.is_locked;
  target.is_locked = locked;
  const entry = findNote(target.id);
  if (entry) entry.is_locked = locked;
  if (selectedNote && selectedNote.id === target.id) selectedNote.is_locked = locked;
  if (wasHidden) {
    // The card held a blanked copy: open the note afresh with its real text.
    if (entry) Object.assign(entry, result);
    selectedHidden = false;
    updateSidebarCard(entry || result);
    selectNote(target.id, false);
    return;
  }
  updateSidebarCard(target);
  editor.loadNote(target);
  updateLockScreen();
}

// --- following the card -----------------------------------------------------------------

// The list card and the counts follow the text being typed once typing
// pauses: reading the body sanitises all of it, and the preview, tags and
// counts read it again, too much for every key in a long note.
const CARD_INPUT_PAUSE_MS = 150;
let cardInputTimer = null;

function onCardInput(e) {
  const d = e.detail || {};
  if (!selectedNote || d.id !== selectedNote.id) return;
  clearTimeout(cardInputTimer);
  cardInputTimer = setTimeout(() => {
    cardInputTimer = null;
    if (!selectedNote || d.id !== selectedNote.id) return;
    const changes = { title: d.title, body: d.body, color: d.color };
    Object.assign(selectedNote, changes);
    const entry = findNote(d.id);
    if (entry) Object.assign(entry, changes);
    updateSidebarCard(entry || selectedNote);
    updateDetailStats(selectedNote);
  }, CARD_INPUT_PAUSE_MS);
}

function onCardColor(e) {
  const d = e.detail || {};
  const color = d.color || (d.note && d.note.color);
  if (!color || !selectedNote) return;
  selectedNote.color = color;
  const entry = findNote(selectedNote.id);
  if (entry) entry.color = color;
  updateSidebarCard(entry || selectedNote);
  updateDetailPaneBackground(color);
}

function onCardSave(e) {
  const saved = e.detail && e.detail.note;
  if (!saved || !saved.id) return;
  const entry = findNote(saved.id);
  if (!entry) return;
  Object.assign(entry, saved);
  updateSidebarCard(entry);
  if (selectedNote && selectedNote.id === saved.id) updateDetailStats(selectedNote);
}

// --- vault: hold, lock screen, PIN in the card ------------------------------------------------

function holdValue() {
  const showingLocked = !!(selectedNote && selectedNote.is_locked && !editor.isPinPadOpen());
  return showingLocked || !!currentSettings.dock_lock_enabled;
}

function updateLockScreen() {
  const v = vault();
  if (!v) return;
  v.setHold(holdValue());
  const hidden = v.isEverythingHidden();
  lockScreen.hidden = !hidden;
  if (hidden && !lockScreenPad && typeof window.PinPad === 'function') {
    lockScreenPad = new window.PinPad({
      title: TEXT.lockTitle,
      subtitle: TEXT.lockSubtitle,
      onComplete: async (credential) => {
        await v.unlockWith(credential);
        await loadVaultStatus();
        await loadNotes();
      },
    }).mount(lockScreen);
  } else if (!hidden && lockScreenPad) {
    lockScreenPad.destroy();
    lockScreenPad = null;
    lockScreen.textContent = '';
  }
}

async function loadVaultStatus() {
  const v = vault();
  if (!v) return;
  vaultStatus = { ...(await v.refresh()) };
  updateLockScreen();
}

async function askPinInCard(note) {
  const v = vault();
  if (!v) return;
  const title = note.title ? note.title : TEXT.untitled;
  const result = await editor.showPinPad({
    title: TEXT.noteLockTitle,
    subtitle: `Enter your PIN to open "${title}".`,
    onSubmit: (credential) => v.unlockWith(credential),
    hidesNote: true,
  });
  if (result === false) {
    clearSelection();
    return;
  }
  if (result !== true) return;
  v.resendHold();
  await loadVaultStatus();
  await loadNotes();
  if (selectedNote && selectedNote.id === note.id) selectNote(note.id, false);
}

// A locked note showing here goes behind its keypad, its text off the page
// (what was typed is saved first). Blanked and covered in one step, so that
// no save comes between. Gives whether it did.
function coverShowingLockedNote() {
  if (!selectedNote || !selectedNote.is_locked || editor.isPinPadOpen()) return false;
  selectedNote = { ...selectedNote, body: '' };
  selectedHidden = true;
  editor.loadNote(selectedNote);
  askPinInCard(selectedNote);
  updateDetailStats(selectedNote);
  updateLockScreen();
  return true;
}

async function onVaultLocked() {
  await loadVaultStatus();
  if (!coverShowingLockedNote() && selectedNote && everythingHidden()) clearSelection();
  if (!awaitsFirstShow()) await fetchNotes();
}

// --- out of view ------------------------------------------------------------------------

// Closing only hides the window, and the back end then drops its hold: what
// the hold showed leaves the page until the window is back.
function outOfView() {
  return document.visibilityState === 'hidden';
}

function dropLockedText(note) {
  if (!note || !note.is_locked || !note.body) return;
  derived.delete(note);
  note.body = '';
  lockedTextsOut = true;
}

function dropLockedTexts() {
  allNotes.forEach(dropLockedText);
}

function goneOutOfView() {
  if (coverShowingLockedNote()) coveredAway = selectedNote.id;
  dropLockedTexts();
  updateLockScreen();
}

// Back in view: the note covered on the way out is read again and shows
// while the vault is still open; otherwise its keypad stays.
async function comeBackIntoView() {
  if (!lockedTextsOut && !coveredAway) return;
  const v = vault();
  if (lockedTextsOut) textsRead += 1;
  lockedTextsOut = false;
  await loadVaultStatus();
  await loadNotes();
  if (outOfView()) return;
  const id = coveredAway;
  coveredAway = null;
  if (!id || !v || !selectedNote || selectedNote.id !== id || !selectedHidden) return;
  const fresh = findNote(id);
  if (!fresh || everythingHidden() || (fresh.is_locked && !v.isUnlocked())) return;
  editor.hidePinPad();
  selectNote(id, false);
}

function onVisibilityChange() {
  if (outOfView()) {
    goneOutOfView();
    return;
  }
  returning = returning.then(comeBackIntoView).catch((err) => console.error('Failed to show the note again:', err));
}

async function onVaultUnlocked() {
  await loadVaultStatus();
  if (!awaitsFirstShow()) await fetchNotes();
}

// --- events from the back end ---------------------------------------------------------------

function onNoteUpdated(note) {
  if (!note || !note.id) return;
  keptList.changed();
  keptList.orderChanged();
  const entry = findNote(note.id);
  if (entry) Object.assign(entry, note);
  else allNotes.unshift({ ...note });
  const shown = filteredNotes.find((n) => n.id === note.id);
  if (shown) {
    if (shown !== entry) Object.assign(shown, note);
    updateSidebarCard(shown);
  }
  if (selectedNote && selectedNote.id === note.id && !selectedHidden) {
    Object.assign(selectedNote, note);
    editor.updateExternal({ ...selectedNote });
    updateDetailPaneBackground(selectedNote.color);
  }
  // Locked or edited elsewhere while out of view: its text goes at once, and
  // a note locked then was never shown here locked, so it asks for its PIN.
  if (outOfView() && note.is_locked) {
    coverShowingLockedNote();
    dropLockedTexts();
  }
}

function onNoteCreated(note) {
  if (!note || !note.id) return;
  keptList.changed(true);
  upsertFirst(note);
  applySearchAndFilter();
}

function onStateEvent(id, state) {
  if (!id) return;
  keptList.changed(true);
  keptList.orderChanged();
  setNoteState(id, state);
  applySearchAndFilter();
}

function onNoteDeleted(id) {
  if (!id) return;
  keptList.changed(true);
  removeNote(id);
  applySearchAndFilter();
}

function listen(name, handler) {
  const b = window.__QUILLERY__;
  if (!b || !b.event || typeof b.event.listen !== 'function') return;
  later(b.event.listen(name, (e) => handler(e ? e.payload : undefined)));
}

function registerEvents() {
  listen('settings-changed', (settings) => {
    if (!settings) return;
    applySettings(settings);
    later(loadVaultStatus());
  });
  listen('floating-notes-changed', setFloatingNotes);
  listen('note-updated', onNoteUpdated);
  listen('note-created', onNoteCreated);
  listen('note-archived', (id) => onStateEvent(id, 'archived'));
  listen('note-restored', (id) => onStateEvent(id, 'active'));
  listen('note-deleted', onNoteDeleted);
  // The back end follows each note's creation, archiving, restoring and
  // deletion with this event; the note's own event has already changed the
  // list.
  listen('notes-changed', () => {
    const explained = keptList.takeExplained();
    if (awaitsFirstShow()) return;
    later(explained ? loadNotes() : fetchNotes());
  });
  listen('vault-locked', () => later(onVaultLocked()));
  listen('vault-unlocked', () => later(onVaultUnlocked()));
  listen('vault-status-changed', () => later(loadVaultStatus()));
}

// --- keyboard -------------------------------------------------------------------------

function isTyping() {
  const el = document.activeElement;
  if (!el || el === document.body) return false;
  if (el.isContentEditable) return true;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName === 'INPUT') {
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(type);
  }
  return false;
}

function moveSelection(step) {
  if (!filteredNotes.length || everythingHidden()) return;
  const at = selectedNote ? filteredNotes.findIndex((n) => n.id === selectedNote.id) : -1;
  const last = filteredNotes.length - 1;
  let next;
  if (at < 0) next = step > 0 ? 0 : last;
  else if (step > 0) next = at === last ? 0 : at + 1;
  else next = at === 0 ? last : at - 1;
  selectNote(filteredNotes[next], false);
}

function onKeyDown(e) {
  const ctrl = e.ctrlKey || e.metaKey;
  const typing = isTyping();
  if (ctrl && (e.key === 'n' || e.key === 'N')) {
    e.preventDefault();
    later(handleCreateNewNote());
    return;
  }
  if (ctrl && e.key === ',') {
    e.preventDefault();
    openSettings();
    return;
  }
  if (ctrl && e.key === 'f') {
    e.preventDefault();
    searchInput.focus();
    searchInput.select();
    return;
  }
  if (e.key === 'Escape') {
    if (document.activeElement === searchInput) {
      searchInput.value = '';
      searchQuery = '';
      applySearchAndFilter();
      searchInput.blur();
    } else if (typing) {
      document.activeElement.blur();
    }
    return;
  }
  // Modifiers do not matter below: Ctrl+Shift+Delete with the focus outside
  // the card deletes as Delete does, and Shift+N still makes a note.
  if (typing) return;
  if (e.key === 'n' || e.key === 'N') {
    e.preventDefault();
    later(handleCreateNewNote());
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    moveSelection(e.key === 'ArrowDown' ? 1 : -1);
  } else if (e.key === 'Enter' && selectedNote) {
    e.preventDefault();
    editor.focus(true);
  } else if (e.key === 'Delete' && selectedNote) {
    e.preventDefault();
    later(handleDeleteNote());
  }
}

// --- wiring and start-up ---------------------------------------------------------------

function setupEvents() {
  Page.wireWindowButtons(invoke);
  Page.interceptLinkClicks();
  searchInput.addEventListener('input', () => {
    searchQuery = searchInput.value;
    applySearchAndFilter();
  });
  for (const tab of document.querySelectorAll('.filter-btn')) {
    tab.addEventListener('click', () => {
      if (tab.dataset.filter === currentFilter) return;
      setFilter(tab.dataset.filter);
      applySearchAndFilter();
    });
  }
  listEl.addEventListener('click', (e) => {
    if (e.target.closest('#btn-sidebar-new-note')) {
      later(handleCreateNewNote());
      return;
    }
    const card = e.target.closest('.list-item-card');
    if (card && card.dataset.id) selectNote(card.dataset.id, true);
  });
  listEl.addEventListener('scroll', onListScroll, { passive: true });
  editor.addEventListener('note-input', onCardInput);
  editor.addEventListener('color-change', onCardColor);
  editor.addEventListener('save', onCardSave);
  editor.addEventListener('archive', () => later(handleArchiveToggle()));
  editor.addEventListener('delete', () => later(handleDeleteNote()));
  editor.addEventListener('pop-out', (e) => later(handlePopOutNote(!(e.detail && e.detail.shown === false))));
  editor.addEventListener('toggle-lock', (e) => later(handleToggleLock(e.detail && e.detail.note)));
  document.getElementById('btn-open-settings').addEventListener('click', openSettings);
  document.getElementById('btn-toggle-theme').addEventListener('click', () => later(toggleTheme()));
  document.getElementById('btn-create-note').addEventListener('click', () => later(handleCreateNewNote()));
  document.getElementById('btn-empty-create-note').addEventListener('click', () => later(handleCreateNewNote()));
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('blur', () => {
    if (selectedNote) later(editor.saveNow());
  });
  document.addEventListener('visibilitychange', onVisibilityChange);
}

// The host asks before the program ends: what the editor holds is saved first.
window.flushPendingSaves = () => (selectedNote ? editor.saveForEnd() : undefined);

async function init() {
  setupEvents();
  await loadAppSettings();
  await loadAppVersion();
  await loadVaultStatus();
  // Listening first: the kept list then misses no change made after its fetch.
  registerEvents();
  // The window is made hidden at start; it fetches its list when it is first
  // shown (the shell calls loadNotes then), so that the program does not
  // hold every note twice from its start.
  if (document.visibilityState !== 'hidden') await loadNotes();
  invoke('get_floating_notes').then(setFloatingNotes, () => {});
  if (!selectedNote) later(loadStoragePath());
  followSystemScheme();
  window.addEventListener('focus', () => {
    const v = vault();
    if (v) v.resendHold();
    updateLockScreen();
  });
}

window.loadNotes = loadNotes;
init();

// The floating note window: one note in a card of its own, kept in step with
// the other windows, covered behind a keypad whenever it needs the PIN, and
// holding the vault open while it shows something that needs the key.

const FLOATING_TITLE = 'Quillery note';

let floatingNoteId = null;
let floatingNote = null;
// True while the card holds the note's real text.
let floatingShowing = false;
// True while this window may show its locked note without asking; it lasts
// until the vault locks again.
let lockedNoteRevealed = false;
// The cover keypad that is up now, if any (a token per cover).
let floatingCover = null;
// What of the vault the note on show was last read under (vaultView), as
// the page knew it when it asked.
let readUnder = null;
// True while the window is out of view and showed its note when it went:
// back in view the note shows again while the vault is still open.
let shownWhenAway = false;

const floatingEditor = document.getElementById('floating-editor');
const invoke = QuilleryPage.makeInvoke();

function applyTheme(theme) {
  QuilleryPage.applyTheme(theme, { storeLast: true });
}

function applySettings(settings) {
  if (!settings) return;
  if (settings.theme) applyTheme(settings.theme);
  floatingEditor.applySettings(settings);
}

function windowTitleFor(note) {
  const title = note && typeof note.title === 'string' ? note.title.trim() : '';
  return title || FLOATING_TITLE;
}

function needsCover(note) {
  return note.is_locked ? !lockedNoteRevealed : QuilleryVault.isEverythingHidden();
}

function updateFloatingHold() {
  const note = floatingNote;
  QuilleryVault.setHold(
    floatingShowing && !!note && (!!note.is_locked || !!QuilleryVault.status.dock_lock_enabled)
  );
}

function updateFloatingLockButton() {
  const note = floatingNote;
  floatingEditor.setFloatingLock({
    visible: floatingShowing && !!note && (!!note.is_locked || QuilleryVault.isConfigured()),
    noteLocked: !!(note && note.is_locked),
  });
}

// What of the vault decides which text this window shows of its note: the
// first two for any note, the last two for a note with a lock too.
function vaultView() {
  return [
    QuilleryVault.isEverythingHidden(),
    !!QuilleryVault.status.dock_lock_enabled,
    QuilleryVault.isUnlocked(),
    lockedNoteRevealed,
  ];
}

// Whether the vault now stands otherwise, for the note on show, than when it
// was read. A note without a lock shows the same text whether the vault is
// open or not.
function vaultChangedSinceRead() {
  if (!readUnder) return true;
  const weighs = floatingNote && !floatingNote.is_locked ? 2 : readUnder.length;
  return vaultView().slice(0, weighs).join() !== readUnder.slice(0, weighs).join();
}

// The vault locked since this window last looked: its own PIN entry is over.
async function refreshVault() {
  await QuilleryVault.refresh();
  if (!QuilleryVault.isUnlocked()) lockedNoteRevealed = false;
}

function showFloatingNote(note) {
  const showsThisNote =
    floatingShowing && !floatingCover && floatingEditor.note && floatingEditor.note.id === note.id;
  if (showsThisNote) {
    floatingEditor.updateExternal(note);
  } else {
    if (floatingEditor.isPinPadOpen()) floatingEditor.hidePinPad(null);
    floatingCover = null;
    floatingEditor.loadNote(note);
  }
  floatingShowing = true;
  document.title = windowTitleFor(note);
  updateFloatingLockButton();
}

function coverFloatingNote(note) {
  floatingShowing = false;
  document.title = FLOATING_TITLE;
  updateFloatingLockButton();
  if (floatingEditor.isPinPadOpen()) {
    if (floatingCover) return; // the cover keypad keeps waiting
    // Another keypad (asking before a lock) is up over the real text: the
    // text goes, the cover takes its place.
    floatingEditor.hidePinPad(null);
  }

  // The real text never reaches the page while covered.
  floatingEditor.loadNote({ ...note, body: '' });
  const cover = {};
  floatingCover = cover;
  const locked = !!note.is_locked;
  const title = typeof note.title === 'string' ? note.title.trim() : '';
  const shown = floatingEditor.showPinPad({
    title: locked ? 'This note is locked' : 'Quillery is locked',
    subtitle: locked && title ? `Enter your PIN to open "${title}".` : 'Enter your PIN to see this note.',
    onSubmit: (credential) => QuilleryVault.unlockWith(credential),
    hidesNote: true,
    cancelable: false,
  });
  Promise.resolve(shown).then(async (result) => {
    if (floatingCover !== cover) return;
    floatingCover = null;
    if (result !== true) return;
    lockedNoteRevealed = true;
    QuilleryVault.resendHold();
    await refreshVault();
    if (await loadFloatingNote()) floatingEditor.focus(true);
  });
}

// Gives whether the note's text now shows.
async function loadFloatingNote() {
  const view = vaultView();
  const notes = (await invoke('get_active_notes')) || [];
  const note = notes.find((n) => n && n.id === floatingNoteId);
  if (!note) {
    // Archived, deleted or never there: back to the dock, which closes us.
    floatingNote = null;
    try {
      await invoke('dock_floating_note', { id: floatingNoteId });
    } catch (_) {
      // logged by the wrapper
    }
    return false;
  }
  floatingNote = note;
  if (needsCover(note)) coverFloatingNote(note);
  else showFloatingNote(note);
  readUnder = view;
  updateFloatingHold();
  return floatingShowing;
}

// Loads started by events; a failure is only logged.
function reloadFloatingNote() {
  return loadFloatingNote().catch((err) => console.error('Failed to load the floating note:', err));
}

async function lockFloatingNote() {
  if (!floatingShowing || !floatingNote) return;
  await floatingEditor.saveNow();
  let note = floatingNote;
  if (!note.is_locked) {
    let updated = null;
    try {
      updated = await QuilleryVault.toggleNoteLock(note, { editor: floatingEditor });
    } catch (err) {
      console.error('Failed to lock note:', err);
    }
    if (!updated || !updated.is_locked) return;
    floatingNote = updated;
    note = updated;
  }
  lockedNoteRevealed = false;
  coverFloatingNote(note);
  updateFloatingHold();
}

async function dockNote() {
  await floatingEditor.saveNow();
  // A note the store refused stays in its window, the reason on show, rather
  // than going away unsaved with it.
  if (floatingEditor.isDirty) return;
  try {
    await invoke('dock_floating_note', { id: floatingNoteId });
  } catch (_) {
    // logged by the wrapper
  }
}

function onNoteUpdated(note) {
  if (!note || note.id !== floatingNoteId) return;
  floatingNote = note;
  if (!floatingShowing) return; // covered: the text must not reach the page
  // Locked elsewhere while showing here: it stays shown until the vault locks.
  if (note.is_locked) lockedNoteRevealed = true;
  floatingEditor.updateExternal(note);
  updateFloatingHold();
  updateFloatingLockButton();
}

// Minimised, the window is off the screen with no button to find it by: it
// holds the vault no more, and a note shown under its hold goes behind its
// keypad (what was typed is saved first).
function goneOutOfView() {
  const note = floatingNote;
  if (!floatingShowing || !note || !(note.is_locked || QuilleryVault.status.dock_lock_enabled)) return;
  shownWhenAway = true;
  lockedNoteRevealed = false;
  coverFloatingNote(note);
  updateFloatingHold();
}

async function comeBackIntoView() {
  if (!shownWhenAway) return;
  shownWhenAway = false;
  await refreshVault();
  if (!QuilleryVault.isUnlocked() || document.visibilityState === 'hidden') return;
  lockedNoteRevealed = true;
  await reloadFloatingNote();
}

function onVisibilityChange() {
  if (document.visibilityState === 'hidden') goneOutOfView();
  else comeBackIntoView().catch((err) => console.error('Failed to show the note again:', err));
}

function saveIfDirty() {
  if (floatingEditor.isDirty) floatingEditor.saveNow();
}

// The host asks before the program ends: what the note holds is saved first.
window.flushPendingSaves = () => floatingEditor.saveForEnd();

// While the note holds text the store refuses, closing the window would drop
// it: the window stays, its message on show, until the text is shortened.
function holdCloseWhileUnsaveable(e) {
  const win = window.__QUILLERY__ && window.__QUILLERY__.window.getCurrentWindow();
  if (win && typeof win.holdClose === 'function') win.holdClose(!!(e.detail && e.detail.held));
}

function attachFloatingHandlers() {
  floatingEditor.addEventListener('dock-note', () => dockNote());
  floatingEditor.addEventListener('unsaveable-change', holdCloseWhileUnsaveable);
  floatingEditor.addEventListener('float-lock', () => lockFloatingNote());
  floatingEditor.addEventListener('on-top-change', (e) => {
    const onTop = !!(e.detail && e.detail.onTop);
    invoke('set_floating_on_top', { onTop }).catch(() => floatingEditor.setOnTop(!onTop));
  });
  floatingEditor.addEventListener('save', (e) => {
    document.title = windowTitleFor(e.detail && e.detail.note);
  });
  // Closing by the window's own means: what was typed last goes first.
  window.addEventListener('pagehide', saveIfDirty);
  document.addEventListener('visibilitychange', onVisibilityChange);
}

// The vault's events come in pairs ("vault-status-changed" with "vault-locked"
// or "vault-unlocked"). Taken one at a time, each reads the note again only
// when the vault now stands otherwise than when the note was last read: the
// second of a pair then reads nothing.
let vaultTurn = Promise.resolve();
function afterVaultChange(first) {
  vaultTurn = vaultTurn
    .then(async () => {
      if (first) first();
      await refreshVault();
      if (vaultChangedSinceRead()) {
        await reloadFloatingNote();
      } else {
        updateFloatingHold();
        updateFloatingLockButton();
      }
    })
    .catch((err) => console.error('Failed to follow the vault:', err));
  return vaultTurn;
}

async function listenToBackEnd() {
  const events = window.__QUILLERY__ && window.__QUILLERY__.event;
  if (!events || typeof events.listen !== 'function') return;
  // The back end follows each note's creation, archiving, restoring and
  // deletion with "notes-changed". Another note's such change leaves this one
  // as it was: only this note's own, or a change no such event explained (an
  // import, say), reads the notes again.
  let explained = false;
  const otherNote = (id) => {
    explained = typeof id === 'string' && id !== floatingNoteId;
  };
  const handlers = {
    'note-updated': (payload) => onNoteUpdated(payload),
    'note-created': (note) => otherNote(note && note.id),
    'note-archived': otherNote,
    'note-restored': otherNote,
    'note-deleted': otherNote,
    'notes-changed': () => {
      const skip = explained;
      explained = false;
      if (!skip) reloadFloatingNote();
    },
    // The note itself takes no setting: it is read again only when the
    // vault's say over it changed (the dock lock, say).
    'settings-changed': (payload) => {
      applySettings(payload);
      return afterVaultChange();
    },
    'vault-locked': () =>
      afterVaultChange(() => {
        lockedNoteRevealed = false;
        shownWhenAway = false;
      }),
    'vault-unlocked': () => afterVaultChange(),
    'vault-status-changed': () => afterVaultChange(),
  };
  for (const [name, handler] of Object.entries(handlers)) {
    await events.listen(name, (event) => handler(event ? event.payload : undefined));
  }
}

async function initFloatingNote() {
  const params = new URLSearchParams(window.location.search);
  const id = params.get('id');
  if (!id) return;
  floatingNoteId = id;
  floatingEditor.setOnTop(params.get('onTop') !== '0');

  applySettings(await invoke('get_app_settings'));
  await refreshVault();

  try {
    lockedNoteRevealed = (await invoke('take_floating_handoff')) === true;
  } catch (_) {
    lockedNoteRevealed = false;
  }
  // The hand-off gave this window a hold in the back end: the first decision
  // must reach it whatever the client last sent.
  QuilleryVault.resendHold();

  if (await loadFloatingNote()) floatingEditor.focus(true);
  if (!floatingNote) return;

  attachFloatingHandlers();
  await listenToBackEnd();
}

initFloatingNote().catch((err) => console.error('Failed to start the floating note:', err));

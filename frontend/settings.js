// The Settings window: the settings form (General, Dock, Look & Feel) saved
// whole on every change, the PIN Lock tab, backups and storage, the version
// and the update card, help and the setup details. The page is loaded hidden
// once per process; the shell calls `loadSettings` each time it shows it.
(function () {
  'use strict';

  const Page = window.QuilleryPage;
  const invoke = Page.makeInvoke();
  const { errorText, showAlert, askConfirm } = Page;

  const UPDATE_SERVICE = 'downloads.quillery.app';
  const SUPPORT_EMAIL = 'hello@quillery.app';
  const GREETING = "Hi, I'm the maker of Quillery. Thanks for using it!";
  const DEFAULT_VERSION = '0.1.14';
  const DEFAULT_FONT = 'Segoe Print';
  const DEFAULT_HOVER_DELAY = 350;

  const DEFAULT_SETTINGS = {
    autostart: false,
    start_minimized: true,
    always_on_top: true,
    dock_position: 'right',
    target_monitor: 'primary',
    hover_delay_ms: DEFAULT_HOVER_DELAY,
    default_color: 'yellow',
    font_style: 'handwriting',
    font_family: DEFAULT_FONT,
    show_ruled_lines: true,
    autosave_interval_ms: 250,
    theme: 'system',
    card_preset: 'standard',
    dock_lock_enabled: false,
  };

  // The ten note fonts the pages bring along (fonts/note-fonts.css): always
  // there, so always offered, whatever the system has installed.
  const FALLBACK_FONTS = [
    'Segoe Print', 'Segoe Script', 'Ink Free', 'Comic Sans MS', 'Segoe UI',
    'Calibri', 'Cascadia Code', 'Consolas', 'Georgia', 'Arial',
  ];
  const POPULAR_FONTS = [...FALLBACK_FONTS, 'Verdana', 'Trebuchet MS'];

  let currentSettings = { ...DEFAULT_SETTINGS };
  let systemFonts = [];
  let systemDetails = null;
  let currentAppVersion = DEFAULT_VERSION;
  let vaultStatus = { is_pin_configured: false, is_unlocked: false, dock_lock_enabled: false };
  const updateState = { status: 'idle', result: null, downloadedPath: null };
  // One download at a time, even when "update-available" redraws the card
  // with its update button while a download still runs.
  let downloadRunning = false;

  const $ = (id) => document.getElementById(id);
  const on = (id, type, handler) => {
    const el = $(id);
    if (el) el.addEventListener(type, handler);
  };
  const setText = (id, text) => {
    const el = $(id);
    if (el) el.textContent = text;
  };
  const show = (el, visible, display = '') => {
    if (el) el.style.display = visible ? display : 'none';
  };

  function vault() {
    return window.QuilleryVault || null;
  }

  // ---------------------------------------------------------------------------
  // Tabs

  function tabButtons() {
    return Array.from(document.querySelectorAll('.nav-item[data-tab]'));
  }

  function activateTab(button) {
    const tab = button.getAttribute('data-tab');
    for (const b of tabButtons()) b.classList.remove('active');
    for (const p of document.querySelectorAll('.tab-panel')) p.classList.remove('active');
    button.classList.add('active');
    const panel = $('tab-' + tab);
    if (panel) panel.classList.add('active');
    if (tab === 'storage') loadStorageMetrics();
    else if (tab === 'security') loadVaultStatus();
    else if (tab === 'about') {
      if (updateState.status === 'idle') checkForUpdates(false);
    } else if (tab === 'support') {
      loadStorageMetrics();
      updateDiagnosticsUI();
    }
  }

  function setupTabs() {
    for (const button of tabButtons()) button.addEventListener('click', () => activateTab(button));
  }

  function switchToTab(tab) {
    if (typeof tab !== 'string' || !tab) return;
    const button = tabButtons().find((b) => b.getAttribute('data-tab') === tab);
    if (button) button.click();
  }

  // ---------------------------------------------------------------------------
  // The form

  function mergeSettings(values) {
    if (values && typeof values === 'object') currentSettings = { ...currentSettings, ...values };
  }

  function setChecked(id, value) {
    const el = $(id);
    if (el) el.checked = !!value;
  }

  function setSelect(id, value) {
    const el = $(id);
    if (el) el.value = value;
  }

  function markActive(selector, attr, value, compare = (a, b) => a === b) {
    for (const el of document.querySelectorAll(selector)) {
      el.classList.toggle('active', compare(el.getAttribute(attr), value));
    }
  }

  function applyTheme(theme) {
    Page.applyTheme(theme || 'system', { dataTheme: true });
  }

  function updateThemeOptions(theme) {
    markActive('.theme-option-btn', 'data-theme', theme || 'system');
  }

  function updatePresetChips(font) {
    const wanted = String(font || '').toLowerCase();
    markActive('.preset-chip', 'data-font', wanted, (a, b) => String(a || '').toLowerCase() === b);
  }

  function applyFont(name) {
    if (!name) return;
    Page.applyFont(name);
    setText('font-preview-name', name);
    const stack = Page.fontStack(name);
    for (const id of ['font-preview-title', 'font-preview-text']) {
      const el = $(id);
      if (el) el.style.fontFamily = stack;
    }
  }

  function applySettingsToUI() {
    const s = currentSettings;
    setChecked('setting-autostart', s.autostart);
    setChecked('setting-start-minimized', s.start_minimized);
    setChecked('setting-always-on-top', s.always_on_top);
    setChecked('setting-auto-check-updates', s.auto_check_updates !== false);
    setChecked('setting-ruled-lines', s.show_ruled_lines !== false);
    setSelect('setting-dock-position', s.dock_position || 'right');
    setSelect('setting-target-monitor', s.target_monitor || 'primary');
    setSelect('setting-hover-delay', String(s.hover_delay_ms || DEFAULT_HOVER_DELAY));
    const theme = s.theme || 'system';
    setSelect('setting-theme', theme);
    updateThemeOptions(theme);
    applyTheme(theme);
    const font = s.font_family || DEFAULT_FONT;
    setSelect('setting-font-family', font);
    updatePresetChips(font);
    applyFont(font);
    setChecked('setting-dock-lock', s.dock_lock_enabled);
    markActive('.color-option-btn', 'data-color', s.default_color);
    markActive('.card-preset-btn', 'data-preset', s.card_preset || 'standard');
  }

  // A value the select's list lacks (an old or hand-edited setting) shows no
  // choice; it is kept as stored rather than replaced by the default.
  function readHoverDelay() {
    const parsed = parseInt(($('setting-hover-delay') || {}).value, 10);
    if (parsed) return parsed;
    const stored = Number(currentSettings.hover_delay_ms);
    return Number.isInteger(stored) && stored > 0 ? stored : DEFAULT_HOVER_DELAY;
  }

  function readFontFamily() {
    const select = $('setting-font-family');
    return (select && select.value) || currentSettings.font_family || DEFAULT_FONT;
  }

  function readForm() {
    const checked = (id) => !!($(id) && $(id).checked);
    const s = currentSettings;
    s.autostart = checked('setting-autostart');
    s.start_minimized = checked('setting-start-minimized');
    s.always_on_top = checked('setting-always-on-top');
    s.auto_check_updates = checked('setting-auto-check-updates');
    s.show_ruled_lines = checked('setting-ruled-lines');
    s.dock_lock_enabled = checked('setting-dock-lock');
    if ($('setting-dock-position')) s.dock_position = $('setting-dock-position').value;
    if ($('setting-target-monitor')) s.target_monitor = $('setting-target-monitor').value;
    s.hover_delay_ms = readHoverDelay();
    s.theme = ($('setting-theme') && $('setting-theme').value) || s.theme || 'system';
    s.font_family = readFontFamily();
    const preset = document.querySelector('.card-preset-btn.active');
    if (preset) s.card_preset = preset.getAttribute('data-preset');
  }

  async function saveSettings() {
    try {
      readForm();
      applyTheme(currentSettings.theme);
      updateThemeOptions(currentSettings.theme);
      applyFont(currentSettings.font_family);
      updatePresetChips(currentSettings.font_family);
      await invoke('save_app_settings', { settings: currentSettings });
      updateDiagnosticsUI();
      renderVaultSecurityUI();
      emit('settings-changed', currentSettings);
    } catch (err) {
      console.error('Failed to save settings:', err);
    }
  }

  function emit(name, payload) {
    const b = window.__QUILLERY__;
    if (!b || !b.event || typeof b.event.emit !== 'function') return;
    try {
      Promise.resolve(b.event.emit(name, payload)).catch(() => {});
    } catch (_) {
      // another window missing the event is not this page's failure
    }
  }

  async function loadSettings() {
    try {
      mergeSettings(await invoke('get_app_settings'));
    } catch (err) {
      console.error('Failed to load settings:', err);
      return;
    }
    try {
      const enabled = await invoke('get_autostart_status');
      if (typeof enabled === 'boolean') currentSettings.autostart = enabled;
    } catch (err) {
      console.warn('Autostart query failed:', err);
    }
    applySettingsToUI();
  }

  async function handleAutostartChange(event) {
    const box = event.target;
    const wanted = box.checked;
    try {
      const actual = await invoke('set_autostart_status', { enable: wanted });
      // Store what the system reports, not what the switch showed.
      const state = typeof actual === 'boolean' ? actual : wanted;
      currentSettings.autostart = state;
      box.checked = state;
    } catch (err) {
      console.error('Failed to set autostart:', err);
      box.checked = !wanted;
      return;
    }
    await saveSettings();
  }

  // ---------------------------------------------------------------------------
  // Fonts and screens

  function populateFontDropdown() {
    const select = $('setting-font-family');
    if (!select) return;
    select.replaceChildren();
    const group = (label, names) => {
      const g = document.createElement('optgroup');
      g.label = label;
      for (const name of names) {
        const option = document.createElement('option');
        option.value = name;
        option.textContent = name;
        option.style.fontFamily = Page.fontStack(name).split(',')[0] + ', sans-serif';
        g.appendChild(option);
      }
      select.appendChild(g);
    };
    const popular = POPULAR_FONTS.filter((name) => FALLBACK_FONTS.includes(name) || systemFonts.includes(name));
    group('Popular', popular);
    group(`All fonts on this computer (${systemFonts.length})`, systemFonts);
    setText('font-count-badge', `${systemFonts.length} fonts on this computer`);
  }

  async function loadSystemFonts() {
    let fonts = null;
    try {
      fonts = await invoke('get_system_fonts');
    } catch (err) {
      console.error('Failed to enumerate system fonts:', err);
    }
    systemFonts = Array.isArray(fonts) && fonts.length ? fonts.map(String) : FALLBACK_FONTS.slice();
    populateFontDropdown();
  }

  async function loadAvailableMonitors() {
    let monitors;
    try {
      monitors = await invoke('get_available_monitors');
    } catch (err) {
      console.error('Failed to enumerate displays:', err);
      setText('detected-monitors-badge', "Couldn't list your screens");
      return;
    }
    if (!Array.isArray(monitors) || !monitors.length) return;
    const size = (m) => `${m.width}×${m.height}`;
    setText(
      'detected-monitors-badge',
      monitors.length === 1 ? `1 screen found (${size(monitors[0])})` : `${monitors.length} screens found`
    );
    const primary = monitors.find((m) => m.is_primary) || monitors[0];
    const second = monitors.find((m) => !m.is_primary);
    const select = $('setting-target-monitor');
    if (!select) return;
    const option = (value, label, disabled) => {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label;
      o.disabled = !!disabled;
      return o;
    };
    select.replaceChildren(
      option('primary', `Main screen (${size(primary)})`),
      second ? option('secondary', `Second screen (${size(second)})`) : option('secondary', 'Second screen (not connected)', true),
      option('cursor', 'The screen my mouse is on')
    );
    select.value = currentSettings.target_monitor || 'primary';
  }

  async function resetDockPosition(event) {
    const button = event.currentTarget;
    const content = button.innerHTML;
    button.disabled = true;
    button.textContent = 'Moving...';
    try {
      await invoke('reset_dock_position');
      currentSettings.target_monitor = 'primary';
      setSelect('setting-target-monitor', 'primary');
      button.textContent = 'Moved back!';
      setTimeout(() => {
        button.disabled = false;
        button.innerHTML = content;
      }, 1500);
    } catch (err) {
      console.error('Failed to reset dock position:', err);
      button.disabled = false;
      button.textContent = "Didn't work, try again";
    }
  }

  // ---------------------------------------------------------------------------
  // PIN Lock

  function pinIsSet() {
    return !!(vaultStatus.is_pin_configured || vaultStatus.has_pin);
  }

  function renderVaultSecurityUI() {
    if (!$('vault-status-banner')) return;
    const set = pinIsSet();
    show($('pin-options'), set);
    show($('vault-banner-actions'), !set);
    if (set) {
      setText('vault-status-title', 'Your PIN is on');
      setText(
        'vault-status-desc',
        'Locked notes ask for it when you open them and lock again when you close them. Locking your screen locks them right away.'
      );
    } else {
      setText('vault-status-title', 'Lock private notes with a PIN');
      setText(
        'vault-status-desc',
        'Set a PIN to hide notes with passwords, bank details, or anything else private. After that, each note gets a lock button.'
      );
    }
    setChecked('setting-dock-lock', set && currentSettings.dock_lock_enabled);
  }

  async function loadVaultStatus() {
    const v = vault();
    if (!v) return;
    vaultStatus = { ...(await v.refresh()) };
    renderVaultSecurityUI();
  }

  async function handleSetupPin() {
    const v = vault();
    if (!v) return;
    await v.setup();
    vaultStatus = { ...v.status };
    renderVaultSecurityUI();
  }

  function credentialText(credential) {
    if (!credential) return '';
    return credential.pin !== undefined ? credential.pin : credential.recovery_key;
  }

  async function handleChangePin() {
    const modal = window.PinModal;
    if (!modal) return;
    const unlock = vault()
      ? (c) => vault().unlockWith(c)
      : (c) => invoke('unlock_vault', { payload: c });
    const current = await modal.promptVerify({
      title: 'Enter your current PIN',
      subtitle: 'Then you can pick a new one.',
      onVerify: unlock,
    });
    if (!current) return;
    const currentText = credentialText(current);
    const done = await modal.promptSetup({
      title: 'Pick a new PIN',
      onSetup: async (pin) => {
        await invoke('change_pin', { payload: { current_pin_or_recovery: currentText, new_pin: pin } });
      },
    });
    await loadVaultStatus();
    if (done && done.success) showAlert('Your PIN was changed. Your recovery key still works.');
  }

  async function handleRemovePin() {
    const modal = window.PinModal;
    if (!modal) return;
    const confirmed = await askConfirm(
      'Remove your PIN?\n\nAll your locked notes will be unlocked and open without a PIN. They stay encrypted on this computer.'
    );
    if (!confirmed) return;
    const removed = await modal.promptVerify({
      title: 'Enter your PIN to remove it',
      subtitle: 'This unlocks all your locked notes.',
      onVerify: (c) => invoke('remove_pin', { payload: { pin_or_recovery: credentialText(c) } }),
    });
    if (!removed) return;
    currentSettings.dock_lock_enabled = false;
    await loadVaultStatus();
  }

  async function handleDockLockToggle(event) {
    const box = event.target;
    const v = vault();
    if (!box.checked && v && !v.isUnlocked()) {
      const ok = await v.ensureUnlocked({
        title: 'Show notes without a PIN?',
        subtitle: 'Enter your PIN to turn this off.',
      });
      if (!ok) {
        box.checked = true;
        return;
      }
      // The unlock redrew the tab from the stored setting, which is still on.
      box.checked = false;
    }
    await saveSettings();
    renderVaultSecurityUI();
  }

  // ---------------------------------------------------------------------------
  // Backup & Data

  function formatBytes(bytes) {
    const n = Number(bytes);
    if (!n) return '0 KB';
    const units = ['Bytes', 'KB', 'MB', 'GB'];
    let i = 0;
    while (i < units.length - 1 && n >= Math.pow(1024, i + 1)) i++;
    const value = Math.round((n / Math.pow(1024, i)) * 10) / 10;
    return `${value} ${units[i]}`;
  }

  function plural(count, word) {
    return `${count} ${word}${count === 1 ? '' : 's'}`;
  }

  function flashButtonLabel(button, text) {
    if (!button || button.dataset.flashing) return;
    const content = button.innerHTML;
    button.dataset.flashing = '1';
    button.textContent = text;
    setTimeout(() => {
      button.innerHTML = content;
      delete button.dataset.flashing;
    }, 2000);
  }

  async function loadStorageMetrics() {
    try {
      const stats = await invoke('get_storage_stats');
      if (!stats) return;
      setText('metric-active-count', String(stats.active_notes_count ?? 0));
      setText('metric-archived-count', String(stats.archived_notes_count ?? 0));
      setText('metric-db-size', formatBytes(stats.db_size_bytes));
      setText('metric-db-path', String(stats.db_path ?? ''));
      if (stats.db_path) setText('faq-db-path', String(stats.db_path));
      updateDiagnosticsUI();
    } catch (err) {
      console.error('Failed to load storage stats:', err);
    }
  }

  function withVault(action, subtitle) {
    const v = vault();
    return v ? v.withUnlock(action, { subtitle }) : action();
  }

  function backupFileName(now = new Date()) {
    return `quillery-backup-${now.toISOString().slice(0, 10)}.json`;
  }

  async function exportBackup(event) {
    const button = event.currentTarget;
    try {
      const text = await withVault(
        () => invoke('export_notes'),
        'Enter your PIN so your locked notes are included in the backup.'
      );
      if (text === null || text === undefined) return;
      const saved = await Page.downloadFile(backupFileName(), text, 'application/json', invoke);
      if (saved) flashButtonLabel(button, 'Backup saved');
    } catch (err) {
      showAlert("Couldn't save the backup: " + errorText(err));
    }
  }

  function askImportMode() {
    const dialog = $('import-mode-dialog');
    if (!dialog || typeof dialog.showModal !== 'function') {
      return askConfirm(
        "Restore this backup?\n\nOK: for notes you already have, use the backup's version.\nCancel: don't restore."
      ).then((yes) => (yes ? 'replace' : null));
    }
    return new Promise((resolve) => {
      dialog.returnValue = 'cancel';
      dialog.addEventListener(
        'close',
        () => resolve(dialog.returnValue === 'replace' || dialog.returnValue === 'merge' ? dialog.returnValue : null),
        { once: true }
      );
      dialog.showModal();
    });
  }

  function readFileText(file) {
    if (typeof file.text === 'function') return file.text();
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsText(file, 'UTF-8');
    });
  }

  function importSentence(result) {
    const imported = Number((result && result.imported) || 0);
    const skipped = Number((result && result.skipped) || 0);
    let text = `Restored ${plural(imported, 'note')} from the backup.`;
    if (skipped > 0) {
      text += ` You already had ${plural(skipped, 'note')} from it, so ${skipped === 1 ? 'that one was' : 'those were'} left as they were.`;
    }
    return text;
  }

  async function restoreFromFile(input) {
    const file = input.files && input.files[0];
    if (!file) return;
    try {
      const text = await readFileText(file);
      const mode = await askImportMode();
      if (!mode) return;
      const result = await withVault(
        () => invoke('import_notes', { jsonData: text, mode }),
        'This backup has locked notes. Enter your PIN to keep them locked.'
      );
      if (result === null || result === undefined) return;
      showAlert(importSentence(result));
      await loadStorageMetrics();
    } catch (err) {
      showAlert("Couldn't restore the backup: " + errorText(err));
    } finally {
      input.value = '';
    }
  }

  async function compactStorage(event) {
    const button = event.currentTarget;
    if (!(await askConfirm('Free up space now?\n\nSaving pauses for a second while this runs.'))) return;
    button.disabled = true;
    try {
      await invoke('compact_storage');
      await loadStorageMetrics();
      const size = ($('metric-db-size') || {}).textContent || '';
      showAlert(`Done. Your notes now use ${size || 'less space'}.`);
    } catch (err) {
      showAlert("Couldn't free up space: " + errorText(err));
    } finally {
      button.disabled = false;
    }
  }

  async function purgeArchived() {
    if (!(await askConfirm("Delete all archived notes for good?\n\nYou can't undo this."))) return;
    try {
      const count = Number((await invoke('purge_archived_notes')) || 0);
      showAlert(`Deleted ${plural(count, 'archived note')}.`);
      await loadStorageMetrics();
    } catch (err) {
      showAlert("Couldn't delete archived notes: " + errorText(err));
    }
  }

  async function openDataFolder() {
    try {
      await invoke('open_data_folder');
    } catch (err) {
      console.error('Failed to open database folder:', err);
    }
  }

  // ---------------------------------------------------------------------------
  // About and updates

  const GLYPHS = {
    check: '<polyline points="20 6 9 17 4 12"></polyline>',
    refresh:
      '<polyline points="23 4 23 10 17 10"></polyline><polyline points="1 20 1 14 7 14"></polyline>' +
      '<path d="M3.51 9a9 9 0 0 1 14.85-3.36L23 10M1 14l4.64 4.36A9 9 0 0 0 20.49 15"></path>',
    download:
      '<path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"></path><polyline points="7 10 12 15 17 10"></polyline>' +
      '<line x1="12" y1="15" x2="12" y2="3"></line>',
    restart: '<polyline points="1 4 1 10 7 10"></polyline><path d="M3.51 15a9 9 0 1 0 2.13-9.36L1 10"></path>',
    error:
      '<circle cx="12" cy="12" r="10"></circle><line x1="12" y1="8" x2="12" y2="12"></line>' +
      '<line x1="12" y1="16" x2="12.01" y2="16"></line>',
  };

  function glyph(name, size, spin) {
    return (
      `<svg class="${spin ? 'spin' : ''}" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" ` +
      `stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${GLYPHS[name]}</svg>`
    );
  }

  async function loadAppVersion() {
    currentAppVersion = String((await Page.loadAppVersion(null, invoke)) || DEFAULT_VERSION);
    setText('app-version-badge', `Version ${currentAppVersion}`);
    updateDiagnosticsUI();
  }

  function showUpdateBadge(visible) {
    show($('about-update-badge'), visible, 'inline-block');
  }

  function megabytes(bytes) {
    return (Number(bytes || 0) / 1048576).toFixed(1);
  }

  const UPDATE_VIEWS = {
    idle: { cls: 'up-to-date', glyph: 'check', title: () => 'Updates', sub: () => "Click to see if there's a new version.", button: 'btn-check-updates' },
    checking: {
      cls: 'checking', glyph: 'refresh', spin: true, title: () => 'Checking for updates...',
      sub: () => `Asking ${UPDATE_SERVICE} for the latest version.`, button: 'btn-check-updates',
    },
    up_to_date: {
      cls: 'up-to-date', glyph: 'check', title: () => 'Quillery is up to date',
      sub: (d) => {
        const time = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
        return `You have version ${(d && d.current_version) || currentAppVersion}. Checked at ${time}.`;
      },
      button: 'btn-check-updates',
    },
    available: {
      cls: 'update-available', glyph: 'download',
      title: (d) => `Quillery v${d && d.latest_version} is available`,
      sub: (d) => {
        const bytes = d && d.file_size_bytes;
        const size = bytes ? ` (${megabytes(bytes)} MB)` : '';
        return `A new version is out${size}. Click Update Quillery to get it. Your notes and settings stay as they are.`;
      },
      button: 'btn-start-update',
    },
    downloading: {
      cls: 'downloading', glyph: 'download', title: () => 'Downloading the update...',
      sub: () => 'You can keep using Quillery while it downloads.',
    },
    ready: {
      cls: 'ready', glyph: 'restart', title: () => 'Nearly up to date!',
      sub: () => 'Downloaded and checked. Restart Quillery to finish.', button: 'btn-relaunch-update',
    },
    error: {
      cls: 'error', glyph: 'error', title: () => "Couldn't check for updates",
      sub: (d) => (d ? String(d) : 'Check your internet connection and try again.'), button: 'btn-check-updates',
    },
  };

  function setUpdaterUIState(state, data) {
    const view = UPDATE_VIEWS[state];
    if (!view) return;
    updateState.status = state;
    show($('updater-progress-container'), state === 'downloading');
    for (const id of ['btn-check-updates', 'btn-start-update', 'btn-relaunch-update']) show($(id), false);
    show($('updater-release-notes-card'), false);
    const icon = $('updater-status-icon');
    if (icon) {
      icon.className = 'updater-status-icon ' + view.cls;
      icon.innerHTML = glyph(view.glyph, 22, view.spin);
    }
    setText('updater-status-title', view.title(data));
    setText('updater-status-subtitle', view.sub(data));
    if (view.button) {
      const button = $(view.button);
      show(button, true);
      // The update button stays off while a download runs.
      if (button) button.disabled = state === 'checking' || (state === 'available' && downloadRunning);
    }
    if (state === 'available') {
      show($('updater-release-notes-card'), true);
      setText('updater-new-version-tag', `Version ${data && data.latest_version}`);
      setText('updater-release-date', (data && data.release_date) || '');
      setText('updater-release-notes-text', (data && data.release_notes) || 'Fixes and small improvements.');
    } else if (state === 'downloading') {
      setText('updater-progress-label', 'Downloading the update...');
      const bar = $('updater-progress-bar');
      if (bar) bar.style.width = '0%';
      setText('updater-progress-percent', '0%');
    }
  }

  async function checkForUpdates(_manual) {
    if (updateState.status === 'checking' || updateState.status === 'downloading') return;
    setUpdaterUIState('checking');
    try {
      const result = await invoke('check_for_updates');
      if (!result) throw 'No response from update server';
      updateState.result = result;
      if (result.update_available === true) {
        setUpdaterUIState('available', result);
        showUpdateBadge(true);
      } else {
        setUpdaterUIState('up_to_date', result);
        showUpdateBadge(false);
      }
    } catch (err) {
      setUpdaterUIState('error', errorText(err));
    }
  }

  function onUpdateAvailable(event) {
    const payload = event && event.payload;
    if (!payload) return;
    updateState.result = payload;
    setUpdaterUIState('available', payload);
    showUpdateBadge(true);
  }

  function onDownloadProgress(event) {
    const p = event && event.payload;
    if (!p) return;
    const percent = Math.round(Number(p.percent) || 0);
    const bar = $('updater-progress-bar');
    if (bar) bar.style.width = percent + '%';
    setText('updater-progress-percent', percent + '%');
    setText('updater-bytes-transferred', `${megabytes(p.downloaded_bytes)} MB`);
    setText('updater-bytes-total', `${megabytes(p.total_bytes)} MB`);
    if (p.done === true) setText('updater-progress-label', 'Checking the download is complete...');
  }

  async function startUpdateDownload() {
    const result = updateState.result;
    if (downloadRunning || !result || !result.download_url) return;
    downloadRunning = true;
    setUpdaterUIState('downloading');
    let unlisten = null;
    const b = window.__QUILLERY__;
    if (b && b.event && typeof b.event.listen === 'function') {
      try {
        unlisten = await b.event.listen('update-download-progress', onDownloadProgress);
      } catch (err) {
        console.error('Failed to listen for download progress:', err);
      }
    }
    try {
      const path = await invoke('download_update', { url: result.download_url, expectedSha256: result.sha256 || null });
      updateState.downloadedPath = path;
      downloadRunning = false;
      setUpdaterUIState('ready');
    } catch (err) {
      downloadRunning = false;
      setUpdaterUIState('error', "The download didn't finish: " + errorText(err));
    } finally {
      downloadRunning = false;
      if (typeof unlisten === 'function') unlisten();
    }
  }

  async function relaunchAndUpdate() {
    if (!updateState.downloadedPath) return;
    const button = $('btn-relaunch-update');
    if (button) {
      button.disabled = true;
      button.innerHTML = glyph('refresh', 14, true) + '<span>Restarting Quillery...</span>';
    }
    setText('updater-status-title', 'Updating...');
    setText('updater-status-subtitle', 'Quillery will restart in a moment. Your notes and settings stay as they are.');
    try {
      await invoke('install_update_and_restart', { installerPath: updateState.downloadedPath });
    } catch (err) {
      showAlert("Couldn't install the update: " + errorText(err));
      if (button) button.disabled = false;
    }
  }

  // ---------------------------------------------------------------------------
  // Help & Support

  // This system's name and the key file of this run, as the back end knows them.
  async function loadSystemDetails() {
    try {
      systemDetails = (await invoke('get_system_details')) || systemDetails;
    } catch (err) {
      console.error('Failed to read the system details:', err);
    }
    if (systemDetails && systemDetails.key_file) setText('faq-key-file', String(systemDetails.key_file));
    updateDiagnosticsUI();
  }

  function diagnosticsValues() {
    const s = currentSettings;
    const ua = navigator.userAgent || '';
    const figure = (id, fallback) => (($(id) || {}).textContent || '') || fallback;
    return {
      system: (systemDetails && systemDetails.system) || (ua.includes('Linux') ? 'Linux' : navigator.platform || 'Linux'),
      side: s.dock_position === 'left' ? 'Left Edge' : 'Right Edge',
      screen:
        s.target_monitor === 'secondary' ? 'Secondary Display'
          : s.target_monitor === 'cursor' ? 'Display Under Cursor' : 'Primary Display',
      active: figure('metric-active-count', '0'),
      archived: figure('metric-archived-count', '0'),
      space: figure('metric-db-size', '0 KB'),
    };
  }

  function updateDiagnosticsUI() {
    const d = diagnosticsValues();
    setText('diag-app-version', currentAppVersion);
    setText('diag-os', d.system);
    setText('diag-dock-pos', d.side);
    setText('diag-target-monitor', d.screen);
    setText('diag-notes-count', `${d.active} active, ${d.archived} archived`);
    setText('diag-db-size', d.space);
  }

  function generateDiagnosticReport() {
    const d = diagnosticsValues();
    const rule = '-'.repeat(26);
    return [
      'Quillery System Diagnostics',
      rule,
      `App Version: ${currentAppVersion}`,
      `OS / Platform: ${d.system}`,
      `Dock Position: ${d.side}`,
      `Target Monitor: ${d.screen}`,
      `Theme Mode: ${currentSettings.theme || 'system'}`,
      `Active Notes: ${d.active}`,
      `Archived Notes: ${d.archived}`,
      `Database Footprint: ${d.space}`,
      rule,
    ].join('\n');
  }

  async function copyWithFeedback(button, text, glyphSize) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (err) {
      console.warn('Clipboard write failed:', err);
      return;
    }
    if (button.classList.contains('copied')) return;
    const content = button.innerHTML;
    button.innerHTML = glyph('check', glyphSize) + '<span>Copied!</span>';
    button.classList.add('copied');
    setTimeout(() => {
      button.innerHTML = content;
      button.classList.remove('copied');
    }, 2000);
  }

  function supportMailUrl() {
    const subject = `Quillery question (v${currentAppVersion})`;
    const body = [
      GREETING, '', '[Write your question, problem, or idea here]', '', '---',
      'Details about my setup:', generateDiagnosticReport(), '',
    ].join('\n');
    return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
  }

  async function sendSupportEmail() {
    const url = supportMailUrl();
    try {
      await invoke('open_external_url', { url });
    } catch (err) {
      console.error('Failed to open the e-mail app:', err);
      window.open(url, '_blank');
    }
  }

  // ---------------------------------------------------------------------------
  // Wiring and start-up

  // A row of choice buttons: the click applies the choice, then the form saves.
  function onChoice(selector, attr, choose) {
    for (const button of document.querySelectorAll(selector)) {
      button.addEventListener('click', () => {
        choose(button.getAttribute(attr));
        saveSettings();
      });
    }
  }

  function setupEventListeners() {
    Page.wireWindowButtons(invoke);
    on('setting-autostart', 'change', handleAutostartChange);
    for (const id of ['setting-start-minimized', 'setting-always-on-top', 'setting-auto-check-updates',
      'setting-dock-position', 'setting-target-monitor', 'setting-hover-delay', 'setting-ruled-lines',
      'setting-font-family']) {
      on(id, 'change', saveSettings);
    }
    onChoice('.card-preset-btn', 'data-preset', (preset) => {
      markActive('.card-preset-btn', 'data-preset', preset);
      currentSettings.card_preset = preset;
    });
    onChoice('.theme-option-btn', 'data-theme', (theme) => {
      setSelect('setting-theme', theme);
      currentSettings.theme = theme;
      updateThemeOptions(theme);
      applyTheme(theme);
    });
    onChoice('.color-option-btn', 'data-color', (color) => {
      markActive('.color-option-btn', 'data-color', color);
      currentSettings.default_color = color;
    });
    onChoice('.preset-chip', 'data-font', (font) => {
      setSelect('setting-font-family', font);
      currentSettings.font_family = font;
      applyFont(font);
      updatePresetChips(font);
    });
    on('btn-reset-dock', 'click', resetDockPosition);
    on('btn-vault-setup-banner', 'click', handleSetupPin);
    on('btn-change-pin', 'click', handleChangePin);
    on('btn-remove-pin', 'click', handleRemovePin);
    on('setting-dock-lock', 'change', handleDockLockToggle);
    on('btn-export-backup', 'click', exportBackup);
    on('btn-import-backup', 'click', () => $('import-file-input') && $('import-file-input').click());
    on('import-file-input', 'change', (e) => restoreFromFile(e.target));
    on('btn-open-db-folder', 'click', openDataFolder);
    on('btn-compact-storage', 'click', compactStorage);
    on('btn-purge-archived', 'click', purgeArchived);
    on('btn-check-updates', 'click', () => checkForUpdates(true));
    on('btn-start-update', 'click', startUpdateDownload);
    on('btn-relaunch-update', 'click', relaunchAndUpdate);
    on('btn-copy-diagnostics', 'click', (e) => copyWithFeedback(e.currentTarget, generateDiagnosticReport(), 13));
    on('btn-copy-support-email', 'click', (e) => copyWithFeedback(e.currentTarget, SUPPORT_EMAIL, 14));
    on('btn-send-support-email', 'click', sendSupportEmail);
  }

  function listen(name, handler) {
    const b = window.__QUILLERY__;
    if (!b || !b.event || typeof b.event.listen !== 'function') return;
    Promise.resolve(b.event.listen(name, handler)).catch((err) => console.error('Failed to listen for', name, err));
  }

  function tabFromUrl() {
    try {
      const tab = new URLSearchParams(window.location.search).get('tab');
      if (tab && /^[a-z]+$/.test(tab)) switchToTab(tab);
    } catch (_) {
      // an unusable value is ignored
    }
  }

  async function init() {
    setupTabs();
    setupEventListeners();
    await loadAppVersion();
    await loadSystemFonts();
    await loadAvailableMonitors();
    await loadSettings();
    await loadVaultStatus();
    await loadStorageMetrics();
    await loadSystemDetails();
    listen('settings-changed', (event) => {
      if (!event || !event.payload) return;
      mergeSettings(event.payload);
      applySettingsToUI();
      updateDiagnosticsUI();
    });
    listen('switch-settings-tab', (event) => {
      if (event && event.payload && event.payload.tab) switchToTab(event.payload.tab);
    });
    for (const name of ['vault-status-changed', 'vault-locked', 'vault-unlocked']) listen(name, () => loadVaultStatus());
    try {
      window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
        if ((currentSettings.theme || 'system') === 'system') applyTheme('system');
      });
    } catch (_) {
      // no media queries: nothing follows the system
    }
    tabFromUrl();
    listen('update-available', onUpdateAvailable);
  }

  window.loadSettings = loadSettings;
  window.switchToTab = switchToTab;
  window.checkForUpdates = checkForUpdates;
  window.loadVaultStatus = loadVaultStatus;

  // For the page tests.
  window.SettingsPage = {
    ready: init(),
    get settings() {
      return currentSettings;
    },
    get systemFonts() {
      return systemFonts;
    },
    get updateState() {
      return updateState;
    },
    get vaultStatus() {
      return vaultStatus;
    },
    formatBytes,
    plural,
    importSentence,
    backupFileName,
    generateDiagnosticReport,
    supportMailUrl,
    setUpdaterUIState,
    askImportMode,
  };
})();

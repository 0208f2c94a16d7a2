'use strict';
// The Settings page against a fake back end: its start-up order, the form
// saved whole on every change, launch at login, fonts and screens, the PIN
// Lock flows, backups and storage, the update card and the setup details.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./harness');
const { same, settle } = require('./page-timing');

const STORED = {
  autostart: false,
  start_minimized: false,
  always_on_top: true,
  dock_position: 'left',
  target_monitor: 'primary',
  hover_delay_ms: 600,
  default_color: 'blue',
  font_style: 'print',
  font_family: 'Georgia',
  show_ruled_lines: true,
  autosave_interval_ms: 900,
  theme: 'light',
  card_preset: 'wide',
  dock_lock_enabled: false,
  auto_check_updates: true,
};

async function open(options = {}) {
  const commands = {
    get_app_settings: { ...STORED, ...(options.stored || {}) },
    get_system_fonts: ['Arial', 'Georgia', 'Zapf'],
    get_autostart_status: false,
    get_vault_status: { has_pin: false, is_pin_configured: false, is_unlocked: false, dock_lock_enabled: false },
    get_storage_stats: { active_notes_count: 3, archived_notes_count: 1, db_size_bytes: 1536, db_path: '/data/quillery.db' },
    ...(options.commands || {}),
  };
  const page = loadPage('settings.html', { pageMarkup: true, ...options, commands });
  await page.window.SettingsPage.ready;
  await settle();
  page.$ = (id) => page.document.getElementById(id);
  page.S = page.window.SettingsPage;
  page.saves = () => page.host.invokes('save_app_settings').map((c) => JSON.parse(JSON.stringify(c.args.settings)));
  page.lastSave = () => page.saves().at(-1);
  page.click = async (el) => {
    el.click();
    await settle();
    await settle();
  };
  page.change = async (el, value) => {
    if (typeof value === 'boolean') el.checked = value;
    else if (value !== undefined) el.value = value;
    el.dispatchEvent(new page.window.Event('change', { bubbles: true }));
    await settle();
    await settle();
  };
  return page;
}

describe('start-up', () => {
  it('reads version, fonts, screens, settings, vault and storage in order, then listens', async () => {
    const page = await open({ query: '?tab=storage' });
    const order = page.host.calls
      .filter((c) => c.kind === 'invoke' || c.kind === 'listen')
      .map((c) => c.name);
    same(order.slice(0, 7), [
      'get_app_version', 'get_system_fonts', 'get_available_monitors', 'get_app_settings',
      'get_autostart_status', 'get_vault_status', 'get_storage_stats',
    ]);
    const listens = page.host.calls.filter((c) => c.kind === 'listen').map((c) => c.name);
    same(listens, ['settings-changed', 'switch-settings-tab', 'vault-status-changed', 'vault-locked', 'vault-unlocked', 'update-available']);
    // The URL's tab is selected once at the end.
    assert.ok(page.$('tab-storage').classList.contains('active'));
    assert.equal(page.document.querySelectorAll('.nav-item.active').length, 1);
  });

  it('shows the stored settings in the form and merges them over the defaults', async () => {
    const page = await open({ commands: { get_autostart_status: true } });
    assert.equal(page.$('setting-autostart').checked, true, 'the real registration wins over the stored flag');
    assert.equal(page.$('setting-dock-position').value, 'left');
    assert.equal(page.$('setting-hover-delay').value, '600');
    assert.equal(page.$('setting-font-family').value, 'Georgia');
    assert.ok(page.document.querySelector('.preset-chip[data-font="Georgia"]').classList.contains('active'));
    assert.ok(page.document.querySelector('.color-option-btn[data-color="blue"]').classList.contains('active'));
    assert.ok(page.document.querySelector('.card-preset-btn[data-preset="wide"]').classList.contains('active'));
    assert.ok(page.document.documentElement.classList.contains('theme-light'));
    assert.equal(page.document.body.getAttribute('data-theme'), 'light');
    assert.equal(page.window.localStorage.getItem('quillery_theme'), 'light');
  });

  it('keeps the form as it was when the settings cannot be read', async () => {
    const page = await open({ commands: { get_app_settings: () => { throw 'Database is busy'; } } });
    assert.equal(page.S.settings.font_family, 'Segoe Print');
    assert.equal(page.host.invokes('get_autostart_status').length, 0);
  });

  it('follows "switch-settings-tab" and ignores a tab it does not have', async () => {
    const page = await open();
    await page.host.emitToPage('switch-settings-tab', { tab: 'shortcuts' });
    await page.host.emitToPage('switch-settings-tab', { tab: 'nowhere' });
    assert.ok(page.$('tab-shortcuts').classList.contains('active'));
    assert.equal(page.document.querySelectorAll('.tab-panel.active').length, 1);
  });

  it('moves the dock back without saving, and says so when that fails', async () => {
    const page = await open({ stored: { target_monitor: 'cursor' }, commands: { reset_dock_position: () => { throw 'no screen'; } } });
    await page.click(page.$('btn-reset-dock'));
    assert.equal(page.$('btn-reset-dock').textContent, "Didn't work, try again");
    assert.equal(page.$('btn-reset-dock').disabled, false);
    page.host.commands.reset_dock_position = null;
    await page.click(page.$('btn-reset-dock'));
    assert.equal(page.$('btn-reset-dock').textContent, 'Moved back!');
    assert.equal(page.S.settings.target_monitor, 'primary');
    assert.equal(page.saves().length, 0);
  });

  it('follows a change of the system colour scheme only under the theme "system"', async () => {
    for (const [theme, expected] of [['system', 'system'], ['dark', 'untouched']]) {
      const handlers = [];
      const page = loadPage('settings.html', {
        pageMarkup: true,
        commands: { get_app_settings: { ...STORED, theme } },
      });
      // The page asks for the media query at the end of its start-up.
      page.window.matchMedia = () => ({ matches: true, addEventListener: (type, fn) => handlers.push(fn) });
      await page.window.SettingsPage.ready;
      assert.equal(handlers.length, 1);
      page.window.localStorage.setItem('quillery_theme', 'untouched');
      handlers[0]({ matches: true });
      assert.equal(page.window.localStorage.getItem('quillery_theme'), expected, theme);
      assert.equal(page.host.invokes('save_app_settings').length, 0);
    }
  });

  it('ignores a URL tab that names no tab', async () => {
    const page = await open({ query: '?tab=nope"]' });
    assert.ok(page.$('tab-general').classList.contains('active'));
  });
});

describe('the save cycle', () => {
  const cases = [
    ['start hidden switch', (p) => p.change(p.$('setting-start-minimized'), true), { start_minimized: true }],
    ['dock on top switch', (p) => p.change(p.$('setting-always-on-top'), false), { always_on_top: false }],
    ['update check switch', (p) => p.change(p.$('setting-auto-check-updates'), false), { auto_check_updates: false }],
    ['notebook lines switch', (p) => p.change(p.$('setting-ruled-lines'), false), { show_ruled_lines: false }],
    ['screen side', (p) => p.change(p.$('setting-dock-position'), 'right'), { dock_position: 'right' }],
    ['screen', (p) => p.change(p.$('setting-target-monitor'), 'cursor'), { target_monitor: 'cursor' }],
    ['hover delay', (p) => p.change(p.$('setting-hover-delay'), '200'), { hover_delay_ms: 200 }],
    ['note size', (p) => p.click(p.document.querySelector('[data-preset="compact"]')), { card_preset: 'compact' }],
    ['theme', (p) => p.click(p.$('theme-btn-dark')), { theme: 'dark' }],
    ['colour', (p) => p.click(p.document.querySelector('[data-color="purple"]')), { default_color: 'purple' }],
    ['font chip', (p) => p.click(p.document.querySelector('.preset-chip[data-font="Segoe UI"]')), { font_family: 'Segoe UI' }],
    ['font list', (p) => p.change(p.$('setting-font-family'), 'Zapf'), { font_family: 'Zapf' }],
  ];
  for (const [name, act, changed] of cases) {
    it(`saves the whole record after a change of the ${name}`, async () => {
      const page = await open();
      await act(page);
      assert.equal(page.saves().length, 1);
      same(page.lastSave(), { ...STORED, ...changed });
      const emitted = page.host.calls.filter((c) => c.kind === 'emit' && c.name === 'settings-changed');
      same(emitted.at(-1).args, { ...STORED, ...changed });
    });
  }

  it('keeps a stored hover delay and font that the lists lack', async () => {
    const page = await open({ stored: { hover_delay_ms: 450, font_family: 'Not Installed' } });
    assert.equal(page.$('setting-hover-delay').value, '');
    await page.change(page.$('setting-always-on-top'), false);
    assert.equal(page.lastSave().hover_delay_ms, 450);
    assert.equal(page.lastSave().font_family, 'Not Installed');
  });

  it('stores a chip font that is not installed as chosen', async () => {
    const page = await open();
    await page.click(page.document.querySelector('.preset-chip[data-font="Ink Free"]'));
    assert.equal(page.lastSave().font_family, 'Ink Free');
    assert.ok(page.document.querySelector('.preset-chip[data-font="Ink Free"]').classList.contains('active'));
    assert.match(page.document.documentElement.style.getPropertyValue('--font-note'), /^"Ink Free"/);
  });

  it('emits nothing and keeps the choice when the save fails', async () => {
    const page = await open({ commands: { save_app_settings: () => { throw 'disk full'; } } });
    await page.change(page.$('setting-dock-position'), 'right');
    assert.equal(page.S.settings.dock_position, 'right');
    assert.equal(page.host.calls.filter((c) => c.kind === 'emit').length, 0);
  });

  it('takes the back end\'s settings-changed and ignores one without payload', async () => {
    const page = await open();
    await page.host.emitToPage('settings-changed', null);
    await page.host.emitToPage('settings-changed', { ...STORED, dock_position: 'right', theme: 'dark' });
    assert.equal(page.$('setting-dock-position').value, 'right');
    assert.ok(page.document.body.classList.contains('theme-dark'));
    assert.equal(page.$('diag-dock-pos').textContent, 'Right Edge');
    assert.equal(page.S.settings.autosave_interval_ms, 900);
  });
});

describe('launch at login', () => {
  it('stores what the system read back, not what the switch showed', async () => {
    const page = await open({ commands: { set_autostart_status: () => false } });
    await page.change(page.$('setting-autostart'), true);
    same(page.host.invokes('set_autostart_status')[0].args, { enable: true });
    assert.equal(page.lastSave().autostart, false);
    assert.equal(page.$('setting-autostart').checked, false);
  });

  it('turns the switch back and saves nothing when registration fails', async () => {
    const page = await open({ commands: { set_autostart_status: () => { throw 'No autostart folder'; } } });
    await page.change(page.$('setting-autostart'), true);
    assert.equal(page.$('setting-autostart').checked, false);
    assert.equal(page.saves().length, 0);
  });
});

describe('fonts and screens', () => {
  it('falls back to ten fonts when none are listed', async () => {
    const page = await open({ commands: { get_system_fonts: [] } });
    const groups = Array.from(page.$('setting-font-family').querySelectorAll('optgroup'), (g) => [g.label, g.children.length]);
    same(groups, [['Popular', 10], ['All fonts on this computer (10)', 10]]);
    assert.equal(page.$('font-count-badge').textContent, '10 fonts on this computer');
  });

  it('always offers the ten fonts the pages bring, so the default shows as chosen where none is installed', async () => {
    const page = await open({ stored: { font_family: 'Segoe Print' }, commands: { get_system_fonts: ['DejaVu Sans', 'Verdana'] } });
    const select = page.$('setting-font-family');
    const groups = Array.from(select.querySelectorAll('optgroup'), (g) => [g.label, Array.from(g.children, (o) => o.value)]);
    same(groups, [
      ['Popular', ['Segoe Print', 'Segoe Script', 'Ink Free', 'Comic Sans MS', 'Segoe UI', 'Calibri', 'Cascadia Code', 'Consolas', 'Georgia', 'Arial', 'Verdana']],
      ['All fonts on this computer (2)', ['DejaVu Sans', 'Verdana']],
    ]);
    assert.equal(select.value, 'Segoe Print');
  });

  it("names this system and the run's own database and key file, as the back end reports them", async () => {
    const details = { system: 'Linux (Debian GNU/Linux 12)', key_file: '/cfg/quillery/data-protection.key' };
    const page = await open({ commands: { get_system_details: details } });
    assert.equal(page.$('faq-db-path').textContent, '/data/quillery.db');
    assert.equal(page.$('faq-key-file').textContent, '/cfg/quillery/data-protection.key');
    assert.equal(page.$('diag-os').textContent, 'Linux (Debian GNU/Linux 12)');
    assert.match(page.S.generateDiagnosticReport(), /^OS \/ Platform: Linux \(Debian GNU\/Linux 12\)$/m);
  });

  it('sets font names as text', async () => {
    const page = await open({ commands: { get_system_fonts: ['<img src=x onerror=alert(1)>'] } });
    assert.equal(page.$('setting-font-family').querySelector('img'), null);
    assert.equal(page.$('setting-font-family').lastElementChild.firstElementChild.textContent, '<img src=x onerror=alert(1)>');
  });

  it('offers the second screen disabled with one monitor and keeps a stored choice', async () => {
    const page = await open({
      stored: { target_monitor: 'secondary' },
      commands: { get_available_monitors: [{ id: 'primary', is_primary: true, width: 1920, height: 1080 }] },
    });
    assert.equal(page.$('detected-monitors-badge').textContent, '1 screen found (1920×1080)');
    const options = Array.from(page.$('setting-target-monitor').options, (o) => [o.value, o.textContent, o.disabled]);
    same(options, [
      ['primary', 'Main screen (1920×1080)', false],
      ['secondary', 'Second screen (not connected)', true],
      ['cursor', 'The screen my mouse is on', false],
    ]);
    assert.equal(page.$('setting-target-monitor').value, 'secondary');
  });

  it('names the failure when the screens cannot be listed', async () => {
    const page = await open({ commands: { get_available_monitors: () => { throw 'no display'; } } });
    assert.equal(page.$('detected-monitors-badge').textContent, "Couldn't list your screens");
  });
});

// A keypad stand-in: each prompt answers with the next scripted credential
// (null cancels) after running the page's action with it.
function fakePinModal(window, script) {
  const seen = [];
  const modal = {
    seen,
    async promptVerify(o) {
      seen.push(['verify', o.title, o.subtitle]);
      const c = script.shift();
      if (!c) return null;
      await o.onVerify(c);
      return c;
    },
    async promptSetup(o) {
      seen.push(['setup', o.title]);
      const pin = script.shift();
      if (!pin) return null;
      await o.onSetup(pin);
      return { success: true };
    },
  };
  window.PinModal = modal;
  return modal;
}

const WITH_PIN = { has_pin: true, is_pin_configured: true, is_unlocked: false, dock_lock_enabled: false };

describe('PIN Lock', () => {
  it('shows the set-up banner without a PIN and the switch off even when stored on', async () => {
    const page = await open({ stored: { dock_lock_enabled: true } });
    assert.equal(page.$('pin-options').style.display, 'none');
    assert.equal(page.$('vault-status-title').textContent, 'Lock private notes with a PIN');
    assert.equal(page.$('setting-dock-lock').checked, false);
  });

  it('changes the PIN with the recovery key as the current credential', async () => {
    const page = await open({ commands: { get_vault_status: WITH_PIN, change_pin: true } });
    const modal = fakePinModal(page.window, [{ recovery_key: 'QUILLERY-ABCD' }, '4826']);
    await page.click(page.$('btn-change-pin'));
    same(page.host.invokes('unlock_vault')[0].args, { payload: { recovery_key: 'QUILLERY-ABCD' } });
    same(page.host.invokes('change_pin')[0].args, { payload: { current_pin_or_recovery: 'QUILLERY-ABCD', new_pin: '4826' } });
    same(modal.seen, [['verify', 'Enter your current PIN', 'Then you can pick a new one.'], ['setup', 'Pick a new PIN']]);
    const alerts = page.host.calls.filter((c) => c.name === 'alert').map((c) => c.args);
    same(alerts, ['Your PIN was changed. Your recovery key still works.']);
  });

  it('shows nothing when the new PIN step is cancelled', async () => {
    const page = await open({ commands: { get_vault_status: WITH_PIN } });
    fakePinModal(page.window, [{ pin: '1357' }, null]);
    await page.click(page.$('btn-change-pin'));
    assert.equal(page.host.invokes('change_pin').length, 0);
    assert.equal(page.host.calls.filter((c) => c.name === 'alert').length, 0);
  });

  it('asks before removing and calls nothing when declined', async () => {
    const page = await open({ confirm: false, commands: { get_vault_status: WITH_PIN } });
    const modal = fakePinModal(page.window, [{ pin: '1357' }]);
    await page.click(page.$('btn-remove-pin'));
    assert.equal(modal.seen.length, 0);
    assert.equal(page.host.invokes('remove_pin').length, 0);
  });

  it('removes the PIN and returns to the no-PIN view', async () => {
    let status = WITH_PIN;
    const page = await open({
      stored: { dock_lock_enabled: true },
      commands: { get_vault_status: () => status, remove_pin: () => { status = { has_pin: false }; return true; } },
    });
    fakePinModal(page.window, [{ pin: '1357' }]);
    await page.click(page.$('btn-remove-pin'));
    same(page.host.invokes('remove_pin')[0].args, { payload: { pin_or_recovery: '1357' } });
    assert.equal(page.S.settings.dock_lock_enabled, false);
    assert.equal(page.$('pin-options').style.display, 'none');
  });

  it('asks for the PIN before turning "Hide all notes" off while locked', async () => {
    const page = await open({ stored: { dock_lock_enabled: true }, commands: { get_vault_status: { ...WITH_PIN, dock_lock_enabled: true } } });
    page.window.PinModal.promptUnlock = async () => null; // cancelled
    await page.change(page.$('setting-dock-lock'), false);
    assert.equal(page.$('setting-dock-lock').checked, true);
    assert.equal(page.saves().length, 0);
  });

  it('turns "Hide all notes" off with one click and the PIN, though the unlock redraws the tab meanwhile', async () => {
    let status = { ...WITH_PIN, dock_lock_enabled: true };
    const page = await open({ stored: { dock_lock_enabled: true }, commands: { get_vault_status: () => status } });
    page.window.PinModal.promptUnlock = async ({ onUnlock }) => {
      await onUnlock({ pin: '1357' });
      status = { ...status, is_unlocked: true };
      // The back end announces the unlock before the dialog closes.
      page.host.emitToPage('vault-unlocked', null);
      await settle();
      await settle();
      return { pin: '1357' };
    };
    await page.change(page.$('setting-dock-lock'), false);
    await settle();
    assert.equal(page.saves().length, 1);
    assert.equal(page.lastSave().dock_lock_enabled, false);
    assert.equal(page.$('setting-dock-lock').checked, false);
  });

  it('turns "Hide all notes" off at once while unlocked', async () => {
    const page = await open({
      stored: { dock_lock_enabled: true },
      commands: { get_vault_status: { ...WITH_PIN, is_unlocked: true, dock_lock_enabled: true } },
    });
    await page.change(page.$('setting-dock-lock'), false);
    assert.equal(page.lastSave().dock_lock_enabled, false);
  });
});

describe('Backup & Data', () => {
  it('formats byte counts', async () => {
    const { S } = await open();
    const table = [[0, '0 KB'], [undefined, '0 KB'], [500, '500 Bytes'], [1023, '1023 Bytes'], [1024, '1 KB'],
      [1536, '1.5 KB'], [1048576, '1 MB'], [5000000, '4.8 MB'], [5 * 1024 ** 4, '5120 GB']];
    for (const [n, text] of table) assert.equal(S.formatBytes(n), text, String(n));
  });

  it('words the restore sentence by count', async () => {
    const { S } = await open();
    const table = [
      [{ imported: 2, skipped: 0 }, 'Restored 2 notes from the backup.'],
      [{ imported: 1 }, 'Restored 1 note from the backup.'],
      [{ imported: 0, skipped: 1 }, 'Restored 0 notes from the backup. You already had 1 note from it, so that one was left as they were.'],
      [{ imported: 3, skipped: 4 }, 'Restored 3 notes from the backup. You already had 4 notes from it, so those were left as they were.'],
    ];
    for (const [result, text] of table) assert.equal(S.importSentence(result), text);
    assert.equal(S.plural(2, 'archived note'), '2 archived notes');
  });

  it('saves a backup under the dated name and flashes the button', async () => {
    const page = await open({ commands: { export_notes: '{"version":"1.0"}', save_text_file: true } });
    await page.click(page.$('btn-export-backup'));
    const saved = page.host.invokes('save_text_file')[0].args;
    assert.match(saved.fileName, /^quillery-backup-\d{4}-\d{2}-\d{2}\.json$/);
    assert.equal(saved.contents, '{"version":"1.0"}');
    assert.equal(page.$('btn-export-backup').textContent, 'Backup saved');
  });

  it('reports a failed backup with its own words', async () => {
    const page = await open({ commands: { export_notes: () => { throw 'Database error: disk I/O'; } } });
    await page.click(page.$('btn-export-backup'));
    same(page.host.calls.filter((c) => c.name === 'alert').map((c) => c.args), ["Couldn't save the backup: Database error: disk I/O"]);
  });

  it('restores a chosen file in the chosen mode and clears the input', async () => {
    const page = await open({ commands: { import_notes: { imported: 2, skipped: 1 } } });
    const input = page.$('import-file-input');
    // jsdom has no modal dialogs: the page falls back to the confirmation.
    const file = new page.window.File(['{"notes":[]}'], 'b.json', { type: 'application/json' });
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await page.change(input);
    await settle();
    same(page.host.invokes('import_notes')[0].args, { jsonData: '{"notes":[]}', mode: 'replace' });
    const alerts = page.host.calls.filter((c) => c.name === 'alert').map((c) => c.args);
    same(alerts, ['Restored 2 notes from the backup. You already had 1 note from it, so that one was left as they were.']);
    assert.equal(input.value, '');
  });

  it('calls nothing when compaction or the purge is declined', async () => {
    const page = await open({ confirm: false });
    await page.click(page.$('btn-compact-storage'));
    await page.click(page.$('btn-purge-archived'));
    assert.equal(page.host.invokes('compact_storage').length + page.host.invokes('purge_archived_notes').length, 0);
  });

  it('reports the new size after compaction and the count after a purge', async () => {
    const page = await open({ commands: { compact_storage: null, purge_archived_notes: 0 } });
    await page.click(page.$('btn-compact-storage'));
    await page.click(page.$('btn-purge-archived'));
    same(page.host.calls.filter((c) => c.name === 'alert').map((c) => c.args), ['Done. Your notes now use 1.5 KB.', 'Deleted 0 archived notes.']);
    assert.equal(page.$('btn-compact-storage').disabled, false);
  });
});

const AVAILABLE = {
  update_available: true, current_version: '0.1.14', latest_version: '0.2.0',
  download_url: 'https://downloads.quillery.app/Quillery_0.2.0.exe', sha256: 'ab'.repeat(32),
  release_date: '2026-12-01', release_notes: '<b>Faster</b> search', file_size_bytes: 5242880,
};

describe('the update card', () => {
  const states = [
    ['checking', undefined, 'checking', 'Checking for updates...', 'btn-check-updates'],
    ['up_to_date', { current_version: '0.1.14' }, 'up-to-date', 'Quillery is up to date', 'btn-check-updates'],
    ['available', AVAILABLE, 'update-available', 'Quillery v0.2.0 is available', 'btn-start-update'],
    ['downloading', undefined, 'downloading', 'Downloading the update...', null],
    ['ready', undefined, 'ready', 'Nearly up to date!', 'btn-relaunch-update'],
    ['error', 'Server said 500', 'error', "Couldn't check for updates", 'btn-check-updates'],
  ];
  for (const [state, data, cls, title, button] of states) {
    it(`draws the ${state} state`, async () => {
      const page = await open();
      page.S.setUpdaterUIState(state, data);
      assert.equal(page.$('updater-status-icon').className, `updater-status-icon ${cls}`);
      assert.equal(page.$('updater-status-title').textContent, title);
      const shown = ['btn-check-updates', 'btn-start-update', 'btn-relaunch-update'].filter((id) => page.$(id).style.display !== 'none');
      same(shown, button ? [button] : []);
      assert.equal(page.$('updater-progress-container').style.display !== 'none', state === 'downloading');
      if (button) assert.equal(page.$(button).disabled, state === 'checking');
    });
  }

  it('shows release texts as text, with the size in the subtitle', async () => {
    const page = await open();
    page.S.setUpdaterUIState('available', AVAILABLE);
    assert.equal(page.$('updater-release-notes-text').textContent, '<b>Faster</b> search');
    assert.equal(page.$('updater-release-notes-text').querySelector('b'), null);
    assert.equal(page.$('updater-status-subtitle').textContent,
      'A new version is out (5.0 MB). Click Update Quillery to get it. Your notes and settings stay as they are.');
    page.S.setUpdaterUIState('available', { ...AVAILABLE, file_size_bytes: undefined, release_notes: '' });
    assert.equal(page.$('updater-status-subtitle').textContent,
      'A new version is out. Click Update Quillery to get it. Your notes and settings stay as they are.');
    assert.equal(page.$('updater-release-notes-text').textContent, 'Fixes and small improvements.');
  });

  it('checks once on the first visit of About and shows the badge', async () => {
    const page = await open({ commands: { check_for_updates: AVAILABLE } });
    page.window.switchToTab('about');
    await settle();
    page.window.switchToTab('about');
    await settle();
    assert.equal(page.host.invokes('check_for_updates').length, 1);
    assert.equal(page.$('about-update-badge').style.display, 'inline-block');
  });

  it('downloads with progress, then hands over the kept path', async () => {
    let finish;
    const page = await open({
      commands: {
        check_for_updates: AVAILABLE,
        download_update: () => new Promise((resolve) => { finish = resolve; }),
      },
    });
    await page.window.checkForUpdates(true);
    await page.click(page.$('btn-start-update'));
    same(page.host.invokes('download_update')[0].args, { url: AVAILABLE.download_url, expectedSha256: AVAILABLE.sha256 });
    await page.host.emitToPage('update-download-progress', { downloaded_bytes: 2621440, total_bytes: 5242880, percent: 49.6, done: false });
    assert.equal(page.$('updater-progress-percent').textContent, '50%');
    assert.equal(page.$('updater-bytes-transferred').textContent, '2.5 MB');
    // A check while the download runs does nothing; a new "update-available"
    // redraws the card but its update button stays off until the end.
    await page.window.checkForUpdates(true);
    assert.equal(page.host.invokes('check_for_updates').length, 1);
    await page.host.emitToPage('update-available', AVAILABLE);
    assert.equal(page.$('btn-start-update').disabled, true);
    await page.click(page.$('btn-start-update'));
    assert.equal(page.host.invokes('download_update').length, 1);
    finish('/tmp/quillery-updates/Quillery_0.2.0.exe');
    await settle();
    assert.equal(page.S.updateState.status, 'ready');
    await page.click(page.$('btn-relaunch-update'));
    same(page.host.invokes('install_update_and_restart')[0].args, { installerPath: '/tmp/quillery-updates/Quillery_0.2.0.exe' });
  });

  it('names a failed download under the check title', async () => {
    const page = await open({ commands: { check_for_updates: AVAILABLE, download_update: () => { throw 'Checksum mismatch'; } } });
    await page.window.checkForUpdates(true);
    await page.click(page.$('btn-start-update'));
    assert.equal(page.$('updater-status-title').textContent, "Couldn't check for updates");
    assert.equal(page.$('updater-status-subtitle').textContent, "The download didn't finish: Checksum mismatch");
  });

  it('falls back to the built-in version when none is given', async () => {
    const page = await open({ commands: { get_app_version: '' } });
    assert.equal(page.$('app-version-badge').textContent, 'Version 0.1.14');
  });
});

describe('setup details', () => {
  it('builds the eleven-line report from the page state', async () => {
    const page = await open({ commands: { get_app_version: '1.2.3' } });
    const lines = page.S.generateDiagnosticReport().split('\n');
    same(lines, [
      'Quillery System Diagnostics', '-'.repeat(26), 'App Version: 1.2.3', `OS / Platform: ${lines[3].slice(15)}`,
      'Dock Position: Left Edge', 'Target Monitor: Primary Display', 'Theme Mode: light', 'Active Notes: 3',
      'Archived Notes: 1', 'Database Footprint: 1.5 KB', '-'.repeat(26),
    ]);
    assert.equal(page.$('diag-notes-count').textContent, '3 active, 1 archived');
  });

  it('reads "Left" in another case as the right edge and names the cursor screen', async () => {
    const page = await open({ stored: { dock_position: 'Left', target_monitor: 'cursor' } });
    assert.equal(page.$('diag-dock-pos').textContent, 'Right Edge');
    assert.equal(page.$('diag-target-monitor').textContent, 'Display Under Cursor');
  });

  it('copies on every press and restores the button 2000 ms after the first; a refused write changes nothing', async (t) => {
    const page = await open();
    const copied = [];
    let refuse = false;
    Object.defineProperty(page.window.navigator, 'clipboard', {
      value: { writeText: async (text) => (refuse ? Promise.reject(new Error('denied')) : copied.push(text)) },
    });
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const tick = async (ms) => {
      t.mock.timers.tick(ms);
      await settle();
    };
    const button = page.$('btn-copy-diagnostics');
    const normal = button.innerHTML;
    await page.click(button);
    await tick(1000);
    await page.click(button);
    same(copied, [page.S.generateDiagnosticReport(), page.S.generateDiagnosticReport()]);
    assert.equal(button.textContent, 'Copied!');
    assert.ok(button.classList.contains('copied'));
    await tick(1000);
    assert.equal(button.innerHTML, normal);
    assert.ok(!button.classList.contains('copied'));

    const address = page.$('btn-copy-support-email');
    const before = address.innerHTML;
    refuse = true;
    await page.click(address);
    assert.equal(address.innerHTML, before);
    refuse = false;
    await page.click(address);
    assert.equal(copied.at(-1), page.$('support-email-text').textContent);
    assert.equal(address.querySelector('svg').getAttribute('width'), '14');
  });

  it('writes an e-mail with the report percent-encoded', async () => {
    const page = await open();
    await page.click(page.$('btn-send-support-email'));
    const url = page.host.invokes('open_external_url')[0].args.url;
    assert.match(url, /^mailto:[^?]+\?subject=Quillery%20question%20\(v0\.1\.14\)&body=/);
    assert.ok(decodeURIComponent(url.split('&body=')[1]).endsWith(page.S.generateDiagnosticReport() + '\n'));
  });
});

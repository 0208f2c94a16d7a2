'use strict';
// What a user on this system reads and sees: no page, welcome note or message
// of the back end speaks of another platform, and each of the ten note fonts
// offered in Settings shows in a face of its own, from our own origin.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { programPerSuite, waitFor } = require('./rig');

const DOCK = 'quillery://localhost/index.html';
// Words that belong to another platform, its keys, folders and services.
const FOREIGN = /Windows|\bWin\b|DPAPI|LOCALAPPDATA|AppData|0x8007|\bPC\b|CryptProtect|CryptUnprotect|HRESULT/;
// Machine-readable values that stay as they are stored or sent: the storage
// figures' encryption label and the update client's identification.
const KEPT = ['Windows DPAPI (AES-GCM Protected)', '(Windows; x64; Zero-Telemetry)', '(Windows; x64)'];
const FONTS = ['Segoe Print', 'Segoe Script', 'Ink Free', 'Comic Sans MS', 'Segoe UI', 'Calibri', 'Cascadia Code', 'Consolas', 'Georgia', 'Arial'];

// Every text a page can show: all of its markup's text (hidden tabs too),
// its title and the attributes that reach the user.
function pageTexts(page) {
  return page.evaluate(() => {
    const body = document.body.cloneNode(true);
    for (const el of body.querySelectorAll('script, style, template')) el.remove();
    const texts = [document.title, body.textContent];
    for (const el of document.querySelectorAll('[title], [alt], [placeholder], [aria-label], [data-tooltip]')) {
      for (const name of ['title', 'alt', 'placeholder', 'aria-label', 'data-tooltip']) {
        if (el.hasAttribute(name)) texts.push(el.getAttribute(name));
      }
    }
    return texts.join('\n');
  });
}

// The string literals of the program's C++ sources (tests and tools aside).
function cppStrings() {
  const root = path.join(__dirname, '..', '..');
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(cpp|hpp)$/.test(entry.name)) {
        const code = fs.readFileSync(file, 'utf8').replace(/^\s*\/\/.*$/gm, '');
        for (const m of code.matchAll(/R"\(([\s\S]*?)\)"|"((?:[^"\\\n]|\\.)*)"/g)) out.push(m[1] ?? m[2]);
      }
    }
  };
  for (const dir of ['app', 'commands', 'frontend', 'host', 'platform', 'shell', 'store', 'updater']) walk(path.join(root, dir));
  return out;
}

function foreignLines(text) {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => FOREIGN.test(KEPT.reduce((l, kept) => l.split(kept).join(''), line)));
}

describe('Texts and fonts of this system', { timeout: 120000 }, () => {
  let app;
  let dock;
  let settings;

  programPerSuite(async (program) => {
    ({ app, dock } = program);
    settings = await app.page('settings.html');
    await waitFor('Settings to start', () => settings.evaluate(() => window.SettingsPage && window.SettingsPage.ready.then(() => true)));
    await app.invoke(dock, 'open_settings_window', {});
    await waitFor('Settings on screen', () => settings.evaluate(() => document.visibilityState === 'visible'));
  });

  it('no page, welcome note or back-end message names another platform', async () => {
    const notes = await app.invoke(dock, 'get_all_notes', {});
    assert.equal(notes.length, 3, 'the welcome notes of a new database');
    await app.invoke(dock, 'open_floating_note', { id: notes[0].id });
    const pages = {
      dock,
      settings,
      'all notes': await app.page('all-notes.html'),
      'floating note': await app.page('floating-note.html'),
    };
    // The Help & Support tab shows the places of this run, as the back end knows them.
    await settings.click('.nav-item[data-tab="support"]');
    const home = app.home.root;
    await waitFor('the run\'s own paths in the answers', () =>
      settings.evaluate(() => [document.getElementById('faq-db-path').textContent, document.getElementById('faq-key-file').textContent])
        .then(([db, key]) => db.startsWith(home) && key.startsWith(home))
    );
    assert.equal(await settings.$eval('#faq-db-path', (el) => el.textContent), path.join(home, 'data', 'Quillery', 'quillery.db'));
    assert.equal(await settings.$eval('#faq-key-file', (el) => el.textContent), path.join(home, 'config', 'quillery', 'data-protection.key'));
    assert.match(await settings.$eval('#diag-os', (el) => el.textContent), /^Linux( \(.+\))?$/);

    const found = {};
    for (const [name, page] of Object.entries(pages)) found[name] = foreignLines(await pageTexts(page));
    found['welcome notes'] = foreignLines(notes.map((n) => `${n.title}\n${n.body}`).join('\n'));
    assert.match(notes.map((n) => n.body).join('\n'), /encrypted at rest with your own key file/);

    // The back end's own texts: every message, label and note it carries.
    found['back-end texts'] = foreignLines(cppStrings().join('\n'));

    // A note that the key file cannot open says so in words.
    const keyFile = path.join(home, 'config', 'quillery', 'data-protection.key');
    const key = fs.readFileSync(keyFile);
    fs.writeFileSync(keyFile, Buffer.alloc(32, 7), { mode: 0o600 });
    const reply = await app.settle(dock, 'get_all_notes', {});
    fs.writeFileSync(keyFile, key, { mode: 0o600 });
    const message = String(reply.error ?? JSON.stringify(reply.value));
    assert.ok(message.includes(`The key file ${keyFile} could not open this note: `), message);
    found['sealing message'] = foreignLines(message);

    for (const [where, lines] of Object.entries(found)) assert.deepEqual(lines, [], `${where} name another platform`);
  });

  it('each of the ten note fonts shows in a face of its own, loaded from our own origin', async () => {
    await settings.click('.nav-item[data-tab="appearance"]');
    // The stored default shows as chosen before anything is picked.
    assert.equal(await settings.$eval('#setting-font-family', (el) => el.value), 'Segoe Print');
    const widths = {};
    for (const name of FONTS) {
      await settings.select('#setting-font-family', name);
      widths[name] = await settings.evaluate(async (family) => {
        await document.fonts.load(`700 15px "${family}"`);
        await document.fonts.load(`400 13px "${family}"`);
        await document.fonts.ready;
        const width = (id) => {
          const range = document.createRange();
          range.selectNodeContents(document.getElementById(id));
          return range.getBoundingClientRect().width;
        };
        const loaded = [...document.fonts].filter((face) => face.family.replace(/"/g, '') === family && face.status === 'loaded');
        return { title: width('font-preview-title'), text: width('font-preview-text'), loaded: loaded.length };
      }, name);
      assert.ok(widths[name].loaded > 0, `${name} has a loaded face`);
    }
    const names = Object.keys(widths);
    for (let i = 0; i < names.length; i++) {
      for (let j = i + 1; j < names.length; j++) {
        const a = widths[names[i]];
        const b = widths[names[j]];
        assert.ok(
          Math.abs(a.title - b.title) > 0.5 || Math.abs(a.text - b.text) > 0.5,
          `${names[i]} and ${names[j]} look the same: ${JSON.stringify([a, b])}`
        );
      }
    }
    // Where each face of the ten comes from, as the style sheets say.
    const sources = await settings.evaluate((families) => {
      const out = [];
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (!(rule instanceof CSSFontFaceRule)) continue;
          const family = rule.style.getPropertyValue('font-family').replace(/["']/g, '');
          if (!families.includes(family)) continue;
          for (const m of rule.style.getPropertyValue('src').matchAll(/url\(["']?([^"')]+)/g)) out.push([family, new URL(m[1], sheet.href).href]);
        }
      }
      return out;
    }, FONTS);
    assert.deepEqual([...new Set(sources.map(([family]) => family))].sort(), [...FONTS].sort());
    for (const [family, url] of sources) assert.match(url, /^quillery:\/\/localhost\/fonts\/[a-z-]+-latin(-ext)?-\d+-normal\.woff2$/, family);
    const fetched = await settings.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
    for (const url of fetched) assert.ok(url.startsWith('quillery://localhost/'), url);
    await waitFor('the last choice saved', async () => (await app.invoke(dock, 'get_app_settings')).font_family === 'Arial');
  });
});

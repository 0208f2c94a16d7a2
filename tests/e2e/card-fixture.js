'use strict';
// A page holding one note card in a window of the host's test program: the
// card's own files loaded as a page would load them. Shared by the card's
// end-to-end tests and its speed script.

const { RICH_EDITOR_SCRIPTS } = require('../editor-scripts');

const SCRIPTS = ['page-helpers.js', 'commands.js', ...RICH_EDITOR_SCRIPTS, 'note-editor.js'];

// Replaces the window's document with a page holding one card. Saves go to a
// list on the page instead of the back end, which this program does not have.
async function mountCard(page, { theme = 'light' } = {}) {
  await page.evaluate(
    async (scripts, theme) => {
      localStorage.setItem('quillery_theme', theme);
      document.head.innerHTML = '<meta charset="UTF-8"><link rel="stylesheet" href="note-editor.css">';
      document.documentElement.className = '';
      document.body.className = '';
      document.body.style.cssText = 'margin:0;padding:24px;background:#d9dde3;font-family:sans-serif';
      document.body.innerHTML =
        '<note-editor id="note-card-view" mode="dock"></note-editor>' +
        '<div id="scratch" contenteditable="true" style="margin-top:8px;height:24px;background:#fff"></div>' +
        '<textarea id="plain" style="height:24px"></textarea>';
      window.__saves = [];
      window.__events = [];
      await new Promise((resolve) => {
        const link = document.head.querySelector('link');
        if (link.sheet) resolve();
        else link.onload = resolve;
      });
      for (const src of scripts) {
        await new Promise((resolve, reject) => {
          const s = document.createElement('script');
          s.src = src;
          s.onload = resolve;
          s.onerror = () => reject(new Error('could not load ' + src));
          document.body.appendChild(s);
        });
        if (src === 'page-helpers.js') {
          const real = QuilleryPage.makeInvoke;
          QuilleryPage.makeInvoke = (options) => {
            const call = real(options);
            return (command, args) => {
              if (command !== 'update_note') return call(command, args);
              window.__saves.push(args.payload);
              const card = document.getElementById('note-card-view');
              return Promise.resolve({ ...card.note, ...args.payload });
            };
          };
        }
      }
      const card = document.getElementById('note-card-view');
      for (const name of ['close', 'archive', 'delete', 'save']) card.addEventListener(name, () => window.__events.push(name));
      card.loadNote({
        id: '11111111-2222-4333-8444-555555555555',
        title: 'Card',
        body: '',
        color: 'yellow',
        state: 'active',
        is_locked: false,
        created_at: '2026-03-01T10:00:00.000+00:00',
        updated_at: '2026-03-02T10:00:00.000+00:00',
      });
    },
    SCRIPTS,
    theme
  );
}

module.exports = { mountCard, SCRIPTS };

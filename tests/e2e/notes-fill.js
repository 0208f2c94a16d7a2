'use strict';
// Fills a running program with notes of a realistic size (bodies of about
// 1 KiB of the markup people write), imported as backups in pieces that stay
// within the import's limits (10 MiB and 10,000 notes per backup).

const COLORS = ['yellow', 'pink', 'blue', 'green', 'orange', 'purple'];
const WORDS = ['budget', 'meeting', 'groceries', 'travel', 'ideas', 'recipe', 'books', 'garden', 'code', 'call'];
const PER_BACKUP = 4000;

function uuid(prefix, i) {
  return `${prefix}-0000-4000-8000-${String(i).padStart(12, '0')}`;
}

// About 1 KiB of markup: a line, a task, a list, a link and a few sentences.
function body(i) {
  const w = (k) => WORDS[(i + k) % WORDS.length];
  return (
    `<div>Notes about ${w(1)} and ${w(2)} number ${i}, written down before the week ran away with it.</div>` +
    `<div class="quillo-task-item"><input class="quillo-task-checkbox" type="checkbox"><span class="quillo-task-text">Follow up on ${w(4)} #${w(5)}</span></div>` +
    `<ul><li>first ${w(6)} to sort out with the team</li><li>second ${w(7)}, once the numbers are in</li><li>ask about ${w(8)} on Friday</li></ul>` +
    `<div>See <a href="https://example.com/${w(3)}/${i}" target="_blank" rel="noopener noreferrer">example.com/${w(3)}/${i}</a> for the details.</div>` +
    `<div>We talked about the roadmap, the ${w(9)} and who owns which part of it; the open questions go to the next meeting.</div>` +
    `<div>Remember: <b>${w(0)}</b> before <i>${w(2)}</i>, and keep the receipts for ${w(1)} in the blue folder.</div>` +
    `<div>Things to bring: the charger, two pens, the printed agenda for ${w(3)} and the notes from last time, so nothing has to be looked up twice.</div>` +
    `<div>Line ${i} ends here with a few more words so that the note reads like one.</div>`
  );
}

// The notes of one fill, newest first. `archivedEvery` > 0 archives every
// n-th note.
function makeNotes(count, { prefix = '00000000', archivedEvery = 0, now = Date.now() } = {}) {
  const notes = [];
  for (let i = 0; i < count; i += 1) {
    const at = new Date(now - i * 60000).toISOString().replace('Z', '+00:00');
    const archived = archivedEvery > 0 && i % archivedEvery === archivedEvery - 1;
    const w = (k) => WORDS[(i + k) % WORDS.length];
    notes.push({
      id: uuid(prefix, i + 1),
      title: `${w(0)} ${w(3)} ${i + 1}`,
      body: body(i + 1),
      color: COLORS[i % COLORS.length],
      state: archived ? 'archived' : 'active',
      sort_order: 0,
      created_at: at,
      updated_at: at,
      archived_at: archived ? at : null,
      is_locked: false,
    });
  }
  return notes;
}

function backups(notes) {
  const exported = new Date().toISOString().replace('Z', '+00:00');
  const out = [];
  for (let i = 0; i < notes.length; i += PER_BACKUP) {
    out.push(JSON.stringify({ version: '1.0', exported_at: exported, notes: notes.slice(i, i + PER_BACKUP) }));
  }
  return out;
}

// Imports `count` notes into the program, through a page of it, over those
// of an earlier fill; gives the number imported.
async function fill(app, page, count, options = {}) {
  const pieces = backups(makeNotes(count, options));
  let imported = 0;
  for (let i = 0; i < pieces.length; i += 1) {
    // "replace" writes each note over the one with its id, so that a larger
    // fill after a smaller one imports every note.
    const r = await app.invoke(page, 'import_notes', { jsonData: pieces[i], mode: 'replace' });
    if (!r || r.imported !== JSON.parse(pieces[i]).notes.length) throw new Error(`import ${i + 1}: ${JSON.stringify(r)}`);
    imported += r.imported;
  }
  if (imported !== count) throw new Error(`imported ${imported} of ${count} notes`);
  return imported;
}

// The debugger connection keeps a copy of every response a page loads (the
// bridge reads large replies that way), which no user's window pays for.
async function quietDebugger(page) {
  if (typeof page._client === 'function') await page._client().send('Network.disable');
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

module.exports = { makeNotes, backups, fill, quietDebugger, median, body };

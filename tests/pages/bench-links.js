'use strict';
// Prints how long link detection takes on one long token without blanks, the
// worst case for address matching. Run: node tests/pages/bench-links.js
const { loadPage, RICH_EDITOR_SCRIPTS } = require('./harness');

const R = loadPage('index.html', { only: RICH_EDITOR_SCRIPTS }).window.RichEditor;

const shapes = {
  'x.com. repeated': (n) => 'x.com.'.repeat(n / 6),
  'a. repeated': (n) => 'a.'.repeat(n / 2),
  'address, then a run of full stops': (n) => 'x.com' + '.'.repeat(n) + 'y',
  'long word, bracket, address': (n) => 'q'.repeat(n) + '( example.com',
};

function time(fn) {
  const start = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

for (const n of [16000, 32000, 64000]) {
  for (const [name, make] of Object.entries(shapes)) {
    const text = make(n);
    const potential = time(() => R.isPotentialUrl(text));
    const linkify = time(() => R.linkifyHtml(text));
    console.log(
      `${String(n).padStart(6)} chars  ${name.padEnd(34)} isPotentialUrl ${potential.toFixed(1).padStart(7)} ms` +
        `  linkifyHtml ${linkify.toFixed(1).padStart(7)} ms`,
    );
  }
}

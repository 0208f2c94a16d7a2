'use strict';
// Runs test files with Node's test runner, N at a time, starting them in the
// order given (`node --test` sorts them by name). Output is TAP, as with
// `node --test`; the exit status is 1 when any test failed.
//   node scripts/run-files.js <concurrency> <file>...
const path = require('node:path');
const { run } = require('node:test');
const { tap } = require('node:test/reporters');

const [concurrency, ...files] = process.argv.slice(2);
if (!(Number(concurrency) >= 1) || !files.length) {
  console.error('usage: node scripts/run-files.js <concurrency> <file>...');
  process.exit(2);
}
const stream = run({ files: files.map((f) => path.resolve(f)), concurrency: Number(concurrency) });
stream.on('test:fail', () => {
  process.exitCode = 1;
});
stream.compose(tap).pipe(process.stdout);

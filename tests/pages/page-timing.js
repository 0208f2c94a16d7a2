'use strict';
// Small helpers of the page tests that drive keypads under mocked timers.

const assert = require('node:assert/strict');
const { mock } = require('node:test');

// Values made in the page's realm compare by their JSON form.
const same = (actual, expected, note) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), expected, note);

// Lets the page's promise chains run; the fake bridge answers asynchronously.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Moves the mocked clock on and lets what it started settle.
async function tick(ms) {
  mock.timers.tick(ms);
  await settle();
  await settle();
}

// A key press as the window's listeners see it.
function key(window, k, target = window.document.body) {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e;
}

// Types a PIN on the keypad that has the keys and waits out its submit delay.
async function typePin(window, pin) {
  for (const d of pin) key(window, d);
  await tick(80);
}

module.exports = { same, settle, tick, key, typePin };

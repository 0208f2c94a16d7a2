'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage } = require('./harness');

const { window } = loadPage('index.html', { only: ['commands.js'] });
const evaluateMath = (text) => window.CommandRegistry.evaluateMath(text);

test('the calculator is published on the command registry of every note page', () => {
  for (const page of ['index.html', 'floating-note.html', 'all-notes.html']) {
    const w = loadPage(page, { only: ['commands.js'] }).window;
    assert.equal(typeof w.CommandRegistry.evaluateMath, 'function', page);
  }
});

test('arithmetic follows precedence, associativity and signs', () => {
  const cases = [
    ['25 * 4', 100],
    ['2^10', 1024],
    ['2**10', 1024],
    ['3 + 4 * 2', 11],
    ['(3 + 4) * 2', 14],
    ['10-4-3', 3],
    ['100/10/5', 2],
    ['2*3%4', 2],
    ['2^3^2', 512],
    ['(-2)^2', 4],
    ['-(2^2)', -4],
    ['2^-1', 0.5],
    ['.5+.5', 1],
    ['5.', 5],
    ['0.5*2', 1],
    ['0.+1', 1],
    ['+-+-5', 5],
    ['((2))', 2],
    ['5-(-3)', 8],
    ['5-+3', 2],
    ['10 % 3', 1],
    ['7%3', 1],
    ['-7%3', -1],
    ['7%-3', 1],
    ['7.5%2', 1.5],
    ['1/(10^400)', 0],
    ['\t1\n+\u00a02\u2003', 3],
  ];
  for (const [text, expected] of cases) assert.equal(evaluateMath(text), expected, text);
});

test('results are rounded to five decimals, halves upward', () => {
  const cases = [
    ['1/3', 0.33333],
    ['2/3', 0.66667],
    ['0.1+0.2', 0.3],
    ['12.345678', 12.34568],
    ['1.000005', 1.00001],
    ['-1.000005', -1],
    ['0.000035', 0.00003],
  ];
  for (const [text, expected] of cases) assert.equal(evaluateMath(text), expected, text);

  const negZero = evaluateMath('-0.000005');
  assert.ok(Object.is(negZero, -0), 'rounds to negative zero');
  assert.equal(String(negZero), '0');
  assert.ok(Object.is(evaluateMath('-0'), -0));
});

test('huge results that cannot be scaled are returned unrounded', () => {
  assert.equal(evaluateMath('2^1023'), 2 ** 1023);
  assert.equal(evaluateMath('2^1023 + 0.5'), 2 ** 1023);
});

test('anything outside the grammar, or a non-finite value, gives null', () => {
  const cases = [
    '', '   ', '\n\t',
    '-2^2', '+2^2', '2*-3^2', '2^-2^2',
    '5 - -3', '5--3', '5++3', '5 + +3',
    '05+1', '00', '00.5', '.', '1.2.3', '1..2',
    '50%', '2(3)', '(2)(3)', '()', '1e3',
    '2+', '*2', '2***3', '2^^3', '(2', '2)',
    '1/0', '0/0', '5%0', '10^400', '(10^400)%2', '1^(0/0)',
    'abc', '2 x 3', '1,5', 'Math.PI',
  ];
  for (const text of cases) assert.equal(evaluateMath(text), null, JSON.stringify(text));
});

test('nesting deeper than the parser can follow gives null instead of throwing', () => {
  const n = 50000;
  for (const text of ['('.repeat(n) + '1' + ')'.repeat(n), '+-'.repeat(n) + '5', '2^'.repeat(n) + '1']) {
    assert.equal(evaluateMath(text), null, text.slice(0, 6));
  }
  assert.equal(evaluateMath('('.repeat(200) + '1' + ')'.repeat(200)), 1); // ordinary nesting still counts
});

test('a missing or non-text argument gives null', () => {
  for (const value of [undefined, null, 42, {}, ['1+1']]) {
    assert.equal(window.CommandRegistry.evaluateMath(value), null);
  }
});

test('the calculator never hands text to the script engine', () => {
  const source = fs.readFileSync(path.join(__dirname, '..', '..', 'frontend', 'commands.js'), 'utf8');
  assert.doesNotMatch(source, /\beval\s*\(|\bFunction\s*\(/);
});

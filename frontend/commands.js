// Slash-command registry of the note pages, with the calculator of the
// calculation blocks. Plain script: publishes only `CommandRegistry` (and,
// later, `CommandMenu`) on the page.
(function () {
  'use strict';

  // ---------------------------------------------------------------------------
  // Calculator. A small recursive-descent parser over a fixed grammar; nothing
  // in the text is ever handed to the script engine.

  const ALLOWED_CHARS = /^[0-9.+\-*/%()]+$/;
  const WHITE_SPACE = /\p{White_Space}/gu;

  // Tokens: numbers carry their value; operators are their own text. "++" and
  // "--" are read as tokens of their own so that no rule can accept them.
  function tokenize(text) {
    const tokens = [];
    let i = 0;
    while (i < text.length) {
      const two = text.slice(i, i + 2);
      if (two === '**' || two === '++' || two === '--') {
        tokens.push({ op: two });
        i += 2;
        continue;
      }
      const ch = text[i];
      if ('+-*/%()'.includes(ch)) {
        tokens.push({ op: ch });
        i += 1;
        continue;
      }
      const m = /^(?:(\d+)\.?\d*|\.\d+)/.exec(text.slice(i));
      if (!m) return null; // a point alone
      if (m[1] !== undefined && m[1].length > 1 && m[1][0] === '0') return null; // 05, 00.5
      tokens.push({ num: Number(m[0]) });
      i += m[0].length;
    }
    return tokens;
  }

  function parse(tokens) {
    let pos = 0;
    const peek = () => tokens[pos];
    const isOp = (op) => pos < tokens.length && tokens[pos].op === op;

    function primary() {
      const t = peek();
      if (!t) return null;
      if (t.num !== undefined) {
        pos += 1;
        return t.num;
      }
      if (t.op === '(') {
        pos += 1;
        const v = expression();
        if (v === null || !isOp(')')) return null;
        pos += 1;
        return v;
      }
      return null;
    }

    // A signed operand never takes the power operator after it: -2^2 is refused.
    function signed() {
      const sign = peek().op;
      pos += 1;
      const t = peek();
      const v = t && (t.op === '+' || t.op === '-') ? signed() : primary();
      if (v === null) return null;
      return sign === '-' ? -v : v;
    }

    function power() {
      const base = primary();
      if (base === null) return null;
      if (!isOp('**')) return base;
      pos += 1;
      const exponent = operand(); // right-associative
      if (exponent === null) return null;
      return pow(base, exponent);
    }

    function operand() {
      const t = peek();
      if (t && (t.op === '+' || t.op === '-')) return signed();
      return power();
    }

    function term() {
      let v = operand();
      if (v === null) return null;
      while (isOp('*') || isOp('/') || isOp('%')) {
        const op = tokens[pos].op;
        pos += 1;
        const rhs = operand();
        if (rhs === null) return null;
        if (op === '*') v *= rhs;
        else if (op === '/') v /= rhs;
        else v %= rhs; // truncating remainder, sign of the dividend
      }
      return v;
    }

    function expression() {
      let v = term();
      if (v === null) return null;
      while (isOp('+') || isOp('-')) {
        const op = tokens[pos].op;
        pos += 1;
        const rhs = term();
        if (rhs === null) return null;
        v = op === '+' ? v + rhs : v - rhs;
      }
      return v;
    }

    const value = expression();
    return value === null || pos !== tokens.length ? null : value;
  }

  function pow(base, exponent) {
    if (Number.isNaN(exponent)) return NaN;
    if ((base === 1 || base === -1) && !Number.isFinite(exponent)) return NaN;
    return Math.pow(base, exponent);
  }

  function roundResult(value) {
    const scaled = value * 100000;
    if (!Number.isFinite(scaled)) return value;
    // Math.round sends halves toward positive infinity.
    return Math.round(scaled) / 100000;
  }

  function evaluateMath(text) {
    if (typeof text !== 'string') return null;
    const prepared = text.replace(WHITE_SPACE, '').replace(/\^/g, '**');
    if (!ALLOWED_CHARS.test(prepared)) return null;
    const tokens = tokenize(prepared);
    if (!tokens) return null;
    let value;
    try {
      value = parse(tokens);
    } catch (err) {
      // Nesting deeper than the call stack: no value, as for any text the
      // calculator cannot evaluate.
      if (err instanceof RangeError) return null;
      throw err;
    }
    if (value === null || !Number.isFinite(value)) return null;
    return roundResult(value);
  }

  window.CommandRegistry = { evaluateMath };
})();

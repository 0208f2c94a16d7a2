'use strict';
// Hostile pages against the host: replies that outlive their document, the
// channel outside our origin, requests leaving the machine, WebRTC over UDP,
// the top window leaving our origin, the system opener without a click, and
// engine files outside the data folder.

const { describe, it, before, after } = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const http = require('node:http');
const dgram = require('node:dgram');
const { startRig, waitFor, sleep } = require('./rig');

// A local web server that counts what reaches it.
async function countingServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.setHeader('content-type', 'text/html');
    res.setHeader('access-control-allow-origin', '*');
    res.end('<!DOCTYPE html><title>outside</title><p>outside</p>');
  });
  // Connections count too: a preconnect sends no request but still leaves.
  server.on('connection', () => hits.push('connection'));
  server.on('upgrade', (req, socket) => {
    hits.push(req.url);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, hits, close: () => server.close() };
}

// Every file below `dir`, relative to it.
function filesUnder(dir, base = dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? filesUnder(full, base) : [path.relative(base, full)];
  });
}

describe('page isolation', { timeout: 180000 }, () => {
  let rig;
  let app;
  let dock;
  let server;

  before(async () => {
    rig = await startRig();
    app = await rig.launch();
    dock = await app.page('quillery://localhost/index.html');
    server = await countingServer();
  });

  after(async () => {
    if (server) server.close();
    if (rig) await rig.close();
  });

  // A window of our own origin at a URL of its own, for one test.
  async function ownWindow(label) {
    await app.invoke(dock, 'open_window', { label, url: `test-blank.html?${label}=1`, width: 500, height: 300 });
    return app.page(`test-blank.html?${label}=1`);
  }
  async function closeWindow(label) {
    await app.invoke(dock, 'window_do', { label, op: 'destroy' }).catch(() => {});
  }
  async function reloaded(page, label) {
    await page.evaluate(() => location.reload());
    await waitFor('the new document', () => page.evaluate(() => document.readyState === 'complete' && !window.__old));
    return page;
  }
  const messageBox = (name = '^Quillery$') => {
    try {
      return rig.x('xdotool', ['search', '--onlyvisible', '--name', name]).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };

  it('gives a reply or a dialog answer only to the document that asked', async () => {
    const page = await ownWindow('stale');
    // A reply owed to the earlier document never answers the new one's confirm.
    await page.evaluate(() => {
      window.__old = true;
      window.__QUILLERY__.core.invoke('later', { value: true, ms: 1500 });
    });
    await reloaded(page);
    const boxesBefore = messageBox();
    await page.evaluate(() => {
      window.__answer = 'pending';
      window.confirm('Delete this note?').then((a) => (window.__answer = a));
    });
    const box = await waitFor('the confirm box', () => messageBox().find((id) => !boxesBefore.includes(id)));
    await sleep(2500);
    assert.equal(await page.evaluate(() => window.__answer), 'pending');
    rig.x('xdotool', ['windowactivate', '--sync', box]);
    rig.x('xdotool', ['key', '--clearmodifiers', 'Escape']);
    assert.equal(await waitFor('the answer', () => page.evaluate(() => window.__answer !== 'pending' && String(window.__answer))), 'false');

    // An answer to the earlier document's confirm never resolves the new one's call.
    const before2 = messageBox();
    await page.evaluate(() => {
      window.__old = true;
      window.confirm('Old question?');
    });
    const oldBox = await waitFor('the old confirm box', () => messageBox().find((id) => !before2.includes(id)));
    await reloaded(page);
    await page.evaluate(() => {
      window.__late = 'pending';
      window.__QUILLERY__.core.invoke('later', { value: 'late', ms: 2500 }).then((v) => (window.__late = v));
    });
    if (messageBox().includes(oldBox)) {
      rig.x('xdotool', ['windowactivate', '--sync', oldBox]);
      rig.x('xdotool', ['key', '--clearmodifiers', 'Return']);
    }
    await waitFor('the old box to close', () => !messageBox().includes(oldBox));
    // Replies reach a document in order: one asked for now comes after
    // anything the old box's answer could have sent.
    await page.evaluate(() => window.__QUILLERY__.core.invoke('echo', {}));
    assert.ok(['pending', 'late'].includes(await page.evaluate(() => window.__late)), 'the old answer resolved nothing');
    assert.equal(await waitFor('the late reply', () => page.evaluate(() => window.__late !== 'pending' && window.__late)), 'late');
    await closeWindow('stale');
  });

  it('lets a held reply be read once, by a document of our origin that knows its token', async () => {
    const page = await ownWindow('held');
    // The page's own read is kept back, so the reply waits under its token.
    const url = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const open = XMLHttpRequest.prototype.open;
          XMLHttpRequest.prototype.open = function (method, u, ...rest) {
            XMLHttpRequest.prototype.open = open;
            const send = XMLHttpRequest.prototype.send;
            XMLHttpRequest.prototype.send = () => {
              XMLHttpRequest.prototype.send = send;
              resolve(u);
            };
            return open.call(this, method, u, ...rest);
          };
          // Many short strings: long ones would travel apart from the JSON.
          window.__QUILLERY__.core.invoke('echo', { words: Array(20000).fill('held ') });
        })
    );
    assert.match(url, /^quillery:\/\/localhost\/__reply\/[0-9a-f]{32}$/);
    const read = (target, u) =>
      target.evaluate(
        (u) =>
          new Promise((resolve) => {
            try {
              const x = new XMLHttpRequest();
              x.open('GET', u);
              x.onload = () => resolve(x.status === 200 ? x.responseText : `status ${x.status}`);
              x.onerror = () => resolve('refused');
              x.send();
            } catch (e) {
              resolve('refused');
            }
          }),
        u
      );
    // A reply that leaks shows only its start.
    const refused = async (target, u) => assert.equal((await read(target, u)).slice(0, 60), 'refused');

    // Not from another origin, be it a frame of ours without an origin or a
    // page elsewhere; and asking does not use the reply up.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const f = document.createElement('iframe');
          f.setAttribute('sandbox', 'allow-scripts');
          f.setAttribute('srcdoc', '<p>sandboxed</p>');
          f.onload = resolve;
          document.body.append(f);
        })
    );
    const sandboxed = page.frames().find((f) => f !== page.mainFrame());
    await refused(sandboxed, url);
    const outside = http.createServer((req, res) => {
      res.setHeader('content-type', 'text/html');
      res.end('<!DOCTYPE html><title>outside</title><p>outside</p>');
    });
    await new Promise((resolve) => outside.listen(0, '127.0.0.1', resolve));
    try {
      const address = `http://127.0.0.1:${outside.address().port}/held`;
      await app.invoke(dock, 'open_window', { label: 'held_outside', url: address });
      await refused(await app.page(address), url);
    } finally {
      await closeWindow('held_outside');
      outside.close();
    }
    // A token never given out reads nothing either.
    await refused(page, url.replace(/.$/, (c) => (c === '0' ? '1' : '0')));

    const body = await read(page, url);
    assert.equal(JSON.parse(body).args.words.join(''), 'held '.repeat(20000));
    await refused(page, url);
    await closeWindow('held');
  });

  it('reads a reply too large for one part whole, each part once, whatever characters fall on the cuts', async () => {
    const page = await ownWindow('parts');
    const result = await page.evaluate(async () => {
      const urls = [];
      const open = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (method, u, ...rest) {
        urls.push(u);
        return open.call(this, method, u, ...rest);
      };
      // Characters of one to four bytes, so that cuts made by byte counts
      // would land inside some of them.
      const text = 'a\u00e9\u20ac\u{1F600}"\\\n'.repeat(300000);
      try {
        const reply = await window.__QUILLERY__.core.invoke('echo', { text });
        return { same: reply.args.text === text, urls };
      } finally {
        XMLHttpRequest.prototype.open = open;
      }
    });
    assert.ok(result.same, 'the reply arrived as sent');
    assert.ok(result.urls.length > 1, `read in parts (${result.urls.length})`);

    // A list, cut between its elements; texts in it that hold cut-like
    // characters, and a few characters beyond Latin-1 that travel escaped.
    // Long strings (as note bodies are) travel apart as text: within
    // Latin-1 or beyond, with escapes, a byte order mark first, in nested
    // lists, and as a key, which stays.
    const sendList = (withNul) =>
      page.evaluate(async (withNul) => {
        const items = [];
        const long = (i) => `<div class="x">note ${i}</div>\n\\ \u00e9 ${'w'.repeat(300)}`;
        for (let i = 0; i < 30000; i += 1) {
          // Keys in the order the test program writes them: by name.
          const item = {};
          if (i % 100 === 0) item.body = i % 700 === 0 ? `\u{1F4CC}\u20ac ${long(i)}` : long(i);
          item.id = i;
          if (i % 900 === 0) item.nested = [[long(i)], { deep: `\ufeff${long(i)}` }];
          Object.assign(item, { none: null, tags: [i, [i]], text: `],[{"x":${i}},\\"\u00e9${i % 500 === 0 ? '\u20ac\u{1F4CC}' : ''}` });
          items.push(item);
        }
        items.push({ ['k'.repeat(400)]: 'key' });
        if (withNul) items.push({ body: `\u0000${'n'.repeat(400)}` });
        const urls = [];
        const types = [];
        const open = XMLHttpRequest.prototype.open;
        XMLHttpRequest.prototype.open = function (method, u, ...rest) {
          urls.push(u);
          this.addEventListener('readystatechange', () => {
            if (this.readyState === 2) types.push(this.getResponseHeader('content-type'));
          });
          return open.call(this, method, u, ...rest);
        };
        try {
          const reply = await window.__QUILLERY__.core.invoke('later', { value: items, ms: 0 });
          return {
            same: JSON.stringify(reply) === JSON.stringify(items),
            isArray: Array.isArray(reply),
            parts: urls.length,
            texts: types.filter((t) => /^text\/plain/.test(t)).length,
          };
        } finally {
          XMLHttpRequest.prototype.open = open;
        }
      }, withNul);
    const list = await sendList(false);
    assert.ok(list.isArray && list.same, 'the list arrived as sent');
    assert.ok(list.parts > 1, `read in parts (${list.parts})`);
    assert.ok(list.texts >= 2, `long strings came as text, within Latin-1 and beyond (${list.texts} parts)`);
    // A string that holds U+0000 keeps every string in the JSON.
    const withNul = await sendList(true);
    assert.ok(withNul.isArray && withNul.same, 'the list with U+0000 arrived as sent');
    assert.equal(withNul.texts, 0);
    assert.equal(new Set(result.urls).size, result.urls.length);
    for (const u of result.urls) {
      assert.match(u, /^quillery:\/\/localhost\/__reply\/[0-9a-f]{32}$/);
      const again = await page.evaluate(
        (u) =>
          new Promise((resolve) => {
            const x = new XMLHttpRequest();
            x.open('GET', u);
            x.onload = () => resolve(x.status);
            x.onerror = () => resolve('refused');
            x.send();
          }),
        u
      );
      assert.notEqual(again, 200, 'a part is read only once');
    }
    await closeWindow('parts');
  });

  it('keeps the channel and events from documents of any other origin', async () => {
    const page = await ownWindow('frames');
    await page.evaluate(() => {
      const frame = (attrs) =>
        new Promise((resolve) => {
          const f = document.createElement('iframe');
          for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
          f.onload = resolve;
          document.body.append(f);
        });
      return Promise.all([
        frame({ id: 'sandboxed', sandbox: 'allow-scripts', srcdoc: '<p>sandboxed</p>' }),
        frame({ id: 'blank', src: 'about:blank' }),
      ]);
    });
    const frames = page.frames().filter((f) => f !== page.mainFrame());
    assert.equal(frames.length, 2);
    for (const frame of frames) {
      const seen = await frame.evaluate(() => ({
        origin: self.origin,
        qt: typeof window.qt,
        bridge: typeof window.__QUILLERY__,
      }));
      assert.equal(seen.qt, 'undefined', JSON.stringify(seen));
      assert.equal(seen.bridge, 'undefined', JSON.stringify(seen));
    }
    // The main document of ours still has its bridge.
    assert.equal(await page.evaluate(() => typeof window.__QUILLERY__), 'object');

    // An error page shown at our address has origin "null": no channel, no events.
    await page.evaluate(() => {
      const form = document.createElement('form');
      form.method = 'post';
      form.action = 'quillery://localhost/test-blank.html?frames=1';
      document.body.append(form);
      form.submit();
    });
    await waitFor('the error page', () => page.evaluate(() => self.origin === 'null').catch(() => false));
    assert.equal(await page.evaluate(() => typeof window.qt), 'undefined');
    const state = await app.invoke(dock, 'window_state', { label: 'frames' });
    assert.match(state.url, /^quillery:\/\/localhost\//);
    await closeWindow('frames');
  });

  it('refuses the windows a frame or a form asks for without holding the page up', async () => {
    // Answers within `ms`, or says it is stuck: the page's own timer runs
    // unless the page itself is held.
    const answers = (ms = 3000) =>
      Promise.race([
        dock.evaluate(() => window.__QUILLERY__.core.invoke('later', { value: 'here', ms: 0 })),
        new Promise((resolve) => setTimeout(() => resolve('stuck'), ms)),
      ]);
    const before = messageBox('.');
    const attempts = {
      frame: () => {
        const f = document.createElement('iframe');
        const loaded = new Promise((resolve) => (f.onload = resolve));
        f.src = '/test-blank.html?opener=1';
        document.body.append(f);
        return loaded.then(() => {
          f.contentWindow.open('/test-blank.html?popup=1');
          return 'asked';
        });
      },
      form: () => {
        const form = document.createElement('form');
        form.target = '_blank';
        form.action = '/test-blank.html?form=1';
        document.body.append(form);
        form.submit();
        form.remove();
        return 'asked';
      },
    };
    for (const [name, attempt] of Object.entries(attempts)) {
      const asked = await Promise.race([
        dock.evaluate(attempt),
        new Promise((resolve) => setTimeout(() => resolve('stuck'), 3000)),
      ]);
      assert.equal(asked, 'asked', `${name}: the call itself`);
      assert.equal(await answers(), 'here', `${name}: the page answers afterwards`);
    }
    await dock.evaluate(() => document.querySelectorAll('iframe').forEach((f) => f.remove()));
    assert.deepEqual(messageBox('.').filter((id) => !before.includes(id)), [], 'no window opened');
  });

  it('runs no inline script in the dock page', async () => {
    const blocked = await dock.evaluate(async () => {
      window.__inline = [];
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
      const host = document.createElement('div');
      host.innerHTML =
        '<img src="/no-such-image.png" onerror="window.__inline.push(\'onerror\')">' +
        '<button onclick="window.__inline.push(\'onclick\')">x</button>' +
        '<a href="javascript:window.__inline.push(\'href\')">y</a>';
      document.body.append(host);
      const script = document.createElement('script');
      script.textContent = "window.__inline.push('script')";
      document.body.append(script);
      host.querySelector('button').click();
      host.querySelector('a').click();
      // Each attempt is refused with a report of its own.
      const end = Date.now() + 5000;
      await new Promise((resolve) => {
        const check = () => (seen.length >= 4 || Date.now() > end ? resolve() : setTimeout(check, 20));
        check();
      });
      host.remove();
      script.remove();
      return { ran: window.__inline, seen };
    });
    assert.deepEqual(blocked.ran, []);
    assert.equal(blocked.seen.length, 4, JSON.stringify(blocked.seen));
    assert.ok(blocked.seen.every((d) => d.startsWith('script-src')), JSON.stringify(blocked.seen));
  });

  it('lets no request leave the machine from a page', async () => {
    const page = await ownWindow('requests');
    const violations = await page.evaluate(async (base) => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.blockedURI));
      const attempts = [
        fetch(`${base}/fetch`, { mode: 'no-cors' }).catch(() => {}),
        new Promise((resolve) => {
          const img = new Image();
          img.onload = img.onerror = resolve;
          img.src = `${base}/img`;
        }),
        new Promise((resolve) => {
          const s = document.createElement('script');
          s.onload = s.onerror = resolve;
          s.src = `${base}/script`;
          document.head.append(s);
        }),
        new Promise((resolve) => {
          const l = document.createElement('link');
          l.rel = 'stylesheet';
          l.onload = l.onerror = resolve;
          l.href = `${base}/style`;
          document.head.append(l);
        }),
        new Promise((resolve) => {
          try {
            const ws = new WebSocket(`${base.replace('http', 'ws')}/socket`);
            ws.onerror = ws.onclose = resolve;
          } catch {
            resolve();
          }
        }),
        new Promise((resolve) => {
          const f = document.createElement('iframe');
          f.onload = resolve;
          f.src = `${base}/frame`;
          document.body.append(f);
          setTimeout(resolve, 1500);
        }),
      ];
      try {
        navigator.sendBeacon(`${base}/beacon`, 'x');
      } catch {}
      for (const rel of ['preconnect', 'dns-prefetch', 'prefetch', 'preload']) {
        const l = document.createElement('link');
        l.rel = rel;
        l.as = 'image';
        l.href = `${base}/${rel}`;
        document.head.append(l);
      }
      await Promise.all(attempts);
      await new Promise((r) => setTimeout(r, 500));
      return seen;
    }, server.url);
    await sleep(500);
    assert.deepEqual(server.hits, []);
    // The content-security policy refused them before the engine's interceptor.
    assert.ok(violations.some((v) => v.startsWith(`${server.url}/fetch`)), JSON.stringify(violations));
    // Our own files still load.
    const logo = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth > 0);
          img.onerror = () => resolve(false);
          img.src = '/assets/quillery.svg';
        })
    );
    assert.equal(logo, true);
    // A window the program builds on an outside address loads nothing from it.
    await app.invoke(dock, 'open_window', { label: 'outside', url: `${server.url}/window` });
    await sleep(1500);
    assert.deepEqual(server.hits, []);
    await closeWindow('outside');
    await closeWindow('requests');
  });

  it('sends nothing over UDP for WebRTC', async () => {
    const socket = dgram.createSocket('udp4');
    const packets = [];
    socket.on('message', (msg, from) => packets.push(from));
    await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
    try {
      const page = await ownWindow('rtc');
      const candidates = await page.evaluate(async (port) => {
        const found = [];
        const pc = new RTCPeerConnection({ iceServers: [{ urls: `stun:127.0.0.1:${port}` }] });
        pc.createDataChannel('x');
        pc.onicecandidate = (e) => e.candidate && found.push(e.candidate.candidate);
        await pc.setLocalDescription(await pc.createOffer());
        await new Promise((resolve) => {
          const done = () => pc.iceGatheringState === 'complete' && resolve();
          pc.onicegatheringstatechange = done;
          done();
          setTimeout(resolve, 4000);
        });
        pc.close();
        return found;
      }, socket.address().port);
      await sleep(500);
      assert.deepEqual(packets, []);
      assert.deepEqual(candidates.filter((c) => / udp /i.test(c)), []);
      await closeWindow('rtc');
    } finally {
      socket.close();
    }
  });

  // A document that the engine commits without asking (about:blank, its
  // error page) is left again for ours, which may take a while under load.
  const ourPageAgain = (page, after) =>
    waitFor(`our page again after ${after}`, async () =>
      page.url() === 'quillery://localhost/test-blank.html?top=1' &&
      (await page.evaluate(() => typeof window.__QUILLERY__)) === 'object'
    );

  it('keeps the top window on our origin, about:blank included', async () => {
    const page = await ownWindow('top');
    for (const target of ['about:blank', 'about:blank#x', 'about:srcdoc', 'data:text/html,<p>x</p>', `${server.url}/top`]) {
      await page.evaluate((t) => {
        window.location.href = t;
      }, target);
      await sleep(700);
      await ourPageAgain(page, target);
    }
    await page.evaluate(() => window.open('about:blank', '_self'));
    await sleep(700);
    await ourPageAgain(page, 'about:blank in _self');
    assert.deepEqual(server.hits, []);
    await closeWindow('top');
  });

  it('calls the system opener only for a link the user clicked', async () => {
    const page = await ownWindow('opener');
    await page.evaluate(() => {
      document.body.innerHTML = `
        <a id="synthetic" href="https://example.com/synthetic" style="display:block;height:30px">synthetic</a>
        <a id="blank" target="_blank" href="https://example.com/synthetic-blank" style="display:block;height:30px">blank</a>
        <a id="real" href="https://example.com/clicked" style="display:block;height:30px">real</a>
        <div contenteditable="true"><a id="editable" href="https://example.com/editable" style="display:block;height:30px">editable</a></div>`;
    });
    await page.evaluate(() => {
      window.open('https://example.com/popup');
      window.open('https://example.com/popup-self', '_self');
      document.getElementById('synthetic').click();
      document.getElementById('blank').click();
      document
        .getElementById('synthetic')
        .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    });
    await sleep(300);
    await page.evaluate(() => {
      window.location.href = 'https://example.com/script';
    });
    await sleep(1000);
    assert.deepEqual(app.home.opened(), []);
    // A plain click in editable text places the caret and opens nothing.
    await page.click('#editable');
    await page.click('#real');
    await waitFor('the URL handler', () => app.home.opened().includes('https://example.com/clicked'), { timeout: 5000 });
    assert.deepEqual(app.home.opened(), ['https://example.com/clicked']);
    assert.equal(page.url(), 'quillery://localhost/test-blank.html?opener=1');
    await closeWindow('opener');
  });

  it('writes every engine file under the data folder\'s webview folder', async () => {
    const home = rig.home();
    const cache = path.join(home.root, 'cache');
    fs.mkdirSync(cache);
    const other = await rig.launch({ home, env: { XDG_CACHE_HOME: cache } });
    const page = await other.page('quillery://localhost/index.html');
    await page.evaluate(() => localStorage.setItem('quillery_theme', 'dark'));
    await other.stop();
    const data = filesUnder(path.join(home.root, 'data'));
    assert.ok(data.length > 0);
    // The browsing data is as private as the database beside it.
    assert.equal((fs.statSync(path.join(home.root, 'data', 'Quillery', 'webview')).mode & 0o777).toString(8), '700');
    assert.deepEqual(data.filter((f) => !f.startsWith(`Quillery${path.sep}webview${path.sep}`) && !f.startsWith(`webview${path.sep}`)), []);
    // The standard data, config and cache folders stay untouched, shader
    // caches of the graphics stack included.
    for (const dir of ['share', 'config']) assert.deepEqual(filesUnder(path.join(home.root, dir)), [], dir);
    assert.deepEqual(filesUnder(cache), [], 'cache');
  });
});

'use strict';
// The update commands through the real program's bridge. Only what is
// decided before any request leaves the machine: refusals of a download
// without a checksum or over plain HTTP, an unreachable loopback server, and
// a hand-over refused before the program quits.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startRig } = require('./rig');

describe('update commands', { timeout: 120000 }, () => {
  let rig;
  let app;
  let settings;

  before(async () => {
    rig = await startRig();
    app = await rig.launch({ program: 'quillery' });
    settings = await app.page('quillery://localhost/settings.html');
  });

  after(async () => {
    if (rig) await rig.close();
  });

  it('refuses a download without a checksum or over plain HTTP, and names an unreachable server', async () => {
    assert.deepEqual(
      await app.settle(settings, 'download_update', { url: 'https://127.0.0.1:1/setup.exe', expectedSha256: null }),
      { error: 'Update error: This update has no SHA-256 checksum to verify it with, so it was not downloaded.' }
    );
    assert.deepEqual(
      await app.settle(settings, 'download_update', { url: 'http://127.0.0.1:1/setup.exe', expectedSha256: 'AB' }),
      { error: 'Update error: Failed to initiate update download: builder error for url (http://127.0.0.1:1/setup.exe)' }
    );
    assert.deepEqual(
      await app.settle(settings, 'download_update', { url: 'https://127.0.0.1:1/setup.exe', expectedSha256: 'AB' }),
      {
        error:
          'Update error: Failed to initiate update download: error sending request for url (https://127.0.0.1:1/setup.exe)',
      }
    );
    const unbound = await app.settle(settings, 'download_update', { expectedSha256: 'AB' });
    assert.match(unbound.error, /invalid args `url` for command `download_update`/);
  });

  it('keeps running when asked to hand over an installer it did not verify', async () => {
    assert.deepEqual(
      await app.settle(settings, 'install_update_and_restart', { installerPath: '/no/such/setup.exe' }),
      { error: 'Update error: Update installer not found at /no/such/setup.exe' }
    );
    assert.deepEqual(await app.settle(settings, 'install_update_and_restart', { installerPath: '/' }), {
      error: 'Update error: The update installer must be a file: /',
    });
    assert.equal(typeof (await app.invoke(settings, 'get_app_version')), 'string');
  });
});

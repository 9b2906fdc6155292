// The page served over HTTPS by velmora-server with a certificate of a test authority that the
// browser is told to trust: a secure page whose requests go over HTTPS to its own server, and
// a whole online match in it against a desktop client that reaches the same server over HTTPS.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {freshLoopbackHost, launchBrowser, makeTestCertificates, makeWebRoot, openPage, runDesktopClient as runClient,
        scriptExit, sourceRoot, startServer, tempDir} from './support.mjs';

const scripts = path.join(sourceRoot, 'tests/e2e/scripts');

let certificates;
let browser;
let server;
let profile;

before(async () => {
  const host = freshLoopbackHost();
  certificates = makeTestCertificates(host);
  server = await startServer({
    host,
    tls: certificates,
    webRoot: makeWebRoot({'match-alice.txt': fs.readFileSync(path.join(scripts, 'match-alice.txt'), 'utf8')}),
    args: ['--delay-load-opponent-list', '1', '--delay-state-waiting-opponent', '0.5', '--my-timer-limit', '6',
           '--opponent-timer-limit', '12'],
  });
  browser = await launchBrowser({trustSpki: certificates.spki});
  profile = tempDir('velmora-web-tls-bob-');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  certificates?.remove();
  if (profile) fs.rmSync(profile, {recursive: true, force: true});
});

function runDesktopClient(script) {
  return runClient({scriptFile: path.join(scripts, script), profile, server: `https://${server.host}`,
                    args: ['--ca-file', certificates.caFile]});
}

test('the page over HTTPS is a secure page and plays a match online against a desktop client', async () => {
  const page = await openPage(browser);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto(`${server.url}?script=match-alice.txt&realtime=1`);
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  const bob = runDesktopClient('match-bob.txt');
  try {
    const alice = await scriptExit(page, 240000);
    assert.equal(alice, 0, `alice (browser):\n${page.lines.join('\n')}\n\nbob:\n${bob.output()}`);
    assert.equal(await bob.exited, 0, `bob (desktop):\n${bob.output()}\n\nalice:\n${page.lines.join('\n')}`);
  } finally {
    bob.kill();
    await page.close();
  }
  // The page's game requests went to its own server over HTTPS, and nothing went in the clear.
  const game = requests.filter((url) => url.includes('/QuorvixServer/hola.data'));
  assert.ok(game.length > 0, 'the page sent no game request');
  assert.deepEqual(requests.filter((url) => url.startsWith('http:')), []);
  assert.ok(game.every((url) => url.startsWith(`https://${server.host}:8080/`)), game.join('\n'));
  assert.doesNotMatch(server.log(), /HTTPS only/);
});

test('the page typed as http:// on the HTTPS port is sent on to https://', async () => {
  const page = await openPage(browser);
  try {
    const plain = server.url.replace(/^https:/, 'http:');
    const response = await page.goto(`${plain}?join=5`);
    // The invite's query goes along (the page then takes it out of the address bar).
    const [redirect] = response.request().redirectChain();
    assert.equal(redirect?.response()?.status(), 301);
    assert.equal(redirect.response().headers().location, `${server.url}?join=5`);
    assert.ok(page.url().startsWith(server.url), page.url());
    assert.equal(response.status(), 200);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
  } finally {
    await page.close();
  }
});

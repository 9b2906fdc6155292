// The page served over HTTPS by velmora-server with a certificate of a test authority that the
// browser is told to trust: a secure page whose requests go over HTTPS to its own server, and
// a whole online match in it against a desktop client that reaches the same server over HTTPS.

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {clientBin, freshLoopbackHost, launchBrowser, makeTestCertificates, makeWebRoot, openPage, scriptExit,
        sourceRoot, startServer, tempDir} from './support.mjs';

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
  const env = {...process.env, VELMORA_CREDENTIALS: 'file'};
  delete env.DISPLAY;
  delete env.VELMORA_SERVER;
  const child = spawn(clientBin, ['--headless', '--realtime', '--script', path.join(scripts, script), '--profile', profile,
                                  '--server', `https://${server.host}`, '--ca-file', certificates.caFile,
                                  '--assets', path.join(sourceRoot, 'assets')],
                      {env, stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {exited, output: () => output, kill: () => child.exitCode === null && child.kill('SIGKILL')};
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

// One online match between the page and a headless desktop client through a real
// velmora-server that also serves the page: the same two scripts as the desktop's two-player
// end-to-end test, alice in the browser and bob on the desktop, both on the wall clock.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {launchBrowser, makeWebRoot, openPage, runDesktopClient as runClient, scriptExit, sourceRoot, startServer,
        tempDir} from './support.mjs';

const scripts = path.join(sourceRoot, 'tests/e2e/scripts');

let browser;
let server;
let profile;

before(async () => {
  server = await startServer({
    webRoot: makeWebRoot({'match-alice.txt': fs.readFileSync(path.join(scripts, 'match-alice.txt'), 'utf8')}),
    // The desktop test's short timings; the opponent limit stays well above the own limit.
    args: ['--delay-load-opponent-list', '1', '--delay-state-waiting-opponent', '0.5', '--my-timer-limit', '6',
           '--opponent-timer-limit', '12'],
  });
  browser = await launchBrowser();
  profile = tempDir('velmora-web-bob-');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (profile) fs.rmSync(profile, {recursive: true, force: true});
});

function runDesktopClient(script) {
  return runClient({scriptFile: path.join(scripts, script), profile, server: server.host});
}

test('a browser and a desktop client play a match and a rematch through one server', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}?script=match-alice.txt&realtime=1`);
  // bob registers once alice's game can be listed, as in the desktop test
  const bob = runDesktopClient('match-bob.txt');
  try {
    const alice = await scriptExit(page, 240000);
    assert.equal(alice, 0, `alice (browser):\n${page.lines.join('\n')}\n\nbob:\n${bob.output()}`);
    assert.equal(await bob.exited, 0, `bob (desktop):\n${bob.output()}\n\nalice:\n${page.lines.join('\n')}`);
  } finally {
    bob.kill();
    await page.close();
  }
});

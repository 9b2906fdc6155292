// The page kept by its service worker: once loaded, it opens again and plays against the
// computer with its server gone, the online buttons disabled as on the desktop; and a new
// build of the page replaces the kept one, cache and all.

import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {finishedGame, launchBrowser, makeWebRoot, openPage, pause, scriptExit, sourceRoot, startServer, tap,
        tapUntilOver, waitForLine, WATCH_GAME} from './support.mjs';

// Offline, the probe fails again and again: the menu still says so after several of its 2 s
// ticks, and the buttons that need the server stay disabled.
const OFFLINE = `until 30 expect scene MainMenu
wait 5
expect text serverStatusLabel Server Status: Offline
expect disabled onlineButton
expect disabled scoreButton
echo menu shown
${WATCH_GAME}`;

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// Resolves once a service worker has taken the page over (its cache is filled by then).
async function keptForOffline(page) {
  await page.waitForFunction(() => navigator.serviceWorker && navigator.serviceWorker.controller !== null,
                             {timeout: 60000, polling: 100});
  return page.evaluate(() => caches.keys());
}

test('with its server stopped, the page opens again and plays against the computer by taps', async () => {
  const server = await startServer({webRoot: makeWebRoot({'offline.txt': OFFLINE})});
  const page = await openPage(browser, {width: 844, height: 390, scale: 3, touch: true});
  try {
    await page.goto(server.url);
    const kept = await keptForOffline(page);
    assert.equal(kept.filter((name) => name.startsWith('velmora-')).length, 1, kept.join(', '));
    // The script is not one of the page's own files: fetched once through the worker, its copy
    // serves the offline run.
    assert.equal(await page.evaluate(() => fetch('offline.txt', {cache: 'no-store'}).then((r) => r.status)), 200);
    await server.stop();
    // The installed app's start, the page's bare address, and then the page with a query.
    await page.goto(server.url);
    await page.waitForFunction(() => velmoraStats.firstFrameMs !== null, {timeout: 30000, polling: 50});
    await page.goto(`${server.url}?script=offline.txt&realtime=1`);
    await waitForLine(page, 'menu shown');
    await tap(page, 400, 450);  // Easy
    await waitForLine(page, 'game shown');
    await tapUntilOver(page);
    await waitForLine(page, 'dump end');
    assert.equal(await scriptExit(page), 0, page.lines.join('\n'));
    const game = finishedGame(page.lines);
    assert.ok([...game.board].filter((c) => c !== '.').length >= 5, game.board);
    // The game scene prints its state after every check; the last one is a game-over state:
    // a draw (92), the computer's win (95) or the player's (96).
    const states = page.lines.filter((line) => /^\d+$/.test(line));
    assert.match(states.at(-1) || '', /^(92|95|96)$/, page.lines.join('\n'));
  } finally {
    await page.close();
    await server.stop();
  }
});

// A new build, as the build makes it: a changed file and the worker written again for it.
function rebuild(root, marker) {
  const page = path.join(root, 'index.html');
  fs.writeFileSync(page, fs.readFileSync(page, 'utf8').replace('</html>', `<!-- ${marker} -->\n</html>`));
  execFileSync('cmake', [`-DROOT=${root}`, '-P', path.join(sourceRoot, 'app/web/ServiceWorker.cmake')]);
}

test('a new build of the page is kept in a cache of its own, and the old cache goes', async () => {
  const root = makeWebRoot();
  const server = await startServer({webRoot: root});
  try {
    let page = await openPage(browser);
    await page.goto(server.url);
    const [first] = await keptForOffline(page);
    rebuild(root, 'build two');
    // The old build still answers the next load; meanwhile the browser finds the new worker,
    // which fills its cache and waits until no page of the old build is open.
    await page.reload();
    assert.equal((await page.content()).includes('build two'), false);
    await page.waitForFunction(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      return registration.waiting !== null;
    }, {timeout: 60000, polling: 200});
    await page.close();

    page = await openPage(browser);
    for (let tries = 0; tries < 50; ++tries) {
      await page.goto(server.url);
      if ((await page.content()).includes('build two')) break;
      await pause(200);
    }
    assert.ok((await page.content()).includes('build two'), 'the new build answers once the old one is closed');
    const kept = (await page.evaluate(() => caches.keys())).filter((name) => name.startsWith('velmora-'));
    assert.equal(kept.length, 1, kept.join(', '));
    assert.notEqual(kept[0], first);
    await page.close();
  } finally {
    await server.stop();
    fs.rmSync(root, {recursive: true, force: true});
  }
});

test('a worker whose files on the server are not those of its build is not installed', async () => {
  const root = makeWebRoot();
  // A file changed after the worker was written: the server holds neither build whole.
  fs.appendFileSync(path.join(root, 'velmora.js'), '\n// changed\n');
  const server = await startServer({webRoot: root});
  try {
    const page = await openPage(browser);
    await page.goto(server.url);
    const outcome = await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.register('service-worker.js');
      const worker = registration.installing || registration.waiting || registration.active;
      const settled = () => worker.state === 'activated' || worker.state === 'redundant';
      if (!settled()) await new Promise((resolve) => worker.addEventListener('statechange', () => settled() && resolve()));
      return worker.state;
    });
    assert.equal(outcome, 'redundant');
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller), null);
    await page.close();
  } finally {
    await server.stop();
    fs.rmSync(root, {recursive: true, force: true});
  }
});

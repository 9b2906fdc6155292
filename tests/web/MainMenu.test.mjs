// The page loads and shows the main menu, drawn whole and in the right places: on a desktop
// window of the design's shape and on a phone held sideways (a wider shape, cropped top and
// bottom, at three device pixels per CSS pixel), where the texts docked to the bottom corners
// are drawn whole inside the screen, and again after the shape changes.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {designToViewport, launchBrowser, makeWebRoot, openPage, scriptExit, startServer, tap, tempDir, waitForLine} from './support.mjs';

const MENU = `until 30 expect scene MainMenu
until 30 expect enabled onlineButton
until 30 expect enabled privacyPolicyButton
until 30 expect text serverStatusLabel Server Status: Online
echo menu shown
wait 120
`;

const HIDDEN = `expect scene Splash
echo splash shown
until 30 expect scene MainMenu
echo menu shown
`;

// The page offers no Quit: the script reads the menu, then waits for the game that the test
// starts by tapping the Local button after a tap where Quit stands on the desktop.
const NO_QUIT = `until 30 expect scene MainMenu
expect hidden quitButton
expect visible privacyPolicyButton
echo menu without quit
until 60 expect scene Game
echo game shown
`;

let browser;
let server;
const shots = tempDir('velmora-web-shots-');

before(async () => {
  server = await startServer({webRoot: makeWebRoot({'menu.txt': MENU, 'hidden.txt': HIDDEN, 'noquit.txt': NO_QUIT})});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The canvas pixel (r, g, b) under a design point.
async function pixelAt(page, x, y) {
  const at = designToViewport(page, x, y);
  return page.evaluate((cssX, cssY) => {
    const canvas = document.getElementById('velmora-canvas');
    const ratio = canvas.width / canvas.clientWidth;
    const data = canvas.getContext('2d').getImageData(Math.round(cssX * ratio), Math.round(cssY * ratio), 1, 1).data;
    return [data[0], data[1], data[2]];
  }, at.x, at.y);
}

// How many of the canvas's pixels in a design rectangle are light (text on a button), or at
// least as light as the given [r, g, b] in every channel (a dimmer text).
async function lightShare(page, x0, y0, x1, y1, least = [221, 221, 221]) {
  const a = designToViewport(page, x0, y1);
  const b = designToViewport(page, x1, y0);
  return page.evaluate((ax, ay, bx, by, [r, g, b]) => {
    const canvas = document.getElementById('velmora-canvas');
    const ratio = canvas.width / canvas.clientWidth;
    const x = Math.round(ax * ratio), y = Math.round(ay * ratio);
    const w = Math.round((bx - ax) * ratio), h = Math.round((by - ay) * ratio);
    const data = canvas.getContext('2d').getImageData(x, y, w, h).data;
    let light = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] >= r && data[i + 1] >= g && data[i + 2] >= b) light++;
    return light / (w * h);
  }, a.x, a.y, b.x, b.y, least);
}

// The part of the design area that the page shows: the design covers the viewport and the
// overflow is cropped evenly, so the visible area is centred.
function visibleArea(page) {
  const {width, height} = page.viewport();
  const scale = Math.max(width / 1280, height / 720);
  const w = Math.min(1280, width / scale), h = Math.min(720, height / scale);
  return {x: (1280 - w) / 2, y: (720 - h) / 2, width: w, height: h};
}

// The share of text-coloured pixels in the menu's two bottom texts, where the layout docks
// them: 24 units in from the visible area's sides and 18 up from its bottom, 28 high.
async function bottomTexts(page) {
  const v = visibleArea(page);
  const bottom = v.y + 18, top = v.y + 46;
  const version = await lightShare(page, v.x + 24, bottom, v.x + 200, top, [120, 120, 170]);
  // "Server Status: Online" is right-aligned against the box's right edge.
  const right = v.x + v.width - 24;
  const status = await lightShare(page, right - 220, bottom, right, top, [170, 170, 230]);
  return {version, status};
}

// Waits (up to a few seconds: a resize is taken at the next frame) until both bottom texts are
// drawn where they belong.
async function expectBottomTexts(page, what) {
  let shares;
  for (let tries = 0; tries < 50; tries++) {
    shares = await bottomTexts(page);
    if (shares.version > 0.04 && shares.status > 0.04) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what}: the version and server status texts are not drawn whole inside the screen ` +
              `(text covers ${shares.version} and ${shares.status} of their boxes)`);
}

// Waits (a few seconds at most: it is drawn at the next frame) until a design rectangle holds
// some light text.
async function expectDrawn(page, what, x0, y0, x1, y1, least) {
  let share = 0;
  for (let tries = 0; tries < 50; tries++) {
    share = await lightShare(page, x0, y0, x1, y1, least);
    if (share > 0.02) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what} is not drawn (text covers ${share} of its box)`);
}

const shapes = [
  {name: 'desktop', width: 1280, height: 720, scale: 1, touch: false},
  {name: 'phone', width: 844, height: 390, scale: 3, touch: true},
];

for (const shape of shapes) {
  test(`the main menu is drawn whole on a ${shape.name} screen`, async () => {
    const page = await openPage(browser, shape);
    await page.goto(`${server.url}?script=menu.txt&realtime=1`);
    await waitForLine(page, 'menu shown');
    await page.screenshot({path: path.join(shots, `menu-${shape.name}.png`)});

    // The backing store follows the device pixel ratio, so a phone's picture is sharp.
    const size = await page.evaluate(() => {
      const c = document.getElementById('velmora-canvas');
      return [c.width, c.height];
    });
    assert.deepEqual(size, [shape.width * shape.scale, shape.height * shape.scale]);

    // The one-player buttons are violet, the multiplayer ones teal, each with its white title.
    const violet = ([r, g, b]) => b > 180 && r > 80 && g < r;
    const teal = ([r, g, b]) => g > 150 && b > 150 && r < 120;
    for (const [name, x, y, looks] of [['easy', 300, 460, violet], ['hard', 300, 284, violet],
                                       ['local', 980, 460, teal], ['score', 980, 284, teal]]) {
      const rgb = await pixelAt(page, x, y);
      assert.ok(looks(rgb), `${name} button at (${x}, ${y}) is ${rgb}`);
    }
    for (const [name, y] of [['easy', 450], ['local', 450]]) {
      const x = name === 'easy' ? 400 : 880;
      const share = await lightShare(page, x - 60, y - 14, x + 60, y + 14);
      assert.ok(share > 0.08 && share < 0.7, `${name} title covers ${share} of its line`);
    }
    // Between the buttons the dark background shows.
    const gap = await pixelAt(page, 640, 400);
    assert.ok(gap[0] < 90 && gap[1] < 90 && gap[2] < 120, `the background between the buttons is ${gap}`);
    // The version and the server status sit whole in the bottom corners of what the screen
    // shows, however much of the design area its shape cuts off.
    await expectBottomTexts(page, shape.name);
    await page.close();
  });
}

test('turning a phone round lays the menu out again for the new shape', async () => {
  const phone = shapes.find((s) => s.name === 'phone');
  const page = await openPage(browser, phone);
  await page.goto(`${server.url}?script=menu.txt&realtime=1`);
  await waitForLine(page, 'menu shown');
  await expectBottomTexts(page, 'held sideways');
  // A 4:3 shape is cropped at the sides instead of top and bottom: the texts move in with the
  // visible area's sides and down to its bottom.
  await page.setViewport({width: 768, height: 576, deviceScaleFactor: 3, isMobile: true, hasTouch: true});
  await expectBottomTexts(page, 'at 4:3');
  await page.setViewport({width: phone.width, height: phone.height, deviceScaleFactor: 3, isMobile: true, hasTouch: true});
  await expectBottomTexts(page, 'sideways again');
  await page.close();
});

test('the page has no Quit, and a tap where it stands on the desktop leaves the menu working', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}?script=noquit.txt&realtime=1`);
  await waitForLine(page, 'menu without quit');
  // Where the desktop's Quit is, the page shows the background, not a button.
  const spot = await pixelAt(page, 765, 160);
  assert.ok(spot[0] < 90 && spot[1] < 90 && spot[2] < 120, `(765, 160) is ${spot}`);
  await tap(page, 765, 160);
  // The loop still runs and the menu still answers taps: the Local button starts a game.
  await tap(page, 880, 450);
  await waitForLine(page, 'game shown');
  assert.equal(await scriptExit(page), 0);
  await page.close();
});

test('the privacy policy opens in a new tab, and the page digests passwords as the desktop does', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}?script=menu.txt&realtime=1`);
  await waitForLine(page, 'menu shown');
  // The page's own window.open, watched: what it is asked to open, and where.
  await page.evaluate(() => {
    const open = window.open.bind(window);
    window.openedPages = [];
    window.open = (url, target, features) => {
      window.openedPages.push({url: String(url), target, features});
      return open(url, target, features);
    };
  });
  // On a busy machine the menu can be in its scene before its buttons are drawn: the tap waits
  // for the button's light title on the canvas.
  await expectDrawn(page, 'the Privacy Policy button', 425, 140, 605, 180, [200, 200, 230]);
  await tap(page, 515, 160);  // Privacy Policy
  // The new tab comes to the front and this page goes to the background, where animation
  // frames stop: the wait looks on a timer of its own rather than on frames.
  await page.waitForFunction(() => window.openedPages.length > 0, {timeout: 10000, polling: 100});
  const [opened] = await page.evaluate(() => window.openedPages);
  assert.equal(new URL(opened.url, server.url).href, `${server.url}assets/privacy.html`);
  assert.equal(opened.target, '_blank');
  assert.match(opened.features, /noopener/);
  const privacy = await fetch(new URL(opened.url, server.url));
  assert.equal(privacy.status, 200);

  // The bundled MD5 library, fed the bytes the game hands it, against OpenSSL's (node's).
  for (const text of ['', 'alice-secret', 'pässwörd ✓', 'x'.repeat(1000)]) {
    const bytes = [...Buffer.from(text, 'utf8')];
    const digest = await page.evaluate((b) => Module.velmoraMd5(new Uint8Array(b)), bytes);
    assert.equal(digest, crypto.createHash('md5').update(text, 'utf8').digest('hex'), JSON.stringify(text));
  }
  await page.close();
});

test('a hidden page stands still: the splash waits out the time the page was hidden', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}?script=hidden.txt&realtime=1`);
  await waitForLine(page, 'splash shown');
  const shownAt = Date.now();
  const setHidden = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', {configurable: true, get: () => h});
      Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => (h ? 'hidden' : 'visible')});
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  await setHidden(true);
  await new Promise((r) => setTimeout(r, 3000));
  await setHidden(false);
  await waitForLine(page, 'menu shown');
  // The splash lasts 2 s of the game's time; the 3 s in the background do not count.
  const elapsed = Date.now() - shownAt;
  assert.ok(elapsed >= 4500, `the menu came ${elapsed} ms after the splash`);
  await page.close();
});

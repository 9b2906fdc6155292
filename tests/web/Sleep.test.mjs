// The page's loop sleeps while nothing on screen changes: a still menu asks for (almost) no
// animation frames and draws nothing, yet a tap, a resize and a move timer's countdown on a
// still board are each drawn when they happen. Animation frames are counted by a wrapper the
// page is given before it loads.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {launchBrowser, makeWebRoot, openPage, pause, runDesktopClient, sourceRoot, startServer, tap,
        tempDir} from './support.mjs';

let browser;
let server;
let profile;

before(async () => {
  server = await startServer({
    webRoot: makeWebRoot(),
    // The end-to-end tests' short timings: the desktop player's own move times out after 6 s,
    // while the page counts the opponent's 12 s down.
    args: ['--delay-load-opponent-list', '1', '--delay-state-waiting-opponent', '0.5', '--my-timer-limit', '6',
           '--opponent-timer-limit', '12'],
  });
  browser = await launchBrowser();
  profile = tempDir('velmora-web-sleep-');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (profile) fs.rmSync(profile, {recursive: true, force: true});
});

// A page whose animation frame requests are counted (window.framesAsked).
async function countingPage() {
  const page = await openPage(browser);
  await page.evaluateOnNewDocument(() => {
    window.framesAsked = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      window.framesAsked++;
      return ask(callback);
    };
  });
  return page;
}

// What the page did over ms: animation frames asked for, frames drawn, and the numbers that
// the accessibility tree's texts showed (a timer label's seconds; sampled every 50 ms).
async function watch(page, ms) {
  const start = await page.evaluate(() => [window.framesAsked, velmoraStats.frames]);
  const texts = new Set();
  const until = Date.now() + ms;
  while (Date.now() < until) {
    for (const text of await page.evaluate(() => [...document.querySelectorAll('#velmora-a11y p')]
      .map((e) => e.textContent).filter((t) => /^[0-9]+$/.test(t)))) texts.add(text);
    await pause(50);
  }
  const end = await page.evaluate(() => [window.framesAsked, velmoraStats.frames]);
  return {asked: end[0] - start[0], drawn: end[1] - start[1], texts: [...texts]};
}

const waitForButton = (page, name, timeout = 30000) =>
  page.waitForFunction((name) => [...document.querySelectorAll('#velmora-a11y button')]
    .some((e) => e.textContent === name && e.getAttribute('aria-disabled') !== 'true'),
  {timeout, polling: 50}, name);

const activate = (page, name) => page.evaluate((name) => {
  const button = [...document.querySelectorAll('#velmora-a11y button')].find((e) => e.textContent === name);
  if (!button) throw new Error(`no button "${name}" in the tree`);
  button.click();
}, name);

test('a still menu asks for no animation frames, and a tap and a resize are drawn at once', async () => {
  const page = await countingPage();
  await page.goto(server.url);
  await waitForButton(page, 'Online 2 Players');
  await pause(500);
  const still = await watch(page, 2000);
  assert.equal(still.drawn, 0, 'a still menu draws nothing');
  // The menu's probe of the server wakes it about once a second; a loop on every animation
  // frame would have asked for 120.
  assert.ok(still.asked <= 8, `animation frames asked for on a still menu: ${still.asked}`);

  const drawnBefore = await page.evaluate(() => velmoraStats.frames);
  await tap(page, 880, 362);  // Online 2 Players: the press and the login screen's fade
  await page.waitForFunction((n) => velmoraStats.frames > n, {timeout: 2000, polling: 20}, drawnBefore);
  await waitForButton(page, 'Log In');
  await pause(500);
  const login = await page.evaluate(() => velmoraStats.frames);
  await page.setViewport({width: 1024, height: 768});
  await page.waitForFunction((n) => velmoraStats.frames > n, {timeout: 2000, polling: 20}, login);
  await pause(300);
  const resized = await watch(page, 1000);
  assert.equal(resized.drawn, 0, 'drawn once for the new size, then still again');
  await page.close();
});

test('a move timer counts down on a still board while the loop otherwise sleeps', async () => {
  // The desktop player creates a game and never taps, so the page's player watches the
  // opponent's timer count down.
  const desktop = runDesktopClient({scriptFile: path.join(sourceRoot, 'tests/e2e/scripts/idle-alice.txt'), profile,
                                    server: server.host});
  const page = await countingPage();
  try {
    await page.goto(server.url);
    await waitForButton(page, 'Online 2 Players');
    await activate(page, 'Online 2 Players');
    await waitForButton(page, 'Register');
    // The register form's fields, filled in as a screen reader's user does: each field of the
    // tree activated (which gives the canvas's edit box the focus), then typed into.
    const fields = [['Nickname', 1, 'bob'], ['E-mail', 0, 'bob@example.com'], ['Password', 1, 'bob-secret'],
                    ['Repeat password', 0, 'bob-secret']];
    for (const [label, index, text] of fields) {
      await page.evaluate((label, index) => {
        document.querySelectorAll(`#velmora-a11y input[aria-label="${label}"]`)[index].click();
      }, label, index);
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'velmora-text',
                                 {timeout: 5000, polling: 20});
      await page.keyboard.type(text, {delay: 10});
      await page.waitForFunction((label, index, length) =>
        document.querySelectorAll(`#velmora-a11y input[aria-label="${label}"]`)[index].value.length === length,
      {timeout: 5000, polling: 20}, label, index, text.length);
      await page.evaluate(() => document.activeElement.blur());
    }
    await activate(page, 'Register');
    // The desktop player's open game in the lobby, by its player's name and score.
    const pick = await page.waitForFunction(() => [...document.querySelectorAll('#velmora-a11y button')]
      .find((e) => e.textContent.startsWith('alice ') && e.getAttribute('aria-disabled') !== 'true')?.textContent,
    {timeout: 60000, polling: 50}).then((h) => h.jsonValue());
    await activate(page, pick);
    await page.waitForFunction(() => /Opponent Turn/.test(document.querySelector('#velmora-a11y [aria-live]').textContent),
                               {timeout: 30000, polling: 50});
    const countdown = await watch(page, 3000);
    assert.ok(countdown.texts.length >= 3, `the timer label counts down: ${JSON.stringify(countdown.texts)}`);
    assert.ok(countdown.drawn >= 2 && countdown.drawn <= 12,
              `a frame per tick of the timer (and the poll's answers), not 60 a second: ${countdown.drawn}`);
    assert.ok(countdown.asked <= 40, `animation frames asked for during the countdown: ${countdown.asked}`);
  } finally {
    desktop.kill();
    await page.close();
  }
});

// Invite links between two browsers through a real velmora-server: alice creates a game, taps
// the waiting screen's button to copy its link and leaves the page (it is hidden, as when she
// switches to a messenger to paste the link); bob opens that link in a browser of his own, is
// told whose game it is, registers and lands in alice's game, which waits for her; alice comes
// back, and the match is played to its end, with only its result on either record. The same
// link opened once the game is over says so and leads back to the menu.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launchBrowser, makeWebRoot, openPage, pause, scriptExit, startServer, tap, waitForLine} from './support.mjs';

const register = (name) => `until 30 expect scene LogInNRegister
type nickname4RegisterEditbox ${name}
type emailEditbox ${name}@example.com
type password4RegisterEditbox ${name}-secret
type passwordConfirm4RegisterEditbox ${name}-secret
click registerButton
`;

// From the menu through a registration and the lobby's "Create Game" to the waiting screen.
const createGame = (name) => `until 30 expect scene MainMenu
until 30 expect enabled onlineButton
click onlineButton
${register(name)}until 30 expect scene OnlinePlayers
click createGameButton
until 10 expect scene Game
`;

// alice: the invite, and X along the bottom row.
const ALICE = `${createGame('alice')}until 30 expect visible inviteButton
expect visible inviteLabel
echo alice: invite offered
until 30 expect text inviteButton Link Copied
echo alice: link copied
until 120 expect value gameState 98
expect hidden inviteLabel
expect hidden inviteButton
wait 1
tap elementButton0
until 60 expect value gameState 98
wait 1
tap elementButton1
until 60 expect value gameState 98
wait 1
tap elementButton2
until 10 expect value gameState 100
echo alice: won
`;

// bob: from the link through the menu (which goes on by itself once the server has answered)
// to the login, which names alice, then straight into alice's game as O, where he waits for
// her to come back with no countdown running.
const BOB = `until 30 expect scene LogInNRegister
until 30 expect text inviteLabel Log in or register to join alice's game.
${register('bob')}until 30 expect scene Game
echo bob: in the game
until 30 expect text textMessageLabel Waiting for alice to come back...
echo bob: waiting for alice
until 120 expect value gameState 98
wait 1
tap elementButton3
until 60 expect value gameState 98
wait 1
tap elementButton4
until 60 expect value gameState 100
expect visible elementButton2/xWinSprite
echo bob: lost
`;

// carol: the same link once the game is over, and the way back from it.
const CAROL = `until 30 expect scene LogInNRegister
until 30 expect text inviteLabel alice's game has ended. Back leads to the menu.
click returnButton
until 10 expect scene MainMenu
echo carol: back at the menu
`;

// dave, on a browser with a share sheet: the first sheet is cancelled, the second shares.
const DAVE = `${createGame('dave')}until 30 expect text inviteButton Share Link
echo dave: invite offered
until 30 expect disabled inviteButton
until 30 expect enabled inviteButton
expect text inviteButton Share Link
echo dave: sheet cancelled
until 30 expect text inviteButton Link Shared
echo dave: link shared
`;

let server;
const browsers = [];

before(async () => {
  server = await startServer({
    webRoot: makeWebRoot({'alice.txt': ALICE, 'bob.txt': BOB, 'carol.txt': CAROL, 'dave.txt': DAVE}),
    args: ['--delay-load-opponent-list', '1', '--delay-state-waiting-opponent', '0.5', '--my-timer-limit', '6',
           '--opponent-timer-limit', '12'],
  });
});

after(async () => {
  for (const browser of browsers) await browser.close();
  await server?.stop();
});

// A browser of its own (its own storage, so its own remembered login) whose pages may use the
// clipboard.
async function player() {
  const browser = await launchBrowser();
  browsers.push(browser);
  await browser.defaultBrowserContext().overridePermissions(
      new URL(server.url).origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  return openPage(browser);
}

// The page is hidden as a browser hides it when the player switches to another app, and later
// shown again: the page is told so, and the game's loop stops and starts again with it. (Chromium's
// own freeze would leave the page hidden for good once it is resumed, so it is not used.)
async function setHidden(page, hidden) {
  await page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', {configurable: true, get: () => hidden});
    Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => (hidden ? 'hidden' : 'visible')});
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// The score table's rows, as the server gives them.
async function scores() {
  const params = JSON.stringify({command: 'getScore', parameters: {}});
  const answer = await fetch(`${server.url}QuorvixServer/hola.data?params=${encodeURIComponent(params)}`);
  return (await answer.json()).scores.map((row) => row.score);
}

let link;

test('a link shared from the waiting screen while its page is hidden brings a friend into a match that waits for its creator', async () => {
  const alice = await player();
  const bob = await player();
  await alice.goto(`${server.url}?script=alice.txt&realtime=1`);
  await waitForLine(alice, 'alice: invite offered');
  assert.equal(await alice.evaluate(() => Boolean(navigator.share)), false, 'this browser copies, it has no share sheet');
  await tap(alice, 272, 200);  // the invite button
  await waitForLine(alice, 'alice: link copied');
  link = await alice.evaluate(() => navigator.clipboard.readText());
  assert.match(link, new RegExp(`^${server.url.replace(/[.]/g, '\\.')}\\?join=[1-9][0-9]*$`));

  // alice goes to paste the link elsewhere; bob follows it meanwhile.
  const polls = () => alice.lines.filter((line) => line.includes('"command":"getGameData"')).length;
  await setHidden(alice, true);
  const hiddenAt = Date.now();
  const pollsBefore = polls();
  await bob.goto(`${link}&script=bob.txt&realtime=1`);
  await waitForLine(bob, 'bob: in the game');
  assert.equal(new URL(bob.url()).searchParams.has('join'), false, 'the address bar forgets the invite');
  await waitForLine(bob, 'bob: waiting for alice');
  await pause(Math.max(0, hiddenAt + 30000 - Date.now()));  // alice is away for 30 s
  assert.deepEqual(await scores(), [], 'nobody has a result yet');
  assert.equal(polls(), pollsBefore, 'the hidden page has not polled');
  await setHidden(alice, false);
  assert.equal(await scriptExit(alice, 180000), 0, `alice:\n${alice.lines.join('\n')}\n\nbob:\n${bob.lines.join('\n')}`);
  assert.equal(await scriptExit(bob, 60000), 0, `bob:\n${bob.lines.join('\n')}\n\nalice:\n${alice.lines.join('\n')}`);
  assert.deepEqual(await scores(), ['1. alice  1 W / 0 L / 0 D', '2. bob  0 W / 1 L / 0 D'],
                   'the time away changed neither record: only the result counts');
  await alice.close();
  await bob.close();
});

test('the link of a game that is over says so and leads back to the menu', async () => {
  assert.ok(link, 'the first test made the link');
  const carol = await player();
  await carol.goto(`${link}&script=carol.txt&realtime=1`);
  assert.equal(await scriptExit(carol, 90000), 0, carol.lines.join('\n'));
  await carol.close();
});

test('where the browser has a share sheet the button shares the link, and a cancelled sheet offers it again', async () => {
  const dave = await player();
  // Headless chromium on Linux has no share sheet: a stand-in records what it is given and
  // settles after a moment, the first time as a player who closes the sheet.
  await dave.evaluateOnNewDocument(() => {
    window.shared = [];
    navigator.share = (data) => {
      window.shared.push(data);
      const cancel = window.shared.length === 1;
      return new Promise((resolve, reject) => setTimeout(
          () => (cancel ? reject(new DOMException('Share canceled', 'AbortError')) : resolve()), 500));
    };
  });
  await dave.goto(`${server.url}?script=dave.txt&realtime=1`);
  await waitForLine(dave, 'dave: invite offered');
  await tap(dave, 272, 200);
  await waitForLine(dave, 'dave: sheet cancelled');
  await tap(dave, 272, 200);
  assert.equal(await scriptExit(dave, 60000), 0, dave.lines.join('\n'));
  const shared = await dave.evaluate(() => window.shared);
  assert.equal(shared.length, 2);
  for (const data of shared) assert.match(data.url, /\?join=[1-9][0-9]*$/);
  await dave.close();
});

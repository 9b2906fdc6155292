// Games played in the page by taps on the canvas, as a player's finger plays them: two players
// on one device (whose console has no error in it), and one player against the hard computer. The page runs a script on the wall
// clock that only says where the game is and, at the end, what the board shows; every move is
// a tap.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {cellCentre as cell, finishedGame, launchBrowser, makeWebRoot, openPage, pause, scriptExit, startServer, tap,
        tapUntilOver, waitForLine, WATCH_GAME} from './support.mjs';

// The script reports the scenes and dumps the finished game's graph. Its last line asks for
// the one-player game's "player won" state (96): against the hard computer that must fail, and
// the failure report names the state found instead.
const WATCH = `until 30 expect scene MainMenu
echo menu shown
${WATCH_GAME}expect value gameState 96
`;

let browser;
let server;

before(async () => {
  server = await startServer({webRoot: makeWebRoot({'watch.txt': WATCH})});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('two players on one device: the first to move wins along the bottom row', async () => {
  const page = await openPage(browser, {width: 1280, height: 720, scale: 2, touch: true});
  await page.goto(`${server.url}?script=watch.txt&realtime=1`);
  await waitForLine(page, 'menu shown');
  await tap(page, 880, 450);  // Local 2 Players
  await waitForLine(page, 'game shown');
  for (const n of [0, 3, 1, 4, 2]) {
    await tap(page, ...cell(n));
    await pause(700);  // the piece lands before the other player's turn
  }
  await waitForLine(page, 'game over');
  await waitForLine(page, 'dump end');
  const game = finishedGame(page.lines);
  const first = game.board[0];
  assert.match(first, /^[XO]$/, game.board);
  const second = first === 'X' ? 'O' : 'X';
  assert.equal(game.board, `${first}${first}${first}${second}${second}....`);
  assert.deepEqual(game.winning, [0, 1, 2]);

  // A game that goes as it should leaves no error in the console: the menu's request and the
  // other normal lines are at the console's normal level.
  const errors = page.messages.filter((m) => m.type === 'error');
  assert.deepEqual(errors, [], page.messages.map((m) => `${m.type}: ${m.text}`).join('\n'));
  const request = page.messages.find((m) => m.text.startsWith('JsonData = '));
  assert.ok(request, `the menu's request is traced:\n${page.lines.join('\n')}`);
  assert.ok(['log', 'info'].includes(request.type), `"${request.text}" is at the level ${request.type}`);
  await page.close();
});

test('two players on one device with the keys 1 to 9, which stand for the cells', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}?script=watch.txt&realtime=1`);
  await waitForLine(page, 'menu shown');
  await tap(page, 880, 450);  // Local 2 Players
  await waitForLine(page, 'game shown');
  for (const key of ['1', '4', '2', '5', '3']) {  // 1 is the bottom-left cell
    await page.keyboard.press(key);
    await pause(700);
  }
  await waitForLine(page, 'dump end');
  const game = finishedGame(page.lines);
  assert.deepEqual(game.winning, [0, 1, 2], game.board);
  await page.close();
});

test('against the hard computer: taps fill the board and the computer never loses', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.url}?script=watch.txt&realtime=1`);
  await waitForLine(page, 'menu shown');
  await tap(page, 400, 274);  // Hard
  await waitForLine(page, 'game shown');
  await tapUntilOver(page);
  assert.equal(await scriptExit(page), 1, page.lines.join('\n'));
  const game = finishedGame(page.lines);
  const pieces = [...game.board].filter((c) => c !== '.').length;
  assert.ok(pieces >= 5, `a finished game has at least five pieces: ${game.board}`);
  // 92: a draw, 95: the computer won.
  const report = page.lines.find((line) => line.includes('expected value gameState to be "96"'));
  assert.match(report || '', /found "(92|95)"$/, page.lines.join('\n'));
  if (game.winning.length) assert.equal(report.endsWith('found "95"'), true, game.board);
  await page.close();
});

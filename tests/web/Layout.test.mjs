// Every screen on the shapes a page really has (phones held sideways with and without the
// address bar, small and large; tablets; desktop windows of 16:9 and 5:4), walked through by
// one script per shape against a real velmora-server: the splash, the menu, each game, the
// pause panel, a created online game with its invite, the login, the lobby and the score
// table. From each screen's dump: everything the player must see lies inside what the page
// shows, no two things a finger taps share a tap, nothing lies over the board, and every tap
// target is a finger's size. On the design's 16:9 shape every node stands exactly where it
// always has. A page held upright is asked to turn, in the words of what it is.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {after, before, test} from 'node:test';

import {parseDump, layoutFaults} from './layoutCheck.mjs';
import {launchBrowser, makeWebRoot, openPage, scriptExit, startServer} from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Each screen is announced ("=== NAME") and dumped; nickname keeps each shape's player apart.
const walk = (nickname) => `expect scene Splash
echo === Splash
dump
until 30 expect scene MainMenu
until 30 expect enabled onlineButton
until 30 expect enabled scoreButton
echo === MainMenu
dump
click easyButton
until 5 expect scene Game
until 5 expect value gameState 98
echo === GameOnePlayer
dump
click pauseButton
until 5 expect visible pauseMenu
wait 3
echo === Paused
dump
click homeButton
until 5 expect scene MainMenu
click localButton
until 5 expect scene Game
echo === GameTwoPlayers
dump
click pauseButton
wait 3
click homeButton
until 5 expect scene MainMenu
until 30 expect enabled onlineButton
click onlineButton
until 5 expect scene LogInNRegister
echo === LogInNRegister
dump
type nickname4RegisterEditbox ${nickname}
type emailEditbox ${nickname}@example.com
type password4RegisterEditbox ${nickname}-secret
type passwordConfirm4RegisterEditbox ${nickname}-secret
click registerButton
until 30 expect scene OnlinePlayers
wait 1
echo === OnlinePlayers
dump
click createGameButton
until 10 expect scene Game
until 30 expect visible inviteLabel
until 30 expect visible inviteButton
echo === GameOnlineWaiting
dump
click pauseButton
wait 3
click homeButton
until 5 expect scene MainMenu
until 30 expect enabled scoreButton
click scoreButton
until 5 expect scene Score
wait 1
echo === Score
dump
echo === end
`;

const SCREENS = ['Splash', 'MainMenu', 'GameOnePlayer', 'Paused', 'GameTwoPlayers', 'LogInNRegister', 'OnlinePlayers',
                 'GameOnlineWaiting', 'Score'];

// Landscape shapes are played; upright ones are asked to turn (hint: its words).
const SHAPES = [
  {width: 844, height: 334, scale: 3, touch: true},  // a 19.5:9 phone sideways, address bar shown
  {width: 844, height: 390, scale: 3, touch: true},
  {width: 915, height: 412, scale: 2.625, touch: true},
  {width: 740, height: 360, scale: 3, touch: true},
  {width: 667, height: 375, scale: 2, touch: true},
  {width: 1024, height: 768, scale: 2, touch: true},
  {width: 1280, height: 720, scale: 1, touch: false, design: true},
  {width: 2560, height: 1440, scale: 1, touch: false, design: true},
  {width: 1280, height: 1024, scale: 1, touch: false},
  {width: 2400, height: 1080, scale: 1, touch: false},
  {width: 390, height: 844, scale: 3, touch: true, hint: 'Turn the phone sideways to play.'},
  {width: 768, height: 1024, scale: 2, touch: true, hint: 'Turn the tablet sideways to play.'},
  {width: 834, height: 1194, scale: 2, touch: true, hint: 'Turn the tablet sideways to play.'},
];

const shapeName = (s) => `${s.width}x${s.height}`;

// The boxes of the design's shape, as they stood before the layout by content: screen ->
// {visible, nodes: Map(path -> "kind (x, y, w, h)")}.
function designBoxes() {
  const boxes = new Map();
  const text = fs.readFileSync(path.join(here, 'layout-design-shape.txt'), 'utf8');
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const [screen, ...rest] = line.split(' ');
    if (rest[0] === 'visible') {
      boxes.set(screen, {visible: rest.slice(1).join(' '), nodes: new Map()});
    } else {
      boxes.get(screen).nodes.set(rest[1], `${rest[0]} ${rest.slice(2).join(' ')}`);
    }
  }
  return boxes;
}

const rectText = (r) => `(${r.x}, ${r.y}, ${r.w}, ${r.h})`;

// The screen's dump, from the lines the page printed: between "=== NAME" and the next "===".
function screenDump(lines, screen) {
  const from = lines.indexOf(`=== ${screen}`);
  assert.ok(from >= 0, `the walk never reached ${screen}`);
  const to = lines.findIndex((l, i) => i > from && l.startsWith('=== '));
  return parseDump(lines.slice(from + 1, to));
}

let browser;
let server;
const scripts = {};
SHAPES.forEach((shape, i) => (scripts[`walk${i}.txt`] = walk(`walker${i}`)));

before(async () => {
  server = await startServer({webRoot: makeWebRoot(scripts)});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Walks a shape and returns what the page printed, and the hint's state as the page ended.
async function walkShape(shape, index) {
  const page = await openPage(browser, {width: shape.width, height: shape.height, scale: shape.scale, touch: shape.touch});
  await page.goto(`${server.url}?script=walk${index}.txt`);
  const status = await scriptExit(page);
  assert.equal(status, 0, `${shapeName(shape)}: the walk failed:\n${page.lines.join('\n')}`);
  const hint = await page.evaluate(() => {
    const element = document.getElementById('velmora-turn');
    return {shown: getComputedStyle(element).display !== 'none', text: element.innerText.trim()};
  });
  const lines = page.lines.slice();
  await page.close();
  return {lines, hint};
}

test('every screen fits every shape of page: seen whole, nothing covered, a finger for every target', async () => {
  const design = designBoxes();
  const faults = [];
  // Two shapes at a time: each page runs its script on the simulated clock.
  const results = [];
  for (let i = 0; i < SHAPES.length; i += 2) {
    results.push(...(await Promise.all(SHAPES.slice(i, i + 2).map((shape, j) => walkShape(shape, i + j)))));
  }
  SHAPES.forEach((shape, i) => {
    const {lines, hint} = results[i];
    const name = shapeName(shape);
    if (shape.hint) {
      if (!hint.shown || hint.text !== shape.hint) faults.push(`${name}: the hint is ${JSON.stringify(hint)}, not "${shape.hint}"`);
    } else if (hint.shown) {
      faults.push(`${name}: held sideways, the page still asks to turn ("${hint.text}")`);
    }
    for (const screen of SCREENS) {
      const dump = screenDump(lines, screen);
      // Upright, the hint covers the game: it must fit, but its targets are not played there.
      for (const fault of layoutFaults(dump, {pixelRatio: shape.scale, touchSize: !shape.hint}))
        faults.push(`${name} ${screen}: ${fault}`);
      if (!shape.design) continue;
      const before = design.get(screen);
      if (rectText(dump.visible) !== before.visible)
        faults.push(`${name} ${screen}: the visible area is ${rectText(dump.visible)}, not ${before.visible}`);
      for (const node of dump.nodes) {
        if (node.path.includes('/') && dump.nodes.some((n) => n.kind === 'scrollview' && node.path.startsWith(`${n.path}/`)))
          continue;  // a list's rows come from the server
        const was = before.nodes.get(node.path);
        const now = `${node.kind} ${rectText(node.box)}`;
        if (was !== now) faults.push(`${name} ${screen}: ${node.path} is ${now}, was ${was}`);
      }
    }
  });
  assert.deepEqual(faults, []);
});

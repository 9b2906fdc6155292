// What a screen reader finds on the page: beside the canvas, the accessibility tree holds the
// menu's buttons with their titles and states, the login screen's fields by their labels, and
// the board's nine cells with what each holds; whose turn it is and the result are in a live
// region. A whole game against the computer is played by activating the tree's cells alone.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launchBrowser, makeWebRoot, openPage, startServer} from './support.mjs';

let browser;
let server;

before(async () => {
  server = await startServer({webRoot: makeWebRoot()});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The tree as Chromium's accessibility snapshot has it: every node with a role and a name,
// flattened.
async function axNodes(page) {
  const out = [];
  const walk = (node) => {
    if (!node) return;
    out.push({role: node.role, name: node.name || '', disabled: node.disabled === true, value: node.value});
    for (const child of node.children || []) walk(child);
  };
  walk(await page.accessibility.snapshot({interestingOnly: true}));
  return out;
}

const waitForTreeItem = (page, role, name, timeout = 30000) =>
  page.waitForFunction((role, name) => [...document.querySelectorAll(`#velmora-a11y ${role}`)]
    .some((e) => (e.textContent === name || e.getAttribute('aria-label') === name) &&
                 e.getAttribute('aria-disabled') !== 'true'), {timeout, polling: 50}, role, name);

// Activates a button of the tree as a screen reader does: a click on the element itself.
const activate = (page, name) => page.evaluate((name) => {
  const button = [...document.querySelectorAll('#velmora-a11y button')].find((e) => e.textContent === name);
  if (!button) throw new Error(`no button "${name}" in the tree`);
  button.click();
}, name);

test('the menu, a game and the login screen can be read, and a game played through the tree', async () => {
  const page = await openPage(browser);
  await page.goto(server.url);
  await waitForTreeItem(page, 'button', 'Online 2 Players');  // enabled once the server answered

  const menu = await axNodes(page);
  for (const title of ['Easy', 'Medium', 'Hard', 'Local 2 Players', 'Online 2 Players', 'Score Table', 'Privacy Policy'])
    assert.ok(menu.some((n) => n.role === 'button' && n.name === title && !n.disabled), `menu button ${title}: ${JSON.stringify(menu)}`);
  assert.ok(menu.some((n) => n.role === 'StaticText' && n.name === 'ONE PLAYER'), JSON.stringify(menu));
  assert.ok(menu.some((n) => n.name === 'Server Status: Online'), JSON.stringify(menu));
  assert.ok(!menu.some((n) => n.name === 'Quit'), 'the page offers no Quit, so the tree has none');

  // A game against the computer, played by the tree's cells alone until the result is read.
  await activate(page, 'Easy');
  await page.waitForFunction(() => document.querySelectorAll('#velmora-a11y button').length >= 9 &&
    [...document.querySelectorAll('#velmora-a11y button')].filter((e) => e.textContent.startsWith('Row ')).length === 9,
  {timeout: 30000, polling: 50});
  const board = await axNodes(page);
  const cells = board.filter((n) => n.role === 'button' && /^Row [1-3], column [1-3]: (empty|X|O)$/.test(n.name));
  assert.equal(cells.length, 9, JSON.stringify(board));
  assert.ok(board.some((n) => n.name === 'Pause'), 'the pause button is heard by its name');

  let moves = 0;
  for (;;) {
    // Waits until a cell can be played, or the game is over (no cell playable, a result read).
    const state = await page.waitForFunction(() => {
      const cells = [...document.querySelectorAll('#velmora-a11y button')].filter((e) => e.textContent.startsWith('Row '));
      const open = cells.filter((e) => e.getAttribute('aria-disabled') !== 'true');
      const live = document.querySelector('#velmora-a11y [aria-live]').textContent;
      if (/won|lost|draw|win|lose/i.test(live) && open.length === 0) return {over: true, live};
      if (open.length > 0) return {over: false, cell: open[0].dataset.id};
      return null;
    }, {timeout: 30000, polling: 50}).then((h) => h.jsonValue());
    if (state.over) {
      assert.ok(moves >= 3, `a game takes at least three moves of the player (${moves})`);
      break;
    }
    const before = await page.evaluate((id) => document.querySelector(`#velmora-a11y [data-id="${id}"]`).textContent, state.cell);
    assert.match(before, /: empty$/);
    await page.evaluate((id) => document.querySelector(`#velmora-a11y [data-id="${id}"]`).click(), state.cell);
    await page.waitForFunction((id) => {
      const cell = document.querySelector(`#velmora-a11y [data-id="${id}"]`);
      return cell && !cell.textContent.endsWith(': empty');
    }, {timeout: 10000, polling: 50}, state.cell);
    ++moves;
    assert.ok(moves <= 5, 'the player makes at most five moves');
  }

  // Back to the menu, then the login screen.
  await activate(page, 'Pause');
  await waitForTreeItem(page, 'button', 'Home');
  const paused = await axNodes(page);
  // After the game's end the menu that comes in offers the way home (by name, not "homeButton").
  assert.ok(paused.some((n) => n.role === 'button' && n.name === 'Home'), JSON.stringify(paused));
  assert.ok(paused.some((n) => n.role === 'StaticText' && /You (win|lose)|draw/i.test(n.name)),
            `the result is read: ${JSON.stringify(paused)}`);
  await activate(page, 'Home');
  await waitForTreeItem(page, 'button', 'Online 2 Players');
  await activate(page, 'Online 2 Players');
  await waitForTreeItem(page, 'button', 'Log In');
  const login = await axNodes(page);
  for (const label of ['Nickname', 'Password', 'E-mail', 'Repeat password'])
    assert.ok(login.some((n) => n.role === 'textbox' && n.name === label), `field ${label}: ${JSON.stringify(login)}`);
  for (const title of ['Back', 'Log In', 'Register'])
    assert.ok(login.some((n) => n.role === 'button' && n.name === title), `button ${title}`);
  await page.close();
});

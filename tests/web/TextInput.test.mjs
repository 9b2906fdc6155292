// Typing into the edit boxes of the page as a phone does: a tap on a box on the canvas focuses
// the page's hidden text field (which is what brings up an on-screen keyboard), the typed text
// reaches the box, Backspace deletes, and a password box shows dots.

import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launchBrowser, makeWebRoot, openPage, scriptExit, startServer, tap, waitForLine} from './support.mjs';

const SCRIPT = `until 30 expect scene MainMenu
until 30 expect enabled onlineButton
echo menu shown
until 10 expect scene LogInNRegister
echo login shown
until 30 expect text nickname4RegisterEditbox bob7
until 30 expect text password4RegisterEditbox s3cret
echo typed
dump
`;

let browser;
let server;

before(async () => {
  server = await startServer({webRoot: makeWebRoot({'type.txt': SCRIPT})});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('taps on edit boxes and typing fill them in, the password as dots', async () => {
  const page = await openPage(browser, {width: 1280, height: 720, scale: 2, touch: true});
  await page.goto(`${server.url}?script=type.txt&realtime=1`);
  await waitForLine(page, 'menu shown');
  await tap(page, 880, 362);  // Online 2 Players
  await waitForLine(page, 'login shown');

  await tap(page, 880, 452);  // the register form's nickname
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'velmora-text');
  assert.equal(await page.evaluate(() => document.activeElement.type), 'text');
  await page.keyboard.type('bob7', {delay: 20});

  await tap(page, 880, 312);  // its password: the field the keyboard types into turns secret
  await page.waitForFunction(() => document.activeElement && document.activeElement.type === 'password');
  await page.keyboard.type('s3crex', {delay: 20});
  await page.keyboard.press('Backspace');
  await page.keyboard.type('t');

  assert.equal(await scriptExit(page), 0, page.lines.join('\n'));
  const dump = page.lines.join('\n');
  assert.match(dump, /editbox "password4RegisterEditbox" visible enabled text="••••••"/);
  await page.close();
});

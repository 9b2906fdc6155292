// The login screen's keyboard in the page, as a phone's user meets it: each field tells the
// browser what it holds (so that a password manager fills a login and saves a new player, and
// the phone shows the right keyboard), Enter goes on to the next field and sends the form from
// the last one, and the field being typed into stays above an on-screen keyboard.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import {after, before, test} from 'node:test';

import {designToViewport, launchBrowser, makeWebRoot, openPage, startServer, tap, waitForLine} from './support.mjs';

const TO_LOBBY = `until 30 expect scene MainMenu
until 30 expect enabled onlineButton
echo menu shown
until 10 expect scene LogInNRegister
echo login shown
until 60 expect scene OnlinePlayers
echo lobby shown
`;

const LOGIN = `until 30 expect scene MainMenu
until 30 expect enabled onlineButton
echo menu shown
until 10 expect scene LogInNRegister
echo login shown
wait 600
`;

// The edit boxes (design centres, from the scene file) and what the page's field must say
// while each has the focus.
const FIELDS = {
  nicknameEditbox: {at: [400, 400], type: 'text', autocomplete: 'username', enterkeyhint: 'next'},
  passwordEditbox: {at: [400, 325], type: 'password', autocomplete: 'current-password', enterkeyhint: 'go'},
  nickname4RegisterEditbox: {at: [880, 450], type: 'text', autocomplete: 'username', enterkeyhint: 'next'},
  emailEditbox: {at: [880, 380], type: 'email', autocomplete: 'email', enterkeyhint: 'next'},
  password4RegisterEditbox: {at: [880, 310], type: 'password', autocomplete: 'new-password', enterkeyhint: 'next'},
  passwordConfirm4RegisterEditbox: {at: [880, 240], type: 'password', autocomplete: 'new-password', enterkeyhint: 'go'},
};
const BOX_HEIGHT = 56;

let browser;
let server;

// A player registered straight through the game's own request, for the login to find.
async function registerPlayer(nickname, password) {
  const params = JSON.stringify({command: 'addPlayer', parameters: {
    email: `${nickname}@example.org`, nickname, pass: crypto.createHash('md5').update(password).digest('hex')}});
  const answer = await fetch(`${server.url}QuorvixServer/hola.data?params=${encodeURIComponent(params)}`);
  const body = await answer.json();
  assert.ok(body.id_player, JSON.stringify(body));
}

before(async () => {
  server = await startServer({webRoot: makeWebRoot({'lobby.txt': TO_LOBBY, 'login.txt': LOGIN})});
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Waits until the page's hidden field has the focus and says what the named box holds.
async function expectField(page, name) {
  const want = FIELDS[name];
  try {
    await page.waitForFunction((w) => {
      const input = document.activeElement;
      return input && input.id === 'velmora-text' && input.type === w.type &&
          input.getAttribute('autocomplete') === w.autocomplete && input.getAttribute('enterkeyhint') === w.enterkeyhint;
    }, {timeout: 10000}, want);
  } catch (e) {
    const found = await page.evaluate(() => {
      const input = document.activeElement;
      return input ? `${input.id} type=${input.type} autocomplete=${input.getAttribute('autocomplete')} ` +
                     `enterkeyhint=${input.getAttribute('enterkeyhint')}` : 'nothing focused';
    });
    assert.fail(`${name}: the focused field should be ${JSON.stringify(want)}, found ${found}`);
  }
}

const forms = [
  {name: 'the registration', fields: ['nickname4RegisterEditbox', 'emailEditbox', 'password4RegisterEditbox',
                                      'passwordConfirm4RegisterEditbox'],
   typed: ['carol', 'carol@example.org', 'c4rol-pw', 'c4rol-pw']},
  {name: 'the login', fields: ['nicknameEditbox', 'passwordEditbox'], typed: ['dave', 'd4ve-pw'],
   player: ['dave', 'd4ve-pw']},
];

for (const form of forms) {
  test(`${form.name}, typed with Enter after each field, says what each field is and goes to the lobby`, async () => {
    if (form.player) await registerPlayer(...form.player);
    const page = await openPage(browser, {width: 1280, height: 720, scale: 2, touch: true});
    await page.goto(`${server.url}?script=lobby.txt&realtime=1`);
    await waitForLine(page, 'menu shown');
    await tap(page, 880, 362);  // Online 2 Players
    await waitForLine(page, 'login shown');
    await tap(page, ...FIELDS[form.fields[0]].at);
    for (let i = 0; i < form.fields.length; i++) {
      await expectField(page, form.fields[i]);
      await page.keyboard.type(form.typed[i], {delay: 10});
      await page.keyboard.press('Enter');
    }
    await waitForLine(page, 'lobby shown');
    await page.close();
  });
}

// A stand-in for the browser's visual viewport, whose height the test sets as an on-screen
// keyboard would, with the resize event the browser sends then.
async function installKeyboardView(page) {
  await page.evaluateOnNewDocument(() => {
    const view = new EventTarget();
    view.keyboard = 0;
    Object.defineProperty(view, 'width', {get: () => window.innerWidth});
    Object.defineProperty(view, 'height', {get: () => window.innerHeight - view.keyboard});
    for (const name of ['offsetLeft', 'offsetTop', 'pageLeft', 'pageTop']) view[name] = 0;
    view.scale = 1;
    Object.defineProperty(window, 'visualViewport', {configurable: true, get: () => view});
    window.velmoraKeyboard = (height) => {
      view.keyboard = height;
      view.dispatchEvent(new Event('resize'));
    };
  });
}

// Where the named box is on the screen now (CSS pixels): where the design puts it, moved with
// the canvas.
async function boxOnScreen(page, name) {
  const [x, y] = FIELDS[name].at;
  const top = designToViewport(page, x, y + BOX_HEIGHT / 2).y;
  const bottom = designToViewport(page, x, y - BOX_HEIGHT / 2).y;
  const shift = await page.evaluate(() => document.getElementById('velmora-canvas').getBoundingClientRect().top);
  return {top: top + shift, bottom: bottom + shift, shift};
}

test('on a phone held sideways, the field being typed into stays above the on-screen keyboard', async () => {
  const page = await openPage(browser, {width: 844, height: 390, scale: 3, touch: true});
  await installKeyboardView(page);
  await page.goto(`${server.url}?script=login.txt&realtime=1`);
  await waitForLine(page, 'menu shown');
  await tap(page, 880, 362);  // Online 2 Players
  await waitForLine(page, 'login shown');
  const keyboard = 210;  // leaves 180 of the 390 CSS pixels in view
  const seen = 390 - keyboard;
  const canvasTop = () => page.evaluate(() => document.getElementById('velmora-canvas').getBoundingClientRect().top);

  // A field high enough is left where it is; a low one is brought up into view, and a tap on
  // another field where it is now shown focuses that field.
  await tap(page, ...FIELDS.nickname4RegisterEditbox.at);
  await expectField(page, 'nickname4RegisterEditbox');
  await page.evaluate((h) => window.velmoraKeyboard(h), keyboard);
  const high = await boxOnScreen(page, 'nickname4RegisterEditbox');
  assert.equal(high.shift, 0, 'a field already in view does not move the canvas');
  assert.ok(high.bottom <= seen, `the nickname field (${high.top}..${high.bottom}) is in view`);

  const low = FIELDS.passwordConfirm4RegisterEditbox.at;
  const at = designToViewport(page, ...low);
  await page.touchscreen.tap(at.x, at.y);
  await expectField(page, 'passwordConfirm4RegisterEditbox');
  await page.waitForFunction(() => document.getElementById('velmora-canvas').getBoundingClientRect().top < 0);
  const lifted = await boxOnScreen(page, 'passwordConfirm4RegisterEditbox');
  assert.ok(lifted.top >= 0 && lifted.bottom <= seen,
            `the repeated password field (${lifted.top}..${lifted.bottom}) is inside the ${seen} pixels in view`);

  const password = designToViewport(page, ...FIELDS.password4RegisterEditbox.at);
  await page.touchscreen.tap(password.x, password.y + lifted.shift);
  await expectField(page, 'password4RegisterEditbox');
  await page.keyboard.type('p4ss');
  const typed = await boxOnScreen(page, 'password4RegisterEditbox');
  assert.ok(typed.top >= 0 && typed.bottom <= seen, `the password field (${typed.top}..${typed.bottom}) is in view`);

  // The keyboard closes: the canvas is back in its place.
  await page.evaluate(() => window.velmoraKeyboard(0));
  await page.waitForFunction(() => document.getElementById('velmora-canvas').getBoundingClientRect().top === 0);
  assert.equal(await canvasTop(), 0);
  await page.close();
});

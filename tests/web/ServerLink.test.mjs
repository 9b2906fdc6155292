// A ?server= link points the page at another game server only when the page comes from this
// machine's loopback address (development): a page served from any other address plays on its
// own server whatever a link says, and says so in the console. The page loads under the
// server's content security policy without a violation.

import assert from 'node:assert/strict';
import os from 'node:os';
import {after, before, test} from 'node:test';

import {launchBrowser, makeWebRoot, openPage, startServer, waitForLine} from './support.mjs';

const MENU = `until 30 expect scene MainMenu
echo menu shown
`;

// This machine's first IPv4 address that is not loopback, if it has one.
function outsideAddress() {
  for (const addresses of Object.values(os.networkInterfaces())) {
    for (const address of addresses || []) {
      if (address.family === 'IPv4' && !address.internal && !address.address.startsWith('127.')) return address.address;
    }
  }
  return null;
}

let browser;
let webRoot;
let page0;  // the page's own server, on loopback
let other;  // the server a link names
const servers = [];

before(async () => {
  webRoot = makeWebRoot({'menu.txt': MENU});
  page0 = await startServer({webRoot});
  other = await startServer({webRoot});
  servers.push(page0, other);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const server of servers) await server.stop();
});

// A page whose requests (their URLs) are collected.
async function watchedPage() {
  const page = await openPage(browser);
  page.requests = [];
  page.on('request', (request) => page.requests.push(request.url()));
  return page;
}

const gameRequestsTo = (page, host) =>
  page.requests.filter((url) => url.startsWith(`http://${host}:8080/QuorvixServer/hola.data?`));

async function waitForGameRequest(page, host) {
  const deadline = Date.now() + 30000;
  while (gameRequestsTo(page, host).length === 0) {
    if (Date.now() > deadline) throw new Error(`no game request to ${host}; requests:\n${page.requests.join('\n')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a page on a loopback address follows a ?server= link, without a policy violation', async () => {
  const page = await watchedPage();
  await page.goto(`${page0.url}?server=${other.host}&script=menu.txt`);
  await waitForLine(page, 'menu shown');
  await waitForGameRequest(page, other.host);
  assert.deepEqual(gameRequestsTo(page, page0.host), []);
  assert.ok(!page.lines.some((line) => line.includes('?server= is honoured only')), page.lines.join('\n'));
  // The service worker registers after the first frame (loopback is a secure origin).
  await page.waitForFunction(() => navigator.serviceWorker.ready.then(() => true), {timeout: 30000});
  assert.deepEqual(page.violations, []);
  await page.close();
});

test('a page on any other address ignores a ?server= link and plays on its own server', async (t) => {
  const address = outsideAddress();
  if (address === null) {
    t.skip('this machine has only loopback addresses (the decision itself is tested below)');
    return;
  }
  const outside = await startServer({webRoot, host: address});
  servers.push(outside);
  const page = await watchedPage();
  await page.goto(`${outside.url}?server=${other.host}&script=menu.txt`);
  await waitForLine(page, 'menu shown');
  await waitForGameRequest(page, address);
  assert.deepEqual(page.requests.filter((url) => new URL(url).hostname === other.host), []);
  assert.ok(page.lines.some((line) => line.includes('?server= is honoured only')), page.lines.join('\n'));
  assert.deepEqual(page.violations, []);
  await page.close();
});

test('the page decides from its own address alone whether to follow a ?server= link', async () => {
  const page = await watchedPage();
  await page.goto(`${page0.url}?script=menu.txt`);
  await waitForLine(page, 'menu shown');
  const cases = [
    ['127.0.0.1', 'elsewhere.example', 'elsewhere.example'],
    ['127.2.3.4', '192.0.2.9', '192.0.2.9'],
    ['localhost', 'elsewhere.example', 'elsewhere.example'],
    ['[::1]', 'elsewhere.example', 'elsewhere.example'],
    ['play.example.org', 'elsewhere.example', 'play.example.org'],
    ['192.0.2.2', '127.0.0.1', '192.0.2.2'],
    ['10.0.0.5', 'elsewhere.example', '10.0.0.5'],
    ['[fd00::2]', 'elsewhere.example', '[fd00::2]'],
    ['127.0.0.1.evil.example', 'elsewhere.example', '127.0.0.1.evil.example'],
    ['localhost.evil.example', 'elsewhere.example', 'localhost.evil.example'],
    ['play.example.org', null, 'play.example.org'],
    ['127.0.0.1', '', '127.0.0.1'],
  ];
  for (const [hostname, requested, expected] of cases) {
    const chosen = await page.evaluate((h, r) => velmoraGameServer(r, {hostname: h}), hostname, requested);
    assert.equal(chosen.host, expected, `${hostname} with ?server=${requested}`);
    assert.equal(chosen.ignored, requested !== null && requested !== '' && expected === hostname,
                 `${hostname} with ?server=${requested}: ignored`);
  }
  await page.close();
});

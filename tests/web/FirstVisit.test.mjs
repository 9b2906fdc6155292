// A new player's first visit on a slow network: the page's files come compressed (each the
// build's own bytes once decoded), each file crosses the network once though the service
// worker keeps them all, and the loading screen shows how far the download has come until the
// first frame.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {after, before, test} from 'node:test';
import zlib from 'node:zlib';

import {launchBrowser, makeWebRoot, openPage, startServer} from './support.mjs';

let root;
let server;

before(async () => {
  root = makeWebRoot();
  server = await startServer({webRoot: root});
});

after(async () => {
  await server?.stop();
  if (root) fs.rmSync(root, {recursive: true, force: true});
});

// GET url with the given header fields, the body as sent (not decoded).
function get(url, headers) {
  return new Promise((resolve, reject) => {
    http.get(url, {headers}, (answer) => {
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => resolve({status: answer.statusCode, headers: answer.headers, body: Buffer.concat(chunks)}));
    }).on('error', reject);
  });
}

const decoders = {br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync, '': (body) => body};

test('the page and the module come in brotli, in gzip or plain as asked, each the build\'s bytes', async () => {
  const cases = [
    {accept: 'gzip, deflate, br, zstd', coding: 'br'},
    {accept: 'gzip, deflate', coding: 'gzip'},
    {accept: null, coding: ''},
    {accept: 'identity', coding: ''},
  ];
  for (const [target, file] of [['', 'index.html'], ['velmora.wasm', 'velmora.wasm'], ['velmora.js', 'velmora.js']]) {
    const plain = fs.readFileSync(path.join(root, file));
    const etags = new Set();
    for (const c of cases) {
      const what = `${file} with Accept-Encoding: ${c.accept}`;
      const answer = await get(server.url + target, c.accept === null ? {} : {'Accept-Encoding': c.accept});
      assert.equal(answer.status, 200, what);
      assert.equal(answer.headers['content-encoding'] || '', c.coding, what);
      assert.equal(answer.headers.vary, 'Accept-Encoding', what);
      assert.ok(decoders[c.coding](answer.body).equals(plain), `${what}: not the build's bytes once decoded`);
      if (c.coding) assert.ok(answer.body.length < plain.length / 2, `${what}: ${answer.body.length} of ${plain.length}`);
      etags.add(answer.headers.etag);
      const again = await get(server.url + target, {...(c.accept === null ? {} : {'Accept-Encoding': c.accept}),
                                                    'If-None-Match': answer.headers.etag});
      assert.equal(again.status, 304, what);
    }
    assert.equal(etags.size, 3, `${file}: a validator per form (${[...etags].join(', ')})`);
  }
});

// Every response of this origin seen by the page and by its service worker, through CDP's
// Network events on each target (the worker is held at its start until they are on).
async function watchNetwork(browser) {
  const responses = [];
  const session = await browser.target().createCDPSession();
  session.on('Target.attachedToTarget', async (event) => {
    const {type} = event.targetInfo;
    if (type !== 'page' && type !== 'service_worker') return;
    const target = session.connection().session(event.sessionId);
    const sent = new Map();
    target.on('Network.requestWillBeSent', (e) => sent.set(e.requestId, e));
    target.on('Network.responseReceived', (e) => {
      if (!e.response.url.startsWith(server.url)) return;
      responses.push({
        by: type, url: e.response.url.slice(server.url.length), status: e.response.status,
        fromCache: e.response.fromDiskCache || e.response.fromMemoryCache || e.response.fromServiceWorker ||
                   e.response.fromPrefetchCache,
        coding: Object.entries(e.response.headers).find(([k]) => k.toLowerCase() === 'content-encoding')?.[1] || '',
        // The browser's own fetches of the tab's icon, which keep to no cache of the page's.
        browsersIcon: sent.get(e.requestId)?.type === 'Other',
      });
    });
    await target.send('Network.enable');
    await target.send('Runtime.runIfWaitingForDebugger');
  });
  await session.send('Target.setAutoAttach', {autoAttach: true, waitForDebuggerOnStart: true, flatten: true});
  return responses;
}

test('a first visit fetches each of the page\'s files over the network once, the worker\'s install included', async () => {
  const browser = await launchBrowser();
  try {
    const responses = await watchNetwork(browser);
    const page = await openPage(browser);
    await page.goto(server.url);
    await page.waitForFunction(() => navigator.serviceWorker && navigator.serviceWorker.controller !== null,
                               {timeout: 60000, polling: 100});
    const worker = fs.readFileSync(path.join(root, 'service-worker.js'), 'utf8');
    const files = Object.keys(JSON.parse(worker.match(/const FILES = (\{[^}]*\})/)[1]));
    const fetched = responses.filter((r) => !r.fromCache && !r.browsersIcon);
    const count = (name) => fetched.filter((r) => r.url === name || (name === 'index.html' && r.url === '')).length;
    const log = responses.map((r) => `${r.by} ${r.status} /${r.url}${r.fromCache ? ' (cache)' : ''}` +
                                     `${r.browsersIcon ? ' (the browser\'s)' : ''} ${r.coding}`).join('\n');
    // The tab's icon is fetched by the browser itself as well (its own loads, outside the
    // page's cache, counted apart); the worker may then find it in the cache.
    const byBrowser = (name) => responses.some((r) => r.browsersIcon && r.url === name);
    for (const name of files) {
      const times = count(name);
      assert.ok(times === 1 || (times === 0 && byBrowser(name)), `${name} over the network ${times} times:\n${log}`);
    }
    assert.ok(responses.some((r) => r.by === 'service_worker' && r.fromCache), `the worker took nothing from the cache:\n${log}`);
    assert.equal(fetched.find((r) => r.url === 'velmora.wasm').coding, 'br', log);
    assert.deepEqual(page.violations, []);
    await page.close();
  } finally {
    await browser.close();
  }
});

test('the loading screen shows the download\'s progress before the first frame and goes at it', async () => {
  const browser = await launchBrowser();
  try {
    const page = await openPage(browser, {width: 844, height: 390, scale: 3, touch: true});
    // A slow network, so that the download takes long enough to be watched as it goes.
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions',
                   {offline: false, latency: 40, downloadThroughput: 2e6 / 8, uploadThroughput: 1e6 / 8});
    // Every change of the bar, with its time, from the page's very start.
    await page.evaluateOnNewDocument(() => {
      window.velmoraBar = [];
      new MutationObserver(() => {
        const bar = document.getElementById('velmora-progress');
        const text = document.getElementById('velmora-status');
        if (!bar) return;
        const last = window.velmoraBar.at(-1);
        const shown = bar.getBoundingClientRect().width > 0;
        if (!last || last.value !== bar.value || last.text !== text.textContent) {
          window.velmoraBar.push({ms: performance.now(), value: bar.value, text: text.textContent, shown});
        }
      }).observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
    });
    await page.goto(server.url);
    await page.waitForFunction(() => velmoraStats.firstFrameMs !== null, {timeout: 120000, polling: 50});
    const {bar, firstFrameMs, left} = await page.evaluate(() => ({
      bar: window.velmoraBar, firstFrameMs: velmoraStats.firstFrameMs,
      left: document.getElementById('velmora-loading'),
    }));
    const steps = bar.map((b) => `${b.ms.toFixed(0)} ms ${b.value} "${b.text}"`).join('\n');
    assert.ok(bar.length > 0 && bar[0].shown, `no loading screen:\n${steps}`);
    const before = bar.filter((b) => b.ms < firstFrameMs);
    const partial = before.filter((b) => b.value > 0 && b.value < 100);
    assert.ok(partial.length >= 2, `no progress shown on the way (first frame at ${firstFrameMs} ms):\n${steps}`);
    for (const b of partial) assert.match(b.text, new RegExp(`${b.value}%`), steps);
    for (let i = 1; i < bar.length; ++i) assert.ok(bar[i].value >= bar[i - 1].value, `the bar went back:\n${steps}`);
    assert.equal(left, null, 'the loading screen is still there after the first frame');
    assert.deepEqual(page.violations, []);
    await page.close();
  } finally {
    await browser.close();
  }
});

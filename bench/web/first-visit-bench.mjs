// A new player's first visit, as a phone on slow 4G sees it (Chromium's throttling through
// CDP: 1.6 Mbps down, 750 Kbps up, 150 ms round trip, the CPU 4 times slower), printed and
// never judged:
//   - the bytes that crossed the network, the page's and its service worker's install
//     together (until the worker controls the page, when it has kept every file), and the
//     largest files among them;
//   - when the first frame was drawn, when the page first drew anything (its loading screen)
//     and when the loading screen first showed progress (its bar past 0 %).
// Each page is served by its own velmora-server from a fresh copy, to a fresh browser profile:
//   node bench/web/first-visit-bench.mjs [--runs N] [LABEL=WEBROOT[@SERVER_BIN]]...
// (default: this tree's build/web with build/release's server). To compare with an earlier
// build, give both: before=/tmp/base/build/web@/tmp/base/build/release/server/velmora-server
// after=build/web.

import fs from 'node:fs';
import path from 'node:path';

import {launchBrowser, openPage, serverBin, startServer, tempDir, webBuild} from '../../tests/web/support.mjs';

const SLOW_4G = {offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8};
const CPU_SLOWDOWN = 4;

let runs = 3;
const pages = [];
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  if (arg === '--runs') {
    runs = Number(process.argv[++i]);
    continue;
  }
  const [label, rest] = arg.split(/=(.*)/s);
  const [root, bin] = rest.split('@');
  pages.push({label, root: path.resolve(root), bin: bin ? path.resolve(bin) : serverBin});
}
if (pages.length === 0) pages.push({label: 'this build', root: webBuild, bin: serverBin});

// A copy of a page folder, times kept (a compressed form must stay newer than its file).
function copyOf(root) {
  const copy = tempDir('velmora-bench-webroot-');
  fs.cpSync(root, copy, {recursive: true, preserveTimestamps: true});
  return copy;
}

// Network and CPU conditions on every page and service worker of the browser from their
// start, and the bytes each of their requests took on the network.
async function throttleAndCount(browser) {
  const transfers = new Map();  // by target and request id: {url, bytes}
  const session = await browser.target().createCDPSession();
  session.on('Target.attachedToTarget', async (event) => {
    const {type} = event.targetInfo;
    const target = session.connection().session(event.sessionId);
    if (type === 'page' || type === 'service_worker') {
      target.on('Network.responseReceived', (e) => {
        transfers.set(`${event.sessionId} ${e.requestId}`, {url: e.response.url, bytes: 0, by: type});
      });
      target.on('Network.loadingFinished', (e) => {
        const transfer = transfers.get(`${event.sessionId} ${e.requestId}`);
        if (transfer) transfer.bytes = e.encodedDataLength;
      });
      await target.send('Network.enable');
      await target.send('Network.emulateNetworkConditions', SLOW_4G);
      if (type === 'page') await target.send('Emulation.setCPUThrottlingRate', {rate: CPU_SLOWDOWN});
    }
    await target.send('Runtime.runIfWaitingForDebugger');
  });
  await session.send('Target.setAutoAttach', {autoAttach: true, waitForDebuggerOnStart: true, flatten: true});
  return transfers;
}

async function firstVisit({root, bin}) {
  const copy = copyOf(root);
  const server = await startServer({webRoot: copy, bin});
  const browser = await launchBrowser();
  try {
    const transfers = await throttleAndCount(browser);
    const page = await openPage(browser, {width: 844, height: 390, scale: 3, touch: true});
    // When the loading screen's bar first moves (an earlier page has none: never).
    await page.evaluateOnNewDocument(() => {
      window.velmoraProgressMs = null;
      new MutationObserver(() => {
        const bar = document.getElementById('velmora-progress');
        if (window.velmoraProgressMs === null && bar && bar.value > 0) window.velmoraProgressMs = performance.now();
      }).observe(document, {subtree: true, attributes: true, childList: true, characterData: true});
    });
    await page.goto(server.url);
    await page.waitForFunction(() => velmoraStats.firstFrameMs !== null, {timeout: 300000, polling: 50});
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, {timeout: 300000, polling: 100});
    const times = await page.evaluate(() => ({
      firstFrame: velmoraStats.firstFrameMs,
      firstPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
      progress: window.velmoraProgressMs,
    }));
    await page.close();
    const list = [...transfers.values()];
    return {...times, bytes: list.reduce((sum, t) => sum + t.bytes, 0), transfers: list};
  } finally {
    await browser.close();
    await server.stop();
    fs.rmSync(copy, {recursive: true, force: true});
  }
}

const median = (values) => {
  const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : null;
};
const seconds = (ms) => (ms === null ? 'never' : `${(ms / 1000).toFixed(2)} s`);
const kb = (bytes) => `${(bytes / 1024).toFixed(0)} KB`;

console.log(`first visit on slow 4G (1.6 Mbps down, 750 Kbps up, 150 ms, CPU ${CPU_SLOWDOWN}x), median of ${runs}`);
for (const page of pages) {
  const results = [];
  for (let run = 0; run < runs; ++run) results.push(await firstVisit(page));
  const last = results.at(-1);
  const byUrl = new Map();
  for (const t of last.transfers) byUrl.set(t.url, (byUrl.get(t.url) || 0) + t.bytes);
  const largest = [...byUrl].sort((a, b) => b[1] - a[1]).slice(0, 6)
                            .map(([url, bytes]) => `${new URL(url).pathname} ${kb(bytes)}`).join(', ');
  console.log(`${page.label} (${page.root}):`);
  console.log(`  over the network, worker install included: ${kb(median(results.map((r) => r.bytes)))} ` +
              `(${(median(results.map((r) => r.bytes)) / 1e6).toFixed(2)} MB); largest: ${largest}`);
  console.log(`  first frame ${seconds(median(results.map((r) => r.firstFrame)))}, ` +
              `first paint ${seconds(median(results.map((r) => r.firstPaint)))}, ` +
              `progress first shown ${seconds(median(results.map((r) => r.progress)))}`);
}

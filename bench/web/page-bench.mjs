// Speed of the page in Debian's chromium on this machine, printed (never judged):
//   - how long after navigation starts the first frame is drawn (the splash, which hands over
//     to the main menu after its 2 s): on a cold load (a fresh browser profile, nothing kept),
//     and on warm loads (the page loaded before in the same browser) without the service
//     worker (the browser's HTTP cache, which asks the server whether each file changed) and
//     with it (the files from the worker's cache), with the ratio of the two medians, and when
//     the page itself was in hand in either case; over loopback and with a home network's
//     20 ms round trip;
//   - the first frame of the main menu itself;
//   - how long a frame of the board takes to draw (the backend's drawing, in the page).
// The server and the browser run on cores of their own (taskset; VELMORA_BENCH_SERVER_CPUS and
// VELMORA_BENCH_BROWSER_CPUS, default 0-1 and 2-5, pinning off on a machine with fewer than 6).
// Needs build/web (scripts/build-web) and the native build's velmora-server:
//   node bench/web/page-bench.mjs [runs]

import os from 'node:os';

import {launchBrowser, makeWebRoot, openPage, startServer, waitForLine} from '../../tests/web/support.mjs';

const runs = Number(process.argv[2] || 5);
const SCRIPT = `until 30 expect scene MainMenu
echo menu
click localButton
until 5 expect scene Game
until 5 expect value gameState 98
echo board
tap elementButton4
wait 1
tap elementButton0
wait 2
echo done
`;

const pinned = os.availableParallelism() >= 6;
const serverCpus = pinned ? process.env.VELMORA_BENCH_SERVER_CPUS || '0-1' : null;
const browserCpus = pinned ? process.env.VELMORA_BENCH_BROWSER_CPUS || '2-5' : null;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};
const ms = (value) => `${value.toFixed(2)} ms`;
const summary = (values) => `median ${ms(percentile(values, 0.5))}, max ${ms(Math.max(...values))}`;

async function openBenchPage(browser, withoutWorker) {
  const page = await openPage(browser);
  // The page as it was before it had a worker: its registration is refused.
  if (withoutWorker) {
    await page.evaluateOnNewDocument(() => {
      navigator.serviceWorker.register = () => Promise.reject(new Error('left out by the benchmark'));
    });
  }
  return page;
}

// One load of the scripted page to its end: its first frame, the main menu's first frame, and
// the board's frames.
async function scriptedLoad(browser, url, {withoutWorker = false} = {}) {
  const page = await openBenchPage(browser, withoutWorker);
  await page.goto(url);
  await waitForLine(page, 'menu');
  const menuAt = await page.evaluate(() => performance.now());
  await waitForLine(page, 'board');
  const from = await page.evaluate(() => velmoraStats.renderMs.length);
  await waitForLine(page, 'done');
  const stats = await page.evaluate(() => velmoraStats);
  const controlled = await page.evaluate(() => navigator.serviceWorker.controller !== null);
  await page.close();
  return {first: stats.firstFrameMs, menu: menuAt, board: stats.renderMs.slice(from), controlled};
}

// The first frame of the page as a player opens it again: the browser's workers stopped
// first, as after a while away (the browser stops an idle worker within a minute), so a load
// through the worker includes starting it.
// latencyMs adds that round trip to every exchange with the server, as a phone on a home
// network would see it (0: the server on this machine's loopback).
async function warmLoad(browser, url, {withoutWorker = false, latencyMs = 0} = {}) {
  const page = await openBenchPage(browser, withoutWorker);
  const session = await page.createCDPSession();
  await session.send('ServiceWorker.enable');
  await session.send('ServiceWorker.stopAllWorkers');
  if (latencyMs > 0) {
    await session.send('Network.enable');
    await session.send('Network.emulateNetworkConditions',
                       {offline: false, latency: latencyMs, downloadThroughput: -1, uploadThroughput: -1});
  }
  await page.goto(url);
  await page.waitForFunction(() => velmoraStats.firstFrameMs !== null, {timeout: 30000, polling: 10});
  const result = await page.evaluate(() => ({first: velmoraStats.firstFrameMs,
                                             page: performance.getEntriesByType('navigation')[0].responseEnd,
                                             controlled: navigator.serviceWorker.controller !== null}));
  await page.close();
  return result;
}

const server = await startServer({webRoot: makeWebRoot({'bench.txt': SCRIPT}), cpus: serverCpus});
const scripted = `${server.url}?script=bench.txt&realtime=1`;
try {
  const cold = [];
  const menu = [];
  let board = [];
  for (let run = 0; run < runs; ++run) {
    const browser = await launchBrowser({cpus: browserCpus});
    try {
      const result = await scriptedLoad(browser, scripted, {withoutWorker: true});
      cold.push(result.first);
      menu.push(result.menu);
      board = board.concat(result.board);
    } finally {
      await browser.close();
    }
  }

  // Warm loads of the page as a player opens it, the two kinds taking turns, after a first
  // load in each browser (which, with the worker, installs it): over loopback, and with a
  // home network's round trip.
  const warmRuns = runs * 3;
  const plain = await launchBrowser({cpus: browserCpus});
  const kept = await launchBrowser({cpus: browserCpus});
  const warm = [];
  try {
    await scriptedLoad(plain, scripted, {withoutWorker: true});
    const installing = await scriptedLoad(kept, scripted);
    if (!installing.controlled) throw new Error('the service worker did not take the page over');
    for (const latencyMs of [0, 20]) {
      const plainLoads = [];
      const keptLoads = [];
      for (let run = 0; run < warmRuns; ++run) {
        plainLoads.push(await warmLoad(plain, server.url, {withoutWorker: true, latencyMs}));
        const result = await warmLoad(kept, server.url, {latencyMs});
        if (!result.controlled) throw new Error('a warm load was not answered by the service worker');
        keptLoads.push(result);
      }
      warm.push({latencyMs, plainLoads, keptLoads});
    }
  } finally {
    await plain.close();
    await kept.close();
  }

  console.log(`(a shared, busy machine: other builds may run meanwhile; server on cpus ${serverCpus || 'any'}, browser on ${browserCpus || 'any'})`);
  console.log(`page_first_frame_cold (fresh profile, after navigation start), ${runs} loads: ${summary(cold)}`);
  console.log(`page_main_menu_first_frame (after the 2 s splash and its fade), ${runs} cold loads: ${summary(menu)}`);
  console.log(`page_board_frame_draw, ${board.length} frames: median ${ms(percentile(board, 0.5))}, p95 ${ms(percentile(board, 0.95))}, max ${ms(Math.max(...board))}`);
  for (const {latencyMs, plainLoads, keptLoads} of warm) {
    const where = latencyMs ? `${latencyMs} ms round trip` : 'loopback';
    const first = (loads) => loads.map((load) => load.first);
    const html = (loads) => loads.map((load) => load.page);
    console.log(`page_first_frame_warm_http_cache (${where}, no service worker), ${warmRuns} loads: ${summary(first(plainLoads))}`);
    console.log(`page_first_frame_warm_service_worker (${where}, worker stopped before each load), ${warmRuns} loads: ${summary(first(keptLoads))}`);
    console.log(`page_html_warm (${where}, index.html in hand after navigation start): http cache ${summary(html(plainLoads))}; service worker ${summary(html(keptLoads))}`);
    console.log(`page_first_frame_warm ratio service worker / http cache (${where}, medians): ${(percentile(first(keptLoads), 0.5) / percentile(first(plainLoads), 0.5)).toFixed(2)}`);
  }
} finally {
  await server.stop();
}

// The page's service worker: it keeps this build's files (the page, the game's script and
// wasm, the fonts, the icons and manifest, the privacy page) in a cache of their own, so that
// the installed game opens and plays on the device with no network. The build writes its id
// and each file's SHA-256 below (app/web/ServiceWorker.cmake). A new build is a new worker: it
// fills a cache of its own, and once it takes over (when no page of the old build is open any
// more) it deletes the caches of every other build.
//
// What the worker answers:
//   - the page itself, whatever its query says (a script, a server, a game to join), and the
//     build's files: from the cache, else from the network;
//   - the other files of the page's folder (the automation scripts, say): from the network,
//     keeping the last copy to answer with when the network cannot;
//   - requests with a query (the game's commands to its server) and anything of another
//     origin: not at all, they go to the network as if there were no worker.
'use strict';

const BUILD = '@VELMORA_BUILD_ID@';
const FILES = @VELMORA_PAGE_FILES@;  // name relative to this worker -> SHA-256 in hex
const PREFIX = 'velmora-';
const CACHE = PREFIX + BUILD;
const folder = new URL('./', self.location);

const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');

// One of the build's files, checked against the digest the build wrote. The page that
// registers the worker has just downloaded most of them, so the browser's HTTP cache is asked
// first (whatever its age: the digest says whether it is this build's), and the server only
// for a file that is not there or not this build's: a first visit downloads each file once. A
// server that already holds another build (or a proxy that changed a byte) fails the install,
// and the browser tries again at a later visit, keeping the worker it has.
async function keep(cache, name) {
  if (await cache.match(name)) return;  // kept by an earlier install of this build that was cut short
  // The page itself came to the browser at its folder's address, the key its HTTP cache keeps
  // it under.
  const tries = [[name, 'force-cache'], [name, 'reload']];
  if (name === 'index.html') tries.unshift(['./', 'force-cache']);
  let failure = null;
  for (const [url, mode] of tries) {
    const response = await fetch(new Request(url, {cache: mode}));
    if (!response.ok) {
      failure = new Error(`${name}: ${response.status} ${response.statusText}`);
      continue;
    }
    // The server's own answer is kept (not one made of its bytes), so that the browser keeps
    // its compiled code alongside, as it does for its HTTP cache.
    const kept = response.clone();
    const digest = hex(await crypto.subtle.digest('SHA-256', await response.arrayBuffer()));
    if (digest !== FILES[name]) {
      failure = new Error(`${name} is not the file of build ${BUILD}`);
      continue;
    }
    await cache.put(name, kept);
    failure = null;
    break;
  }
  if (failure) throw failure;
  // The page's own address (the installed app's start) is a key of its own.
  if (name === 'index.html') await cache.put('./', await cache.match(name));
}

// Where the browser has routes for a worker, the page at its own address (the installed app's
// start) and the build's files come straight from the cache, without a turn through the fetch
// handler below for each of them (bench/web/page-bench.mjs measures what is left). The page
// with a query goes through the handler, which answers whatever the query is; so does
// everything else.
function routes() {
  const literal = (text) => text.replace(/[:*?+(){}\\]/g, '\\$&');
  const origin = {protocol: folder.protocol.slice(0, -1), hostname: literal(folder.hostname), port: folder.port || ''};
  return [
    {condition: {requestMode: 'navigate', urlPattern: {...origin, pathname: literal(folder.pathname), search: ''}},
     source: {cacheName: CACHE}},
    ...Object.keys(FILES).map((name) => ({
      condition: {urlPattern: {...origin, pathname: literal(folder.pathname + name), search: ''}},
      source: {cacheName: CACHE},
    })),
  ];
}

self.addEventListener('install', (event) => {
  const filled = caches.open(CACHE).then((cache) => Promise.all(Object.keys(FILES).map((name) => keep(cache, name))));
  event.waitUntil(Promise.all([filled, event.addRoutes ? event.addRoutes(routes()) : null]));
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
    }
    // The page that installed the first worker uses it from now on, not only from its next load.
    await self.clients.claim();
  })());
});

async function fromCache(name, request) {
  const kept = await (await caches.open(CACHE)).match(name);
  return kept || fetch(request);
}

// An answer the server marks no-store is never kept.
async function fromNetworkKeepingACopy(request) {
  const cache = await caches.open(CACHE);
  try {
    const response = await fetch(request);
    const storable = !/no-store/i.test(response.headers.get('Cache-Control') || '');
    if (response.ok && response.type === 'basic' && storable) await cache.put(request.url, response.clone());
    return response;
  } catch (error) {
    const kept = await cache.match(request.url);
    if (kept) return kept;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== folder.origin || !url.pathname.startsWith(folder.pathname)) return;
  const name = url.pathname.slice(folder.pathname.length);
  if (request.mode === 'navigate' && (name === '' || name === 'index.html')) {
    event.respondWith(fromCache('index.html', request));
  } else if (url.search !== '') {
    return;
  } else if (Object.hasOwn(FILES, name)) {
    event.respondWith(fromCache(name, request));
  } else {
    event.respondWith(fromNetworkKeepingACopy(request));
  }
});

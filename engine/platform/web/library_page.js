// The browser side of the web platform services (engine/platform/web), linked into the
// page's script with --js-library: local storage, the HTTP exchanges through fetch, the page's
// own services (a new tab, a shared or copied link, the bundled MD5, the console, the title,
// the clock), and the main loop's animation frames.
//
// Sections: [storage] [fetch] [page] [loop]

mergeInto(LibraryManager.library, {
  // ---------------------------------------------------------------------------- [storage]
  // Local storage holds the settings and the remembered password; a browser that refuses it
  // (a private window with storage off) gives a store that forgets at the end of the page.
  velmora_storage_get: function (keyPtr) {
    var value = null;
    try {
      value = window.localStorage.getItem(UTF8ToString(keyPtr));
    } catch (e) {}
    if (value === null) return 0;
    var size = lengthBytesUTF8(value) + 1;
    var ptr = _malloc(size);
    stringToUTF8(value, ptr, size);
    return ptr;
  },

  velmora_storage_set: function (keyPtr, valuePtr) {
    try {
      window.localStorage.setItem(UTF8ToString(keyPtr), UTF8ToString(valuePtr));
      return 1;
    } catch (e) {
      return 0;
    }
  },

  velmora_storage_remove: function (keyPtr) {
    try {
      window.localStorage.removeItem(UTF8ToString(keyPtr));
      return 1;
    } catch (e) {
      return 0;
    }
  },

  // ---------------------------------------------------------------------------- [fetch]
  $VELMORA_FETCH: {
    exchanges: null,  // id -> {state, status, body, error} (a Map, made below)
    queue: [],
    busy: false,
  },
  $VELMORA_FETCH__postset: 'VELMORA_FETCH.exchanges = new Map();',

  // Exchanges run one at a time in the order they were sent, as the desktop's network
  // thread runs them; each has a time limit after which it ends as failed.
  $velmoraFetchNext__deps: ['$VELMORA_FETCH', '$VELMORA_LOOP'],
  $velmoraFetchNext: function () {
    if (VELMORA_FETCH.busy) return;
    var job = VELMORA_FETCH.queue.shift();
    if (!job) return;
    VELMORA_FETCH.busy = true;
    var controller = new AbortController();
    var timer = setTimeout(function () { controller.abort(); }, job.limitMs);
    var done = function (result) {
      clearTimeout(timer);
      VELMORA_FETCH.exchanges.set(job.id, result);
      VELMORA_FETCH.busy = false;
      velmoraFetchNext();
      VELMORA_LOOP.wake();  // the answer is for the game
    };
    fetch(job.url, {headers: job.headers, cache: 'no-store', signal: controller.signal, credentials: 'omit'})
        .then(function (response) {
          return response.arrayBuffer().then(function (body) {
            done({state: 1, status: response.status, body: new Uint8Array(body), error: ''});
          });
        })
        .catch(function (e) {
          done({state: 2, status: 0, body: new Uint8Array(0),
                error: controller.signal.aborted ? 'timed out' : String(e && e.message || e)});
        });
  },

  velmora_fetch_start__deps: ['$velmoraFetchNext'],
  velmora_fetch_start: function (id, urlPtr, headersPtr, limitMs) {
    var headers = {};
    UTF8ToString(headersPtr).split('\n').forEach(function (line) {
      var colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
    });
    VELMORA_FETCH.exchanges.set(id, {state: 0});
    VELMORA_FETCH.queue.push({id: id, url: UTF8ToString(urlPtr), headers: headers, limitMs: limitMs});
    velmoraFetchNext();
  },

  // 0 while on the wire, 1 answered (status and body size filled), 2 failed.
  velmora_fetch_state__deps: ['$VELMORA_FETCH'],
  velmora_fetch_state: function (id, statusPtr, sizePtr) {
    var result = VELMORA_FETCH.exchanges.get(id);
    if (!result) return 2;
    if (result.state !== 0) {
      HEAP32[statusPtr >> 2] = result.status;
      HEAP32[sizePtr >> 2] = result.body.length;
    }
    return result.state;
  },

  // Copies the body (and for a failure the reason, into errorPtr) and forgets the exchange.
  velmora_fetch_take__deps: ['$VELMORA_FETCH'],
  velmora_fetch_take: function (id, bodyPtr, errorPtr, errorSize) {
    var result = VELMORA_FETCH.exchanges.get(id);
    VELMORA_FETCH.exchanges.delete(id);
    if (!result) return;
    if (result.body.length) HEAPU8.set(result.body, bodyPtr);
    stringToUTF8(result.error || '', errorPtr, errorSize);
  },

  velmora_fetch_cancel_all__deps: ['$VELMORA_FETCH'],
  velmora_fetch_cancel_all: function () {
    VELMORA_FETCH.queue = [];
    VELMORA_FETCH.exchanges.clear();
  },

  // ---------------------------------------------------------------------------- [page]
  velmora_open_page: function (urlPtr) {
    var opened = window.open(UTF8ToString(urlPtr), '_blank', 'noopener');
    // With noopener the result is null even when the tab opened; only a throw means refusal.
    return 1;
  },

  // A link handed to the user: the browser's share sheet where it has one, else its clipboard.
  // Both want the user's recent tap, which the game's tap (handled on the next animation frame)
  // still is. The outcome waits in $VELMORA_SHARE until the backend takes it.
  $VELMORA_SHARE: {state: 0},  // 0 nothing, 1 under way, 2 done, 3 failed or cancelled

  velmora_share_mode: function () {
    if (navigator.share) return 1;
    if (navigator.clipboard && navigator.clipboard.writeText) return 2;
    return 0;
  },

  velmora_share_link__deps: ['$VELMORA_SHARE', '$VELMORA_LOOP'],
  velmora_share_link: function (urlPtr) {
    if (VELMORA_SHARE.state === 1) return 0;
    var url = UTF8ToString(urlPtr);
    var handing;
    try {
      handing = navigator.share ? navigator.share({title: 'Velmora', text: 'Play Velmora with me', url: url})
                                : navigator.clipboard.writeText(url);
    } catch (e) {
      handing = Promise.reject(e);
    }
    VELMORA_SHARE.state = 1;
    handing.then(function () { VELMORA_SHARE.state = 2; }, function (e) {
      console.warn('velmora: the link was not handed over: ' + (e && e.message || e));
      VELMORA_SHARE.state = 3;
    }).then(VELMORA_LOOP.wake);
    return 1;
  },

  // The outcome once it is in (2 done, 3 failed), which is then forgotten; 0 or 1 before.
  velmora_share_take__deps: ['$VELMORA_SHARE'],
  velmora_share_take: function () {
    var state = VELMORA_SHARE.state;
    if (state >= 2) VELMORA_SHARE.state = 0;
    return state;
  },

  velmora_md5_hex: function (bytesPtr, size, outPtr) {
    var digest = Module.velmoraMd5(HEAPU8.subarray(bytesPtr, bytesPtr + size));
    stringToUTF8(digest, outPtr, 33);
  },

  velmora_print_line: function (textPtr) {
    console.log(UTF8ToString(textPtr));
  },

  velmora_set_title: function (textPtr) {
    document.title = UTF8ToString(textPtr);
  },

  velmora_now_ms: function () { return performance.now(); },

  // ---------------------------------------------------------------------------- [loop]
  // The game's turns run on animation frames while something changes, and not at all while
  // nothing does: a still screen costs the page no frames, no script and no drawing. A turn
  // says how long it may sleep; input, a resize, the tab coming back and network answers call
  // wake, and a timer wakes it when the engine's next timer is due. Waking goes through an
  // animation frame, so that what changes is drawn with the display's frame.
  $VELMORA_LOOP: {
    turn: null,     // the engine's turn (see velmora_loop_start), null before and after the loop
    asleep: false,
    timer: null,
    turns: 0,       // turns run, for tests and benchmarks
    frame: function (now) {
      if (!VELMORA_LOOP.turn) return;
      VELMORA_LOOP.turns++;
      var sleepMs = VELMORA_LOOP.turn(now);
      if (sleepMs < 0) {
        VELMORA_LOOP.turn = null;
        return;
      }
      if (sleepMs === 0) {
        requestAnimationFrame(VELMORA_LOOP.frame);
        return;
      }
      VELMORA_LOOP.asleep = true;
      if (sleepMs !== Infinity)
        VELMORA_LOOP.timer = setTimeout(VELMORA_LOOP.wake, Math.min(sleepMs, 0x7fffffff));
    },
    wake: function () {
      if (!VELMORA_LOOP.asleep) return;
      VELMORA_LOOP.asleep = false;
      clearTimeout(VELMORA_LOOP.timer);
      VELMORA_LOOP.timer = null;
      requestAnimationFrame(VELMORA_LOOP.frame);
    },
  },
  $VELMORA_LOOP__postset: 'Module["velmoraLoop"] = VELMORA_LOOP;',

  velmora_loop_start__deps: ['$VELMORA_LOOP'],
  velmora_loop_start: function (turnPtr) {
    VELMORA_LOOP.turn = function (now) { return {{{ makeDynCall('dd', 'turnPtr') }}}(now); };
    requestAnimationFrame(VELMORA_LOOP.frame);
  },
});

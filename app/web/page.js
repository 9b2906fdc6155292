'use strict';
// The page's start: it loads the game's module and starts it with a command line made of the
// page's query. A file of its own rather than inline: the server's content security policy
// allows scripts of the page's origin only.

// The server the page plays on (port 8080 as everywhere): its own host, or the one a ?server=
// link names when the page comes from this machine's loopback address, as in development.
// Anywhere else the link is ignored (ignored: true): it would point the login, filled in with
// the remembered nickname and password, at a host of the link's choosing. A global, so that a
// test can ask it about any address.
function velmoraGameServer(requested, page) {
  var own = page.hostname || '127.0.0.1';
  if (requested === null || requested === '') return {host: own, ignored: false};
  var loopback = /^(localhost|127(\.[0-9]{1,3}){3}|\[::1\])$/i.test(page.hostname);
  return loopback ? {host: requested, ignored: false} : {host: own, ignored: true};
}

// The query is the command line: ?server=HOST (see velmoraGameServer; over HTTPS when the page
// came over HTTPS), ?join=GAMEID (an invite link) as --join GAMEID, ?script=URL (same origin
// only) with &realtime=1, run headless-style by the same script runner as the desktop's
// --script.
// Runs start once the page has painted its first frame (the loading screen, or the hint to
// turn a page held upright): the game's downloads then never hold that paint back, and what the
// page shows first is all that it shows until the game's first frame. A hidden page paints
// nothing, so it starts at once.
function velmoraAfterFirstPaint(start) {
  if (document.visibilityState !== 'visible' || typeof requestAnimationFrame !== 'function') {
    start();
    return;
  }
  // A task queued from the frame's callback runs once that frame has been painted.
  requestAnimationFrame(function () { setTimeout(start, 0); });
}

velmoraAfterFirstPaint(function () {
  var params = new URLSearchParams(location.search);
  var loading = document.getElementById('velmora-loading');
  var status = document.getElementById('velmora-status');
  var scripted = params.has('script');
  var stats = window.velmoraStats = {loadStartMs: 0, firstFrameMs: null, frames: 0, renderMs: [], loadedPercent: 0};
  var finish = function (code, message) {
    if (message) console.error(message);
    document.title = 'velmora exit ' + code;
  };
  // A page loaded over HTTPS talks to its server over HTTPS too (a browser refuses plain
  // requests from a secure page).
  var chosen = velmoraGameServer(params.get('server'), location);
  if (chosen.ignored) {
    console.warn('velmora: ?server= is honoured only on a page served from this machine\'s loopback ' +
                 'address; this page plays on its own server, ' + location.hostname);
  }
  var server = chosen.host;
  if (location.protocol === 'https:' && !/^https?:\/\//i.test(server)) server = 'https://' + server;
  var args = ['--server', server];
  if (params.get('realtime') === '1') args.push('--realtime');
  // An invite link (?join=GAMEID) takes the player through the login straight into that game.
  // The address bar forgets it, so that coming back to the page later is not a second join.
  var join = params.get('join');
  if (join !== null) {
    if (/^[1-9][0-9]{0,8}$/.test(join)) args.push('--join', join);
    params.delete('join');
    var rest = params.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }

  // The loading screen's progress: the share of the bytes of the files the build listed (the
  // module's wasm counted as it streams in, the others as each arrives) that have come.
  var progress = document.getElementById('velmora-progress');
  var expected = {};
  var total = 0;
  var words = (loading.getAttribute('data-download') || '').split(/\s+/);
  for (var i = 0; i + 1 < words.length; i += 2) {
    var bytes = Number(words[i + 1]);
    if (bytes > 0) {
      expected[words[i]] = bytes;
      total += bytes;
    }
  }
  var arrived = {};
  var arrive = function (name, bytes) {
    if (!expected[name] || stats.firstFrameMs !== null) return;
    arrived[name] = Math.min(bytes === undefined ? expected[name] : bytes, expected[name]);
    var done = 0;
    for (var file in arrived) done += arrived[file];
    var percent = Math.floor(100 * done / total);
    if (percent === stats.loadedPercent) return;
    stats.loadedPercent = percent;
    progress.value = percent;
    status.textContent = 'Loading\u2026 ' + percent + '%';
  };

  // The shipped face, loaded before the first text is drawn: subsets of DejaVu Sans made by the
  // build; a character they lack is drawn in the browser's own faces.
  var faces = [['DejaVuSans.woff2', 'normal'], ['DejaVuSans-Bold.woff2', 'bold']].map(function (face) {
    var font = new FontFace('VelmoraSans', 'url(fonts/' + face[0] + ') format("woff2")', {weight: face[1]});
    document.fonts.add(font);
    return font.load().then(function () { arrive('fonts/' + face[0]); },
                            function (e) { console.error('font ' + face[0] + ': ' + e); });
  });

  var script = Promise.resolve(null);
  if (scripted) {
    var url = new URL(params.get('script'), location.href);
    if (url.origin !== location.origin) {
      finish(2, 'velmora: the script must come from this page\'s own server, not ' + url.origin);
      return;
    }
    script = fetch(url, {cache: 'no-store'}).then(function (response) {
      if (!response.ok) throw new Error(url.pathname + ': ' + response.status + ' ' + response.statusText);
      return response.text();
    });
  }

  // Offline play: once the game is on screen, the service worker keeps this build's files, so
  // that the page (and the installed app) opens with no network. Browsers offer service workers
  // on a secure origin only: https, or this machine's own loopback address.
  var keepForOffline = function () {
    if (!('serviceWorker' in navigator)) return;
    navigator.serviceWorker.register('service-worker.js').catch(function (e) {
      console.warn('velmora: the page cannot be kept for offline play: ' + (e && e.message || e));
    });
  };

  // The module's wasm, the largest file by far, is asked for at once rather than once
  // velmora.js has come and asks for it; a second reader of the same answer counts its bytes
  // for the loading screen.
  var wasm = fetch('velmora.wasm', {credentials: 'same-origin'}).then(function (response) {
    if (!response.ok) throw new Error('velmora.wasm: ' + response.status + ' ' + response.statusText);
    var reader = response.clone().body.getReader();
    var count = 0;
    var read = function () {
      return reader.read().then(function (chunk) {
        if (chunk.done) return;
        count += chunk.value.byteLength;
        arrive('velmora.wasm', count);
        return read();
      });
    };
    read().catch(function () {});
    return response;
  });
  // Its failure is reported once the module asks for it.
  wasm.catch(function () {});

  var ready;
  var runtime = new Promise(function (resolve) { ready = resolve; });
  window.Module = {
    print: function (line) { console.log(line); },
    printErr: function (line) { console.error(line); },
    onRuntimeInitialized: function () { ready(); },
    // The module compiled as it streams in, as the module itself would do it, from the
    // download started above.
    instantiateWasm: function (imports, receive) {
      wasm.then(function (response) {
        return WebAssembly.instantiateStreaming(response, imports);
      }).then(function (result) {
        receive(result.instance, result.module);
      }).catch(function (e) {
        finish(1, 'velmora: the module cannot be loaded: ' + (e && e.message || e));
        status.textContent = 'Cannot start: ' + (e && e.message || e);
      });
      return {};  // the exports come later, through receive
    },
    onAbort: function (what) { finish(1, 'velmora: stopped: ' + what); },
    onFrame: function (renderMs) {
      stats.frames++;
      if (stats.firstFrameMs === null) {
        stats.firstFrameMs = performance.now();
        loading.remove();
        // Registered after the first frame, so that its download never delays it.
        keepForOffline();
      }
      stats.renderMs.push(renderMs);
      if (stats.renderMs.length > 600) stats.renderMs.shift();
    },
  };
  var tag = document.createElement('script');
  tag.src = 'velmora.js';
  tag.onload = function () { arrive('velmora.js'); };
  tag.onerror = function () { finish(1, 'velmora: velmora.js cannot be loaded'); };
  document.body.appendChild(tag);

  Promise.all([runtime, script].concat(faces)).then(function (results) {
    var text = results[1];
    if (text !== null) {
      Module.FS.writeFile('/script.vms', text);
      args.push('--script', '/script.vms');
    }
    return Module.velmoraPreloadImages().then(function () {
      Module.callMain(args);
    });
  }).catch(function (e) {
    finish(2, 'velmora: cannot start: ' + (e && e.message || e));
    status.textContent = 'Cannot start: ' + (e && e.message || e);
  });
});

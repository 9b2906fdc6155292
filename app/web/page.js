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
(function () {
  var params = new URLSearchParams(location.search);
  var status = document.getElementById('velmora-status');
  var scripted = params.has('script');
  var stats = window.velmoraStats = {loadStartMs: 0, firstFrameMs: null, frames: 0, renderMs: []};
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

  // The shipped face, loaded before the first text is drawn.
  var faces = [['DejaVuSans.ttf', 'normal'], ['DejaVuSans-Bold.ttf', 'bold']].map(function (face) {
    var font = new FontFace('VelmoraSans', 'url(fonts/' + face[0] + ')', {weight: face[1]});
    document.fonts.add(font);
    return font.load().catch(function (e) { console.error('font ' + face[0] + ': ' + e); });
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

  var ready;
  var runtime = new Promise(function (resolve) { ready = resolve; });
  window.Module = {
    print: function (line) { console.log(line); },
    printErr: function (line) { console.error(line); },
    onRuntimeInitialized: function () { ready(); },
    onAbort: function (what) { finish(1, 'velmora: stopped: ' + what); },
    onFrame: function (renderMs) {
      stats.frames++;
      if (stats.firstFrameMs === null) {
        stats.firstFrameMs = performance.now();
        status.remove();
        // Registered after the first frame, so that its download never delays it.
        keepForOffline();
      }
      stats.renderMs.push(renderMs);
      if (stats.renderMs.length > 600) stats.renderMs.shift();
    },
  };
  var tag = document.createElement('script');
  tag.src = 'velmora.js';
  tag.onerror = function () { finish(1, 'velmora: velmora.js cannot be loaded'); };
  document.body.appendChild(tag);

  Promise.all([runtime, script].concat(faces)).then(function (results) {
    var text = results[1];
    if (text !== null) {
      Module.FS.writeFile('/script.vms', text);
      args.push('--script', '/script.vms');
    }
    return Module.velmoraPreloadImages().then(function () {
      status.textContent = '';
      Module.callMain(args);
    });
  }).catch(function (e) {
    finish(2, 'velmora: cannot start: ' + (e && e.message || e));
    status.textContent = 'Cannot start: ' + (e && e.message || e);
  });
})();

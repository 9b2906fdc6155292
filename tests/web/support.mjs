// Shared fixtures of the browser tests: Debian's chromium driven by puppeteer-core (headless,
// a fresh profile per browser), a real velmora-server on a loopback address of its own
// (the client always talks to port 8080) serving a private copy of the page, and helpers to
// run an automation script in the page and to tap the canvas at design coordinates.

import {execFileSync, spawn} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceRoot = path.resolve(here, '../..');
export const webBuild = process.env.VELMORA_WEB_BUILD || path.join(sourceRoot, 'build/web');
export const serverBin =
    process.env.VELMORA_SERVER_BIN || path.join(sourceRoot, 'build/release/server/velmora-server');
export const clientBin = process.env.VELMORA_CLIENT_BIN || path.join(sourceRoot, 'build/release/app/velmora');
export const chromiumBin = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';

export const DESIGN = {width: 1280, height: 720};

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A loopback address of its own per call: 127.2.a.b from the process id and a counter.
let hosts = 0;
export function freshLoopbackHost() {
  const n = hosts++;
  return `127.2.${1 + (process.pid % 250)}.${1 + ((Math.floor(process.pid / 250) + n) % 250)}`;
}

// trustSpki: the base64 SHA-256 of a certificate's public key (see makeTestCertificates) whose
// chain the browser accepts though no authority it knows signed it. cpus (a taskset list such
// as "2-5") keeps the browser and every process it starts on those cores, for benchmarks that
// compare configurations.
export async function launchBrowser({trustSpki, cpus = null} = {}) {
  const profile = tempDir('velmora-chromium-');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (trustSpki) args.push(`--ignore-certificate-errors-spki-list=${trustSpki}`);
  // Chromium's sandbox refuses to run as root; anywhere else it stays on.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  let executablePath = chromiumBin;
  if (cpus) {
    executablePath = path.join(profile, 'pinned-chromium');
    fs.writeFileSync(executablePath, `#!/bin/sh\nexec taskset -c ${cpus} ${chromiumBin} "$@"\n`, {mode: 0o755});
  }
  const browser = await puppeteer.launch({executablePath, headless: true, args});
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// A copy of the built page plus extra files ({name: text}) in a fresh folder: the server
// refuses links that lead out of its root, so the page is copied, not linked. The files keep
// their times, so that each compressed form stays newer than its file, as the build left it.
export function makeWebRoot(extra = {}) {
  if (!fs.existsSync(path.join(webBuild, 'velmora.wasm')))
    throw new Error(`${webBuild} has no velmora.wasm: run scripts/build-web first`);
  const root = tempDir('velmora-webroot-');
  fs.cpSync(webBuild, root, {recursive: true, preserveTimestamps: true});
  for (const [name, text] of Object.entries(extra)) fs.writeFileSync(path.join(root, name), text);
  return root;
}

// A certificate authority of the test's own and a server certificate it signs for host, made
// with the openssl command (no key is ever committed). spki is the base64 SHA-256 of the server
// certificate's public key, for launchBrowser's trustSpki. remove() deletes the files.
export function makeTestCertificates(host) {
  const dir = tempDir('velmora-web-ca-');
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, {cwd: dir, stdio: ['ignore', 'ignore', 'pipe']});
  const newKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  openssl('req', '-x509', ...newKey, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
          '-subj', '/CN=Velmora web test authority', '-addext', 'basicConstraints=critical,CA:TRUE',
          '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...newKey, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', `/CN=${host}`);
  fs.writeFileSync(file('server.ext'), `subjectAltName=IP:${host}\nbasicConstraints=CA:FALSE\n` +
                                       'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
          '-set_serial', String(Date.now()), '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem'));
  const leaf = new crypto.X509Certificate(fs.readFileSync(file('server.pem')));
  const spki = crypto.createHash('sha256').update(leaf.publicKey.export({type: 'spki', format: 'der'})).digest('base64');
  return {
    caFile: file('ca.pem'), certFile: file('server.pem'), keyFile: file('server.key'), spki,
    remove: () => fs.rmSync(dir, {recursive: true, force: true}),
  };
}

// The status of GET url, trusting the authority in caFile for an https:// url.
function healthStatus(url, caFile) {
  if (!caFile) return fetch(url).then((answer) => answer.status);
  return new Promise((resolve, reject) => {
    https.get(url, {ca: fs.readFileSync(caFile)}, (answer) => {
      answer.resume();
      resolve(answer.statusCode);
    }).on('error', reject);
  });
}

// velmora-server on HOST:8080 with a fresh database, serving webRoot; resolves once /healthz
// answers. stop() ends it with SIGTERM and removes its folder. With tls ({certFile, keyFile,
// caFile}, from makeTestCertificates) it serves HTTPS, on the certificate's host. cpus (a
// taskset list) keeps it on those cores. bin runs another velmora-server (an earlier build's,
// for a benchmark's comparison).
export async function startServer({webRoot, args = [], tls, host = freshLoopbackHost(), cpus = null, bin = serverBin}) {
  const dir = tempDir('velmora-web-server-');
  const log = [];
  const tlsArgs = tls ? ['--tls-cert', tls.certFile, '--tls-key', tls.keyFile] : [];
  const scheme = tls ? 'https' : 'http';
  const command = [bin, '--listen', `${host}:8080`, '--db', path.join(dir, 'velmora.db'),
                   '--threads', '4', '--web-root', webRoot, ...tlsArgs, ...args];
  if (cpus) command.unshift('taskset', '-c', cpus);
  const child = spawn(command[0], command.slice(1), {stdio: ['ignore', 'pipe', 'pipe']});
  child.stdout.on('data', (d) => log.push(String(d)));
  child.stderr.on('data', (d) => log.push(String(d)));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      if ((await healthStatus(`${scheme}://${host}:8080/healthz`, tls?.caFile)) === 200) break;
    } catch (e) {}
    if (child.exitCode !== null || Date.now() > deadline)
      throw new Error(`velmora-server did not start:\n${log.join('')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    host,
    url: `${scheme}://${host}:8080/`,
    log: () => log.join(''),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const status = await exited;
      fs.rmSync(dir, {recursive: true, force: true});
      return status;
    },
  };
}

// A headless desktop client on the wall clock running one of the end-to-end scripts with its
// own profile folder against server (a host, or https://host with a --ca-file in args).
// exited resolves with its exit code; output() is everything it printed so far.
export function runDesktopClient({scriptFile, profile, server, args = []}) {
  const env = {...process.env, VELMORA_CREDENTIALS: 'file'};
  delete env.DISPLAY;
  delete env.VELMORA_SERVER;
  const child = spawn(clientBin, ['--headless', '--realtime', '--script', scriptFile, '--profile', profile,
                                  '--server', server, '--assets', path.join(sourceRoot, 'assets'), ...args],
                      {env, stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {exited, output: () => output, kill: () => child.exitCode === null && child.kill('SIGKILL')};
}

// A page of the given shape; its console lines are collected in page.lines (and with their
// level, console.log's "log", "warning", "error"..., in page.messages), and whatever the
// server's content security policy refused in page.violations (also printed, so that a test
// that passes regardless still shows it).
export async function openPage(browser, {width = DESIGN.width, height = DESIGN.height, scale = 1, touch = false} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width, height, deviceScaleFactor: scale, isMobile: touch, hasTouch: touch});
  page.lines = [];
  page.messages = [];
  page.on('console', (message) => {
    page.lines.push(message.text());
    page.messages.push({type: message.type(), text: message.text()});
  });
  page.on('pageerror', (error) => {
    page.lines.push(`pageerror: ${error.message}`);
    page.messages.push({type: 'error', text: `pageerror: ${error.message}`});
  });
  page.violations = [];
  await page.exposeFunction('velmoraPolicyViolation', (text) => {
    page.violations.push(text);
    page.lines.push(`policy violation: ${text}`);
    console.error(`policy violation on ${page.url()}: ${text}`);
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.velmoraPolicyViolation(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return page;
}

// Resolves with the exit status once the page's title says the script has ended.
export async function scriptExit(page, timeoutMs = 120000) {
  await page.waitForFunction(() => document.title.startsWith('velmora exit '), {timeout: timeoutMs, polling: 100});
  return Number((await page.title()).slice('velmora exit '.length));
}

// Waits until the page has printed a line (an "echo" of its script).
export async function waitForLine(page, line, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!page.lines.includes(line)) {
    if (Date.now() > deadline) throw new Error(`no line "${line}"; the page printed:\n${page.lines.join('\n')}`);
    // A script that ends has printed its last lines before it set the title.
    if ((await page.title()).startsWith('velmora exit ') && !page.lines.includes(line))
      throw new Error(`the script ended before "${line}":\n${page.lines.join('\n')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The CSS pixel where a design point (y up) is drawn: the design covers the viewport and is
// cropped on the longer side, centred.
export function designToViewport(page, x, y) {
  const {width, height} = page.viewport();
  const scale = Math.max(width / DESIGN.width, height / DESIGN.height);
  return {x: width / 2 + (x - DESIGN.width / 2) * scale, y: height / 2 - (y - DESIGN.height / 2) * scale};
}

// The CSS pixel where a design point is drawn now, from what the page says its running scene
// shows (a scene shown smaller than the cover scale, to fit its content, reaches past the
// design area); before the page has said, as designToViewport.
export async function sceneToViewport(page, x, y) {
  const view = await page.evaluate(() => (typeof Module === 'object' && Module.velmoraView) || null);
  if (!view) return designToViewport(page, x, y);
  const ratio = page.viewport().deviceScaleFactor || 1;
  return {x: ((x - view.x) * view.scale) / ratio, y: ((view.y + view.height - y) * view.scale) / ratio};
}

// A tap of the canvas at a design point: a finger on a touch page, else the mouse.
export async function tap(page, x, y) {
  const at = await sceneToViewport(page, x, y);
  if (page.viewport().hasTouch) {
    await page.touchscreen.tap(at.x, at.y);
  } else {
    await page.mouse.click(at.x, at.y);
  }
}

// The part of a page's script that follows a game played by taps: it says when the board is
// shown and when the game is over, then dumps the finished game for finishedGame().
export const WATCH_GAME = `until 30 expect scene Game
until 10 expect value gameState 98
echo game shown
until 90 expect hidden resumeButton
echo game over
dump
echo dump end
`;

// Cell n of the board (0 bottom left, row by row upwards) at its centre in design units.
export const cellCentre = (n) => [470 + 170 * (n % 3), 170 + 170 * Math.floor(n / 3)];

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The finished game from a dump printed between the lines `from` and `to`: the pieces of the
// cells in the order elementButton0..8 ('X', 'O' or '.'), the cells drawn as the winning line,
// and the texts of the labels shown.
export function finishedGame(lines, from = 'game over', to = 'dump end') {
  const dump = lines.slice(lines.indexOf(from) + 1, lines.indexOf(to));
  const cells = [];
  let current = -1;
  const labels = [];
  for (const line of dump) {
    const button = line.match(/"elementButton(\d)"/);
    if (button) current = Number(button[1]);
    const sprite = line.match(/sprite "(x|o)(Win)?Sprite" visible/);
    if (sprite && current >= 0) cells[current] = {piece: sprite[1].toUpperCase(), wins: Boolean(sprite[2])};
    const label = line.match(/label "[^"]*" visible text="([^"]*)"/);
    if (label) labels.push(label[1]);
  }
  const board = [...Array(9).keys()].map((n) => cells[n]?.piece || '.').join('');
  const winning = [...Array(9).keys()].filter((n) => cells[n]?.wins);
  return {board, winning, labels};
}

// Plays X against the computer by taps until the page prints `doneLine`: taps on taken cells
// (or during the computer's turn) are refused, so going round the board makes a move wherever
// one is free.
export async function tapUntilOver(page, doneLine = 'game over') {
  const order = [4, 0, 2, 6, 8, 1, 3, 5, 7];
  for (let round = 0; round < 12 && !page.lines.includes(doneLine); ++round) {
    for (const n of order) {
      if (page.lines.includes(doneLine)) return;
      await tap(page, ...cellCentre(n));
      await pause(400);
    }
  }
}

// The page's CPU on the still main menu in Debian's chromium, printed (never judged): the page
// is loaded as a player opens it, left through its splash to the menu, and then, over a
// stretch of seconds with nothing happening on screen, the main thread's busy time and its
// script time (CDP Performance.getMetrics: TaskDuration, ScriptDuration), the renderer's and
// the GPU process's CPU time (SystemInfo.getProcessInfo), the frames the page drew and the
// turns its loop ran. Each page is served by its own velmora-server, to a fresh browser:
//   node bench/web/idle-cpu.mjs [seconds] [LABEL=WEBROOT[@SERVER_BIN]]...
// (default: this tree's build/web, or VELMORA_WEB_BUILD, with build/release's server); to
// compare with an earlier build in the same run:
//   node bench/web/idle-cpu.mjs 10 before=/tmp/base/build/web@/tmp/base/build/release/server/velmora-server after=build/web

import fs from 'node:fs';
import path from 'node:path';

import {launchBrowser, openPage, pause, serverBin, startServer, tempDir, webBuild} from '../../tests/web/support.mjs';

const args = process.argv.slice(2);
const seconds = args.length && /^[0-9.]+$/.test(args[0]) ? Number(args.shift()) : 10;
const settleMs = 5000;  // the splash's 2 s, its fade and the menu's first answer from the server
const pages = args.map((arg) => {
  const [label, rest] = arg.split(/=(.*)/s);
  const [root, bin] = rest.split('@');
  return {label, root: path.resolve(root), bin: bin ? path.resolve(bin) : serverBin};
});
if (pages.length === 0) pages.push({label: 'this build', root: webBuild, bin: serverBin});
console.log('(a shared machine: other builds may run meanwhile)');

for (const {label, root, bin} of pages) {
const copy = tempDir('velmora-idle-webroot-');
fs.cpSync(root, copy, {recursive: true, preserveTimestamps: true});
const server = await startServer({webRoot: copy, bin});
const browser = await launchBrowser();
try {
  const page = await openPage(browser);
  const session = await page.createCDPSession();
  await session.send('Performance.enable');
  const system = await browser.target().createCDPSession();
  await page.goto(server.url);
  await page.waitForFunction(() => velmoraStats.firstFrameMs !== null, {timeout: 30000, polling: 50});
  await pause(settleMs);

  const metrics = async () => Object.fromEntries((await session.send('Performance.getMetrics')).metrics
                                                   .map(({name, value}) => [name, value]));
  const processes = async () => {
    const {processInfo} = await system.send('SystemInfo.getProcessInfo');
    const cpu = {};
    for (const {type, cpuTime} of processInfo) cpu[type] = (cpu[type] || 0) + cpuTime;
    return cpu;
  };
  // Drawn frames, and the turns of the page's loop where it counts them (a loop that runs on
  // every animation frame does not).
  const frames = () => page.evaluate(() => [velmoraStats.frames, Module.velmoraLoop ? Module.velmoraLoop.turns : null]);

  const [m0, p0, f0] = [await metrics(), await processes(), await frames()];
  await pause(seconds * 1000);
  const [m1, p1, f1] = [await metrics(), await processes(), await frames()];

  const per = (value) => `${(value * 1000).toFixed(1)} ms (${(100 * value / seconds).toFixed(2)}% of one core)`;
  console.log(`${label} (${root}):`);
  console.log(`page_still_menu_frames_drawn over ${seconds} s: ${f1[0] - f0[0]}`);
  if (f1[1] !== null) console.log(`page_still_menu_loop_turns over ${seconds} s: ${f1[1] - f0[1]}`);
  console.log(`page_still_menu_main_thread_task over ${seconds} s: ${per(m1.TaskDuration - m0.TaskDuration)}`);
  console.log(`page_still_menu_script over ${seconds} s: ${per(m1.ScriptDuration - m0.ScriptDuration)}`);
  for (const type of ['renderer', 'gpu', 'browser']) {
    if (type in p1) console.log(`page_still_menu_${type}_process_cpu over ${seconds} s: ${per((p1[type] || 0) - (p0[type] || 0))}`);
  }
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(copy, {recursive: true, force: true});
}
}

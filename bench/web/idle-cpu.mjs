// The page's CPU on the still main menu in Debian's chromium, printed (never judged): the page
// is loaded as a player opens it, left through its splash to the menu, and then, over a
// stretch of seconds with nothing happening on screen, the main thread's busy time and its
// script time (CDP Performance.getMetrics: TaskDuration, ScriptDuration), the renderer's and
// the GPU process's CPU time (SystemInfo.getProcessInfo), and the frames the page drew.
// Needs a web build (scripts/build-web; VELMORA_WEB_BUILD names another one, to compare) and
// the native build's velmora-server:
//   node bench/web/idle-cpu.mjs [seconds]

import {launchBrowser, makeWebRoot, openPage, pause, startServer} from '../../tests/web/support.mjs';

const seconds = Number(process.argv[2] || 10);
const settleMs = 5000;  // the splash's 2 s, its fade and the menu's first answer from the server

const server = await startServer({webRoot: makeWebRoot()});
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
  const frames = () => page.evaluate(() => velmoraStats.frames);

  const [m0, p0, f0] = [await metrics(), await processes(), await frames()];
  await pause(seconds * 1000);
  const [m1, p1, f1] = [await metrics(), await processes(), await frames()];

  const per = (value) => `${(value * 1000).toFixed(1)} ms (${(100 * value / seconds).toFixed(2)}% of one core)`;
  console.log(`(web build ${process.env.VELMORA_WEB_BUILD || 'build/web'}; a shared machine: other builds may run meanwhile)`);
  console.log(`page_still_menu_frames_drawn over ${seconds} s: ${f1 - f0}`);
  console.log(`page_still_menu_main_thread_task over ${seconds} s: ${per(m1.TaskDuration - m0.TaskDuration)}`);
  console.log(`page_still_menu_script over ${seconds} s: ${per(m1.ScriptDuration - m0.ScriptDuration)}`);
  for (const type of ['renderer', 'gpu', 'browser']) {
    if (type in p1) console.log(`page_still_menu_${type}_process_cpu over ${seconds} s: ${per((p1[type] || 0) - (p0[type] || 0))}`);
  }
} finally {
  await browser.close();
  await server.stop();
}

// Speed of the page in Debian's chromium on this machine, printed (never judged):
//   - how long after navigation starts the first frame is drawn (the splash, which hands over
//     to the main menu after its 2 s), and the first frame of the main menu itself;
//   - how long a frame of the board takes to draw (the backend's drawing, in the page).
// Needs build/web (scripts/build-web) and the native build's velmora-server:
//   node bench/web/page-bench.mjs [runs]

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

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};
const ms = (value) => `${value.toFixed(2)} ms`;

const server = await startServer({webRoot: makeWebRoot({'bench.txt': SCRIPT})});
const browser = await launchBrowser();
try {
  const first = [];
  const menu = [];
  let board = [];
  for (let run = 0; run < runs; ++run) {
    const page = await openPage(browser);
    await page.goto(`${server.url}?script=bench.txt&realtime=1`);
    await waitForLine(page, 'menu');
    const menuAt = await page.evaluate(() => performance.now());
    await waitForLine(page, 'board');
    const from = await page.evaluate(() => velmoraStats.renderMs.length);
    await waitForLine(page, 'done');
    const stats = await page.evaluate(() => velmoraStats);
    first.push(stats.firstFrameMs);
    menu.push(menuAt);
    board = board.concat(stats.renderMs.slice(from));
    await page.close();
  }
  console.log(`page_first_frame (splash, after navigation start), ${runs} loads: median ${ms(percentile(first, 0.5))}, max ${ms(Math.max(...first))}`);
  console.log(`page_main_menu_first_frame (after the 2 s splash and its fade), ${runs} loads: median ${ms(percentile(menu, 0.5))}, max ${ms(Math.max(...menu))}`);
  console.log(`page_board_frame_draw, ${board.length} frames: median ${ms(percentile(board, 0.5))}, p95 ${ms(percentile(board, 0.95))}, max ${ms(Math.max(...board))}`);
} finally {
  await browser.close();
  await server.stop();
}

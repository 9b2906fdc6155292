// Lighthouse and axe-core on the page, printed and never judged:
//   - Lighthouse's performance and accessibility scores for a phone (its mobile form factor
//     and default simulated throttling), with the audits that lost points;
//   - axe-core's violations on the main menu, on the board of a game against the computer and
//     on the login screen, each with the elements it names; the screens are reached through
//     the page's accessibility tree, as a screen reader's user reaches them.
// Each page is served by its own velmora-server from a fresh copy, to a fresh browser:
//   node bench/web/audit.mjs [LABEL=WEBROOT[@SERVER_BIN]]...
// (default: this tree's build/web with build/release's server); to compare with an earlier
// build: before=/tmp/base/build/web@/tmp/base/build/release/server/velmora-server after=build/web

import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

import {startFlow} from 'lighthouse';

import {launchBrowser, openPage, serverBin, startServer, tempDir, webBuild} from '../../tests/web/support.mjs';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const pages = [];
for (const arg of process.argv.slice(2)) {
  const [label, rest] = arg.split(/=(.*)/s);
  const [root, bin] = rest.split('@');
  pages.push({label, root: path.resolve(root), bin: bin ? path.resolve(bin) : serverBin});
}
if (pages.length === 0) pages.push({label: 'this build', root: webBuild, bin: serverBin});

function copyOf(root) {
  const copy = tempDir('velmora-audit-webroot-');
  fs.cpSync(root, copy, {recursive: true, preserveTimestamps: true});
  return copy;
}

// The lines of one Lighthouse result: each category's score and the audits that lost points.
function reportLines(lhr, prefix, categories) {
  const lines = [];
  for (const id of categories) {
    const category = lhr.categories[id];
    if (!category) continue;
    lines.push(`${prefix}_${id}: ${Math.round(category.score * 100)}`);
    for (const ref of category.auditRefs) {
      const audit = lhr.audits[ref.id];
      if (ref.weight > 0 && audit.score !== null && audit.score < 1)
        lines.push(`  ${ref.id}: ${audit.score} ${audit.displayValue || ''}`.trimEnd());
    }
  }
  return lines;
}

// A Lighthouse flow on one page: the page's load (performance and accessibility, as a phone on
// a slow network), then snapshots of the accessibility of the menu, a game's board and the
// login screen, each taken once the accessibility tree shows that screen (the tree's element
// count is printed beside it, to show what the checks read).
async function lighthouseFlow(browser, url) {
  const page = await browser.newPage();
  try {
    const flow = await startFlow(page, {flags: {logLevel: 'error', onlyCategories: ['performance', 'accessibility']}});
    await flow.navigate(url);
    const snapshot = async (name) => {
      const count = await page.evaluate(() => document.querySelectorAll('#velmora-a11y button, #velmora-a11y input, #velmora-a11y p').length);
      await flow.snapshot({name});
      return count;
    };
    const counts = {};
    await treeButton(page, 'Online 2 Players');
    counts.menu = await snapshot('menu');
    await activate(page, 'Easy');
    await page.waitForFunction(() => [...document.querySelectorAll('#velmora-a11y button')]
      .filter((e) => e.textContent.startsWith('Row ')).length === 9, {timeout: 30000, polling: 50});
    counts.board = await snapshot('board');
    await activate(page, 'Pause');
    await treeButton(page, 'Home');
    await activate(page, 'Home');
    await treeButton(page, 'Online 2 Players');
    await activate(page, 'Online 2 Players');
    await treeButton(page, 'Log In');
    counts.login = await snapshot('login');

    const {steps} = await flow.createFlowResult();
    const lines = reportLines(steps[0].lhr, 'lighthouse_load', ['performance', 'accessibility']);
    for (const id of ['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time', 'speed-index'])
      lines.push(`  ${id}: ${steps[0].lhr.audits[id].displayValue}`);
    const lcp = steps[0].lhr.audits['largest-contentful-paint-element']?.details?.items?.[0]?.items?.[0]?.node;
    if (lcp) lines.push(`  largest-contentful-paint element: ${lcp.snippet}`);
    for (const step of steps.slice(1)) {
      lines.push(`(${step.name}: ${counts[step.name]} elements in the tree)`);
      lines.push(...reportLines(step.lhr, `lighthouse_${step.name}`, ['accessibility']));
    }
    return lines;
  } catch (e) {
    return [`lighthouse: could not run: ${e && e.stack || e}`];
  } finally {
    await page.close();
  }
}

const treeButton = (page, name, timeout = 30000) =>
  page.waitForFunction((name) => [...document.querySelectorAll('#velmora-a11y button')]
    .some((e) => e.textContent === name && e.getAttribute('aria-disabled') !== 'true'),
  {timeout, polling: 50}, name);

const activate = (page, name) => page.evaluate((name) => {
  [...document.querySelectorAll('#velmora-a11y button')].find((e) => e.textContent === name).click();
}, name);

async function axeViolations(page, screen) {
  await page.evaluate(axeSource);
  const {violations, passes} = await page.evaluate(() => axe.run(document));
  const lines = [`axe_${screen}: ${violations.length} violations, ${passes.length} rules passed`];
  for (const v of violations) {
    lines.push(`  ${v.id} (${v.impact}): ${v.help}`);
    for (const node of v.nodes.slice(0, 5)) lines.push(`    ${node.target.join(' ')}`);
  }
  return lines;
}

async function axeScreens(browser, url) {
  const page = await openPage(browser);
  try {
    await page.goto(url);
    await treeButton(page, 'Online 2 Players');
    const lines = await axeViolations(page, 'menu');
    await activate(page, 'Easy');
    await page.waitForFunction(() => [...document.querySelectorAll('#velmora-a11y button')]
      .filter((e) => e.textContent.startsWith('Row ')).length === 9, {timeout: 30000, polling: 50});
    lines.push(...await axeViolations(page, 'board'));
    await activate(page, 'Pause');
    await treeButton(page, 'Home');
    await activate(page, 'Home');
    await treeButton(page, 'Online 2 Players');
    await activate(page, 'Online 2 Players');
    await treeButton(page, 'Log In');
    lines.push(...await axeViolations(page, 'login'));
    return lines;
  } finally {
    await page.close();
  }
}

for (const {label, root, bin} of pages) {
  const copy = copyOf(root);
  const server = await startServer({webRoot: copy, bin});
  try {
    console.log(`${label} (${root}):`);
    const browser = await launchBrowser();
    try {
      for (const line of await lighthouseFlow(browser, server.url)) console.log(`  ${line}`);
    } finally {
      await browser.close();
    }
    const again = await launchBrowser();
    try {
      for (const line of await axeScreens(again, server.url)) console.log(`  ${line}`);
    } finally {
      await again.close();
    }
  } finally {
    await server.stop();
    fs.rmSync(copy, {recursive: true, force: true});
  }
}

// Reads the automation dump of a screen (docs/automation.md) and says what of its layout a
// player would find wrong: a label, button, edit box, list or board cell not wholly inside
// the visible area; two things that take taps where one finger reaches both; anything over
// the board; a tap target smaller than a finger. Shared by the browser's layout test and
// usable on the dumps of a headless run.

// A finger's least size, in CSS pixels.
export const LEAST_TOUCH = 44;

const number = String.raw`(-?[\d.e+-]+)`;
const rect = String.raw`\(${number}, ${number}, ${number}, ${number}\)`;
const sceneLine = new RegExp(String.raw`^scene (\w+) visible ${rect} scale ${number}`);
const nodeLine = new RegExp(String.raw`^( *)(\w+) "([^"]*)" (visible|hidden)(.*?)(?: touch ${rect})? box ${rect}$`);

const toRect = (m, i) => ({x: Number(m[i]), y: Number(m[i + 1]), w: Number(m[i + 2]), h: Number(m[i + 3])});

// The dump's lines (from its scene line on) as {scene, visible, scale, nodes}: each node with
// its kind, name, depth, whether it is shown (it and every parent visible), its box, its touch
// area (its box unless the dump gives one), its path of names and its parent node.
export function parseDump(lines) {
  const start = lines.findIndex((l) => sceneLine.test(l));
  if (start < 0) throw new Error(`no scene line in the dump:\n${lines.join('\n')}`);
  const head = lines[start].match(sceneLine);
  const dump = {scene: head[1], visible: toRect(head, 2), scale: Number(head[6]), nodes: []};
  const stack = [];
  for (const line of lines.slice(start + 1)) {
    const m = line.match(nodeLine);
    if (!m) break;
    const depth = m[1].length / 2;
    while (stack.length && stack[stack.length - 1].depth >= depth) stack.pop();
    const parent = stack[stack.length - 1] || null;
    const box = toRect(m, 10);
    const node = {
      kind: m[2], name: m[3], depth, parent, box,
      touch: m[6] !== undefined ? toRect(m, 6) : box,
      shown: m[4] === 'visible' && (!parent || parent.shown),
      enabled: !/ disabled\b/.test(m[5]),
      path: parent ? `${parent.path}/${m[3]}` : m[3],
    };
    dump.nodes.push(node);
    stack.push(node);
  }
  return dump;
}

const SLACK = 0.05;
const inside = (a, b) => a.x >= b.x - SLACK && a.y >= b.y - SLACK && a.x + a.w <= b.x + b.w + SLACK &&
                         a.y + a.h <= b.y + b.h + SLACK;
const overlap = (a, b) => a.x < b.x + b.w - SLACK && b.x < a.x + a.w - SLACK && a.y < b.y + b.h - SLACK &&
                          b.y < a.y + a.h - SLACK;
const show = (r) => `(${r.x.toFixed(1)}, ${r.y.toFixed(1)}, ${r.w.toFixed(1)}, ${r.h.toFixed(1)})`;

const isCell = (n) => /^elementButton\d$/.test(n.name) && n.kind === 'node';
const within = (n, pred) => {
  for (let p = n.parent; p; p = p.parent) if (pred(p)) return true;
  return false;
};
const inList = (n) => within(n, (p) => p.kind === 'scrollview');
// The pause and end-of-game panel is a dialog over the board, on purpose.
const inPanel = (n) => n.name === 'pauseMenu' || within(n, (p) => p.name === 'pauseMenu');

// The faults of a parsed dump, as sentences; pixelRatio is the page's device pixels per CSS
// pixel (the dump's scale is in device pixels), touchSize whether to ask for a finger's size
// (not where the page asks to be turned first: then only the drawn boxes must stay apart).
export function layoutFaults(dump, {pixelRatio = 1, touchSize = true} = {}) {
  const faults = [];
  // The panel waits parked until the game is paused or over, and is seen when it has come to
  // rest at the centre of what the page shows.
  const panel = dump.nodes.find((n) => n.name === 'pauseMenu' && n.shown);
  const centre = (r) => [r.x + r.w / 2, r.y + r.h / 2];
  const panelShown = Boolean(panel) &&
                     centre(panel.box).every((v, i) => Math.abs(v - centre(dump.visible)[i]) < 1);
  const shown = dump.nodes.filter((n) => n.shown && (panelShown || !inPanel(n)));
  // What the player must see: every label, button, edit box, list and cell (a list's rows
  // scroll inside it, so the list is what must be seen).
  const seen = shown.filter((n) => (['label', 'button', 'editbox', 'scrollview', 'banner'].includes(n.kind) || isCell(n)) &&
                                   !inList(n));
  for (const n of seen) {
    if (!inside(n.box, dump.visible))
      faults.push(`${n.kind} ${n.path} at ${show(n.box)} is not inside the visible area ${show(dump.visible)}`);
  }
  // What takes taps: buttons, edit boxes, the list rows that show, the board's cells.
  const list = (n) => shown.find((p) => p.kind === 'scrollview' && within(n, (q) => q === p));
  const targets = shown.filter((n) => (['button', 'editbox'].includes(n.kind) || isCell(n)) && n.enabled).filter((n) => {
    const view = inList(n) ? list(n) : null;
    return !view || overlap(n.box, view.box);
  });
  for (let i = 0; i < targets.length; i++) {
    for (let j = i + 1; j < targets.length; j++) {
      const a = targets[i], b = targets[j];
      if (isCell(a) && isCell(b)) continue;  // the cells meet edge to edge: one board
      // The board lies under the panel while it is shown, and takes no taps then.
      if (panelShown && (inPanel(a) !== inPanel(b)) && (isCell(a) || isCell(b))) continue;
      // Where the game is not played (a page asked to turn) the drawn boxes must not meet.
      if (touchSize ? overlap(a.touch, b.touch) : overlap(a.box, b.box))
        faults.push(`${a.path} ${show(a.touch)} and ${b.path} ${show(b.touch)} both take a tap between them`);
    }
  }
  const cells = shown.filter(isCell);
  if (cells.length) {
    const x0 = Math.min(...cells.map((c) => c.box.x)), y0 = Math.min(...cells.map((c) => c.box.y));
    const x1 = Math.max(...cells.map((c) => c.box.x + c.box.w)), y1 = Math.max(...cells.map((c) => c.box.y + c.box.h));
    const board = {x: x0, y: y0, w: x1 - x0, h: y1 - y0};
    for (const n of seen) {
      if (isCell(n) || within(n, isCell) || inPanel(n)) continue;
      if (overlap(n.box, board)) faults.push(`${n.kind} ${n.path} at ${show(n.box)} lies over the board ${show(board)}`);
    }
  }
  // The ad banner lies over nothing that takes taps.
  for (const banner of shown.filter((n) => n.kind === 'banner')) {
    for (const t of targets) {
      if (overlap(banner.box, t.box)) faults.push(`the banner ${show(banner.box)} lies over ${t.path} ${show(t.box)}`);
    }
  }
  if (touchSize) {
    for (const t of targets) {
      const tall = (t.touch.h * dump.scale) / pixelRatio, wide = (t.touch.w * dump.scale) / pixelRatio;
      if (tall < LEAST_TOUCH - 0.01 || wide < LEAST_TOUCH - 0.01)
        faults.push(`${t.path} takes taps over ${wide.toFixed(1)} x ${tall.toFixed(1)} CSS px, less than a finger's ${LEAST_TOUCH}`);
    }
  }
  return faults;
}

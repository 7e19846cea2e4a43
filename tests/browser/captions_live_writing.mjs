// The line being written and lines dropped unseen on the captions page, over a
// caption log the test fills itself: the interim line shows in place, unfinished,
// and is replaced by the finished line, which alone is spoken; a gap is a notice of
// its own; the roll-up counts the line being written as its newest line.
//   node captions_live_writing.mjs <caption_log_server> <output dir>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, startProgram, check, failed, waitFor } from './browser.mjs';

const [serverPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const server = await startProgram(serverPath, [], /^PORT (\d+)$/);
const base = `http://127.0.0.1:${server.match[1]}`;

// Logs one event and waits until the server says it did.
async function log(command) {
  const before = server.lines.length;
  server.child.stdin.write(`${command}\n`);
  await waitFor(() => server.lines.slice(before).includes('logged'), `the log to take "${command}"`);
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#lines .line')].map((l) => ({
  text: l.textContent,
  interim: l.classList.contains('interim'),
  gap: l.classList.contains('gap'),
})));
const spoken = (page) => page.evaluate(() => window.everSpoken);
const lastRow = async (page) => (await rows(page)).at(-1) || {};
// The lines of the roll-up that can be seen: inside the caption box.
const visible = (page) => page.evaluate(() => {
  const box = document.getElementById('captions').getBoundingClientRect();
  return [...document.querySelectorAll('#lines .line')].filter((l) => {
    const r = l.getBoundingClientRect();
    return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
  }).map((l) => l.textContent);
});

let browser;
let exitCode = 1;
try {
  browser = await launchChromium();
  const context = await browser.newContext();
  const page = await context.newPage();
  const overlay = await context.newPage();
  await page.goto(`${base}/captions`);
  await overlay.goto(`${base}/captions?lines=2`);
  for (const p of [page, overlay]) await p.waitForFunction(() => document.getElementById('status').textContent === 'Live');
  // Everything the live region is ever given, however briefly.
  for (const p of [page, overlay]) {
    await p.evaluate(() => {
      window.everSpoken = [];
      new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => window.everSpoken.push(n.textContent))))
        .observe(document.getElementById('announcer'), { childList: true, subtree: true, characterData: true });
    });
  }
  await log('line Welcome');
  await log('line to the talk');
  await waitFor(async () => (await lastRow(page)).text === 'to the talk', 'the first lines');

  // The line being written: at the bottom, marked unfinished, changed in place, never spoken.
  for (const text of ['Good', 'Good mor', 'Good mor<b>x</b>']) {
    await log(`interim ${text}`);
    await waitFor(async () => (await lastRow(page)).text === text, `the interim "${text}" on the page`);
  }
  let shown = await rows(page);
  check(shown.filter((r) => r.interim).length === 1 && shown.at(-1).interim, 'one interim line, at the bottom');
  check(shown.length === 3, 'each change replaced the interim in place');
  check(await page.evaluate(() => document.querySelector('#lines b') === null), 'markup in an interim stays text');
  const look = await page.evaluate(() => {
    const line = document.querySelector('#lines .line.interim');
    return { opacity: +getComputedStyle(line).opacity, mark: getComputedStyle(line, '::after').content };
  });
  check(look.opacity < 1 && look.mark !== 'none' && look.mark !== '', `the interim looks unfinished: ${JSON.stringify(look)}`);
  await page.screenshot({ path: join(outDir, 'captions_interim.png') });

  // The finished line takes its place and is spoken once.
  await log('line Good morning');
  await waitFor(async () => (await lastRow(page)).text === 'Good morning', 'the finished line');
  shown = await rows(page);
  check(!shown.some((r) => r.interim), 'no interim once the line is finished');
  check(shown.filter((r) => r.text === 'Good morning').length === 1, 'the finished line shows once');
  await waitFor(async () => (await spoken(page)).includes('Good morning'), 'the finished line spoken');
  let said = await spoken(page);
  check(said.filter((t) => t === 'Good morning').length === 1, 'the live region holds the finished line once');
  check(!said.some((t) => t.startsWith('Good mor') && t !== 'Good morning'), 'the live region never held an interim');

  // A line dropped unfinished disappears; a clear ends one too.
  for (const [end, what] of [['interim ', 'an empty interim'], ['clear', 'a clear']]) {
    await log('interim typed in error');
    await waitFor(async () => (await lastRow(page)).interim, `the interim before ${what}`);
    await log(end);
    await waitFor(async () => !(await rows(page)).some((r) => r.interim), `${what} removing the interim`);
    check(true, `${what} removes the line being written`);
  }

  // Lines dropped unseen: a notice line of its own.
  await log('gap 12');
  await waitFor(async () => (await lastRow(page)).gap, 'the gap notice');
  const gap = await lastRow(page);
  check(gap.text === '[12 lines not shown]', `the gap says how many: ${gap.text}`);
  check(await page.evaluate(() => getComputedStyle(document.querySelector('#lines .line.gap')).fontStyle === 'italic'),
    'the gap is styled as a notice');
  await page.screenshot({ path: join(outDir, 'captions_gap.png') });

  // The roll-up of two lines: the line being written is the newest of them.
  await log('line one');
  await log('line two');
  await log('interim thr');
  const settled = (want) => waitFor(async () => JSON.stringify(await visible(overlay)) === JSON.stringify(want),
    `the roll-up showing ${JSON.stringify(want)}`);
  await settled(['two', 'thr']);
  check(true, 'the roll-up shows the last line and the line being written');
  await log('line three');
  await settled(['two', 'three']);
  check(true, 'the finished line takes the interim\'s row in the roll-up');
  said = await spoken(overlay);
  check(!said.includes('thr') && said.includes('three'), 'the roll-up speaks only the finished line');
  exitCode = failed() ? 1 : 0;
} catch (e) {
  console.log(`FAIL ${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  server.child.stdin.end();
}
process.exit(exitCode);

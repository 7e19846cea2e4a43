// The captions page on a phone (390×844 at three device pixels a pixel), over a
// caption log the test fills: the view keeps following the newest line after a
// change of font, of size and a turn of the phone; reading back pauses it and counts
// the lines that came meanwhile, and one tap returns; the pause button does the
// same. The overlay (?lines=3) keeps wrapped lines whole, one below the other; its
// outline and box show over a white and a black picture (pixels, not eyes).
//   node captions_phone.mjs <caption_log_server> <output dir>
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, startProgram, check, failed, waitFor } from './browser.mjs';

const [serverPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const server = await startProgram(serverPath, [], /^PORT (\d+)$/);
const base = `http://127.0.0.1:${server.match[1]}`;
const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

let logged = 0;
async function log(command) {
  const before = server.lines.length;
  server.child.stdin.write(`${command}\n`);
  await waitFor(() => server.lines.slice(before).includes('logged'), `the log to take "${command}"`);
  logged += 1;
}
async function lines(n, prefix) {
  for (let i = 1; i <= n; i++) await log(`line ${prefix} ${i}`);
  return `${prefix} ${n}`;
}

// Whether the line with this text is on the page and wholly inside the view.
const inView = (page, text) => page.evaluate((t) => {
  const box = document.getElementById('captions').getBoundingClientRect();
  const line = [...document.querySelectorAll('#lines .line')].find((l) => l.textContent === t);
  if (!line) return false;
  const r = line.getBoundingClientRect();
  return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
}, text);
const onPage = (page, text) => page.evaluate((t) => [...document.querySelectorAll('#lines .line')]
  .some((l) => l.textContent === t), text);
const notice = (page) => page.evaluate(() => {
  const b = document.getElementById('to-newest');
  return b.hidden ? null : b.textContent;
});

// Sends lines and waits until the last is on the page, then for the view to settle
// (a smooth roll takes a moment): it must hold the newest line.
async function followsAfter(page, what, count) {
  const last = await lines(count, what);
  await waitFor(() => onPage(page, last), `"${last}" on the page`, 20000);
  let seen = false;
  await waitFor(async () => (seen = await inView(page, last)), `"${last}" in view`, 5000).catch(() => {});
  check(seen && (await notice(page)) === null, `the view follows the newest line ${what} (${count} lines came)`);
  // Settled at the bottom before the reader acts again: all the way down and still
  // for three reads in a row. A wheel that comes while the page's own glide takes
  // its last pixel is lost to the glide.
  let previous = -1;
  let stillReads = 0;
  await waitFor(async () => {
    const top = await page.evaluate(() => {
      const b = document.getElementById('captions');
      return b.scrollHeight - b.scrollTop - b.clientHeight < 1 ? b.scrollTop : -1;
    });
    stillReads = top >= 0 && top === previous ? stillReads + 1 : 0;
    previous = top;
    return stillReads >= 2;
  }, 'the view to settle at the newest line', 5000).catch(() => {});
}

// The pixels of a screenshot, counted by a test in a page of their own.
async function countPixels(browser, png, tests) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(async ([data, kinds]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, img.width, img.height).data;
      const counts = {};
      for (const [name, test] of Object.entries(kinds)) {
        const f = new Function('r', 'g', 'b', `return ${test};`);
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (f(d[i], d[i + 1], d[i + 2])) n++;
        counts[name] = n;
      }
      return counts;
    }, [png.toString('base64'), tests]);
  } finally {
    await page.close();
  }
}

let browser;
let exitCode = 1;
try {
  browser = await launchChromium();
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  await page.goto(`${base}/captions`);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Live');

  // Following through every change of layout.
  await followsAfter(page, 'at the start', 40);
  await page.click('#settings-toggle');
  await page.selectOption('#pref-font', 'serif');
  await followsAfter(page, 'after the serif font', 12);
  await page.selectOption('#pref-spacing', '2');
  await followsAfter(page, 'after a wider line spacing', 6);
  await page.click('#settings-toggle');
  await page.click('#larger');
  await page.click('#larger');
  check(await page.evaluate(() => getComputedStyle(document.getElementById('captions')).fontSize) === '40px',
    'A+ twice makes the text two steps larger');
  await followsAfter(page, 'after A+', 6);
  await page.setViewportSize({ width: 844, height: 390 });
  await followsAfter(page, 'after turning the phone', 12);
  await page.setViewportSize({ width: 390, height: 844 });
  await page.click('#smaller');
  await followsAfter(page, 'after turning it back and A\u2212', 12);

  // Reading back pauses the following and counts what comes; one tap returns.
  const box = await page.locator('#captions').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -600);
  await waitFor(async () => (await notice(page)) !== null, 'the paused notice after reading back', 10000);
  const readAt = await page.evaluate(() => document.getElementById('captions').scrollTop);
  const lastPaused = await lines(3, 'while reading back');
  await waitFor(async () => /^Paused — 3 new lines/.test((await notice(page)) || ''), 'the count of new lines', 10000)
    .catch(() => {});
  const shown = await notice(page);
  check(/^Paused — 3 new lines/.test(shown || ''), `the notice counts the lines that came: "${shown}"`);
  check(Math.abs(await page.evaluate(() => document.getElementById('captions').scrollTop) - readAt) < 2 &&
    !(await inView(page, lastPaused)), 'the view stays where the reader is');
  await page.tap('#to-newest');
  await waitFor(() => inView(page, lastPaused), 'the newest line after the tap', 5000).catch(() => {});
  check(await inView(page, lastPaused) && (await notice(page)) === null, 'one tap returns to the newest line');
  await followsAfter(page, 'after returning', 3);

  // The pause button holds the view even at the newest line, until pressed again.
  await page.tap('#pause');
  const lastHeld = await lines(2, 'while held');
  await waitFor(async () => /^Paused — 2 new lines/.test((await notice(page)) || ''), 'the count while held', 10000)
    .catch(() => {});
  check(/^Paused — 2 new lines/.test((await notice(page)) || '') && !(await inView(page, lastHeld)),
    `the pause button holds the view and counts: "${await notice(page)}"`);
  check(await page.getAttribute('#pause', 'aria-pressed') === 'true', 'the pause button shows it is pressed');
  await page.tap('#pause');
  await waitFor(() => inView(page, lastHeld), 'the newest line after resuming', 5000).catch(() => {});
  check(await inView(page, lastHeld) && (await notice(page)) === null, 'pressed again, it returns to the newest line');
  await page.screenshot({ path: join(outDir, 'captions_phone.png') });

  // The overlay: wrapped lines whole, one below the other, the oldest gone at the top.
  const overlayContext = await browser.newContext(PHONE); // without the reader's stored settings
  const overlay = await overlayContext.newPage();
  await overlay.goto(`${base}/captions?lines=3&size=32`);
  await overlay.waitForFunction(() => document.getElementById('status').textContent === 'Live');
  const long = 'long enough to wrap on a phone'; // two rows at 32 px, 390 px wide
  await log(`line short one`);
  await log(`line first ${long}`);
  await log(`line second ${long}`);
  await log(`line last short`);
  await waitFor(() => onPage(overlay, 'last short'), 'the overlay lines', 10000);
  await overlay.waitForTimeout(600); // the roll-up glides into place
  const boxes = await overlay.evaluate(() => {
    const area = document.getElementById('captions').getBoundingClientRect();
    return [...document.querySelectorAll('#lines .line')].filter((l) => getComputedStyle(l).visibility !== 'hidden')
      .map((l) => {
        const r = l.getBoundingClientRect();
        return { text: l.textContent, top: r.top, bottom: r.bottom, whole: l.scrollHeight <= l.clientHeight + 1,
          rows: Math.round(r.height / parseFloat(getComputedStyle(l).lineHeight)),
          inside: r.top >= area.top - 1 && r.bottom <= area.bottom + 1 };
      });
  });
  writeFileSync(join(outDir, 'captions_phone_overlay.json'), JSON.stringify(boxes, null, 1));
  check(boxes.some((b) => b.rows >= 2), `a long line wraps onto two rows: ${JSON.stringify(boxes)}`);
  check(boxes.every((b) => b.whole && b.inside), 'every line shown is whole and inside the overlay');
  check(boxes.every((b, i) => i === 0 || boxes[i - 1].bottom <= b.top + 0.5), 'no two line boxes overlap');
  check(boxes.at(-1)?.text === 'last short' && !boxes.some((b) => b.text === 'short one' || b.text.startsWith('first')),
    'the newest line at the bottom, the oldest gone at the top');
  await overlay.screenshot({ path: join(outDir, 'captions_phone_overlay.png') });
  await overlayContext.close();

  // Outline and box over a white and a black picture (the window behind the page).
  const legible = await browser.newContext({ viewport: { width: 390, height: 300 }, deviceScaleFactor: 1 });
  const views = {
    plain: 'lines=2&bg=transparent&fg=white',
    outline: 'lines=2&bg=transparent&fg=white&outline=3&outline-colour=red',
    box: 'lines=2&bg=transparent&fg=white&box=0000ff@80',
    readme: 'lines=2&bg=transparent&fg=white&outline=2&shadow=1&box=black@60&margin=5',
  };
  const RED = 'r > 180 && g < 90 && b < 90';
  const BLUE = 'b > 150 && r < 90 && g < 90';
  const counts = {};
  for (const [name, query] of Object.entries(views)) {
    const p = await legible.newPage();
    await p.goto(`${base}/captions?${query}`);
    await waitFor(() => onPage(p, 'last short'), `the lines of the ${name} overlay`, 10000);
    await p.waitForTimeout(600);
    for (const picture of ['white', 'black']) {
      await p.evaluate((c) => { document.documentElement.style.background = c; }, picture);
      const png = await p.screenshot({ path: join(outDir, `captions_legible_${name}_${picture}.png`) });
      counts[`${name} ${picture}`] = await countPixels(browser, png, {
        red: RED, blue: BLUE, light: 'r > 230 && g > 230 && b > 230', dark: 'r < 40 && g < 40 && b < 40',
      });
    }
    await p.close();
  }
  writeFileSync(join(outDir, 'captions_legible.json'), JSON.stringify(counts, null, 1));
  for (const picture of ['white', 'black']) {
    check(counts[`plain ${picture}`].red === 0 && counts[`plain ${picture}`].blue === 0,
      `plain text has neither outline nor box over ${picture}`);
    check(counts[`outline ${picture}`].red > 500, `the outline shows over ${picture}: ${counts[`outline ${picture}`].red} px`);
    check(counts[`box ${picture}`].blue > 2000, `the box shows over ${picture}: ${counts[`box ${picture}`].blue} px`);
  }
  // The README's overlay: white letters next to dark rims and box over either picture.
  const readmeWhite = counts['readme white'];
  const readmeBlack = counts['readme black'];
  const whiteBackdrop = counts['plain white'].light;
  check(readmeWhite.dark > 500 && readmeWhite.light < whiteBackdrop,
    `over white the letters have dark rims and a box: ${JSON.stringify(readmeWhite)}`);
  check(readmeBlack.light > 300, `over black the white letters show: ${JSON.stringify(readmeBlack)}`);
  await legible.close();
  exitCode = failed() ? 1 : 0;
} catch (e) {
  console.log(`FAIL ${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  server.child.stdin.end();
}
process.exit(exitCode);

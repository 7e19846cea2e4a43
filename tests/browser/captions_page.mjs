// The captions as text against the real program, headless: a line sent over TCP
// appears as text and is announced by the live region; query options and the
// viewer's own settings change the look; markup in a caption stays text.
//   node captions_page.mjs <tessival> <output dir>
import { mkdirSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { launchChromium, startTessival, check, failed, waitFor } from './browser.mjs';

const [programPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const program = await startTessival(programPath, ['--headless', '--event', 'Keynote: Day 1']);
const { tcp: tcpPort, web: webPort } = program.ports;
const base = `http://127.0.0.1:${webPort}`;

const lineTexts = (page) => page.evaluate(() => [...document.querySelectorAll('#lines .line')].map((l) => l.textContent));
const style = (page, selector, property) =>
  page.evaluate(([s, p]) => getComputedStyle(document.querySelector(s))[p], [selector, property]);

let browser;
let exitCode = 1;
try {
  await waitFor(() => program.stderr.includes('/captions'), 'the headless start line naming /captions', 20000);
  const station = connect(tcpPort, '127.0.0.1');
  await new Promise((r) => station.once('data', r)); // greeting
  browser = await launchChromium();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${base}/captions`);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Live');

  // A line sent over TCP arrives as text, markup and all, without becoming markup.
  const marked = 'Hello <b>bold</b> & <script>window.injected = 1</script>';
  station.write(`${marked}\r\n\x1Fsung\x1F plain\r\n\x0bYin the middle\r\n`);
  await waitFor(async () => (await lineTexts(page)).includes('in the middle'), 'the lines on the page', 20000);
  const texts = await lineTexts(page);
  check(texts.includes(marked), 'the line shows as the text that was sent');
  check(texts.indexOf(marked) < texts.indexOf('sung plain') && texts.indexOf('sung plain') < texts.indexOf('in the middle'),
    'lines in the order they were drawn, newest at the bottom');
  check(await page.evaluate(() => document.querySelector('#lines b, #lines script') === null), 'no element made from the caption');
  check(await page.evaluate(() => window.injected === undefined), 'no script from the caption ran');
  check(await page.evaluate(() => [...document.querySelectorAll('#lines i')].some((i) => i.textContent === 'sung')),
    'the italic span is in italics');
  check(await page.evaluate(() => [...document.querySelectorAll('#lines .line.justify-C')]
    .some((l) => l.textContent === 'in the middle')), 'the centred line is centred');

  // The live region: polite, in the accessibility tree, each new line once.
  check(await page.getAttribute('#announcer', 'aria-live') === 'polite', 'the announcer is a polite live region');
  const aria = await page.locator('#announcer').ariaSnapshot();
  check(aria.includes('Hello <b>bold</b>') && aria.includes('in the middle'),
    `the accessibility tree holds the new lines in the live region:\n${aria}`);
  const spoken = await page.evaluate(() => [...document.querySelectorAll('#announcer p')].map((p) => p.textContent));
  check(spoken.filter((t) => t === marked).length === 1, 'the line is announced once');
  check(await page.getAttribute('#captions', 'role') === 'log', 'the scrollback is a log readers can browse');
  check(await style(page, '#captions', 'fontSize') === '32px', 'the default text size');
  await page.screenshot({ path: join(outDir, 'captions_page.png') });

  // Query options change the look; values outside the lists change nothing.
  const overlay = await context.newPage();
  await overlay.goto(`${base}/captions?size=48&fg=yellow&bg=00000080&font=mono&lines=2`);
  await waitFor(async () => (await lineTexts(overlay)).includes('in the middle'), 'the lines on the overlay', 10000);
  check(await style(overlay, '#captions', 'fontSize') === '48px', '?size=48 makes the text 48 px');
  check(await style(overlay, '#captions', 'color') === 'rgb(255, 255, 0)', '?fg=yellow');
  check(await style(overlay, 'body', 'backgroundColor') === 'rgba(0, 0, 0, 0.5)', '?bg=00000080 is half transparent');
  check((await style(overlay, '#captions', 'fontFamily')).includes('monospace'), '?font=mono');
  check(await overlay.evaluate(() => getComputedStyle(document.getElementById('bar')).display === 'none'),
    '?lines=2 hides the controls');
  check(await overlay.evaluate(() => document.querySelectorAll('#lines .line').length <= 3),
    '?lines=2 keeps no scrollback');
  const hostile = await context.newPage();
  await hostile.goto(`${base}/captions?size=48px;color:red&fg=red;background:url(x)&bg=%3C/style%3E&font=x%22%3E`);
  await waitFor(async () => (await lineTexts(hostile)).length > 0, 'the lines on the hostile page', 10000);
  check(await style(hostile, '#captions', 'fontSize') === '32px', 'a size with CSS in it is ignored');
  check(await style(hostile, '#captions', 'color') === 'rgb(255, 255, 255)', 'a colour with CSS in it is ignored');
  check(await hostile.evaluate(() => document.querySelectorAll('style').length === 0), 'no style element was added');
  // The legibility options take only their own forms: an outline in pixels (0 to 10),
  // a colour of the list or hexadecimal, a box as COLOUR@PERCENT.
  const unlegible = await context.newPage();
  await unlegible.goto(`${base}/captions?outline=3px;color:red&outline-colour=red;x&shadow=yes&box=black@500&margin=50`);
  await waitFor(async () => (await lineTexts(unlegible)).length > 0, 'the lines on the page with bad options', 10000);
  check(await unlegible.evaluate(() => ['outlined', 'shadowed', 'boxed'].every((c) => !document.documentElement.classList.contains(c))
    && !document.body.classList.contains('margins')), 'bad outline, shadow, box and margin values change nothing');
  const legible = await context.newPage();
  await legible.goto(`${base}/captions?outline=2.5&outline-colour=%23102030&shadow=1&box=yellow@40&margin=5`);
  await waitFor(async () => (await lineTexts(legible)).length > 0, 'the lines on the legible page', 10000);
  check(await style(legible, '#lines .line', 'webkitTextStrokeWidth') === '5px' &&
    await style(legible, '#lines .line', 'webkitTextStrokeColor') === 'rgb(16, 32, 48)',
    '?outline=2.5 in #102030: a 5 px stroke under the letters, 2.5 px of it outside');
  check((await style(legible, '#lines .line', 'textShadow')).includes('rgb(16, 32, 48)'), '?shadow=1 in the outline colour');
  check(await style(legible, '#lines .line .text', 'backgroundColor') === 'rgba(255, 255, 0, 0.4)', '?box=yellow@40');
  check(await style(legible, 'body', 'paddingTop') !== '0px', '?margin=5 keeps the edges clear');

  // The viewer's own choice is kept by the browser.
  await page.click('#settings-toggle');
  await page.selectOption('#pref-fg', 'yellow');
  await page.fill('#pref-size', '60');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Live');
  check(await style(page, '#captions', 'color') === 'rgb(255, 255, 0)', 'the chosen colour after a reload');
  check(await style(page, '#captions', 'fontSize') === '60px', 'the chosen size after a reload');

  // The transcript downloads from the page, named after the event and its first line's time.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('a[href$="transcript.vtt"]')]);
  const vtt = await (await fetch(`${base}/captions/transcript.vtt`)).text();
  check(/^Keynote-Day-1_\d{4}-\d\d-\d\d_\d\d-\d\d\.vtt$/.test(download.suggestedFilename()) && vtt.startsWith('WEBVTT'),
    `the WebVTT transcript downloads as ${download.suggestedFilename()}`);
  station.end();
  exitCode = failed() ? 1 : 0;
} catch (e) {
  console.log(`FAIL ${e.stack || e}`);
  console.log(program.stderr);
} finally {
  if (browser) await browser.close();
  program.child.kill('SIGTERM');
}
process.exit(exitCode);

// The line a station is still writing, on the captions page of the real program:
// text sent over TCP without a line end shows at once as an unfinished line; the
// line end turns it into the finished line, shown once and spoken once, and the
// unfinished text is never spoken.
//   node captions_interim.mjs <tessival> <output dir>
import { mkdirSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { launchChromium, startTessival, check, failed, waitFor } from './browser.mjs';

const [programPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const program = await startTessival(programPath, ['--headless']);
const { tcp: tcpPort, web: webPort } = program.ports;

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#lines .line')].map((l) => ({
  text: l.textContent, interim: l.classList.contains('interim'),
})));

let browser;
let exitCode = 1;
try {
  await waitFor(() => program.stderr.includes('/captions'), 'the headless start line naming /captions', 20000);
  const station = connect(tcpPort, '127.0.0.1');
  await new Promise((r) => station.once('data', r)); // greeting
  browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${webPort}/captions`);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Live');
  // Everything the live region is ever given, however briefly.
  await page.evaluate(() => {
    window.everSpoken = [];
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => window.everSpoken.push(n.textContent))))
      .observe(document.getElementById('announcer'), { childList: true, subtree: true, characterData: true });
  });

  station.write('Good mor');
  await waitFor(async () => (await rows(page)).some((r) => r.interim && r.text === 'Good mor'),
    'the unfinished "Good mor" on the page before any line end', 20000);
  check(true, 'text without a line end shows as the line being written');
  check((await rows(page)).at(-1).interim, 'the line being written is at the bottom');
  await page.screenshot({ path: join(outDir, 'captions_interim_program.png') });

  station.write('ning\r');
  await waitFor(async () => (await rows(page)).some((r) => !r.interim && r.text === 'Good morning'),
    'the finished "Good morning"', 20000);
  const shown = await rows(page);
  check(!shown.some((r) => r.interim), 'no line being written once the line ended');
  check(shown.filter((r) => r.text === 'Good morning').length === 1, '"Good morning" shows once');
  await waitFor(async () => (await page.evaluate(() => window.everSpoken)).includes('Good morning'),
    'the live region to speak "Good morning"');
  const aria = await page.locator('#announcer').ariaSnapshot();
  check(aria.split('Good morning').length === 2, `the live region holds "Good morning" once:\n${aria}`);
  const spoken = await page.evaluate(() => window.everSpoken);
  check(spoken.filter((t) => t === 'Good morning').length === 1, '"Good morning" is spoken once');
  check(!spoken.includes('Good mor'), `the live region never held "Good mor": ${JSON.stringify(spoken)}`);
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

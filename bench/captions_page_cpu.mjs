// The captions page's own cost on a phone: a phone-sized Chromium (390×844, three
// device pixels a pixel) reads /captions while one line a second arrives, and the
// renderer's main-thread time (Chromium's TaskDuration, with the script, layout and
// style shares) is read before and after. With --assets DIR the page's files come
// from DIR instead (an earlier version of web/assets, to compare).
//
//   node bench/captions_page_cpu.mjs build/tests/browser/caption_log_server [--seconds 60]
//        [--assets DIR] [--overlay]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, startProgram, waitFor } from '../tests/browser/browser.mjs';

const args = process.argv.slice(2);
const serverPath = args[0];
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const seconds = Number(option('--seconds', '60'));
const assets = option('--assets', null);
const overlay = args.includes('--overlay');

const server = await startProgram(serverPath, [], /^PORT (\d+)$/);
const base = `http://127.0.0.1:${server.match[1]}`;
let logged = 0;
async function log(text) {
  const before = server.lines.length;
  server.child.stdin.write(`line ${text}\n`);
  await waitFor(() => server.lines.slice(before).includes('logged'), 'the log');
  logged += 1;
}
const words = 'the quick brown fox jumps over the lazy dog and keeps on running far away'.split(' ');
const sentence = (i) => Array.from({ length: 8 }, (_, k) => words[(i + k * 3) % words.length]).join(' ') + ` ${i}`;

const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
    isMobile: true, hasTouch: true });
  const page = await context.newPage();
  if (assets) {
    await page.route(/\/captions(\/captions\.(js|css))?(\?.*)?$/, (route) => {
      const url = new URL(route.request().url());
      const file = url.pathname.endsWith('.js') ? 'captions.js' : url.pathname.endsWith('.css') ? 'captions.css'
        : 'captions.html';
      const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : 'text/html';
      return route.fulfill({ body: readFileSync(join(assets, file)), contentType: `${type}; charset=utf-8` });
    });
  }
  for (let i = 0; i < 200; i++) await log(sentence(i)); // a session so far
  await page.goto(`${base}/captions${overlay ? '?lines=3' : ''}`);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Live');
  await page.waitForTimeout(2000);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .map((m) => [m.name, m.value]));
  const start = await metrics();
  const t0 = Date.now();
  for (let i = 0; i < seconds; i++) {
    await log(sentence(1000 + i));
    const next = t0 + (i + 1) * 1000;
    await new Promise((r) => setTimeout(r, Math.max(0, next - Date.now())));
  }
  const end = await metrics();
  const wall = (Date.now() - t0) / 1000;
  const share = (name) => ((end[name] - start[name]) / wall * 100).toFixed(2);
  const following = await page.evaluate(() => {
    const b = document.getElementById('captions');
    return b.scrollHeight - b.scrollTop - b.clientHeight < 4;
  });
  console.log(JSON.stringify({
    assets: assets || 'built in', view: overlay ? 'lines=3' : 'scrollback', seconds: wall,
    renderer_main_thread_pct: Number(share('TaskDuration')), script_pct: Number(share('ScriptDuration')),
    layout_pct: Number(share('LayoutDuration')), style_pct: Number(share('RecalcStyleDuration')),
    at_newest_line_at_end: following,
  }));
} finally {
  await browser.close();
  server.child.stdin.end();
}

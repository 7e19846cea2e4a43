// The live view against the real program, headless: a caption sent over TCP
// reaches the page's canvas; the canvas equals the caption surface; with
// ?transparent=1 the background is transparent.
//   node live_view.mjs <tessival> <output dir>
import { mkdirSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { launchChromium, startTessival, check, failed, waitFor } from './browser.mjs';

const [programPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const program = await startTessival(programPath, ['--headless']);
const { tcp: tcpPort, web: webPort } = program.ports;
const base = `http://127.0.0.1:${webPort}`;

// Non-background pixels in the bottom rows of the page's canvas.
const inkAtBottom = () => {
  const c = document.getElementById('live');
  if (c.width < 2) return 0;
  const rows = Math.min(12, c.height);
  const d = c.getContext('2d').getImageData(0, c.height - rows, c.width, rows).data;
  let ink = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 200) ink++;
  return ink;
};

// The page's canvas against the first (whole) frame a fresh stream gives: the
// current caption surface.
const differingPixels = async () => {
  const frame = await new Promise((resolve, reject) => {
    const s = new EventSource('/live/stream');
    s.addEventListener('frame', (e) => { s.close(); resolve(JSON.parse(e.data)); });
    setTimeout(() => reject(new Error('no frame')), 5000);
  });
  const img = new Image();
  img.src = 'data:image/png;base64,' + frame.png;
  await img.decode();
  const ref = document.createElement('canvas');
  ref.width = frame.width; ref.height = frame.height;
  const rctx = ref.getContext('2d');
  rctx.drawImage(img, 0, 0);
  const live = document.getElementById('live');
  if (live.width !== frame.width || live.height !== frame.height) return -1;
  const a = live.getContext('2d').getImageData(0, 0, live.width, live.height).data;
  const b = rctx.getImageData(0, 0, ref.width, ref.height).data;
  let diff = 0;
  for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) diff++;
  return diff;
};

let browser;
try {
  await waitFor(() => program.stderr.includes('/live'), 'the headless start line naming /live', 20000);
  check(program.stderr.includes(`:${webPort}/live`), 'headless start names the live view address');
  browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(`${base}/live`);
  await page.waitForFunction(() => +(document.getElementById('live').dataset.frames || 0) > 0);
  // Let the start-up lines finish scrolling in.
  let last = -1;
  await waitFor(async () => {
    const n = await page.evaluate(() => +(document.getElementById('live').dataset.frames || 0));
    const settled = n === last;
    last = n;
    return settled;
  }, 'the start-up lines to settle', 20000);
  await new Promise((r) => setTimeout(r, 300));

  // Blank the bottom with an empty line end, then measure how soon a caption shows.
  const station = connect(tcpPort, '127.0.0.1');
  await new Promise((r) => station.once('data', r)); // greeting
  station.write('\f\r\n');
  await waitFor(async () => (await page.evaluate(inkAtBottom)) === 0, 'a blank bottom after FF', 10000);
  // Blank rows scrolling into a blank surface change no pixel, so no frame tells
  // when they are done: give them time.
  await new Promise((r) => setTimeout(r, 2500));
  await page.evaluate(() => {
    window.inkSeen = 0;
    window.framesAtSend = +(document.getElementById('live').dataset.frames || 0);
    // A timer, not animation frames: a headless page paints rarely.
    const watch = setInterval(() => {
      const c = document.getElementById('live');
      const d = c.getContext('2d').getImageData(0, c.height - 12, c.width, 12).data;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i] + d[i + 1] + d[i + 2] > 200) {
          window.inkSeen = Date.now();
          window.inkFrames = +(c.dataset.frames || 0) - window.framesAtSend;
          clearInterval(watch);
          return;
        }
      }
    }, 4);
  });
  const sent = Date.now();
  station.write('HELLO LIVE VIEW\r\n');
  await page.waitForFunction(() => window.inkSeen > 0, null, { timeout: 10000 });
  const seen = await page.evaluate(() => window.inkSeen);
  console.log(`frames applied until then: ${await page.evaluate(() => window.inkFrames)}`);
  const latency = seen - sent;
  console.log(`caption sent to its first ink in the page's bottom rows: ${latency} ms`);
  // Loose: the goal (200 ms after the rows reach the surface) is measured by the benchmark.
  check(latency < 2000, `the caption reaches the page (${latency} ms)`);

  // Once the line is in, the page shows exactly the surface.
  last = -1;
  await waitFor(async () => {
    const n = await page.evaluate(() => +(document.getElementById('live').dataset.frames || 0));
    const settled = n === last;
    last = n;
    return settled;
  }, 'the caption to settle', 20000);
  check((await page.evaluate(differingPixels)) === 0, 'the page canvas equals the caption surface');
  await page.screenshot({ path: join(outDir, 'live_view.png') });

  // Transparent background for overlays: background pixels have no opacity, text has.
  const overlay = await browser.newPage();
  await overlay.goto(`${base}/live?transparent=1&scale=0.5`);
  await overlay.waitForFunction(() => +(document.getElementById('live').dataset.frames || 0) > 0);
  const alpha = await overlay.evaluate(() => {
    const c = document.getElementById('live');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let clear = 0, opaque = 0;
    for (let i = 3; i < d.length; i += 4) { if (d[i] === 0) clear++; else if (d[i] === 255) opaque++; }
    return { clear, opaque, total: d.length / 4, cssWidth: c.getBoundingClientRect().width, width: c.width };
  });
  check(alpha.clear > alpha.total / 2, `background transparent (${alpha.clear} of ${alpha.total} pixels clear)`);
  check(alpha.opaque > 0, `text opaque (${alpha.opaque} pixels)`);
  check(Math.abs(alpha.cssWidth - alpha.width / 2) <= 1, `scale=0.5 halves the shown width (${alpha.cssWidth})`);
  station.end();

  // The configuration page links to the live view without covering a control.
  const config = await browser.newPage();
  await config.goto(`${base}/`);
  const link = await config.evaluate(() => {
    const a = document.getElementById('livelink');
    if (!a) return null;
    const r = a.getBoundingClientRect();
    const hit = [...document.querySelectorAll('#iwform *')].some((el) => {
      const b = el.getBoundingClientRect();
      return el.offsetParent && b.width > 0 && b.left < r.right && r.left < b.right && b.top < r.bottom && r.top < b.bottom
        && !el.contains(a) && el.id !== 'IWTabControl1';
    });
    return { href: a.getAttribute('href'), overlaps: hit };
  });
  check(link && link.href === '/live', 'the configuration page links to /live');
  check(link && !link.overlaps, 'the link covers no control of the page');
} catch (e) {
  check(false, `no error (${e.stack || e.message})`);
} finally {
  if (browser) await browser.close();
  program.child.kill('SIGTERM');
}
process.exit(failed() ? 1 : 0);

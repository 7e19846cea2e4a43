// The live view carries the outline and shadow the window draws: the real
// program, headless, with a red outline; the page's canvas, opaque and with
// ?transparent=1, shows red around the white text.
//   node live_view_outline.mjs <tessival> <output dir>
import { mkdirSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { launchChromium, startTessival, check, failed, waitFor } from './browser.mjs';

const [programPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const program = await startTessival(programPath, ['--headless', '--outline', '3', '--outline-colour', '#FF0000',
  '--shadow']);
const base = `http://127.0.0.1:${program.ports.web}`;

// Opaque red and white pixels of the page's canvas.
const inks = () => {
  const c = document.getElementById('live');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let red = 0;
  let white = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (d[i + 3] !== 255) continue;
    if (d[i] > 200 && d[i + 1] < 60 && d[i + 2] < 60) red++;
    if (d[i] > 230 && d[i + 1] > 230 && d[i + 2] > 230) white++;
  }
  return { red, white };
};

let browser;
try {
  browser = await launchChromium();
  const station = connect(program.ports.tcp, '127.0.0.1');
  await new Promise((r) => station.once('data', r)); // greeting
  station.write('\fOUTLINED LINE\r');
  for (const view of ['/live', '/live?transparent=1']) {
    const page = await browser.newPage();
    await page.goto(`${base}${view}`);
    let seen = { red: 0, white: 0 };
    await waitFor(async () => {
      seen = await page.evaluate(inks);
      return seen.red > 100 && seen.white > 100;
    }, `outlined text in ${view}`, 20000);
    check(seen.red > 100 && seen.white > 100, `${view}: ${seen.white} white text pixels, ${seen.red} red outline pixels`);
    await page.screenshot({ path: join(outDir, `live_view_outline${view.includes('transparent') ? '_transparent' : ''}.png`) });
    await page.close();
  }
  station.destroy();
} catch (e) {
  check(false, `${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  program.child.kill('SIGTERM');
}
process.exit(failed() ? 1 : 0);

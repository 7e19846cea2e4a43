// The live view carries the outline and shadow the window draws: the real
// program, headless, with a red outline; the page's canvas, opaque and with
// ?transparent=1, shows red around the white text. Then the default colours, a
// black outline and shadow on black: with ?transparent=1 they stay opaque.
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

// Glyph edges in a transparent canvas with white text: white pixels with no glyph 2 and
// 3 px to their left, below and right, or above and left (past the smoothed pixel
// between glyph and what is around it), and how many of those pixels 2 px away are
// opaque and dark rather than see-through; and the opaque dark pixels in all.
const edges = () => {
  const c = document.getElementById('live');
  const w = c.width;
  const h = c.height;
  const d = c.getContext('2d').getImageData(0, 0, w, h).data;
  const at = (x, y) => (y * w + x) * 4;
  const inside = (x, y) => x >= 0 && y >= 0 && x < w && y < h;
  const white = (x, y) => inside(x, y) && d[at(x, y) + 3] === 255 && d[at(x, y)] > 230 && d[at(x, y) + 1] > 230
    && d[at(x, y) + 2] > 230;
  const dark = (x, y) => inside(x, y) && d[at(x, y) + 3] > 240
    && Math.max(d[at(x, y)], d[at(x, y) + 1], d[at(x, y) + 2]) < 100;
  const noGlyph = (x, y) => inside(x, y)
    && (d[at(x, y) + 3] < 128 || Math.max(d[at(x, y)], d[at(x, y) + 1], d[at(x, y) + 2]) < 100);
  const seen = { white: 0, black: 0, leftEdges: 0, leftDark: 0, bottomEdges: 0, belowDark: 0, topEdges: 0,
    aboveDark: 0 };
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (dark(x, y)) seen.black++;
      if (!white(x, y)) continue;
      seen.white++;
      if (noGlyph(x - 2, y) && noGlyph(x - 3, y)) {
        seen.leftEdges++;
        if (dark(x - 2, y)) seen.leftDark++;
      }
      if (noGlyph(x + 2, y + 2) && noGlyph(x + 3, y + 3)) {
        seen.bottomEdges++;
        if (dark(x + 2, y + 2)) seen.belowDark++;
      }
      if (noGlyph(x - 2, y - 2) && noGlyph(x - 3, y - 3)) {
        seen.topEdges++;
        if (dark(x - 2, y - 2)) seen.aboveDark++;
      }
    }
  }
  return seen;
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

  // The default look: a black outline or shadow on the black background. Over a
  // transparent background they must stay opaque black around and below the white
  // glyphs; without them the background around the glyphs is see-through.
  for (const look of [
    { args: ['--outline', '3', '--shadow'], name: 'outline and shadow', around: true, below: true },
    { args: ['--shadow'], name: 'shadow', around: false, below: true },
    { args: [], name: 'plain', around: false, below: false },
  ]) {
    const own = await startTessival(programPath, ['--headless', ...look.args]);
    try {
      const feed = connect(own.ports.tcp, '127.0.0.1');
      await new Promise((r) => feed.once('data', r));
      feed.write('\fBLACK ON BLACK\r');
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${own.ports.web}/live?transparent=1`);
      // The line at rest: white text, and no new frame for a while.
      let seen;
      let frames = -1;
      let still = 0;
      await waitFor(async () => {
        await new Promise((r) => setTimeout(r, 500));
        const now = await page.evaluate(() => +(document.getElementById('live').dataset.frames || 0));
        still = now === frames ? still + 1 : 0;
        frames = now;
        if (still < 3) return false;
        seen = await page.evaluate(edges);
        return seen.white > 100;
      }, `white text at rest in the ${look.name} view`, 30000);
      const name = look.name.replaceAll(' ', '_');
      await page.screenshot({ path: join(outDir, `live_view_black_${name}.png`), omitBackground: true });
      feed.destroy();
      await page.close();
      const share = (n, of) => (of > 0 ? n / of : 0);
      const around = share(seen.leftDark, seen.leftEdges);
      const below = share(seen.belowDark, seen.bottomEdges);
      const above = share(seen.aboveDark, seen.topEdges);
      check(seen.leftEdges > 20 && seen.bottomEdges > 20 && seen.topEdges > 20,
        `${look.name}: ${seen.leftEdges} left, ${seen.bottomEdges} bottom right, ${seen.topEdges} top left glyph edges`);
      check(look.around ? around > 0.9 : around < 0.1,
        `${look.name}: ${seen.leftDark} of ${seen.leftEdges} left edges have opaque black 2 px to their left`);
      check(look.below ? below > 0.9 : below < 0.1,
        `${look.name}: ${seen.belowDark} of ${seen.bottomEdges} bottom edges have opaque black 2 px below and right`);
      check(look.around ? above > 0.9 : above < 0.1,
        `${look.name}: ${seen.aboveDark} of ${seen.topEdges} top edges have opaque black 2 px above and left`);
      check(look.args.length > 0 ? seen.black > 200 : seen.black < 20,
        `${look.name}: ${seen.black} opaque black pixels`);
    } finally {
      own.child.kill('SIGTERM');
    }
  }
} catch (e) {
  check(false, `${e.stack || e}`);
} finally {
  if (browser) await browser.close();
  program.child.kill('SIGTERM');
}
process.exit(failed() ? 1 : 0);

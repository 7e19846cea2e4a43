// The configuration page of the real program in Chromium: the program runs with
// test ports (headless, or on the test X server when DISPLAY is set), and the
// operator's steps are taken in the browser.
//   node web_config_page.mjs <tessival> <output directory> [--modes] [--captions] [--doors]
// --doors runs the program headless behind an operator password (HTTP Digest,
// answered through Playwright's httpCredentials) and over HTTPS with a
// certificate made for the test; at the end wrong passwords are limited.
// With DISPLAY set, the windows are read back with xwininfo and the screen with
// ImageMagick; --modes adds the checks that need the display modes (maximised
// window, letterbox back to the caption size), --captions the one that needs
// captions drawn on screen (at the bottom after "Bottom of screen").
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, startTessival, check, failed, roundTrip, waitFor } from './browser.mjs';

const args = process.argv.slice(2);
const [programPath, outDir = '.'] = args.filter((a) => !a.startsWith('--'));
const withModes = args.includes('--modes');
const withCaptions = args.includes('--captions');
const withDoors = args.includes('--doors');
const onX = !!process.env.DISPLAY && !withDoors;
mkdirSync(outDir, { recursive: true });

async function waitForWeb(base) {
  await waitFor(async () => {
    try { await fetch(`${base}/res/forms.css`); return true; } catch { return false; }
  }, 'the web server', 20000);
}

// xwininfo's view of the first mapped window with this exact name (the toolkit
// keeps unmapped helper windows of the same name).
function windowInfo(name) {
  try {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
    if (!ids.length) return null;
    const out = execFileSync('xwininfo', ['-id', ids[0]], { encoding: 'utf8' });
    const num = (k) => +(out.match(new RegExp(`${k}:\\s*(-?\\d+)`)) || [0, 0])[1];
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'),
      height: num('Height'), viewable: /Map State: IsViewable/.test(out) };
  } catch { return null; }
}

// The colour of one screen pixel as "r,g,b".
function screenPixel(x, y) {
  const out = execFileSync('import', ['-silent', '-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'],
    { encoding: 'utf8' });
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return m ? `${m[1]},${m[2]},${m[3]}` : '';
}

// Whether any pixel of a band of the screen differs from the colour given.
function bandHasInk(x, y, width, height, background) {
  const shot = execFileSync('import', ['-silent', '-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, 'png:-']);
  const out = execFileSync('convert', ['png:-', '-depth', '8', '-unique-colors', 'txt:-'], { input: shot, encoding: 'utf8' });
  const colours = [...out.matchAll(/\((\d+),(\d+),(\d+)/g)].map((m) => `${m[1]},${m[2]},${m[3]}`);
  return colours.some((c) => c !== background);
}

const work = mkdtempSync(join(tmpdir(), 'tessival-web-'));
const programArgs = [];
if (!onX) programArgs.push('--headless');
// The program reads FontList.txt from its working directory: a list with a
// markup line, which must show as text.
writeFileSync(join(work, 'FontList.txt'), '\ufeffArial\r\nDejaVu Sans\r\n<b>Bold & "more"</b>\r\n\r\nLiberation Serif\r\n');
const Password = 'a venue password: 7 horses';
if (withDoors) {
  writeFileSync(join(work, 'password'), `${Password}\n`, { mode: 0o600 });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', join(work, 'key.pem'), '-out', join(work, 'cert.pem')], { stdio: 'ignore' });
  programArgs.push('--operator-password-file', join(work, 'password'), '--tls-cert', join(work, 'cert.pem'),
    '--tls-key', join(work, 'key.pem'));
}
const program = await startTessival(programPath, programArgs, { XDG_STATE_HOME: work }, work);
const base = `${withDoors ? 'https' : 'http'}://127.0.0.1:${program.ports.web}`;
const browser = await launchChromium();
// Every context of the operator's browser knows the password (and, over HTTPS, takes
// the test's own certificate).
const contextOptions = withDoors
  ? { httpCredentials: { username: 'operator', password: Password }, ignoreHTTPSErrors: true } : {};
const newContext = (options = {}) => browser.newContext({ ...contextOptions, ...options });

async function openPage(context) {
  const page = await context.newPage();
  await page.goto(`${base}/`);
  await page.waitForSelector('body[data-ready="1"]');
  return page;
}
const selectedText = (page, id) => page.locator(`#${id} option:checked`).textContent();
const advanced = (page) => page.click('.iwtab[data-page="1"]');

try {
  if (!withDoors) await waitForWeb(base); // (the ports file is written once the web port listens)
  const context = await newContext({ viewport: { width: 640, height: 440 } });
  const page = await openPage(context);

  // The page as the operator sees it.
  check(await page.title() === 'Vexmora Tessival', 'page title');
  const box = async (id) => page.locator(`#${id}`).boundingBox();
  const tabs = await box('IWTabControl1');
  check(tabs.x === 5 && tabs.y === 120 && tabs.width === 598 && tabs.height === 283, 'tab control at 5,120 598x283');
  const lines = await box('ComboDisplayLines');
  check(lines.x === 5 + 3 && lines.y === 120 + 20 + 30 && lines.width === 225, 'ComboDisplayLines at 3,30 in its page');
  const apply = await box('Apply');
  check(apply.x === 8 && apply.y === 120 + 20 + 231 && apply.width === 150 && apply.height === 25, 'Apply at 3,231');
  check(await page.locator('.iwtabon').textContent() === 'Basic setup', '"Basic setup" on show');
  check(await page.locator('#IWLabelSample').count() === 0, 'IWLabelSample never rendered');
  check(await page.locator('#RadioFullLetter input:checked').getAttribute('value') === '1', 'Letterbox selected');
  check(await page.locator('#RadioColour input:checked').getAttribute('value') === '0', 'White Text selected');
  check(await selectedText(page, 'ComboDisplayLines') === '3', 'ComboDisplayLines pre-selected from the 3 lines');
  await page.screenshot({ path: join(outDir, 'web_config_basic.png') });
  await advanced(page);
  check(await page.isDisabled('#CommitChangesButton'), 'Commit Changes starts disabled');
  check(await page.locator('[id^="ForeColour"]').count() === 216 && await page.locator('[id^="BackColour"]').count() === 216,
    '216 cells in each palette');
  const cell5 = page.locator('#ForeColour5');
  check(await cell5.getAttribute('title') === 'Foreground Colour = 255,0,0 (R,G,B)', 'tooltip of foreground cell 5');
  check(await cell5.evaluate((e) => getComputedStyle(e).backgroundColor) === 'rgb(255, 0, 0)', 'cell 5 is red');
  const c180 = await box('BackColour180');
  check(c180.x === 5 + 240 && c180.y === 120 + 20 + 180 && c180.width === 8 && c180.height === 8,
    'background cell 180 at 240,180, 8x8');
  check(await page.locator('#BackColour180').evaluate((e) => getComputedStyle(e).backgroundColor) === 'rgb(0, 0, 255)',
    'background cell 180 is blue');
  const fonts = await page.locator('#IWFontNameComboBox option').allTextContents();
  check(JSON.stringify(fonts) === JSON.stringify(['Arial', 'DejaVu Sans', '<b>Bold & "more"</b>', '', 'Liberation Serif']),
    `font names from FontList.txt, shown as text (${JSON.stringify(fonts)})`);
  check(await selectedText(page, 'IWFontNameComboBox') === 'Arial', 'the current font pre-selected');
  check(await page.locator('#OutlineWidthBox, #ShadowCheckBox, #ClearAfterBox, #LiveLineCheckBox').count() === 0,
    'without a settings file no text look, clearing or live line controls');
  await page.screenshot({ path: join(outDir, 'web_config_advanced.png') });

  // Full Screen at the bottom, 5 lines, red text.
  await page.click('.iwtab[data-page="0"]');
  await page.selectOption('#ComboDisplayLines', { label: '5' });
  await page.click('#RadioColour input[value="3"]');
  await roundTrip(page, () => page.click('#RadioFullLetter input[value="0"]'));
  check(await page.isEnabled('#RadioPosition input[value="2"]'), 'position enabled for Full Screen');
  await page.click('#RadioPosition input[value="2"]');
  await roundTrip(page, () => page.click('#Apply'));
  {
    const fresh = await openPage(await newContext());
    check(await selectedText(fresh, 'ComboDisplayLines') === '5', 'Full Screen stored 5 lines');
    await fresh.context().close();
  }
  if (onX && withModes) {
    await waitFor(() => { const w = windowInfo('Vexmora Tessival'); return w && w.width === 1920 && w.height === 1080; },
      'the maximised caption window');
    check(true, 'full screen: the caption window is maximised');
    if (withCaptions) {
      await new Promise((r) => setTimeout(r, 1500));
      check(!bandHasInk(0, 0, 1920, 200, '0,0,0') && bandHasInk(0, 780, 1920, 300, '0,0,0'),
        'captions at the bottom of the screen');
    }
  }

  // Letterbox: Arial 26, back to the caption size.
  await roundTrip(page, () => page.click('#RadioFullLetter input[value="1"]'));
  check(await page.isDisabled('#RadioPosition input[value="0"]'), 'position disabled for Letterbox');
  await roundTrip(page, () => page.click('#Apply'));
  {
    const fresh = await openPage(await newContext());
    await advanced(fresh);
    check(await selectedText(fresh, 'IWFontNameComboBox') === 'Arial', 'Letterbox stored "Arial"');
    check(await selectedText(fresh, 'IWFontSizeComboBox') === '26', 'Letterbox stored 26');
    await fresh.context().close();
  }
  if (onX && withModes) {
    await waitFor(() => { const w = windowInfo('Vexmora Tessival'); return w && w.width < 1920 && w.height < 1080; },
      'the caption window back to the caption size');
    check(true, 'letterbox: the window is back to the caption size');
  }

  // Two contexts hold independent pages.
  const other = await openPage(await newContext());
  check(await other.locator('#RadioFullLetter input:checked').getAttribute('value') === '1',
    'a second session starts from its own initial state');
  await other.click('#RadioColour input[value="2"]');
  await other.context().close();
  check(await page.locator('#RadioColour input:checked').getAttribute('value') === '3', 'the first page kept its choice');

  // Advanced: font, size, lines, a background cell, fill the screen, commit;
  // with the display modes, from full screen back to letterbox.
  const maximised = () => { const w = windowInfo('Vexmora Tessival'); return w && w.width === 1920 && w.height === 1080; };
  if (onX && withModes) {
    await roundTrip(page, () => page.click('#RadioFullLetter input[value="0"]'));
    await roundTrip(page, () => page.click('#Apply'));
    await waitFor(maximised, 'full screen before the advanced commit');
  }
  await advanced(page);
  await roundTrip(page, () => page.selectOption('#IWFontNameComboBox', { label: 'DejaVu Sans' }));
  await roundTrip(page, () => page.selectOption('#IWFontSizeComboBox', { label: '40' }));
  await roundTrip(page, () => page.selectOption('#IWDisplayLines', { label: '7' }));
  check(await page.locator('.iwtabon').textContent() === 'Advanced setup', 'the answer keeps the tab on show');
  check(await page.isEnabled('#CommitChangesButton'), 'Commit Changes enabled with all three chosen');
  await roundTrip(page, () => page.click('#BackColour180'));
  await page.check('#IWCheckBoxBackground input');
  await roundTrip(page, () => page.click('#CommitChangesButton'));
  {
    const fresh = await openPage(await newContext());
    await advanced(fresh);
    check(await selectedText(fresh, 'IWFontNameComboBox') === 'DejaVu Sans', 'font stored');
    check(await selectedText(fresh, 'IWFontSizeComboBox') === '40', 'size stored');
    check(await selectedText(fresh, 'IWDisplayLines') === '7', 'lines stored');
    check(await fresh.locator('#ComboDisplayLines option:checked').getAttribute('value') === '-1',
      '7 lines leave the basic line count without selection');
    // The empty line count: the alert with the documented message.
    let alertText = null;
    fresh.once('dialog', async (d) => { alertText = d.message(); await d.accept(); });
    await roundTrip(fresh, () => fresh.click('.iwtab[data-page="0"]').then(() => fresh.click('#Apply')));
    await waitFor(() => alertText !== null, 'the alert');
    check(alertText === "'' is not a valid integer value", `alert "${alertText}"`);
    await fresh.context().close();
  }
  if (onX) {
    await waitFor(() => { const w = windowInfo('Vexmora Captioning Output'); return w && w.viewable; },
      'the background window');
    const w = windowInfo('Vexmora Captioning Output');
    check(screenPixel(w.x + w.width - 5, w.y + w.height - 5) === '0,0,255', 'background window filled with blue');
    if (withModes) {
      await waitFor(() => !maximised(), 'letterbox after the advanced commit');
      check(true, 'the advanced commit ends in letterbox mode');
    }
  }
  if (withDoors) {
    // The certificate the program serves is the test's own.
    const shown = await page.evaluate(() => location.protocol);
    check(shown === 'https:', 'the page came over HTTPS');
    // Without the password nothing of the operator's shows; with a wrong one,
    // answers are limited: 429 with Retry-After, for the right one too, from
    // that address.
    const stranger = await browser.newContext({ ignoreHTTPSErrors: true });
    const bare = await stranger.request.get(`${base}/`, { maxRedirects: 0 });
    check(bare.status() === 401, `no password: 401 (got ${bare.status()})`);
    check(/Digest .*algorithm=sha-256/i.test(bare.headers()['www-authenticate'] || ''),
      'the challenge offers SHA-256');
    check((await bare.text()).indexOf('Basic setup') < 0, 'no password: no page');
    const audience = await stranger.request.get(`${base}/captions`);
    check(audience.status() === 200, 'the captions page asks for no password');
    await stranger.close();
    // Chromium gives up on a wrong password after one answer (401); a 429 comes with
    // no challenge.
    const wrong = await browser.newContext({ ignoreHTTPSErrors: true,
      httpCredentials: { username: 'operator', password: 'not it' } });
    const wrongPage = await wrong.newPage();
    let limited = null;
    let refused = 0;
    for (let i = 0; i < 15 && !limited; ++i) {
      try {
        const res = await wrongPage.goto(`${base}/res/forms.css?try=${i}`);
        if (res.status() === 429) limited = res;
        else if (res.status() === 401) ++refused;
        else check(false, `wrong password ${i + 1}: refused (got ${res.status()})`);
      } catch (e) {
        refused += /ERR_INVALID_AUTH_CREDENTIALS/.test(e.message);
      }
    }
    check(refused >= 5 && refused <= 10, `wrong passwords refused before the limit (${refused})`);
    check(limited !== null, 'wrong passwords are limited with 429');
    if (limited) check(+(await limited.headerValue('retry-after')) > 0, '429 says when to try again');
    await wrong.close();
    const right = await newContext();
    const after = await (await right.newPage()).goto(`${base}/res/forms.css`);
    check(after.status() === 429, `the right password is limited too while the address is (got ${after.status()})`);
    await right.close();
  }
} catch (e) {
  check(false, `no error (${e.stack})`);
} finally {
  await browser.close();
  program.child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
if (failed()) console.log(program.stderr);
process.exit(failed() ? 1 : 0);

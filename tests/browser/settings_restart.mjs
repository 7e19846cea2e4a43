// The operator's settings survive the program's end: changed on the configuration
// page in Chromium, the program stopped (SIGTERM, and SIGKILL) and started again
// with the same --settings file, the status report and the windows are as they
// were. A settings file torn at a random byte is reported and left alone; a SIGKILL
// in the middle of a burst of changes leaves the old or the new file, whole.
//   node settings_restart.mjs <tessival> <output directory>
// With DISPLAY set the windows are compared too (xwininfo).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launchChromium, startTessival, check, failed, roundTrip, waitFor } from './browser.mjs';

const [programPath, outDir = '.'] = process.argv.slice(2);
const onX = !!process.env.DISPLAY;
mkdirSync(outDir, { recursive: true });

const work = mkdtempSync(join(tmpdir(), 'tessival-settings-'));
const settingsPath = join(work, 'config', 'tessival', 'settings.json');
const programArgs = ['--settings', settingsPath];
if (!onX) programArgs.push('--headless');

// The status report over a TCP connection, without the rows still waiting; null
// until something waits no more.
function statusReport(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    let text = '';
    let asked = false;
    const done = (value) => { socket.destroy(); resolve(value); };
    socket.setTimeout(5000, () => done(null));
    socket.on('error', () => done(null));
    socket.on('data', (d) => {
      text += d.toString('latin1');
      if (!asked && text.includes('Interface\r\n')) {
        asked = true;
        text = '';
        socket.write('\x0b?0');
      }
      if (asked && (text.match(/\r\n/g) || []).length >= 7) {
        const lines = text.split('\r\n').filter(Boolean);
        done(lines.includes('DisplayHeight=0') ? lines.filter((l) => !l.startsWith('DisplayHeight=')).join(' ') : null);
      }
    });
  });
}

function windowInfo(name) {
  try {
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
    if (!ids.length) return 'none';
    const out = execFileSync('xwininfo', ['-id', ids[0]], { encoding: 'utf8' });
    const num = (k) => +(out.match(new RegExp(`${k}:\\s*(-?\\d+)`)) || [0, 0])[1];
    return `${num('Absolute upper-left X')},${num('Absolute upper-left Y')} ${num('Width')}x${num('Height')}`;
  } catch { return 'none'; }
}

// What the operator sees: the status report and, on X, the caption window and the
// background window.
async function layout(program) {
  const status = await statusReport(program.ports.tcp);
  if (!status) return null;
  if (!onX) return status;
  return `${status} | caption ${windowInfo('Vexmora Tessival')} | background ${windowInfo('Vexmora Captioning Output')}`;
}

// Waits until the layout is the same twice running, a little apart.
async function settledLayout(program) {
  let last = null;
  let now = null;
  await waitFor(async () => {
    await new Promise((r) => setTimeout(r, 400));
    now = await layout(program);
    const same = now !== null && now === last;
    last = now;
    return same;
  }, 'the display to come to rest', 30000);
  return now;
}

// A colour of the file (#RRGGBB) as the status report names it.
function statusColour(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const value = r | (g << 8) | (b << 16);
  const names = { 0x000000: 'clBlack', 0x0000FF: 'clRed', 0x00FF00: 'clLime', 0x00FFFF: 'clYellow',
    0xFF0000: 'clBlue', 0xFF00FF: 'clFuchsia', 0xFFFF00: 'clAqua', 0xFFFFFF: 'clWhite' };
  return names[value] || `$${value.toString(16).padStart(8, '0').toUpperCase()}`;
}

function readSettings() {
  try { return JSON.parse(readFileSync(settingsPath, 'utf8')); } catch { return null; }
}

async function start() {
  const program = await startTessival(programPath, programArgs);
  program.base = `http://127.0.0.1:${program.ports.web}`;
  await waitFor(async () => {
    try { await fetch(`${program.base}/res/forms.css`); return true; } catch { return false; }
  }, 'the web server', 20000);
  return program;
}

async function stop(program, signal) {
  const child = program.child;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  await ended;
}

async function openPage(browser, program) {
  const context = await browser.newContext({ viewport: { width: 640, height: 440 } });
  const page = await context.newPage();
  await page.goto(`${program.base}/`);
  await page.waitForSelector('body[data-ready="1"]');
  return page;
}

const browser = await launchChromium();
let program = null;
try {
  // 1. A first run: nothing to read, nothing written until a change.
  program = await start();
  check(!/--settings/.test(program.stderr), 'a missing settings file is no fault');
  let page = await openPage(browser, program);
  await new Promise((r) => setTimeout(r, 500));
  check(!existsSync(settingsPath), 'nothing written before a change');

  // Advanced: face, size, lines, a blue ground filling the screen; then basic:
  // yellow text, full screen at the bottom, 5 lines.
  await page.click('.iwtab[data-page="1"]');
  await roundTrip(page, () => page.selectOption('#IWFontNameComboBox', { label: 'DejaVu Sans' }));
  await roundTrip(page, () => page.selectOption('#IWFontSizeComboBox', { label: '30' }));
  await roundTrip(page, () => page.selectOption('#IWDisplayLines', { label: '4' }));
  await roundTrip(page, () => page.click('#BackColour180'));
  await page.check('#IWCheckBoxBackground input');
  await roundTrip(page, () => page.click('#CommitChangesButton'));
  // With a settings file the advanced page also has the text look, the clearing
  // after silence and the live line; each is saved as it changes.
  await roundTrip(page, () => page.selectOption('#OutlineWidthBox', { label: '4' }));
  await roundTrip(page, () => page.selectOption('#OutlineColourBox', { label: 'red' }));
  await roundTrip(page, () => page.check('#ShadowCheckBox input'));
  await roundTrip(page, () => page.selectOption('#ClearAfterBox', { label: '300' }));
  await roundTrip(page, () => page.check('#LiveLineCheckBox input'));
  await waitFor(() => readSettings()?.outline === 4 && readSettings()?.['outline-colour'] === '#FF0000'
    && readSettings()?.shadow === true && readSettings()?.['clear-after'] === 300
    && readSettings()?.['live-line'] === true, 'outline, shadow, clearing and live line saved');
  check(true, 'outline, shadow, clearing and live line saved');
  await page.click('.iwtab[data-page="0"]');
  await page.selectOption('#ComboDisplayLines', { label: '5' });
  await page.click('#RadioColour input[value="1"]');
  await roundTrip(page, () => page.click('#RadioFullLetter input[value="0"]'));
  await page.click('#RadioPosition input[value="2"]');
  await roundTrip(page, () => page.click('#Apply'));
  await waitFor(() => readSettings()?.mode === 'full-screen-bottom' && readSettings()?.lines === 5,
    'full screen at the bottom saved');
  const chosen = await settledLayout(program);
  const saved = readSettings();
  check(saved.font === 'DejaVu Sans' && saved['background-colour'] === '#0000FF' && saved['fill-background'] === true,
    `face, ground and fill saved (${JSON.stringify(saved)})`);
  await page.context().close();

  // 2. SIGTERM, and the same again.
  await stop(program, 'SIGTERM');
  check(JSON.stringify(readSettings()) === JSON.stringify(saved), 'the file as it was after SIGTERM');
  program = await start();
  const afterTerm = await settledLayout(program);
  check(afterTerm === chosen, `after SIGTERM: ${afterTerm}\n       before:        ${chosen}`);
  check(!/--settings/.test(program.stderr), `no complaint about the file (${program.stderr.trim()})`);
  // The page shows them as they were chosen.
  page = await openPage(browser, program);
  await page.click('.iwtab[data-page="1"]');
  const kept = await page.evaluate(() => {
    const chosen = (id) => { const s = document.querySelector(`#${id}`); return s.options[s.selectedIndex]?.text; };
    const ticked = (id) => document.querySelector(`#${id} input`).checked;
    return `${chosen('OutlineWidthBox')} ${chosen('OutlineColourBox')} ${ticked('ShadowCheckBox')} `
      + `${chosen('ClearAfterBox')} ${ticked('LiveLineCheckBox')}`;
  });
  check(kept === '4 red true 300 true', `the advanced page after the restart: ${kept}`);
  await page.screenshot({ path: join(outDir, 'settings_advanced.png') });
  await page.context().close();

  // 3. Letterbox with red text, then SIGKILL: the same after the restart.
  page = await openPage(browser, program);
  await page.click('#RadioColour input[value="3"]');
  await roundTrip(page, () => page.click('#RadioFullLetter input[value="1"]'));
  await roundTrip(page, () => page.click('#Apply'));
  await waitFor(() => readSettings()?.mode === 'letterbox' && readSettings()?.['text-colour'] === '#FF0000',
    'letterbox in red saved');
  if (onX) {
    // The operator moves the window with the keys: a click on the captions gives
    // them the keyboard.
    await settledLayout(program);
    const at = readSettings();
    execFileSync('xdotool', ['mousemove', String(at['window-left'] + 20), String(at['window-top'] + 20), 'click', '1']);
    execFileSync('xdotool', ['key', '--delay', '50', 'Right', 'Right', 'Right', 'Down', 'Down']);
    await waitFor(() => readSettings()?.['window-left'] === at['window-left'] + 6
      && readSettings()?.['window-top'] === at['window-top'] + 4, 'the window moved with the keys, saved');
    check(true, 'the window moved with the keys, saved');
  }
  const letterbox = await settledLayout(program);
  await page.context().close();
  await stop(program, 'SIGKILL');
  program = await start();
  const afterKill = await settledLayout(program);
  check(afterKill === letterbox, `after SIGKILL: ${afterKill}\n       before:        ${letterbox}`);
  check(afterKill !== chosen, 'the letterbox layout differs from the full screen one');

  // 4. A burst of colour changes, killed in the middle: every read of the file and
  // the file after the kill hold whole settings, the old or a new colour.
  page = await openPage(browser, program);
  await page.click('.iwtab[data-page="1"]');
  const before = readFileSync(settingsPath, 'utf8');
  const colours = new Set([readSettings()['text-colour']]);
  let reads = 0;
  let broken = 0;
  let reading = true;
  const reader = (async () => {
    while (reading) {
      try {
        const json = JSON.parse(readFileSync(settingsPath, 'utf8'));
        if (!json['text-colour'] || !json.font || json.lines === undefined) broken++;
      } catch { broken++; }
      reads++;
      await new Promise((r) => setImmediate(r));
    }
  })();
  let clicks = 0;
  for (let cell = 0; cell < 60; cell++) {
    const id = `ForeColour${(cell * 37) % 216}`;
    const rgb = await page.locator(`#${id}`).evaluate((e) => getComputedStyle(e).backgroundColor);
    const [r, g, b] = rgb.match(/\d+/g).map(Number);
    colours.add('#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase());
    if (cell === 40) { await stop(program, 'SIGKILL'); break; }
    try { await page.click(`#${id}`, { timeout: 2000 }); clicks++; } catch { break; }
  }
  await stop(program, 'SIGKILL');
  reading = false;
  await reader;
  await page.context().close();
  const last = readSettings();
  check(broken === 0 && reads > 0, `${reads} reads during the burst, ${broken} not whole`);
  check(last !== null && colours.has(last['text-colour']), `after the kill: whole settings, text ${last?.['text-colour']}`);
  check(readFileSync(settingsPath, 'utf8') !== before, `${clicks} changes before the kill were saved`);
  const leftovers = readdirSync(dirname(settingsPath));
  check(leftovers.includes('settings.json'), `the folder holds ${leftovers.join(', ')}`);
  program = await start();
  const status = await settledLayout(program);
  const expected = statusColour(last['text-colour']);
  check(status.includes(`DisplayFontColor=${expected} `), `restarted in the saved colour ${expected}: ${status}`);
  await stop(program, 'SIGTERM');

  // 5. A torn file: reported, the display starts as without one, and the file is
  // left as it is until a setting changes.
  const whole = readFileSync(settingsPath);
  const cut = 1 + Math.floor(Math.random() * (whole.lastIndexOf('}') - 1));
  writeFileSync(settingsPath, whole.subarray(0, cut));
  program = await start();
  const plain = await settledLayout(program);
  check(/--settings: cannot read/.test(program.stderr), `torn at byte ${cut} of ${whole.length}: reported`);
  check(/DisplayLines=3 /.test(plain) && /DisplayFontName=Arial /.test(plain), `started as without a file: ${plain}`);
  check(readFileSync(settingsPath).equals(whole.subarray(0, cut)), 'the torn file is left as it was');
  page = await openPage(browser, program);
  await roundTrip(page, () => page.click('#Apply'));
  await waitFor(() => readSettings() !== null, 'the file replaced after a change');
  check(readSettings().mode === 'letterbox', 'the new file holds the display as it is');
  await page.context().close();
  await stop(program, 'SIGTERM');
  program = null;
} catch (e) {
  check(false, `${e.stack || e}`);
} finally {
  if (program) await stop(program, 'SIGKILL');
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed() ? 1 : 0);

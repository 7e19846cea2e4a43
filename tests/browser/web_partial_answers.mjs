// Event answers that carry only the changed controls, in Chromium: after events
// of every kind, put in place by the page's script, the form is the same as the
// server's whole rendering of it in a fresh page of the same session.
//   node web_partial_answers.mjs <web_test_server>
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, startProgram, check, failed, roundTrip } from './browser.mjs';

const [serverBin] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'tessival-parts-'));
const fontList = join(work, 'FontList.txt');
writeFileSync(fontList, '\ufeffArial\r\nDejaVu Sans\r\n<b>Bold & "more"</b>\r\n\r\nLiberation Serif\r\n');

// The form as the browser has it, without the number of the answer it shows.
function formMarkup(page) {
  return page.evaluate(() => {
    const form = document.getElementById('iwform').cloneNode(true);
    form.removeAttribute('data-gen');
    return form.outerHTML;
  });
}

// One event: the action, the answer put in place; the answer's JSON.
async function event(page, action) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/event')),
    roundTrip(page, action),
  ]);
  return response.json();
}

// Events that must each be answered with parts, then the form compared with a
// whole rendering in a fresh page of the session.
async function chapter(page, name, steps) {
  let allParts = true;
  let anyPart = false;
  for (const step of steps) {
    const answer = await event(page, () => step(page));
    allParts = allParts && Array.isArray(answer.parts);
    anyPart = anyPart || (answer.parts && answer.parts.length > 0);
  }
  check(allParts && anyPart, `${name}: answered with the changed controls only`);
  const fresh = await page.context().newPage();
  await fresh.goto(page.url());
  await fresh.waitForSelector('body[data-ready="1"]');
  const [mine, whole] = [await formMarkup(page), await formMarkup(fresh)];
  check(mine === whole, `${name}: the form equals a whole rendering`);
  if (mine !== whole) {
    let at = 0;
    while (at < mine.length && mine[at] === whole[at]) at += 1;
    console.log(`  differs at ${at}:\n  page:  ${mine.slice(at - 80, at + 120)}\n  whole: ${whole.slice(at - 80, at + 120)}`);
  }
  await fresh.close();
}

async function openSession(browser, base) {
  const context = await browser.newContext({ viewport: { width: 640, height: 480 } });
  const page = await context.newPage();
  await page.goto(`${base}/`);
  await page.waitForSelector('body[data-ready="1"]');
  return page;
}

const tab = (page, index) => page.click(`.iwtab[data-page="${index}"]`);
const servers = [];
const browser = await launchChromium();
try {
  // The forms test page: a label, a disabled button, an alert, a control that
  // appears and disappears inside a tab page, a tab switched by the server.
  {
    const server = await startProgram(serverBin, [], /^PORT (\d+)$/);
    servers.push(server);
    const page = await openSession(browser, `http://127.0.0.1:${server.match[1]}`);
    page.on('dialog', (d) => d.accept());
    await chapter(page, 'test page', [
      (p) => p.selectOption('#ComboColour', '2'),
      (p) => p.click('#RadioSize input[value="2"]'),
      (p) => p.click('#ButtonFail'),
      (p) => tab(p, 1).then(() => p.click('#CheckMore input')),
    ]);
    check(await page.locator('#LabelMore').textContent() === 'More <text> & "quotes"', 'markup in a part shows as text');
    // Another page of the session answers an event: this page is behind.
    const other = await page.context().newPage();
    await other.goto(page.url());
    await other.waitForSelector('body[data-ready="1"]');
    await roundTrip(other, () => other.click('#CheckMore input'));
    await other.close();
    const whole = await event(page, () => page.click('#ButtonSecond'));
    check(typeof whole.html === 'string' && !whole.parts, 'after an answer to another page: a whole answer');
    check(await page.locator('#LabelMore').count() === 0, 'the control that disappeared meanwhile is gone');
    await chapter(page, 'test page, shown again', [
      (p) => tab(p, 1).then(() => p.click('#CheckMore input')),
      (p) => tab(p, 0).then(() => p.click('#RadioSize input[value="1"]')),
      (p) => tab(p, 1).then(() => p.click('#ButtonSecond')),
    ]);
  }

  // The configuration page: palettes, the font names with markup, the tab
  // switched in the browser travelling with the next event.
  {
    const server = await startProgram(serverBin, ['--config-page', fontList], /^PORT (\d+)$/);
    servers.push(server);
    const page = await openSession(browser, `http://127.0.0.1:${server.match[1]}`);
    await chapter(page, 'configuration page, advanced', [
      (p) => tab(p, 1).then(() => p.click('#ForeColour5')),
      (p) => p.selectOption('#IWFontNameComboBox', { label: '<b>Bold & "more"</b>' }),
      (p) => p.selectOption('#IWFontSizeComboBox', { label: '40' }),
      (p) => p.selectOption('#IWDisplayLines', { label: '7' }),
      (p) => p.check('#IWCheckBoxBackground input').then(() => p.click('#BackColour180')),
      (p) => p.click('#CommitChangesButton'),
    ]);
    await event(page, () => page.click('#BackColour7'));
    await chapter(page, 'configuration page, basic', [
      (p) => tab(p, 0).then(() => p.click('#RadioFullLetter input[value="0"]')),
      (p) => p.click('#RadioPosition input[value="2"]').then(() => p.click('#RadioFullLetter input[value="1"]')),
      (p) => p.selectOption('#ComboDisplayLines', { label: '10' }).then(() => p.click('#RadioColour input[value="3"]'))
        .then(() => p.click('#Apply')),
    ]);
    check(await page.isDisabled('#RadioPosition input[value="0"]'), 'position disabled again for Letterbox');
  }
} catch (e) {
  check(false, `no error (${e.stack})`);
} finally {
  await browser.close();
  for (const server of servers) server.child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed() ? 1 : 0);

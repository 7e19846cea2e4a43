// The forms test page in Chromium: a combo-box change and a button click go to
// the server and the answer shows; a failing handler gives an alert; tabs switch.
//   node web_test_page.mjs <web_test_server> <output directory>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, startProgram, check, failed, roundTrip, waitFor } from './browser.mjs';

const [serverBin, outDir = '.'] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const server = await startProgram(serverBin, [], /^PORT (\d+)$/);
const base = `http://127.0.0.1:${server.match[1]}`;
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  const response = await page.goto(`${base}/`);
  check(response.status() === 200, 'the start address ends on the session page');
  check(/^\/s\/[0-9a-f]{16}\/$/.test(new URL(page.url()).pathname), 'the page lives at the session address');
  check(response.headers()['x-ua-compatible'] === 'IE=8', 'X-UA-Compatible: IE=8');
  await page.waitForSelector('body[data-ready="1"]');
  check(await page.locator('#LabelHidden').count() === 0, 'an invisible control is not in the page');
  check(await page.locator('#LabelTitle').textContent() === 'Forms <test> & "page"', 'label text shown as text');

  const noSelection = () => page.locator('#ComboColour option[value="-1"]').count();
  check(await noSelection() === 1, 'the combo box offers "-- No Selection --" before a choice');
  await roundTrip(page, () => page.selectOption('#ComboColour', '1'));
  check(await page.locator('#LabelAnswer').textContent() === 'Colour: Green', 'the change handler answered');
  check(await noSelection() === 0, '"-- No Selection --" is gone once an item is chosen');

  // Values without a handler travel with the next action.
  await page.check('#CheckShout input');
  await roundTrip(page, () => page.click('#RadioSize input[value="1"]'));
  await roundTrip(page, () => page.click('#ButtonGo'));
  check(await page.locator('#LabelAnswer').textContent() === "Stored 5 lines, colour 'Green', shout on",
    'the click handler saw every value');
  await waitFor(() => server.lines.some((l) => l.startsWith('layout letterbox lines=5 font=Impact')),
    'the layout asked for');
  check(true, 'settings stored, then letterbox asked for');
  check(await page.getAttribute('#ButtonGo', 'title') === 'Store the choice', 'button tooltip');

  // A disabled button after a radio click.
  await roundTrip(page, () => page.click('#RadioSize input[value="2"]'));
  check(await page.isDisabled('#ButtonGo'), 'the handler disabled the button');

  // A failing handler: an alert with its message, the session goes on.
  let alertText = null;
  page.once('dialog', async (d) => { alertText = d.message(); await d.accept(); });
  await roundTrip(page, () => page.click('#ButtonFail'));
  await waitFor(() => alertText !== null, 'the alert');
  check(alertText === "'<b>x</b>' is not a valid integer value", `alert carries the message (${alertText})`);
  check(await page.locator('#LabelAnswer').textContent() === 'Failing...', 'the page is as the handler left it');

  // Tabs switch in the browser; a handler brings the first back.
  await page.click('.iwtab[data-page="1"]');
  check(await page.isVisible('#LabelSecond'), 'the second tab shows its page');
  await page.screenshot({ path: join(outDir, 'web_test_page.png') });
  await roundTrip(page, () => page.click('#ButtonSecond'));
  check(await page.isVisible('#ComboColour') && !(await page.isVisible('#LabelSecond')),
    'the answer shows the tab the handler chose');
} catch (e) {
  check(false, `no error (${e.message})`);
} finally {
  await browser.close();
  server.child.stdin.end();
}
process.exit(failed() ? 1 : 0);

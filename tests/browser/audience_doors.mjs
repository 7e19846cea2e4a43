// The audience's pages in Chromium at a display with roles and an operator
// password, from an address that may only read: the browser loads /captions and
// /live without knocking at an operator door (the icon it asks for by itself
// included), so no operator request is refused and no password is asked for.
//   node audience_doors.mjs <tessival> <output dir>
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, startTessival, check, failed, waitFor } from './browser.mjs';

const [programPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const dir = mkdtempSync(join(tmpdir(), 'tessival-audience-'));
const passwordFile = join(dir, 'password');
writeFileSync(passwordFile, 'seven horses; one carriage\n');
chmodSync(passwordFile, 0o600);
// Loopback is outside --allow: the browser here is the audience.
const program = await startTessival(programPath, ['--headless', '--allow', '10.0.0.0/8', '--audience', 'any',
  '--operator-password-file', passwordFile]);
const { tcp: tcpPort, web: webPort } = program.ports;
const base = `http://127.0.0.1:${webPort}`;

let browser;
try {
  browser = await launchChromium();
  const page = await browser.newPage();
  const asked = [];
  page.on('dialog', (d) => { asked.push(d.message()); d.dismiss(); });
  for (const path of ['/captions', '/live']) {
    const answer = await page.goto(`${base}${path}`);
    check(answer.status() === 200, `${path} is served to the audience`);
    await page.waitForLoadState('load');
  }
  // The browser asks for the icons after the pages' load; give it the time.
  await new Promise((r) => setTimeout(r, 2000));
  // One refusal of our own, a station's connection: the report that follows
  // counts every refusal so far.
  await new Promise((resolve) => {
    const station = connect(tcpPort, '127.0.0.1');
    station.on('close', resolve);
    station.on('error', resolve);
  });
  await waitFor(() => program.stderr.includes('refused so far'), 'the refusals report', 20000);
  const reports = program.stderr.split('\n').filter((l) => l.includes('refused so far'));
  check(reports.length === 1 && reports[0].includes("stations' connections and datagrams: 1, operator requests: 0,"),
    `the only refusal is the station's: ${reports.join(' | ')}`);
  check(asked.length === 0, `no password was asked for: ${asked.join(' | ')}`);
  // The icon is answered at the audience's door: there is none.
  const icon = await page.evaluate(async () => (await fetch('/favicon.ico')).status);
  check(icon === 404, `/favicon.ico is answered without a refusal or a password (${icon})`);
} catch (e) {
  console.log(`FAIL ${e.stack}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  program.child.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
if (failed()) process.exitCode = 1;

// The captions page served by nginx with nchan (the shipped site), the real program
// publishing to it, on an nginx that also serves Debian's own "default" site as a
// stock Debian 12 does: the two sites do not fight over a port; a page whose stream
// was refused once (a proxy's 503) opens a new one and gets exactly the lines drawn
// meanwhile; a reader who comes late is given the recent lines first.
//   node captions_fanout.mjs <tessival> <output dir>
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, runProgram, startTessival, check, failed, waitFor } from './browser.mjs';

const NGINX = '/usr/sbin/nginx';
const NCHAN = '/usr/lib/nginx/modules/ngx_nchan_module.so';
const source = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const [programPath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
if (!existsSync(NGINX) || !existsSync(NCHAN)) {
  console.log(`SKIP nginx with the nchan module is not installed (${NCHAN}); tools/install-deps.sh --tests installs it`);
  process.exit(77);
}

// nginx in a folder of its own (reachable by its workers, another user under root),
// serving the shipped site and a copy of Debian's default site (the machine's own,
// or the one Debian 12 installs); the readers' streams end every few seconds, so
// that the page opens new ones. Port 80 of both sites becomes one test port and the
// shipped site's own port another, so that two sites on one port would show here as
// on a real machine.
//
// The program first, on any free ports, publishing to the port nginx is to open;
// then nginx, passing transcript requests on to the program's web port. nginx
// cannot listen on port 0 and name the port it got: its port is drawn at random
// below the range the system hands out for port 0 (where the ports of the program
// and of every other test come from), and should another process hold it all the
// same ("Address already in use"), both start again, nginx on another port.
const firstEphemeral = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0])
  || 32768;
const randomPort = () => 10000 + Math.floor(Math.random() * (Math.max(firstEphemeral, 12000) - 10000));
const prefix = mkdtempSync(join(tmpdir(), 'captions-nchan-'));
chmodSync(prefix, 0o755);
mkdirSync(join(prefix, 'logs'));

const DEBIAN_DEFAULT = '/etc/nginx/sites-available/default';
const debianDefault = existsSync(DEBIAN_DEFAULT) ? readFileSync(DEBIAN_DEFAULT, 'utf8') : `server {
	listen 80 default_server;
	listen [::]:80 default_server;
	root /var/www/html;
	index index.html index.htm index.nginx-debian.html;
	server_name _;
	location / {
		try_files $uri $uri/ =404;
	}
}
`;
// Port 80 and the shipped site's port as test ports, on loopback only.
const onTestPorts = (text, defaultPort, nginxPort) => text
  .replace(/^(\s*)listen\s+\[::\]:\d+[^;]*;/gm, '$1# (no IPv6 in the test)')
  .replace(/^(\s*)listen\s+80(\s[^;]*)?;/gm, `$1listen 127.0.0.1:${defaultPort}$2;`)
  .replace(/^(\s*)listen\s+8080(\s[^;]*)?;/gm, `$1listen 127.0.0.1:${nginxPort}$2;`);

async function startNginx(defaultPort, nginxPort, webPort) {
  const site = onTestPorts(readFileSync(join(source, 'deploy/nginx-nchan.conf'), 'utf8'), defaultPort, nginxPort)
    .replace('/var/lib/nginx/captions', join(prefix, 'cache'))
    .replaceAll('/usr/share/tessival/captions/', `${join(source, 'web/assets')}/`)
    .replace('nchan_subscriber eventsource;', 'nchan_subscriber eventsource;\n        nchan_subscriber_timeout 3s;')
    .replace('server 127.0.0.1:8888;', `server 127.0.0.1:${webPort};`);
  writeFileSync(join(prefix, 'site.conf'), site);
  writeFileSync(join(prefix, 'default.conf'), onTestPorts(debianDefault, defaultPort, nginxPort)
    .replace(/root\s+[^;]+;/, `root ${join(prefix, 'html')};`));
  mkdirSync(join(prefix, 'html'), { recursive: true });
  writeFileSync(join(prefix, 'nginx.conf'), `load_module ${NCHAN};
worker_processes 1;
pid ${prefix}/nginx.pid;
error_log ${prefix}/logs/error.log info;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path ${prefix}/body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  include ${prefix}/default.conf;
  include ${prefix}/site.conf;
}
`);
  rmSync(join(prefix, 'nginx.pid'), { force: true });
  const server = runProgram(NGINX, ['-p', prefix, '-c', join(prefix, 'nginx.conf'), '-g', 'daemon off;']);
  // nginx writes its pid file once its port is open.
  await waitFor(() => existsSync(join(prefix, 'nginx.pid')) || server.child.exitCode !== null, 'nginx', 20000);
  return server;
}

let nginxPort;
let defaultPort;
let program;
let nginx;
for (let attempt = 1; ; attempt += 1) {
  nginxPort = randomPort();
  do defaultPort = randomPort(); while (defaultPort === nginxPort);
  program = await startTessival(programPath, ['--headless', '--publish',
    `http://127.0.0.1:${nginxPort}/captions/publish`]);
  nginx = await startNginx(defaultPort, nginxPort, program.ports.web);
  if (nginx.child.exitCode === null) break;
  program.child.kill('SIGTERM');
  const errorLog = join(prefix, 'logs/error.log');
  const why = nginx.stderr + (existsSync(errorLog) ? readFileSync(errorLog, 'utf8') : '');
  if (!why.includes('Address already in use') || attempt === 5) {
    console.log(`FAIL nginx did not start: ${why}`);
    rmSync(prefix, { recursive: true, force: true });
    process.exit(1);
  }
}
const { tcp: tcpPort, web: webPort } = program.ports;

const lineTexts = (page) => page.evaluate(() => [...document.querySelectorAll('#lines .line')].map((l) => l.textContent));

let browser;
let exitCode = 1;
try {
  await waitFor(() => program.stderr.includes('/captions'), 'the headless start line naming /captions', 20000);
  await waitFor(async () => (await fetch(`http://127.0.0.1:${nginxPort}/captions`).catch(() => null))?.ok,
    'nginx serving the page', 20000);
  // The display's own start-up lines are system lines: drawn, but never logged,
  // published or put in a transcript; the station's lines are the first there.
  await waitFor(() => program.stderr.includes('ports tcp='), 'the ports named', 20000);
  await new Promise((r) => setTimeout(r, 2000)); // the start-up lines have scrolled in meanwhile
  const early = await (await fetch(`http://127.0.0.1:${webPort}/captions/transcript.txt`)).text();
  check(early === '', `no start-up line in the transcript (${JSON.stringify(early)})`);
  // Both sites answer, each on its own port, and nginx saw no clash.
  const errors = readFileSync(join(prefix, 'logs/error.log'), 'utf8');
  check(!/conflicting server name/.test(errors), 'no conflicting server name between the two sites');
  check((await fetch(`http://127.0.0.1:${defaultPort}/captions`)).status === 404,
    "Debian's default site keeps port 80 (its own 404 for /captions)");
  const station = connect(tcpPort, '127.0.0.1');
  await new Promise((r) => station.once('data', r)); // greeting
  browser = await launchChromium();
  const page = await browser.newPage();
  // The page's second stream (its first reconnection) is refused, as a proxy in front
  // of a busy nginx would; the browser then gives that stream up for good.
  const streams = [];
  await page.route('**/captions/stream*', (route) => {
    streams.push(route.request().url());
    return streams.length === 2 ? route.fulfill({ status: 503, body: 'busy' }) : route.continue();
  });
  await page.goto(`http://127.0.0.1:${nginxPort}/captions`);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Live');
  station.write('before the gap\r\n');
  await waitFor(async () => (await lineTexts(page)).includes('before the gap'), 'the first line on the page', 20000);
  await waitFor(() => streams.length >= 2, 'the refused reconnection', 20000);
  station.write('in the gap 1\r\nin the gap 2\r\n');
  await waitFor(() => streams.length >= 3, 'a new stream opened by the page', 20000);
  station.write('after the gap\r\n');
  await waitFor(async () => (await lineTexts(page)).includes('after the gap'), 'the line after the gap', 20000);
  const all = (await lineTexts(page)).filter((t) => t.trim());
  const texts = all.slice(all.indexOf('before the gap'));
  check(JSON.stringify(texts) === JSON.stringify(['before the gap', 'in the gap 1', 'in the gap 2', 'after the gap']),
    `every line once, in order, the gap's too: ${JSON.stringify(all)}`);
  check(all.indexOf('before the gap') === 0 && !all.some((t) => t.startsWith('Web config. address')),
    `the page, opened after the start-up lines, was given none of them: ${JSON.stringify(all)}`);

  // A late joiner is given the recent lines at once, in order, then the live ones.
  const late = await browser.newPage();
  await late.goto(`http://127.0.0.1:${nginxPort}/captions`);
  await waitFor(async () => (await lineTexts(late)).includes('after the gap'), 'the recent lines on a late page', 20000);
  const lateTexts = (await lineTexts(late)).filter((t) => t.trim());
  const recent = lateTexts.slice(lateTexts.indexOf('before the gap'));
  check(JSON.stringify(recent) === JSON.stringify(['before the gap', 'in the gap 1', 'in the gap 2', 'after the gap']),
    `the late joiner has the recent lines before any new one: ${JSON.stringify(lateTexts)}`);
  station.write('for everyone\r\n');
  await waitFor(async () => (await lineTexts(late)).includes('for everyone') &&
    (await lineTexts(page)).includes('for everyone'), 'the next line on both pages', 20000);
  check((await lineTexts(late)).filter((t) => t === 'after the gap').length === 1, 'no recent line twice');
  // Later still, after a burst of lines: the whole session the channel holds, in order.
  station.write(Array.from({ length: 40 }, (_, i) => `burst ${i + 1}\r\n`).join(''));
  await waitFor(async () => (await lineTexts(page)).includes('burst 40'), 'a burst of lines published', 30000);
  const later = await browser.newPage();
  await later.goto(`http://127.0.0.1:${nginxPort}/captions`);
  await waitFor(async () => (await lineTexts(later)).includes('burst 40'), 'the session on a later page', 20000);
  const session = (await lineTexts(page)).filter((t) => t.trim());
  const laterTexts = (await lineTexts(later)).filter((t) => t.trim());
  check(JSON.stringify(laterTexts) === JSON.stringify(session),
    `a late joiner gets the session so far, as the first reader saw it: ${laterTexts.length} lines`);
  station.end();
  exitCode = failed() ? 1 : 0;
} catch (e) {
  console.log(`FAIL ${e.stack || e}`);
  console.log(program.stderr);
  console.log(existsSync(join(prefix, 'logs/error.log')) ? readFileSync(join(prefix, 'logs/error.log'), 'utf8') : '');
} finally {
  if (browser) await browser.close();
  program.child.kill('SIGTERM');
  nginx.child.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 200));
  rmSync(prefix, { recursive: true, force: true });
}
process.exit(exitCode);

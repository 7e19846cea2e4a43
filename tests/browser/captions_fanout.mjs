// The captions page served by nginx with nchan (the shipped site), the real program
// publishing to it: a page whose stream was refused once (a proxy's 503) opens a new
// one and gets the lines drawn meanwhile.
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
// serving the shipped site; its readers' streams end every few seconds, so that the
// page opens new ones.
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

async function startNginx(nginxPort, webPort) {
  const site = readFileSync(join(source, 'deploy/nginx-nchan.conf'), 'utf8')
    .replace('listen 80;', `listen 127.0.0.1:${nginxPort};`)
    .replace('listen [::]:80;', '')
    .replace('/var/lib/nginx/captions', join(prefix, 'cache'))
    .replaceAll('/usr/share/tessival/captions/', `${join(source, 'web/assets')}/`)
    .replace('nchan_subscriber eventsource;', 'nchan_subscriber eventsource;\n        nchan_subscriber_timeout 3s;')
    .replace('proxy_pass http://127.0.0.1:8888;', `proxy_pass http://127.0.0.1:${webPort};`);
  writeFileSync(join(prefix, 'site.conf'), site);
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
let program;
let nginx;
for (let attempt = 1; ; attempt += 1) {
  nginxPort = randomPort();
  program = await startTessival(programPath, ['--headless', '--publish',
    `http://127.0.0.1:${nginxPort}/captions/publish`]);
  nginx = await startNginx(nginxPort, program.ports.web);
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
  const texts = (await lineTexts(page)).filter((t) => t.trim());
  check(JSON.stringify(texts) === JSON.stringify(['before the gap', 'in the gap 1', 'in the gap 2', 'after the gap']),
    `every line once, in order, the gap's too: ${JSON.stringify(texts)}`);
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

// Shared helpers of the browser tests: Debian's Chromium through playwright-core,
// the program under test on ports it picks itself, child processes, and small
// assertions.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The program's ports file (tcp=N, udp=N, web=N, one a line) as { tcp, udp, web };
// a port that did not open is missing.
export function readPortsFile(path) {
  const ports = {};
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const m = line.match(/^(\w+)=(\d+)$/);
    if (m) ports[m[1]] = Number(m[2]);
  }
  return ports;
}

// Starts the program on any free ports (0: it opens them itself, so no other
// process can take them first) with the options given after them, which may name a
// port of their own; resolves once it has written its ports file, with runProgram's
// output and the ports it opened ({ tcp, udp, web }).
export async function startTessival(programPath, args = [], env = {}, cwd = undefined) {
  const dir = mkdtempSync(join(tmpdir(), 'tessival-ports-'));
  const portsFile = join(dir, 'ports');
  const output = runProgram(programPath, ['--tcp-port', '0', '--udp-port', '0', '--web-port', '0',
    '--ports-file', portsFile, ...args], env, cwd);
  try {
    await waitFor(() => existsSync(portsFile) || output.child.exitCode !== null, 'the ports file', 20000);
    if (!existsSync(portsFile)) throw new Error(`the program ended (${output.child.exitCode}): ${output.stderr}`);
    output.ports = readPortsFile(portsFile);
  } catch (e) {
    output.child.kill('SIGKILL');
    throw e;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return output;
}

// Playwright gives every launch a fresh, temporary profile of its own.
export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return browser;
}

// Starts a program and collects its standard output lines; resolves once a
// line matches ready (its match is returned with the process).
export function startProgram(command, args, ready, env = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const lines = [];
  let errors = '';
  child.stderr.on('data', (d) => { errors += d; });
  return new Promise((resolve, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`${command} did not start: ${errors}`)), 20000);
    child.on('exit', (code) => reject(new Error(`${command} ended with ${code}: ${errors}`)));
    child.stdout.on('data', (d) => {
      buffer += d;
      let at;
      while ((at = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 1);
        lines.push(line);
        const m = line.match(ready);
        if (m) { clearTimeout(timer); resolve({ child, lines, match: m, errors: () => errors }); }
      }
    });
  });
}

export async function waitFor(test, what, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

let failures = 0;
export function check(condition, what) {
  if (condition) {
    console.log(`ok   ${what}`);
  } else {
    console.log(`FAIL ${what}`);
    failures += 1;
  }
}
export function failed() { return failures; }

// One round trip of the page: waits until the page has had one more answer.
export async function roundTrip(page, action) {
  const before = await page.evaluate(() => +(document.body.getAttribute('data-answers') || 0));
  await action();
  await page.waitForFunction((n) => +(document.body.getAttribute('data-answers') || 0) > n, before);
}

// Starts a program and keeps its output; the caller ends it.
export function runProgram(command, args, env = {}, cwd = undefined) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env }, cwd });
  const output = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { output.stdout += d; });
  child.stderr.on('data', (d) => { output.stderr += d; });
  return output;
}

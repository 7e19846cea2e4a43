// The program with its web port already taken: "Error: ..." goes to standard
// error and to the log file, and the program runs on.
//   node web_port_taken.mjs <tessival>
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTessival, check, failed, waitFor } from './browser.mjs';

const [programPath] = process.argv.slice(2);
const listen = (host) => new Promise((resolve) => {
  const s = createServer();
  s.listen(0, host, () => resolve(s));
});
const taken = await listen('0.0.0.0');
const webPort = taken.address().port;
const work = mkdtempSync(join(tmpdir(), 'tessival-port-'));
// The caption ports any free ones; the web port the one held here.
const program = await startTessival(programPath, ['--headless', '--web-port', `${webPort}`], { XDG_STATE_HOME: work });
let exited = false;
program.child.on('exit', () => { exited = true; });
try {
  check(program.ports.tcp > 0 && program.ports.udp > 0 && program.ports.web === undefined,
    `the ports file names the caption ports and no web port (${JSON.stringify(program.ports)})`);
  await waitFor(() => program.stderr.includes('Error: '), 'the error line', 15000);
  const line = program.stderr.split('\n').find((l) => l.startsWith('Error: '));
  check(line.includes(`${webPort}`), `error line names the port (${line})`);
  const log = join(work, 'tessival', 'webserver.log');
  check(existsSync(log) && readFileSync(log, 'utf8').includes(line), 'the same line is in the log file');
  await new Promise((r) => setTimeout(r, 1500));
  check(!exited, 'the program runs on');
} catch (e) {
  check(false, `no error (${e.message})`);
} finally {
  program.child.kill('SIGTERM');
  taken.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed() ? 1 : 0);

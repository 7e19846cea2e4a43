#!/usr/bin/env python3
"""The scroll's steps on the screen: two builds side by side in one run, each on an
X server of its own, captions at a given size with a new line every half second
(rows move most of the time). bench/glass_steps (built with the benchmarks) reads
the X server's damage reports and prints the time between steps: as received, in
microseconds, and as stamped by the server, in milliseconds.

Then the first rows: a line every 1.2 s onto a still window, and the time from
sending it to the first step on screen, beside the machine's own 10 ms sleeps
measured in the same run (a tick is one such sleep after the line is taken).

    bench/glass_steps.py --before OLD_BINARY [--binary build/shell/tessival]
        [--steps build-bench/bench/glass_steps] [--points 26 60 80] [--seconds 20]
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'bench'))
from proc_support import start_program  # noqa: E402


def role_one(args):
    program, ports = start_program(args.binary, '--size', str(args.points), '--lines', '3',
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stop = threading.Event()
    try:
        time.sleep(3)  # the start-up lines have scrolled in
        tcp = socket.create_connection(('127.0.0.1', ports['tcp']))
        tcp.recv(100)

        def feed():
            count = 0
            while not stop.is_set():
                tcp.sendall(b'The quick brown fox jumps over the lazy dog %d\r\n' % count)
                count += 1
                time.sleep(0.5)

        threading.Thread(target=feed, daemon=True).start()
        out = subprocess.run([args.steps, str(args.seconds)], capture_output=True, text=True, check=True).stdout
        print(out.strip().splitlines()[-1])
    finally:
        stop.set()
        program.terminate()
        program.wait()


def role_first(args):
    program, ports = start_program(args.binary, '--size', str(args.points), '--lines', '3',
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    steps_file = os.path.join(os.environ.get('TMPDIR', '/tmp'), f'glass-steps-{os.getpid()}')
    try:
        time.sleep(3)
        tcp = socket.create_connection(('127.0.0.1', ports['tcp']))
        tcp.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        tcp.recv(100)
        lines = max(10, int(args.seconds / 1.2))
        observer = subprocess.Popen([args.steps, str(lines * 1.2 + 1), steps_file], stdout=subprocess.DEVNULL)
        time.sleep(0.5)
        sent, sleeps = [], []
        stop = threading.Event()

        def sleeper():
            while not stop.is_set():
                start = time.monotonic_ns()
                time.sleep(0.01)
                sleeps.append((time.monotonic_ns() - start) / 1e6)

        threading.Thread(target=sleeper, daemon=True).start()
        for count in range(lines):
            sent.append(time.monotonic_ns())
            tcp.sendall(b'First rows %d\r\n' % count)
            time.sleep(1.2)
        stop.set()
        observer.wait()
        with open(steps_file) as f:
            steps = sorted(float(line) for line in f if line.strip())
        delays = []
        for at in sent:
            after = [s for s in steps if s > at]
            if after:
                delays.append((after[0] - at) / 1e6)
        delays.sort()
        sleeps.sort()

        def pct(values, p):
            return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))] if values else float('nan')

        print(json.dumps({'lines': len(delays), 'first_p50_ms': pct(delays, 0.5), 'first_p99_ms': pct(delays, 0.99),
                          'sleep_p50_ms': pct(sleeps, 0.5), 'sleep_p99_ms': pct(sleeps, 0.99)}))
    finally:
        program.terminate()
        program.wait()
        if os.path.exists(steps_file):
            os.remove(steps_file)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--before')
    parser.add_argument('--binary', default=os.path.join(ROOT, 'build', 'shell', 'tessival'))
    parser.add_argument('--steps', default=os.path.join(ROOT, 'build-bench', 'bench', 'glass_steps'))
    parser.add_argument('--points', type=int, nargs='*', default=[26, 60, 80])
    parser.add_argument('--seconds', type=int, default=20)
    parser.add_argument('--role', choices=['one', 'first'])
    args = parser.parse_args()
    if args.role:
        args.points = args.points[0]
        (role_one if args.role == 'one' else role_first)(args)
        return
    for points in args.points:
        sides = [('before', args.before), ('after', args.binary)] if args.before else [('this', args.binary)]
        print(f'{points} pt, 3 lines, a line every 0.5 s; load average {os.getloadavg()[0]:.2f}')
        for name, r in run_sides(args, sides, points, 'one'):
            print(f"  {name:6}: {r['steps']} steps; period p50/p90/p99/max {r['p50_us'] / 1000:.2f}/"
                  f"{r['p90_us'] / 1000:.2f}/{r['p99_us'] / 1000:.2f}/{r['max_us'] / 1000:.2f} ms as received, "
                  f"server stamps p50/p99/max {r['server_p50_ms']:.0f}/{r['server_p99_ms']:.0f}/"
                  f"{r['server_max_ms']:.0f} ms")
        for name, r in run_sides(args, sides, points, 'first'):
            print(f"  {name:6}: first rows on screen p50/p99 {r['first_p50_ms']:.2f}/{r['first_p99_ms']:.2f} ms "
                  f"after the line was sent ({r['lines']} lines); 10 ms sleeps here p50/p99 "
                  f"{r['sleep_p50_ms']:.2f}/{r['sleep_p99_ms']:.2f} ms")


def run_sides(args, sides, points, role):
    """Runs one role for each build at once, each on an X server of its own; yields
    each side's name and result."""
    procs = {name: subprocess.Popen([os.path.join(ROOT, 'tools', 'with-xvfb.sh'), '--size', '3840x2160',
                                     sys.executable, os.path.abspath(__file__), '--role', role,
                                     '--binary', binary, '--steps', args.steps, '--points', str(points),
                                     '--seconds', str(args.seconds)], stdout=subprocess.PIPE, text=True)
             for name, binary in sides}
    for name, proc in procs.items():
        out, _ = proc.communicate()
        lines = out.strip().splitlines()
        if not lines:
            sys.exit(f'glass_steps.py: the {name} side gave no result for {role} (exit status {proc.returncode})')
        yield name, json.loads(lines[-1])

if __name__ == '__main__':
    main()

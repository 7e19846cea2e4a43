#!/usr/bin/env python3
"""The scroll's steps on the screen: two builds side by side in one run, each on an
X server of its own, captions at a given size with a new line every half second
(rows move most of the time). bench/glass_steps (built with the benchmarks) reads
the X server's damage reports and prints the time between steps: as received, in
microseconds, and as stamped by the server, in milliseconds.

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--before')
    parser.add_argument('--binary', default=os.path.join(ROOT, 'build', 'shell', 'tessival'))
    parser.add_argument('--steps', default=os.path.join(ROOT, 'build-bench', 'bench', 'glass_steps'))
    parser.add_argument('--points', type=int, nargs='*', default=[26, 60, 80])
    parser.add_argument('--seconds', type=int, default=20)
    parser.add_argument('--role', choices=['one'])
    args = parser.parse_args()
    if args.role == 'one':
        args.points = args.points[0]
        role_one(args)
        return
    for points in args.points:
        sides = [('before', args.before), ('after', args.binary)] if args.before else [('this', args.binary)]
        procs = {name: subprocess.Popen([os.path.join(ROOT, 'tools', 'with-xvfb.sh'), '--size', '3840x2160',
                                         sys.executable, os.path.abspath(__file__), '--role', 'one',
                                         '--binary', binary, '--steps', args.steps, '--points', str(points),
                                         '--seconds', str(args.seconds)], stdout=subprocess.PIPE, text=True)
                 for name, binary in sides}
        print(f'{points} pt, 3 lines, a line every 0.5 s; load average {os.getloadavg()[0]:.2f}')
        for name, proc in procs.items():
            out, _ = proc.communicate()
            lines = out.strip().splitlines()
            if not lines:
                sys.exit(f'glass_steps.py: the {name} side gave no result (exit status {proc.returncode})')
            r = json.loads(lines[-1])
            print(f"  {name:6}: {r['steps']} steps; period p50/p90/p99/max {r['p50_us'] / 1000:.2f}/"
                  f"{r['p90_us'] / 1000:.2f}/{r['p99_us'] / 1000:.2f}/{r['max_us'] / 1000:.2f} ms as received, "
                  f"server stamps p50/p99/max {r['server_p50_ms']:.0f}/{r['server_p99_ms']:.0f}/"
                  f"{r['server_max_ms']:.0f} ms")


if __name__ == '__main__':
    main()

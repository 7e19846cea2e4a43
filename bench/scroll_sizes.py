#!/usr/bin/env python3
"""CPU of scrolling captions at a venue's sizes: two builds of the program side by
side in one run (each on an X server of its own), so that a change is measured
against what it replaces under the same load.

For each size, three lines of 26 pt (828 px wide), 60 pt (about 1,920 px), 80 pt
(about 2,560 px, the largest --size takes) and, as 0, full screen at the bottom of the
3,840 px screen (the size fitted to its width: 119 pt, 3,816 px): one line a second,
then lines back to back, paced by status queries and then by the clock (the phases
of bench/scroll_vs_browser.py). Printed: the program's and its X server's CPU, and
the program's share of the X server's.

    bench/scroll_sizes.py --before OLD_BINARY [--binary build/shell/tessival] [--seconds 20]
                          [--points 26 60 80 0]
"""
import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.join(ROOT, 'bench', 'scroll_vs_browser.py')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--before', required=True)
    parser.add_argument('--binary', default=os.path.join(ROOT, 'build', 'shell', 'tessival'))
    parser.add_argument('--seconds', type=int, default=20)
    parser.add_argument('--points', type=int, nargs='*', default=[26, 60, 80, 0])
    args = parser.parse_args()
    for points in args.points:
        start = time.time() + 15
        procs = {name: subprocess.Popen([os.path.join(ROOT, 'tools', 'with-xvfb.sh'), '--size', '3840x2160',
                                         sys.executable, HERE, '--role', 'program', '--binary', binary,
                                         '--points', str(points), '--seconds', str(args.seconds),
                                         '--start', str(start)], stdout=subprocess.PIPE, text=True)
                 for name, binary in (('before', args.before), ('after', args.binary))}
        runs = {}
        for name, proc in procs.items():
            out, _ = proc.communicate()
            lines = out.strip().splitlines()
            if not lines:
                sys.exit(f'scroll_sizes.py: the {name} side gave no result (exit status {proc.returncode})')
            runs[name] = json.loads(lines[-1])
        size = f'{points} pt' if points else 'full screen, fitted (119 pt, 3,816 px)'
        print(f'{size}, 3 lines; load average {os.getloadavg()[0]:.2f}; {args.seconds} s per phase')
        for b, a in zip(runs['before'], runs['after']):
            def show(r):
                program, x = 100 * r['display'] / r['wall'], 100 * r['x'] / r['wall']
                return f"program {program:5.2f}% X {x:5.2f}% (program/X {program / x if x else float('inf'):.2f})"
            print(f"  {b['phase']:18}: before {show(b)} | after {show(a)} ({a['lines']} lines)")


if __name__ == '__main__':
    main()

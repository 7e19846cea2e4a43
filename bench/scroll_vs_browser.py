#!/usr/bin/env python3
"""CPU of scrolling captions: the caption window against a browser page that rolls
the same lines up (bench/rollup_page.html), side by side in one run.

Both show three lines of 26-point Arial, 828 px wide, white on black, each on an
X server of its own (tools/with-xvfb.sh). The phases run at the same moments on
both sides: one line a second, then lines back to back twice. The page paces
itself by its own clock. The program is sent its lines as a pacing station sends
them the first time (it asks the status ten times a second and sends a line when
the rows waiting fall to 30), and by the clock the second time (a line each time
one has scrolled in, as the page does: no question asked after the first three, so
what the phase costs is the scrolling alone). For each phase the CPU time of the
display's process tree and of its X server is read from /proc, and the browser's
total is divided by the program's.

    bench/scroll_vs_browser.py [--binary build/shell/tessival] [--seconds 20]
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from proc_support import start_program

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HZ = os.sysconf('SC_CLK_TCK')
VT = b'\x0b'


def stat_fields(pid):
    with open(f'/proc/{pid}/stat') as f:
        text = f.read()
    return text[text.rindex(')') + 2:].split()


def tree_seconds(root):
    """CPU time of a process and all its live descendants, plus the children it
    has already reaped."""
    parents = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                parents[int(entry)] = int(stat_fields(entry)[1])
            except (OSError, IndexError, ValueError):
                pass
    tree, frontier = {root}, [root]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid and child not in tree:
                tree.add(child)
                frontier.append(child)
    # The run time of each thread in nanoseconds (schedstat): user and system time
    # in /proc/PID/stat count whole clock ticks, 10 ms, as much as a phase's
    # difference at the smallest size.
    total = 0.0
    for pid in tree:
        try:
            for task in os.listdir(f'/proc/{pid}/task'):
                with open(f'/proc/{pid}/task/{task}/schedstat') as f:
                    total += int(f.read().split()[0]) / 1e9
            if pid == root:
                f = stat_fields(pid)
                total += (int(f[13]) + int(f[14])) / HZ
        except (OSError, IndexError, ValueError):
            pass
    return total


def x_server_pid():
    out = subprocess.run(['pgrep', '-P', str(os.getppid()), '-x', 'Xvfb'], capture_output=True, text=True).stdout
    if not out.strip():
        sys.exit('scroll_vs_browser.py: the roles run under tools/with-xvfb.sh')
    return int(out.split()[0])


PHASES = ('one line a second', 'back to back', 'by the clock')


def sleep_until(t):
    time.sleep(max(0.0, t - time.time()))


def measure(display_pid, start, seconds):
    xserver = x_server_pid()
    phases = []
    sleep_until(start)
    for name in PHASES:
        d0, x0, t0 = tree_seconds(display_pid), tree_seconds(xserver), time.time()
        sleep_until(start + seconds * (len(phases) + 1))
        d1, x1, t1 = tree_seconds(display_pid), tree_seconds(xserver), time.time()
        phases.append({'phase': name, 'wall': t1 - t0, 'display': d1 - d0, 'x': x1 - x0})
    return phases


def pending_rows(query):
    """Rows still waiting to scroll in, from the status report (DisplayHeight), asked
    on a connection of its own, one query at a time."""
    query.sendall(VT + b'?0')
    reply = b''
    while not reply.endswith(b'\r\n') or reply.count(b'\r\n') < 7:
        chunk = query.recv(4096)
        if not chunk:
            return None
        reply += chunk
    for line in reply.decode('latin-1').split('\r\n'):
        if line.startswith('DisplayHeight='):
            return int(line.split('=')[1])
    return None


def connect(port):
    s = socket.create_connection(('127.0.0.1', port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.recv(100)  # the greeting
    return s


def feed(tcp_port, start, seconds, stop, sent):
    tcp, query = connect(tcp_port), connect(tcp_port)
    count = 0

    def send():
        nonlocal count
        tcp.sendall(b'The quick brown fox jumps over the lazy dog %d\r\n' % count)
        count += 1
        sent[min(len(sent) - 1, max(0, int((time.time() - start) // seconds)))] += 1

    for k in range(seconds):  # one line a second
        sleep_until(start + k)
        send()
    # Back to back: a line is sent while the one before scrolls in (a line is 40
    # rows, 0.4 s), and only one waits at a time, so the window never catches up
    # faster than it scrolls.
    sleep_until(start + seconds)
    last, waiting = 0, False
    while not stop.is_set() and time.time() < start + 2 * seconds:
        rows = pending_rows(query)
        if rows is None:
            return
        if rows > last:
            waiting = False  # the waiting line was taken
        if not waiting and rows <= 30:
            send()
            waiting = True
        last = rows
        time.sleep(0.1)  # a few queries a second: their answers cost the program too
    # By the clock: a line's rows are learnt once, from the rows waiting before and
    # after one is sent, and the rows a tick moves from two more questions; a line
    # then goes every time its ticks have passed. A tick is at least 10 ms, so lines
    # wait a little longer as the phase goes on; the window catches up only when
    # 3 s of rows wait, which 30 s never reach.
    before = pending_rows(query)
    send()
    due = time.time()
    after = pending_rows(query)
    time.sleep(0.3)
    later = pending_rows(query)
    if before is None or after is None or later is None:
        return
    line_rows = max(1, after - before)
    step = max(1, round((after - later) / 30))  # 0.3 s: 30 ticks
    while not stop.is_set():
        due += line_rows / step * 0.010
        sleep_until(due)
        send()


def role_program(args):
    # Points 0: full screen at the bottom, the size fitted to the screen's width.
    look = ['--size', str(args.points)] if args.points else ['--mode', 'full-screen-bottom']
    program, ports = start_program(args.binary, *look, '--lines', '3',
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tcp_port = ports['tcp']
    stop = threading.Event()
    sent = [0] * len(PHASES)
    try:
        time.sleep(2)
        feeder = threading.Thread(target=feed, args=(tcp_port, args.start, args.seconds, stop, sent), daemon=True)
        feeder.start()
        phases = measure(program.pid, args.start, args.seconds)
        for phase, lines in zip(phases, sent):
            phase['lines'] = lines
        return phases
    finally:
        stop.set()
        program.terminate()
        program.wait()


def role_browser(args):
    page = 'file://' + os.path.join(ROOT, 'bench', 'rollup_page.html') + \
        f'?start={int(args.start * 1000)}&phase={args.seconds * 1000}'
    with tempfile.TemporaryDirectory() as profile:
        browser = subprocess.Popen(['chromium', '--kiosk', '--disable-gpu', '--no-sandbox', '--no-first-run',
                                    '--disable-background-networking', '--disable-component-update', '--disable-sync',
                                    '--window-position=0,0', '--window-size=828,120', f'--user-data-dir={profile}',
                                    page], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return measure(browser.pid, args.start, args.seconds)
        finally:
            browser.terminate()
            browser.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', default=os.path.join(ROOT, 'build', 'shell', 'tessival'))
    parser.add_argument('--seconds', type=int, default=20)
    parser.add_argument('--points', type=int, default=26,
                        help='font size of the program side (0: full screen, fitted to the width)')
    parser.add_argument('--role', choices=['program', 'browser'])
    parser.add_argument('--start', type=float)
    args = parser.parse_args()
    if args.role:
        result = role_program(args) if args.role == 'program' else role_browser(args)
        print(json.dumps(result))
        return

    # Both sides at once, each under its own X server, the phases at the same moments.
    start = time.time() + 15
    runs = {}
    procs = {role: subprocess.Popen([os.path.join(ROOT, 'tools', 'with-xvfb.sh'), sys.executable,
                                     os.path.abspath(__file__), '--role', role, '--binary', args.binary,
                                     '--seconds', str(args.seconds), '--start', str(start)],
                                    stdout=subprocess.PIPE, text=True)
             for role in ('program', 'browser')}
    for role, proc in procs.items():
        out, _ = proc.communicate()
        lines = out.strip().splitlines()
        if not lines:
            sys.exit(f'scroll_vs_browser.py: the {role} side gave no result (exit status {proc.returncode}); '
                     'its errors are above')
        runs[role] = json.loads(lines[-1])
    print(f'load average {os.getloadavg()[0]:.2f}; {args.seconds} s per phase; 26 pt, 828 px, 3 lines')
    for p, b in zip(runs['program'], runs['browser']):
        pt, bt = p['display'] + p['x'], b['display'] + b['x']
        pct = lambda s, r: 100 * s / r['wall']
        print(f"{p['phase']:18}: program {pct(p['display'], p):5.2f}% + X {pct(p['x'], p):5.2f}% = {pct(pt, p):5.2f}%"
              f" | browser {pct(b['display'], b):5.2f}% + X {pct(b['x'], b):5.2f}% = {pct(bt, b):5.2f}%"
              f" | browser / program = {bt / pt if pt > 0 else float('inf'):.1f}x ({p['lines']} lines)")


if __name__ == '__main__':
    main()

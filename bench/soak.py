#!/usr/bin/env python3
"""A day in an hour: the program under a venue's whole load for MINUTES (60), with
its resident memory, open files, threads and tick period sampled every 10 s.

    tools/with-xvfb.sh bench/soak.py BINARY [MINUTES]

The load, all on loopback:
- 20 stations (TCP) take turns, as captioners do: a line every second or so over
  all of them, written word by word in chunks cut anywhere (now and then a word
  typed wrong and corrected with backspaces); each reconnects now and then. Every
  line carries its number, so any reader can tell a lost or repeated line.
- 500 readers of /captions/stream: 100 stay the whole run; the rest come and go
  (reading 10 s to 5 min), a third of those leave and come back with their last
  event id, and one in ten never reads at all.
- 5 operators change colours and the number of lines every 5 to 20 s, opening a
  new session every few minutes; 20 viewers of /live/stream.
- --transcript to a file, and --publish to nginx with the nchan module (the shipped
  site), which is stopped and started again at a third and at two thirds of the run.

It prints a sample a minute, then the slopes (least squares, per hour, leaving out
the first 5 minutes), the tick period at the start and at the end, and what the
readers that stayed and the transcript received. Goals: memory and open files flat
(under 1 MB and 1 file an hour), every line to every reader that stayed, in order,
and the tick period's p99 at the end as at the start.

The session's caption events are kept for late readers and grow by design until
they meet their bound (100,000 events or 48 MB, far beyond an hour of this load), so
the memory is also given less what /status says they take ("resident - kept"), and
with what /status says the heap has handed out ("heap in use") and holds ("heap held"):
a leak grows the heap in use.
"""
import json
import asyncio
import http.cookiejar
import multiprocessing
import os
import random
import re
import socket
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from caption_viewers import BROWSER, NCHAN_MODULE, Program, frame_gaps, pct, raise_file_limit, read_stream, \
    start_nginx, start_nginx_on
from proc_support import cpu_seconds, rss_kb

SOAK_LINE = re.compile(r"soak (\d{6})")
STATIONS, STAYERS, COMERS, OPERATORS, LIVE = 20, 100, 400, 5, 20
WORDS = ("the of and to in that it is was for on are as with his they at be this from have or by one had "
         "not but what all were when we there can an your which their said if do will each about how up out "
         "them then she many some so these would other into has more her two like him see time could no make "
         "than first been its who now people my made over did down only way find use may water long little "
         "very after words called just where most know").split()


def source(i):
    """Readers come from 20 loopback addresses, as from a venue's network."""
    return f"127.0.1.{1 + i % 20}"


# ---------------------------------------------------------------- stations

class Floor:
    """Whose turn it is, and the number of the next line."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next = 0


class Station(threading.Thread):
    def __init__(self, index, port, floor, stop):
        super().__init__(daemon=True)
        self.index, self.port, self.floor, self.stop = index, port, floor, stop
        self.reconnects = 0
        self.socket = None

    def connect(self):
        if self.socket:
            # Shut down first: the drain thread's recv then returns, and the
            # connection really ends (a bare close leaves it open while recv waits).
            try:
                self.socket.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.socket.close()
        self.socket = socket.create_connection(("127.0.0.1", self.port))
        s = self.socket
        threading.Thread(target=self.drain, args=(s,), daemon=True).start()

    @staticmethod
    def drain(s):
        try:
            while s.recv(4096):
                pass
        except OSError:
            pass

    def line(self, number):
        words = [f"soak {number:06d} station {self.index:02d}"]
        words += random.choices(WORDS, k=random.randint(4, 9))
        return words

    def write(self, number):
        """One line, word by word; chunks cut anywhere, now and then a correction."""
        pieces = []
        for i, word in enumerate(self.line(number)):
            text = (" " if i else "") + word
            if i and random.random() < 0.05:
                pieces.append(text + "xq")
                pieces.append("\b\b")
            else:
                cut = random.randrange(len(text) + 1) if random.random() < 0.3 else len(text)
                pieces += [p for p in (text[:cut], text[cut:]) if p]
        pieces.append(random.choice(("\r\n", "\r")))
        for piece in pieces:
            self.socket.sendall(piece.encode())
            time.sleep(random.uniform(0.02, 0.12))

    def run(self):
        self.connect()
        while not self.stop.wait(random.uniform(10, 40)):
            with self.floor.lock:
                if self.stop.is_set():
                    break
                number = self.floor.next
                try:
                    self.write(number)
                except OSError:
                    self.connect()
                    self.write(number)
                self.floor.next += 1
                # Captioners hand over with a pause. The line being written is one for
                # all stations, so a next station that began while this line's end
                # still waited unread in a busy program would be drawn as part of it.
                time.sleep(random.uniform(0.5, 1.5))
            if random.random() < 0.05:
                self.reconnects += 1
                self.connect()
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()


# ---------------------------------------------------------------- readers

async def stayer(port, i, stop_at, out):
    result = {"lines": [], "latency": [], "drawn": [], "bytes": 0, "connected": False, "last_id": None,
              "earlier": 0, "errors": 0}
    stop = asyncio.Event()
    try:
        await asyncio.wait_for(read_stream("127.0.0.1", port, "/captions/stream", source(i), result, stop,
                                           numbered=SOAK_LINE), timeout=max(1, stop_at - time.time()))
        result["closed"] = time.time()  # the program ended the stream before the run did
    except asyncio.TimeoutError:
        pass
    except (OSError, RuntimeError, asyncio.IncompleteReadError, ValueError):
        result["errors"] += 1
    out.append(result)


async def comer(port, i, stop_at, tally):
    """Comes, reads a while, goes; a third come back with their last id and must get
    exactly what they missed. One in ten never reads."""
    while time.time() < stop_at - 30:
        stay = random.uniform(10, 300)
        if random.random() < 0.1:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source(i), 0))
                sock = writer.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                writer.write(f"GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
                await asyncio.sleep(min(stay, max(0, stop_at - time.time())))
                writer.close()
                tally["sleepers"] += 1
            except OSError:
                tally["errors"] += 1
            continue
        result = {"lines": [], "latency": [], "drawn": [], "bytes": 0, "connected": False, "last_id": None,
                  "earlier": 0, "errors": 0}
        stop = asyncio.Event()
        back = random.random() < 1 / 3
        try:
            task = asyncio.ensure_future(read_stream("127.0.0.1", port, "/captions/stream", source(i), result,
                                                     stop, numbered=SOAK_LINE))
            await asyncio.sleep(min(stay, max(0, stop_at - time.time())))
            task.cancel()
            try:
                await task
            except asyncio.CancelledError:
                pass
            if back and result["last_id"] and time.time() < stop_at - 20:
                seen = len(result["lines"])
                await asyncio.sleep(random.uniform(1, 10))
                task = asyncio.ensure_future(read_stream("127.0.0.1", port, "/captions/stream", source(i), result,
                                                         stop, last_id=result["last_id"], numbered=SOAK_LINE))
                await asyncio.sleep(random.uniform(5, 30))
                task.cancel()
                try:
                    await task
                except asyncio.CancelledError:
                    pass
                lines = result["lines"]
                tally["returned"] += 1
                if seen and len(lines) > seen and lines != list(range(lines[0], lines[0] + len(lines))):
                    tally["gaps"] += 1
                    if len(tally["gap_examples"]) < 5:
                        tally["gap_examples"].append((lines[seen - 1], lines[seen], result["last_id"]))
            else:
                tally["left"] += 1
        except (OSError, RuntimeError, asyncio.IncompleteReadError, ValueError):
            tally["errors"] += 1
        lines = result["lines"]
        if lines and lines != sorted(set(lines)):
            tally["disorder"] += 1


async def live_viewer(port, i, stop_at, tally):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source(i + 7), 0))
        writer.write(f"GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        while time.time() < stop_at:
            data = await asyncio.wait_for(reader.read(1 << 16), timeout=max(1, stop_at - time.time()))
            if not data:
                tally["live_dropped"] += 1
                return
            tally["live_bytes"] += len(data)
        writer.close()
    except asyncio.TimeoutError:
        pass
    except OSError:
        tally["errors"] += 1


async def readers_main(port, first, count, stop_at, queue):
    raise_file_limit()
    stayed, tally = [], {"left": 0, "returned": 0, "gaps": 0, "disorder": 0, "sleepers": 0, "errors": 0,
                         "live_bytes": 0, "live_dropped": 0, "gap_examples": []}
    tasks = []
    for i in range(first, first + count):
        if i < STAYERS:
            tasks.append(stayer(port, i, stop_at, stayed))
        elif i < STAYERS + COMERS:
            tasks.append(comer(port, i, stop_at, tally))
        else:
            tasks.append(live_viewer(port, i, stop_at, tally))
    started = []
    for n, task in enumerate(tasks):
        started.append(asyncio.ensure_future(task))
        if n % 50 == 49:
            await asyncio.sleep(0.1)
    await asyncio.gather(*started, return_exceptions=True)
    queue.put((stayed, tally))


def reader_process(*args):
    asyncio.run(readers_main(*args))


# ---------------------------------------------------------------- operators

class Operator(threading.Thread):
    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.events, self.failures, self.sessions = 0, 0, 0

    def open(self):
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        opener.addheaders = [("User-Agent", BROWSER)]
        with opener.open(f"http://127.0.0.1:{self.port}/", timeout=20) as answer:
            page, url = answer.read().decode(), answer.geturl()
        token = re.search(r'data-token="([0-9a-f]{32})"', page).group(1)
        self.sessions += 1
        return opener, urllib.parse.urljoin(url, "event"), token

    def run(self):
        session, opened = None, 0
        while not self.stop.wait(random.uniform(5, 20)):
            try:
                if session is None or time.time() - opened > random.uniform(120, 300):
                    session, opened = self.open(), time.time()
                opener, event, token = session
                if random.random() < 0.7:
                    body = f"ctl=ForeColour{random.randrange(216)}&ev=click"
                else:
                    body = f"ctl=IWDisplayLines&ev=change&v.IWDisplayLines={random.choice((2, 3))}"
                request = urllib.request.Request(event, data=body.encode(), headers={
                    "X-IW-Token": token, "Content-Type": "application/x-www-form-urlencoded"})
                with opener.open(request, timeout=20) as answer:
                    answer.read()
                self.events += 1
            except (OSError, AttributeError, ValueError):
                self.failures += 1
                session = None


# ---------------------------------------------------------------- samples

class Ticks(threading.Thread):
    """Gaps between the live view's frame events (a frame a tick while it scrolls)."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.gaps = []  # (when, gap in ms)

    def run(self):
        def gap(ms):
            if ms < 60:
                self.gaps.append((time.time(), ms))

        while not self.stop.is_set():
            try:
                frame_gaps(self.port, lambda: not self.stop.is_set(), gap)
            except OSError:
                time.sleep(1)


def open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def status_mb(port):
    """What the caption events kept for late readers take, and what the heap has handed
    out and holds, as /status tells them (MB)."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=10) as answer:
            status = json.load(answer)
        return (status["captionLog"]["bytes"] / 1e6, status["memory"]["heapInUse"] / 1e6,
                status["memory"]["heapHeld"] / 1e6)
    except (OSError, ValueError, KeyError):
        return (float("nan"),) * 3


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour."""
    if len(points) < 2:
        return float("nan")
    n = len(points)
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    den = sum((t - mx) ** 2 for t, _ in points)
    return 3600 * sum((t - mx) * (v - my) for t, v in points) / den if den else float("nan")


def transcript_numbers(path):
    """The line numbers in the transcript, and the lines that hold more than one
    (two stations' lines drawn as one)."""
    numbers, merged = [], []
    with open(path, errors="replace") as f:
        for line in f:
            found = [int(n) for n in SOAK_LINE.findall(line)]
            numbers += found[:1]
            if len(found) > 1:
                merged.append(found)
    return numbers, merged


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary, minutes = sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 60
    if not os.path.exists(NCHAN_MODULE):
        raise SystemExit(f"nginx's nchan module is not installed ({NCHAN_MODULE})")
    raise_file_limit()
    seconds = minutes * 60
    warm = min(300, seconds / 4)
    with tempfile.TemporaryDirectory() as directory:
        web_root = os.path.join(directory, "nginx")
        nginx, nginx_at = start_nginx(web_root)
        transcript = os.path.join(directory, "transcript.txt")
        program = Program(binary, "--lines", "3", "--size", "26", "--transcript", transcript,
                          "--publish", f"http://127.0.0.1:{nginx_at}/captions/publish")
        pid = program.process.pid
        stop = threading.Event()
        begin = time.time()
        stop_at = begin + seconds
        floor = Floor()
        try:
            ticks = Ticks(program.web, stop)
            ticks.start()
            queue = multiprocessing.Queue()
            total = STAYERS + COMERS + LIVE
            readers = [multiprocessing.Process(target=reader_process,
                                               args=(program.web, first, count, stop_at + 15, queue))
                       for first, count in ((0, total // 2), (total // 2, total - total // 2))]
            for p in readers:
                p.start()
            time.sleep(5)  # the readers that stay are connected before the first line
            stations = [Station(i, program.tcp, floor, stop) for i in range(STATIONS)]
            operators = [Operator(program.web, stop) for _ in range(OPERATORS)]
            for t in stations + operators:
                t.start()
            samples = []  # (seconds since begin, rss MB, open files, threads, cpu %, kept MB, heap in use MB, held MB)
            restarts = [begin + seconds / 3, begin + 2 * seconds / 3]
            print(f"soak of {minutes:g} min: program pid {pid}, nginx on {nginx_at}; a sample a minute:", flush=True)
            print("  min  resident MB  kept MB  heap MB  open files  threads  cpu %  lines  tick p50/p99 ms", flush=True)
            last_cpu, last_t = cpu_seconds(pid), time.time()
            while time.time() < stop_at:
                time.sleep(10)
                if program.process.poll() is not None:
                    raise SystemExit(f"the program ended ({program.process.returncode})")
                now = time.time()
                cpu = cpu_seconds(pid)
                samples.append((now - begin, rss_kb(pid) / 1024, open_files(pid), threads_of(pid),
                                100 * (cpu - last_cpu) / (now - last_t)) + status_mb(program.web))
                last_cpu, last_t = cpu, now
                if restarts and now >= restarts[0]:
                    restarts.pop(0)
                    nginx.terminate()
                    nginx.wait(20)
                    time.sleep(5)
                    for _ in range(20):
                        nginx = start_nginx_on(web_root, nginx_at)
                        if nginx:
                            break
                        time.sleep(1)
                    print(f"  nginx restarted at {(now - begin) / 60:.0f} min", flush=True)
                if len(samples) % 6 == 0:
                    recent = [g for t, g in ticks.gaps if t > now - 60]
                    s = samples[-1]
                    print(f"  {s[0] / 60:3.0f}  {s[1]:11.1f}  {s[5]:7.2f}  {s[6]:7.1f}  {s[2]:10d}  {s[3]:7d}  {s[4]:5.1f}  {floor.next:5d}"
                          f"  {pct(recent, 50):.1f}/{pct(recent, 99):.1f}", flush=True)
            stop.set()
            for t in stations + operators:
                t.join(30)
            sent = floor.next
            time.sleep(10)  # the last lines drawn and read
            results = [queue.get() for _ in readers]
            for p in readers:
                p.join()
        finally:
            stop.set()
            program.stop()
            if nginx:
                nginx.terminate()
                nginx.wait(20)
        stayed = [r for part, _ in results for r in part]
        tally = {k: sum((t[k] for _, t in results), [] if k == "gap_examples" else 0) for k in results[0][1]}
        expected = list(range(sent))
        whole = sum(1 for r in stayed if r["lines"] == expected)
        latency = [x for r in stayed for x in r["latency"]]
        written, merged = transcript_numbers(transcript)

        late = [s for s in samples if s[0] >= warm]
        print(f"\n{sent} lines from {STATIONS} stations ({sum(s.reconnects for s in stations)} reconnects);"
              f" operators: {sum(o.events for o in operators)} changes in {sum(o.sessions for o in operators)}"
              f" sessions, {sum(o.failures for o in operators)} failed")
        print(f"readers that stayed: {whole} of {len(stayed)} got every line in order"
              f" (errors {sum(r['errors'] for r in stayed)}); draw to reader p50 {pct(latency, 50):.1f} ms"
              f" p99 {pct(latency, 99):.1f} ms")
        print(f"readers that came and went: {tally['left']} left, {tally['returned']} came back with their id"
              f" ({tally['gaps']} found a gap), {tally['disorder']} saw lines out of order, {tally['sleepers']}"
              f" never read, {tally['errors']} errors; /live viewers: {tally['live_bytes'] / 1e6:.0f} MB read,"
              f" {tally['live_dropped']} dropped")
        closed = [r for r in stayed if "closed" in r]
        if closed:
            print(f"  {len(closed)} of the readers that stayed were closed by the program, the first"
                  f" {min(r['closed'] for r in closed) - begin:.0f} s into the run")
        for r in stayed[:3]:
            if r["lines"] != expected:
                missing = sorted(set(expected) - set(r["lines"]))
                print(f"  a reader that stayed: {len(r['lines'])} lines, missing {missing[:10]}"
                      f"{' ...' if len(missing) > 10 else ''}, repeated {len(r['lines']) - len(set(r['lines']))}")
        if tally["gap_examples"]:
            print(f"  gaps after coming back (last line before, first after, id): {tally['gap_examples']}")
        print(f"transcript: {len(written)} lines, every line once and in order: {written == expected}")
        if merged:
            print(f"  {len(merged)} transcript line(s) hold two stations' lines, the first: {merged[:5]}")
        if written != expected:
            print(f"  missing {sorted(set(expected) - set(written))[:10]}, repeated {len(written) - len(set(written))}")
        print(f"\nafter the first {warm / 60:.0f} min ({len(late)} samples):")
        print("  measure          start   end     slope per hour")
        measures = (("resident MB", lambda s: s[1]), ("kept MB", lambda s: s[5]),
                    ("resident - kept", lambda s: s[1] - s[5]), ("heap in use MB", lambda s: s[6]),
                    ("heap held MB", lambda s: s[7]), ("open files", lambda s: s[2]),
                    ("threads", lambda s: s[3]), ("cpu %", lambda s: s[4]))
        for name, value in measures:
            points = [(s[0], value(s)) for s in late if value(s) == value(s)]  # (a sample /status missed is left out)
            head = [v for _, v in points[:6]]
            tail = [v for _, v in points[-6:]]
            print(f"  {name:<15}  {sum(head) / max(1, len(head)):6.1f}  {sum(tail) / max(1, len(tail)):6.1f}"
                  f"  {slope_per_hour(points):+.2f}")
        window = min(600, seconds / 4)
        first = [g for t, g in ticks.gaps if begin + warm <= t < begin + warm + window]
        last = [g for t, g in ticks.gaps if t >= stop_at - window]
        print(f"  tick period (ms) p50/p99/max: first {window / 60:.0f} min after warm-up"
              f" {pct(first, 50):.1f}/{pct(first, 99):.1f}/{max(first, default=0):.1f}, last {window / 60:.0f} min"
              f" {pct(last, 50):.1f}/{pct(last, 99):.1f}/{max(last, default=0):.1f}")
        program.log.seek(0)
        notes = [line for line in program.log.read().decode(errors="replace").splitlines() if line.strip()]
        print(f"\nthe program's standard error ({len(notes)} lines), the last 15:")
        for line in notes[-15:]:
            print("  " + line)


if __name__ == "__main__":
    main()

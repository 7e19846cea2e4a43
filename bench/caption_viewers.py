#!/usr/bin/env python3
"""Captions as text for many readers: every reader gets every line, in order, soon
after it is drawn, and what the readers cost the display.

    bench/caption_viewers.py embedded BINARY [VIEWERS] [SECONDS]
        VIEWERS (500) read /captions/stream from the program itself, from several
        loopback addresses. Before and while they read: the tick period (from the
        live view's frame events), the line latency from the last byte sent to the
        draw, the configuration page's load time, the program's CPU and memory.
        Twenty more viewers never read: they must not make the program grow. Before
        the viewers come, the program draws the session so far (EARLIER, 2,000 lines),
        which every new viewer is given first.

    bench/caption_viewers.py nchan BINARY [SUBSCRIBERS] [SECONDS]
        nginx with the nchan module on loopback (the shipped site), the program
        publishing to it (--publish); first 10 subscribers, then SUBSCRIBERS (5,000),
        a tenth of which drop their connection half-way and come back with
        Last-Event-ID. The program's CPU with few and with many subscribers, nginx's
        CPU, delivery latency from the draw to the subscriber, bytes per line.

A station sends a line every 500 ms over TCP. Latencies compare the event's draw time
(milliseconds, from the event itself) with the reader's clock: same machine, same
clock. The load client is asyncio over two processes; on a 2-core machine it competes
with what it measures, so latencies are an upper bound. Run under tools/with-xvfb.sh.
"""
import asyncio
import http.cookiejar
import json
import multiprocessing
import os
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from proc_support import cpu_seconds, nginx_port, rss_kb, start_program

LINE = re.compile(r"load line (\d+)")
PERIOD = 0.5
BROWSER = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"
NCHAN_MODULE = "/usr/lib/nginx/modules/ngx_nchan_module.so"
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 65536 if hard == resource.RLIM_INFINITY else min(65536, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


# ---------------------------------------------------------------- event-stream reader

async def read_stream(host, port, path, source, result, stop, last_id=None, numbered=LINE):
    """One EventSource reader: HTTP/1.1 GET, chunked or not, events parsed by blank
    lines. Notes for each caption line its number (NUMBERED's first group), draw time
    and arrival."""
    marker = numbered.pattern.split("(")[0].encode()
    reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0) if source else None)
    head = f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nAccept: text/event-stream\r\n"
    if last_id:
        head += f"Last-Event-ID: {last_id}\r\n"
    writer.write((head + "\r\n").encode())
    status = await reader.readline()
    if b" 200" not in status:
        raise RuntimeError(f"stream answered {status!r}")
    chunked = False
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        if line.lower().startswith(b"transfer-encoding:") and b"chunked" in line.lower():
            chunked = True
    result["connected"] = True
    pending = b""
    try:
        while not stop.is_set():
            if chunked:
                size_line = await reader.readline()
                if not size_line:
                    break
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    break
                data = await reader.readexactly(size + 2)
                data = data[:-2]
            else:
                data = await reader.read(65536)
                if not data:
                    break
            result["bytes"] += len(data)
            pending += data.replace(b"\r\n", b"\n")
            *events, pending = pending.split(b"\n\n")
            arrived = time.time() * 1000
            for event in events:
                event_id, payload = None, []
                for field in event.split(b"\n"):
                    if field.startswith(b"id:"):
                        event_id = field[3:].strip().decode()
                    elif field.startswith(b"data:"):
                        payload.append(field[5:].lstrip(b" "))
                if event_id:
                    result["last_id"] = event_id
                # Only the timed lines are decoded; the session's earlier lines are counted.
                if not payload or marker not in payload[0]:
                    result["earlier"] += bool(payload)
                    continue
                try:
                    caption = json.loads(b"\n".join(payload))
                except ValueError:
                    continue
                match = numbered.search(caption.get("text", "")) if caption.get("kind") == "line" else None
                if match:
                    result["lines"].append(int(match.group(1)))
                    result["latency"].append(arrived - caption["time"])
                    result["drawn"].append(caption["time"])
    finally:
        writer.close()


async def readers_main(host, port, path, sources, count, stop_at, sleepers, out):
    raise_file_limit()
    results = [{"lines": [], "latency": [], "bytes": 0, "connected": False, "last_id": None, "errors": 0,
                "drawn": [], "earlier": 0, "away": i < sleepers}
               for i in range(count)]

    async def one(i):
        result = results[i]
        source = sources[i % len(sources)] if sources else None
        stop = asyncio.Event()
        if i < sleepers:
            # Reads half the run, is away for five seconds, comes back with its id.
            task = asyncio.ensure_future(read_stream(host, port, path, source, result, stop))
            await asyncio.sleep((stop_at - time.time()) / 2)
            task.cancel()
            await asyncio.sleep(5)
            await read_stream(host, port, path, source, result, stop, result["last_id"])
            return
        await read_stream(host, port, path, source, result, stop)

    async def guarded(i):
        try:
            await asyncio.wait_for(one(i), timeout=max(1, stop_at - time.time()))
        except (asyncio.TimeoutError, asyncio.CancelledError):
            pass
        except (OSError, RuntimeError, asyncio.IncompleteReadError, ValueError):
            results[i]["errors"] += 1

    tasks = []
    for i in range(count):
        tasks.append(asyncio.ensure_future(guarded(i)))
        if i % 100 == 99:
            await asyncio.sleep(0.05)  # no storm of connects
    await asyncio.gather(*tasks)
    out.put(results)


def reader_process(*args):
    asyncio.run(readers_main(*args))


class Readers:
    """COUNT readers spread over two processes until STOP_AT (epoch seconds)."""

    def __init__(self, host, port, path, count, stop_at, sources=None, sleepers=0):
        self.queue = multiprocessing.Queue()
        half = (count + 1) // 2
        split = [(half, sleepers - sleepers // 2), (count - half, sleepers // 2)]
        self.processes = [multiprocessing.Process(target=reader_process,
                                                  args=(host, port, path, sources, n, stop_at, s, self.queue))
                          for n, s in split if n > 0]
        for p in self.processes:
            p.start()

    def pids(self):
        return [p.pid for p in self.processes]

    def results(self):
        out = []
        for _ in self.processes:
            out += self.queue.get()
        for p in self.processes:
            p.join()
        return out


# ---------------------------------------------------------------- the program

class Program:
    def __init__(self, binary, *extra):
        self.log = tempfile.TemporaryFile()
        self.process, ports = start_program(binary, *extra, stdout=self.log, stderr=subprocess.STDOUT,
                                            preexec_fn=raise_file_limit)
        self.tcp, self.udp, self.web = ports["tcp"], ports["udp"], ports["web"]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Station(threading.Thread):
    """Sends "load line N" every 500 ms; notes when each line's last byte left."""

    def __init__(self, port, first, count):
        super().__init__(daemon=True)
        self.socket = socket.create_connection(("127.0.0.1", port))
        self.first, self.count = first, count
        self.sent_at = {}
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        try:
            while self.socket.recv(4096):
                pass
        except OSError:
            pass

    def run(self):
        start = time.time()
        for n in range(self.first, self.first + self.count):
            time.sleep(max(0, start + (n - self.first) * PERIOD - time.time()))
            self.socket.sendall(f"load line {n:05d}\r".encode())
            self.sent_at[n] = time.time() * 1000


def frame_gaps(web_port, going, gap):
    """Reads the live view's frame events while GOING() holds and hands each gap
    between two frames (ms) to GAP. Returns when the program ends the stream."""
    with socket.create_connection(("127.0.0.1", web_port)) as s:
        s.sendall(f"GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1:{web_port}\r\n\r\n".encode())
        s.settimeout(1)
        last, buffer = None, b""
        while going():
            try:
                data = s.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            buffer += data
            while b"\n\n" in buffer:
                event, buffer = buffer.split(b"\n\n", 1)
                if b"data:" in event:
                    now = time.monotonic()
                    if last is not None:
                        gap((now - last) * 1000)
                    last = now


def ticks_and_page(web_port, seconds, pid):
    """Tick period from the live view's frame events, the configuration page's load
    time and the program's resident memory (MB, every 10 s), sampled for SECONDS."""
    gaps, pages, resident = [], [], []

    def live():
        end = time.time() + seconds
        frame_gaps(web_port, lambda: time.time() < end, gaps.append)

    reader = threading.Thread(target=live, daemon=True)
    reader.start()
    # One operator's browser: opens the configuration page (a session of its own),
    # then loads it again once a second. Each opening of the start address would
    # be a new session, and sessions live for ten minutes.
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
    opener.addheaders = [("User-Agent", BROWSER)]
    with opener.open(f"http://127.0.0.1:{web_port}/", timeout=10) as answer:
        answer.read()
        page = answer.geturl()
    end = time.time() + seconds
    while time.time() < end:
        if len(pages) % 10 == 0:
            resident.append(rss_kb(pid) // 1024)
        begin = time.monotonic()
        with opener.open(page, timeout=10) as answer:
            answer.read()
        pages.append((time.monotonic() - begin) * 1000)
        time.sleep(1)
    reader.join()
    # Gaps of more than a few ticks are pauses between lines, not ticks.
    ticks = [g for g in gaps if g < 60]
    return ticks, pages, resident


def line_latency(station, results):
    """The program's own line latency: last byte sent to the line's draw."""
    drawn = {}
    for r in results:
        for n, t in zip(r["lines"], r["drawn"]):
            drawn.setdefault(n, t)
    # A draw time is a whole millisecond: the draw fell within the next one.
    return [drawn[n] + 0.5 - station.sent_at[n] for n in drawn if n in station.sent_at]


def session_so_far(program, count):
    """The lines a captioner wrote before the viewers came, all drawn: every new viewer
    is first given them (about 150 bytes each), more than a socket's buffers hold."""
    if not count:
        return
    with socket.create_connection(("127.0.0.1", program.tcp)) as s:
        s.sendall("".join(f"Earlier in the session, line {i:05d} of the opening talk\r"
                          for i in range(count)).encode())
        last = f"line {count - 1:05d} of the opening talk"
        deadline = time.time() + 120
        while time.time() < deadline:
            with urllib.request.urlopen(f"http://127.0.0.1:{program.web}/captions/transcript.txt", timeout=10) as t:
                if last in t.read().decode():
                    return
            time.sleep(0.5)
    raise SystemExit("the session's earlier lines were not all drawn within 120 s")


def embedded(binary, viewers, seconds):
    program = Program(binary, "--lines", "4", "--size", "26")
    pid = program.process.pid
    try:
        time.sleep(2)
        print(f"program: {rss_kb(pid)} kB resident at the start")
        earlier = int(os.environ.get("EARLIER", "2000"))
        session_so_far(program, earlier)
        print(f"the session so far: {earlier} lines drawn; program {rss_kb(pid)} kB resident")
        first = 0
        for count, length in ((1, 20), (viewers, seconds)):
            rss_before = rss_kb(pid)
            stalled = []
            if count > 1:
                # Twenty that never read; the program must not grow for them.
                for i in range(int(os.environ.get("STALLED", "20"))):
                    s = socket.socket()
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    s.bind((f"127.0.2.{1 + i}", 0))
                    s.connect(("127.0.0.1", program.web))
                    s.sendall(f"GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1:{program.web}\r\n\r\n".encode())
                    stalled.append(s)
            sources = [f"127.0.1.{1 + i}" for i in range(count // 40 + 1)]
            settle = 5 + count / 100  # all connected and given the earlier lines before the first timed line
            readers = Readers("127.0.0.1", program.web, "/captions/stream", count, time.time() + settle + length + 8,
                              sources)
            time.sleep(settle)
            rss0 = rss_kb(pid)
            lines = int(length / PERIOD)
            station = Station(program.tcp, first, lines)
            cpu0, t0 = cpu_seconds(pid), time.time()
            station.start()
            ticks, pages, resident = ticks_and_page(program.web, length - 1, pid)
            station.join()
            cpu1, t1 = cpu_seconds(pid), time.time()
            rss1 = rss_kb(pid)
            results = readers.results()
            expected = list(range(first, first + lines))
            complete = sum(1 for r in results if [n for n in r["lines"] if n >= first] == expected)
            # A new viewer is first given the lines drawn before it came.
            latency = [x for r in results for n, x in zip(r["lines"], r["latency"]) if n >= first]
            own = line_latency(station, results)
            print(f"{count} text viewer(s), {len(stalled)} that never read, {lines} lines over {length} s:")
            print(f"  every line in order: {complete} of {count}; errors {sum(r['errors'] for r in results)};"
                  f" draw to viewer p50 {pct(latency, 50):.1f} ms p99 {pct(latency, 99):.1f} ms")
            print(f"  earlier lines given to each viewer on connecting: {min(r['earlier'] for r in results)}"
                  f" to {max(r['earlier'] for r in results)}")
            print(f"  tick p50 {pct(ticks, 50):.1f} ms p99 {pct(ticks, 99):.1f} ms;"
                  f" last byte to draw p50 {pct(own, 50):.1f} ms p99 {pct(own, 99):.1f} ms (±0.5);"
                  f" configuration page p50 {pct(pages, 50):.1f} ms p99 {pct(pages, 99):.1f} ms")
            print(f"  program {100 * (cpu1 - cpu0) / (t1 - t0):.1f}% of a core; resident {rss_before} kB before the"
                  f" viewers, {rss0} kB with them connected ({(rss0 - rss_before) / (count + len(stalled)):.0f} kB"
                  f" a viewer), {rss1} kB at the end")
            print(f"  resident every 10 s while the lines came (MB): {' '.join(map(str, resident))}")
            dropped = 0
            for s in stalled:
                s.settimeout(0.2)
                try:
                    while True:
                        if not s.recv(1 << 20):
                            dropped += 1
                            break
                except (socket.timeout, OSError):
                    pass
                s.close()
            if stalled:
                print(f"  viewers that never read, closed by the program by the end: {dropped} of {len(stalled)}")
            first += lines
        print(f"program: {rss_kb(pid)} kB resident at the end")
    finally:
        program.stop()


def start_nginx(directory):
    """nginx on a port of its own (see nginx_port): again on another while the one
    drawn proves taken. Returns the process and its port."""
    for _ in range(5):
        port = nginx_port()
        nginx = start_nginx_on(directory, port)
        if nginx:
            return nginx, port
    raise SystemExit("nginx did not come up")


def start_nginx_on(directory, port):
    """nginx on the port; None when another process holds it."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    with open(os.path.join(SOURCE, "deploy/nginx-nchan.conf")) as f:
        site = (f.read().replace("listen 8080;", f"listen 127.0.0.1:{port} backlog=8192;").replace("listen [::]:8080;", "")
                .replace("/var/lib/nginx/captions", f"{directory}/captions"))
    os.makedirs(os.path.join(directory, "logs"))
    with open(os.path.join(directory, "site.conf"), "w") as f:
        f.write(site)
    with open(os.path.join(directory, "nginx.conf"), "w") as f:
        f.write(f"""load_module {NCHAN_MODULE};
worker_processes 2;
worker_rlimit_nofile 40000;
pid {directory}/nginx.pid;
error_log {directory}/logs/error.log warn;
events {{ worker_connections 20000; }}
http {{
  access_log off;
  client_body_temp_path {directory}/body;
  proxy_temp_path {directory}/proxy;
  fastcgi_temp_path {directory}/fastcgi;
  uwsgi_temp_path {directory}/uwsgi;
  scgi_temp_path {directory}/scgi;
  include {directory}/site.conf;
}}
""")
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", directory, "-c", f"{directory}/nginx.conf", "-g", "daemon off;"],
                             preexec_fn=raise_file_limit, stderr=subprocess.PIPE)
    # nginx writes its pid file once its port is open; it ends when the port is taken.
    deadline = time.time() + 20
    while time.time() < deadline:
        if os.path.exists(os.path.join(directory, "nginx.pid")):
            return nginx
        if nginx.poll() is not None:
            why = nginx.stderr.read().decode(errors="replace")
            if "Address already in use" in why:
                return None
            raise SystemExit(f"nginx did not come up: {why}")
        time.sleep(0.1)
    nginx.kill()
    raise SystemExit("nginx did not come up")


def nchan(binary, subscribers, seconds):
    if not os.path.exists(NCHAN_MODULE):
        print(f"skipped: nginx's nchan module is not installed ({NCHAN_MODULE})")
        return
    raise_file_limit()
    with tempfile.TemporaryDirectory() as directory:
        nginx, port = start_nginx(directory)
        program = Program(binary, "--publish", f"http://127.0.0.1:{port}/captions/publish")
        pid = program.process.pid
        try:
            phases = [(10, 20), (subscribers, seconds)]
            first = 0
            for count, length in phases:
                sleepers = count // 10 if count > 100 else 0
                readers = Readers("127.0.0.1", port, "/captions/stream", count, time.time() + length + 10,
                                  sleepers=sleepers)
                # A few more in a process of their own: what nginx delivers, less the
                # queueing inside a busy load client.
                probes = Readers("127.0.0.1", port, "/captions/stream", 10, time.time() + length + 10)
                time.sleep(3 + count / 1000)  # all connected before the first line
                lines = int(length / PERIOD)
                station = Station(program.tcp, first, lines)
                nginx_pids = [nginx.pid] + children(nginx.pid)
                cpu_p, cpu_n, cpu_c, t0 = (cpu_seconds(pid), cpu_seconds(*nginx_pids),
                                           cpu_seconds(*readers.pids()), time.time())
                station.start()
                station.join()
                time.sleep(2)
                dt = time.time() - t0
                cpu_p, cpu_n, cpu_c = (cpu_seconds(pid) - cpu_p, cpu_seconds(*nginx_pids) - cpu_n,
                                       cpu_seconds(*readers.pids()) - cpu_c)
                results = readers.results()
                probe = [x for r in probes.results() for n, x in zip(r["lines"], r["latency"]) if n >= first]
                expected = list(range(first, first + lines))
                # A new subscriber is first given the newest line already published.
                complete = sum(1 for r in results if [n for n in r["lines"] if n >= first] == expected)
                latency = [x for r in results if not r["away"] for n, x in zip(r["lines"], r["latency"]) if n >= first]
                per_line = statistics.mean(r["bytes"] for r in results) / max(1, lines)
                print(f"{count} subscribers, {lines} lines over {length} s"
                      f" ({sleepers} away for 5 s half-way, back with Last-Event-ID):")
                print(f"  every line in order: {complete} of {count}; errors {sum(r['errors'] for r in results)}")
                short = [r for r in results if [n for n in r["lines"] if n >= first] != expected]
                if short:
                    got = [n for n in short[0]["lines"] if n >= first]
                    missing = sorted(set(expected) - set(got))
                    print(f"  one that was not: {len(got)} lines, {len(missing)} missing (first {missing[:5]}),"
                          f" {len(got) - len(set(got))} repeated, away {short[0]['away']}")
                print(f"  draw to subscriber (those that stayed) p50 {pct(latency, 50):.1f} ms"
                      f" p99 {pct(latency, 99):.1f} ms max {max(latency, default=float('nan')):.1f} ms")
                print(f"  draw to one of 10 subscribers in a process of their own p50 {pct(probe, 50):.1f} ms"
                      f" p99 {pct(probe, 99):.1f} ms")
                print(f"  program {100 * cpu_p / dt:.2f}% of a core; nginx {100 * cpu_n / dt:.1f}%;"
                      f" load client {100 * cpu_c / dt:.1f}%; {per_line:.0f} bytes a line to each subscriber")
                first += lines
        finally:
            program.stop()
            nginx.terminate()
            nginx.wait(10)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("embedded", "nchan"):
        raise SystemExit(__doc__)
    binary = sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else (500 if sys.argv[1] == "embedded" else 5000)
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    (embedded if sys.argv[1] == "embedded" else nchan)(binary, count, seconds)


if __name__ == "__main__":
    main()

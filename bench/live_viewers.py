#!/usr/bin/env python3
"""Live view under load: the animation's tick period and the program's memory with
one watching browser, with 20 (one of which never reads), and with many (1,000 by
default) watching from several loopback addresses at once.

The tick period is read from the stream itself: while captions scroll, every tick
moves rows into view and becomes one frame event, so the gaps between events are
the tick period. Loopback only; bounded in time.

    bench/live_viewers.py [BINARY] [MANY]
"""
import http.client
import multiprocessing
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time

from proc_support import cpu_seconds, peak_kb, rss_kb, start_program

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/shell/tessival"
MANY = int(sys.argv[2]) if len(sys.argv) > 2 else 1000


class Reader(threading.Thread):
    """Reads the event stream and notes when each frame event arrived."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.times = []
        self.stop = False

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("GET", "/live/stream")
        response = conn.getresponse()
        buffer = b""
        while not self.stop:
            try:
                chunk = response.read1(65536)
            except (http.client.HTTPException, OSError):
                break  # the program has ended
            if not chunk:
                break
            buffer += chunk
            while b"\n\n" in buffer:
                event, buffer = buffer.split(b"\n\n", 1)
                if event.startswith(b"event: frame"):
                    self.times.append(time.monotonic())
        conn.close()


def sleeper(port):
    """A viewer that connects and never reads."""
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /live/stream HTTP/1.1\r\nHost: x\r\n\r\n")
    return s


def crowd(port, count, seconds, results):
    """Many stream viewers read in a process of their own (so that reading them
    does not slow the measuring reader), spread over loopback addresses
    127.0.1.1, 127.0.1.2, ... (40 each), as an audience on many machines.
    Puts (watching at the end, refused, bytes read) on results."""
    selector = selectors.DefaultSelector()
    refused = 0
    total = 0
    for i in range(count):
        s = socket.socket()
        s.bind((f"127.0.1.{1 + i // 40}", 0))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        except OSError:
            refused += 1
            s.close()
            continue
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ, {"first": True})
    end = time.monotonic() + seconds
    while time.monotonic() < end and selector.get_map():
        for key, _ in selector.select(timeout=0.5):
            try:
                data = key.fileobj.recv(262144)
            except OSError:
                data = b""
            if key.data["first"] and data:
                key.data["first"] = False
                if not data.startswith(b"HTTP/1.1 200"):
                    refused += 1
                    data = b""
            if not data:
                selector.unregister(key.fileobj)
                key.fileobj.close()
                continue
            total += len(data)
    results.put((len(selector.get_map()), refused, total))
    for key in list(selector.get_map().values()):
        key.fileobj.close()


def scroll_run(tcp_port, measurer, seconds=8):
    """Keeps captions scrolling for a while; returns the gaps between frame events."""
    station = socket.create_connection(("127.0.0.1", tcp_port))
    station.recv(100)
    start = len(measurer.times)
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        station.sendall(f"Line {n} of a steady stream of captions\r\n".encode())
        n += 1
        time.sleep(0.25)
    station.close()
    times = measurer.times[start:]
    gaps = [(b - a) * 1000 for a, b in zip(times, times[1:]) if (b - a) < 0.2]
    return gaps


def config_page(port):
    """An operator's browser opening the configuration page: the status of the page."""
    agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/", headers={"User-Agent": agent})
        start = conn.getresponse()
        start.read()
        cookie = start.getheader("Set-Cookie", "").split(";")[0]
        conn.request("GET", start.getheader("Location", "/"), headers={"User-Agent": agent, "Cookie": cookie})
        page = conn.getresponse()
        page.read()
        return page.status
    except (http.client.HTTPException, OSError) as e:
        return str(e)


def summary(name, gaps, pid, cpu_before, wall):
    gaps = sorted(gaps)
    p99 = gaps[int(len(gaps) * 0.99)] if gaps else float("nan")
    cpu = (cpu_seconds(pid) - cpu_before) / wall * 100
    print(f"{name}: tick period median {statistics.median(gaps):.1f} ms, p99 {p99:.1f} ms over {len(gaps)} ticks; "
          f"program CPU {cpu:.0f}% of one core; resident memory {rss_kb(pid) // 1024} MB")


def main():
    # Enough descriptors for the crowd, here and in the program.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    program, ports = start_program(BINARY, "--headless", stderr=subprocess.DEVNULL)
    tcp, web = ports["tcp"], ports["web"]
    try:
        time.sleep(3)
        measurer = Reader(web)
        measurer.start()
        time.sleep(1)
        cpu0, t0 = cpu_seconds(program.pid), time.monotonic()
        gaps = scroll_run(tcp, measurer)
        summary("1 viewer  ", gaps, program.pid, cpu0, time.monotonic() - t0)

        readers = [Reader(web) for _ in range(18)]
        for r in readers:
            r.start()
        stuck = sleeper(web)
        time.sleep(1)
        cpu0, t0 = cpu_seconds(program.pid), time.monotonic()
        gaps = scroll_run(tcp, measurer)
        summary("20 viewers", gaps, program.pid, cpu0, time.monotonic() - t0)
        print(f"frames seen by the other readers: min {min(len(r.times) for r in readers)}, "
              f"max {max(len(r.times) for r in readers)}")
        stuck.close()
        for r in readers:
            r.stop = True

        results = multiprocessing.Queue()
        audience = multiprocessing.Process(target=crowd, args=(web, MANY, 16, results))
        audience.start()
        time.sleep(4)
        cpu0, t0 = cpu_seconds(program.pid), time.monotonic()
        gaps = scroll_run(tcp, measurer)
        summary(f"{MANY} viewers", gaps, program.pid, cpu0, time.monotonic() - t0)
        page = time.monotonic()
        conn = http.client.HTTPConnection("127.0.0.1", web, timeout=30)
        try:
            conn.request("GET", "/live")
            status = conn.getresponse().status
        except (http.client.HTTPException, OSError) as e:
            status = str(e)
        print(f"  the /live page during the crowd: {status} in {(time.monotonic() - page) * 1000:.0f} ms")
        page = time.monotonic()
        print(f"  the configuration page during the crowd: {config_page(web)} in "
              f"{(time.monotonic() - page) * 1000:.0f} ms")
        watching, refused, total = results.get(timeout=30)
        audience.join()
        print(f"  still watching at the end {watching}, refused {refused}, "
              f"{total // 1024} KiB delivered to the crowd; peak resident memory {peak_kb(program.pid) // 1024} MB")
    finally:
        program.terminate()
        program.wait(timeout=10)


if __name__ == "__main__":
    main()

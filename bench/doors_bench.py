#!/usr/bin/env python3
"""The doors' cost and their hold, against the real program on loopback.

1. The operator password (HTTP Digest, SHA-256 as browsers answer it) and HTTPS
   against plain HTTP: a page load (start address, page, style sheet and script
   on one kept-alive connection) and the event round trip with one operator.
2. TLS handshakes: 500 audience readers of /captions/stream connecting at once,
   over HTTPS and over HTTP: until each is served, and the program's CPU time.
3. Hostile rows: 500 configuration pages from one address; 4,000 connections from
   70 addresses; 16 endless chunked bodies; 500 query arguments. Each is followed
   by the operator's page (from 127.0.0.1) and the program's memory; run it with
   --before OLD_BINARY for the figures of an earlier build beside them.

    bench/doors_bench.py [BINARY] [--before OLD_BINARY] [--rows-only | --cost-only]

--cost-only runs the page loads and event round trips alone, for instance as
real-time (`chrt -f 10`) so that a loaded machine's other work does not make the
tails. (Not the rest: 500 readers or thousands of connections at real-time
priority hold the whole machine.)
"""
import os
import re
import resource
import select
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import requests
import requests.adapters
from requests.auth import HTTPDigestAuth

from proc_support import cpu_seconds, peak_kb, start_program

args = [a for a in sys.argv[1:] if not a.startswith("--")]
BINARY = args[0] if args else "build/shell/tessival"
BEFORE = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv else None
ROWS_ONLY = "--rows-only" in sys.argv
COST_ONLY = "--cost-only" in sys.argv
PASSWORD = "a bench password"
AGENT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
work = tempfile.mkdtemp(prefix="tessival-doors-bench-")
password_file = os.path.join(work, "password")
with open(password_file, "w") as f:
    f.write(PASSWORD + "\n")
os.chmod(password_file, 0o600)
cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                "-out", cert], check=True, capture_output=True)


def start(binary, *options):
    return start_program(binary, "--headless", *options, stderr=subprocess.DEVNULL)


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()


def sha256_only(response, **_):
    """The SHA-256 challenge alone, as a browser that knows it answers it."""
    challenge = response.headers.get("www-authenticate", "")
    if ", Digest " in challenge:
        response.headers["www-authenticate"] = challenge.split(", Digest ")[0]
    return response


class CertificateAdapter(requests.adapters.HTTPAdapter):
    """The test certificate trusted as a phone told to trust it would (Python's own
    checks; urllib3's stricter ones want a separate authority)."""

    def init_poolmanager(self, *a, **kw):
        kw["ssl_context"] = ssl.create_default_context(cafile=cert)
        return super().init_poolmanager(*a, **kw)


def operator_session(password, verify):
    s = requests.Session()
    s.mount("https://", CertificateAdapter())
    s.headers["User-Agent"] = AGENT
    s.verify = verify
    if password:
        s.auth = HTTPDigestAuth("operator", password)
        s.hooks["response"].append(sha256_only)
    return s


def page_load(s, base):
    start_time = time.perf_counter()
    page = s.get(base + "/")
    for resource_path in ("/res/forms.css", "/res/forms.js"):
        s.get(base + resource_path).raise_for_status()
    page.raise_for_status()
    return (time.perf_counter() - start_time) * 1000, page


def percentiles(values):
    values = sorted(values)
    return statistics.median(values), values[min(len(values) - 1, int(len(values) * 0.99))]


def doors_cost():
    print("== page load and event round trip (one operator) ==")
    setups = [("plain HTTP", [], False, False), ("digest", ["--operator-password-file", password_file], True, False),
              ("HTTPS", ["--tls-cert", cert, "--tls-key", key], False, True),
              ("HTTPS + digest", ["--operator-password-file", password_file, "--tls-cert", cert, "--tls-key", key],
               True, True)]
    for name, options, with_password, tls in setups:
        process, ports = start(BINARY, *options)
        try:
            base = f"{'https' if tls else 'http'}://127.0.0.1:{ports['web']}"
            time.sleep(1)
            loads = []
            cpu0 = cpu_seconds(process.pid)
            for _ in range(30):
                s = operator_session(PASSWORD if with_password else None, cert if tls else True)
                ms, page = page_load(s, base)
                loads.append(ms)
                s.close()
            load_cpu = (cpu_seconds(process.pid) - cpu0) / 30 * 1000
            s = operator_session(PASSWORD if with_password else None, cert if tls else True)
            _, page = page_load(s, base)
            token = re.search(r'data-token="([0-9a-f]{32})"', page.text).group(1)
            event = page.url.rstrip("/") + "/event"
            trips = []
            cpu0 = cpu_seconds(process.pid)
            for e in range(300):
                body = (f"ctl=ForeColour{(e * 7) % 216}&ev=click" if e % 2
                        else f"ctl=IWDisplayLines&ev=change&v.IWDisplayLines={e % 14}")
                t = time.perf_counter()
                r = s.post(event, data=body, headers={"X-IW-Token": token,
                                                       "Content-Type": "application/x-www-form-urlencoded"})
                trips.append((time.perf_counter() - t) * 1000)
                r.raise_for_status()
            trip_cpu = (cpu_seconds(process.pid) - cpu0) / 300 * 1000
            load50, load99 = percentiles(loads)
            trip50, trip99 = percentiles(trips)
            # The program's processor time for each, which the machine's load does not stretch.
            print(f"{name:16s} page load median {load50:6.2f} ms p99 {load99:6.2f} ms (program CPU {load_cpu:.2f} ms)   "
                  f"event round trip median {trip50:5.2f} ms p99 {trip99:5.2f} ms (program CPU {trip_cpu:.2f} ms)")
        finally:
            stop(process)


def readers_at_once(tls, count=500):
    process, ports = start(BINARY, *(["--tls-cert", cert, "--tls-key", key] if tls else []))
    try:
        time.sleep(1)
        context = ssl.create_default_context(cafile=cert) if tls else None
        barrier = threading.Barrier(count + 1)
        served, handshakes, sockets = [], [], []
        lock = threading.Lock()

        def reader():
            barrier.wait()
            t0 = time.perf_counter()
            try:
                raw = socket.create_connection(("127.0.0.1", ports["web"]), timeout=30)
                conn = context.wrap_socket(raw, server_hostname="127.0.0.1") if tls else raw
                t1 = time.perf_counter()
                conn.sendall(b"GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                data = b""
                while b"retry:" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                with lock:
                    served.append((time.perf_counter() - t0) * 1000)
                    handshakes.append((t1 - t0) * 1000)
                    sockets.append(conn)
            except OSError:
                pass

        threads = [threading.Thread(target=reader, daemon=True) for _ in range(count)]
        for t in threads:
            t.start()
        cpu0 = cpu_seconds(process.pid)
        barrier.wait()
        start_time = time.perf_counter()
        for t in threads:
            t.join(60)
        all_ms = (time.perf_counter() - start_time) * 1000
        cpu = cpu_seconds(process.pid) - cpu0
        h50, h99 = percentiles(handshakes) if handshakes else (0, 0)
        s50, s99 = percentiles(served) if served else (0, 0)
        print(f"{'HTTPS' if tls else 'HTTP ':5s}: {len(served)}/{count} served in {all_ms:7.0f} ms; connect+handshake "
              f"median {h50:6.1f} ms p99 {h99:6.1f} ms; first event median {s50:6.1f} ms p99 {s99:6.1f} ms; "
              f"program CPU {cpu:.2f} s")
        for conn in sockets:
            conn.close()
    finally:
        stop(process)


def connect_from(source, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s


def ask(source, port, request, wait=5):
    try:
        s = connect_from(source, port)
    except OSError:
        return b""
    s.sendall(request)
    answer = b""
    s.settimeout(wait)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    s.close()
    return answer


def operator_ms(port):
    """The operator's page (start address and page) from 127.0.0.1; None when refused."""
    s = requests.Session()
    s.headers["User-Agent"] = AGENT
    t = time.perf_counter()
    try:
        r = s.get(f"http://127.0.0.1:{port}/", timeout=10)
        return (time.perf_counter() - t) * 1000 if r.status_code == 200 and "data-token" in r.text else None
    except requests.RequestException:
        return None
    finally:
        s.close()


def fmt(ms):
    return "refused" if ms is None else f"{ms:.0f} ms"


def row_pages(binary):
    process, ports = start(binary)
    try:
        port = ports["web"]
        time.sleep(1)
        t = time.perf_counter()
        ok = 0
        for _ in range(500):
            started = ask("127.0.0.50", port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: {AGENT}\r\n"
                          "Connection: close\r\n\r\n".encode())
            location = re.search(rb"Location: (\S+)", started)
            cookie = re.search(rb"Set-Cookie: (IWSESSION=[0-9a-f]+)", started)
            if not location or not cookie:
                continue
            page = ask("127.0.0.50", port, b"GET " + location.group(1) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: "
                       + cookie.group(1) + b"\r\nConnection: close\r\n\r\n")
            ok += page.startswith(b"HTTP/1.1 200")
        seconds = time.perf_counter() - t
        probes = [operator_ms(port) for _ in range(3)]
        return (f"{ok} pages in {seconds:.1f} s; then the operator: {', '.join(fmt(p) for p in probes)}; "
                f"peak resident {peak_kb(process.pid) // 1024} MB")
    finally:
        stop(process)


def row_connections(binary):
    process, ports = start(binary)
    held = []
    try:
        port = ports["web"]
        time.sleep(1)
        for i in range(4000):
            target = "/captions/stream" if i < 2000 else "/live/stream" if i < 3500 else "/res/live.js"
            try:
                s = connect_from(f"127.0.1.{1 + i % 70}", port)
                s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                held.append(s)
            except OSError:
                pass
        time.sleep(2)
        probes = []
        for _ in range(11):
            probes.append(operator_ms(port))
            time.sleep(1)
        served = [p for p in probes if p is not None]
        files = len(os.listdir(f"/proc/{process.pid}/fd"))
        return (f"operator served {len(served)} of 11 probes over 11 s (slowest {fmt(max(served) if served else None)});"
                f" peak resident {peak_kb(process.pid) // 1024} MB; open files {files}")
    finally:
        for s in held:
            s.close()
        stop(process)


def row_chunked(binary):
    process, ports = start(binary)
    try:
        port = ports["web"]
        time.sleep(1)
        cpu0 = cpu_seconds(process.pid)
        sent, answered = [0] * 16, [False] * 16
        chunk = b"4000\r\n" + b"1" * 0x4000 + b"\r\n"

        def attack(i):
            s = connect_from(f"127.0.0.{60 + i}", port)
            s.sendall(b"POST /s/0123456789abcdef/event HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      b"application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n")
            s.setblocking(False)
            end = time.time() + 10
            while time.time() < end:
                readable, writable, _ = select.select([s], [s], [], 0.5)
                if readable:
                    try:
                        answered[i] = b" 413 " in s.recv(4096)
                    except OSError:
                        pass
                    break
                if writable:
                    try:
                        sent[i] += s.send(chunk)
                    except OSError:
                        break
            s.close()

        threads = [threading.Thread(target=attack, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        time.sleep(0.5)
        during = operator_ms(port)
        for t in threads:
            t.join()
        cpu = cpu_seconds(process.pid) - cpu0
        return (f"{sum(answered)} of 16 answered 413; {sum(sent) / 2**20:.1f} MiB sent in all; program CPU "
                f"{cpu:.2f} s; the operator meanwhile {fmt(during)}")
    finally:
        stop(process)


def row_query(binary):
    process, ports = start(binary)
    try:
        port = ports["web"]
        time.sleep(1)
        query = "&".join(f"a{i}={i}" for i in range(500))
        t = time.perf_counter()
        answer = ask("127.0.0.70", port, f"GET /captions?{query} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode(), 15)
        ms = (time.perf_counter() - t) * 1000
        status = answer[:12].decode(errors="replace") if answer else "nothing"
        return f"{len(query)} bytes, 500 arguments: '{status}' after {ms:.0f} ms; the operator then {fmt(operator_ms(port))}"
    finally:
        stop(process)


def hostile_rows():
    print("== hostile rows ==")
    for name, row in (("500 configuration pages from one address", row_pages),
                      ("4,000 connections from 70 addresses", row_connections),
                      ("16 endless chunked bodies", row_chunked), ("500 query arguments", row_query)):
        print(f"{name}:")
        if BEFORE:
            print(f"  before: {row(BEFORE)}")
        print(f"  after:  {row(BINARY)}")


if not ROWS_ONLY:
    doors_cost()
if not ROWS_ONLY and not COST_ONLY:
    print("== 500 audience readers connecting at once ==")
    readers_at_once(False)
    readers_at_once(True)
if not COST_ONLY:
    hostile_rows()

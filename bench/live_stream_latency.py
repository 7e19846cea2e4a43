#!/usr/bin/env python3
"""Words as they are written, as a reader of the caption stream gets them: the time
from a word's last byte leaving a TCP station to the interim event that carries it
on /captions/stream, with the real program.

    bench/live_stream_latency.py BINARY [WORDS] [--no-live-line]

The program runs headless with --live-line (--no-live-line: without it, when the
line being written is only offered to the stream). A station writes words without
line ends, each after the one before reached the reader and a pause of 20 to 200 ms,
and ends its line after six words; the line events those ends make are timed too.
The station and the reader are threads of this script; on a loaded machine they
compete with what they measure, so the figures are an upper bound.
"""
import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

from proc_support import start_program

WORDS = ["morning", "everyone", "welcome", "back", "to", "the", "second", "session", "of", "our", "meeting",
         "today", "we", "will", "look", "at", "budgets", "and", "plans", "for", "next", "year"]
PER_LINE = 6


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))] if values else float("nan")


class Reader(threading.Thread):
    """Reads /captions/stream; keeps the newest interim text and each line's text,
    with the moment (monotonic) each arrived."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.changed = threading.Condition()
        self.interims = []  # (arrival, text)
        self.lines = []     # (arrival, text)

    def run(self):
        s = socket.create_connection(("127.0.0.1", self.port))
        s.sendall(f"GET /captions/stream HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                  "Accept: text/event-stream\r\n\r\n".encode())
        f = s.makefile("rb", buffering=0)
        status = f.readline()
        if b" 200" not in status:
            raise SystemExit(f"stream answered {status!r}")
        chunked = False
        while True:
            line = f.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            if line.lower().startswith(b"transfer-encoding:") and b"chunked" in line.lower():
                chunked = True
        pending = b""
        while True:
            if chunked:
                size = int(f.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    return
                data = f.read(size + 2)[:-2]
            else:
                data = f.read(65536)
                if not data:
                    return
            arrived = time.monotonic()
            pending += data.replace(b"\r\n", b"\n")
            *events, pending = pending.split(b"\n\n")
            for event in events:
                payload = b"\n".join(field[5:].lstrip(b" ") for field in event.split(b"\n")
                                     if field.startswith(b"data:"))
                if not payload:
                    continue
                try:
                    caption = json.loads(payload)
                except ValueError:
                    continue
                with self.changed:
                    if caption.get("kind") == "interim":
                        self.interims.append((arrived, caption.get("text", "")))
                    elif caption.get("kind") == "line":
                        self.lines.append((arrived, caption.get("text", "")))
                    self.changed.notify_all()

    def wait_for(self, found, timeout):
        """The arrival of the first event (from the newest back) for which found() holds."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                hit = found()
                if hit is not None:
                    return hit
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 300
    live = "--no-live-line" not in sys.argv
    # On any free ports, which the program names once all are open.
    log = tempfile.TemporaryFile()
    program, ports = start_program(binary, "--headless", *(["--live-line"] if live else []),
                                   stdout=log, stderr=subprocess.STDOUT)
    tcp, web = ports["tcp"], ports["web"]
    try:
        reader = Reader(web)
        reader.start()
        station = socket.create_connection(("127.0.0.1", tcp))
        station.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=lambda: [None for _ in iter(lambda: station.recv(4096), b"")], daemon=True).start()

        def interim_is(text, since):
            def found():
                for arrived, got in reversed(reader.interims):
                    if arrived < since:
                        return None
                    if got == text:
                        return arrived
                return None
            return found

        def line_is(text, since):
            def found():
                for arrived, got in reversed(reader.lines):
                    if arrived >= since and got == text:
                        return arrived
                return None
            return found

        # Warm-up: the start-up lines scroll in first, and the line being written waits its turn.
        sent = time.monotonic()
        station.sendall(b"Warm up")
        if reader.wait_for(interim_is("Warm up", sent), 60) is None:
            raise SystemExit("no interim event for the warm-up words within 60 s")
        station.sendall(b"\r")
        time.sleep(0.5)

        word_ms, first_ms, later_ms, line_ms, missing = [], [], [], [], 0
        written = []
        for n in range(count):
            time.sleep(random.uniform(0.02, 0.2))
            word = WORDS[n % len(WORDS)]
            chunk = (" " if written else "") + word
            written.append(word)
            text = " ".join(written)
            sent = time.monotonic()
            station.sendall(chunk.encode())
            arrived = reader.wait_for(interim_is(text, sent), 5)
            if arrived is None:
                missing += 1
            else:
                word_ms.append((arrived - sent) * 1000)
                (first_ms if len(written) == 1 else later_ms).append(word_ms[-1])
            if len(written) == PER_LINE:
                sent = time.monotonic()
                station.sendall(b"\r")
                arrived = reader.wait_for(line_is(text, sent), 5)
                if arrived is not None:
                    line_ms.append((arrived - sent) * 1000)
                written = []
        station.close()
        print(f"program {'with' if live else 'without'} --live-line, headless; {count} words "
              f"written one at a time with 20-200 ms between them, {PER_LINE} to a line")
        print(f"  last byte of a word -> its interim event on /captions/stream: {len(word_ms)} words, "
              f"p50 {pct(word_ms, 50):.1f} ms, p99 {pct(word_ms, 99):.1f} ms, max {max(word_ms, default=0):.1f} ms"
              f"{f'; {missing} NOT seen within 5 s' if missing else ''}")
        for what, ms in (("first word of a line", first_ms), ("later words of a line", later_ms)):
            print(f"    {what}: {len(ms)} words, p50 {pct(ms, 50):.1f} ms, p99 {pct(ms, 99):.1f} ms")
        print(f"  line end -> the line event: {len(line_ms)} lines, p50 {pct(line_ms, 50):.1f} ms, "
              f"p99 {pct(line_ms, 99):.1f} ms, max {max(line_ms, default=0):.1f} ms")
        return 1 if missing else 0
    finally:
        program.terminate()
        program.wait(10)


if __name__ == "__main__":
    sys.exit(main())

"""What the Python load benchmarks share: a free loopback port and a process's CPU
time and memory, read from /proc."""
import os
import socket


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


def rss_kb(pid):
    return _status_kb(pid, "VmRSS")


def peak_kb(pid):
    return _status_kb(pid, "VmHWM")


def cpu_seconds(*pids):
    """User and system CPU of the processes, in seconds; one that has ended counts 0."""
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total

"""What the Python load benchmarks share: the program started on ports it picks
itself, a port for nginx, and a process's CPU time and memory, read from /proc."""
import os
import random
import shutil
import subprocess
import tempfile
import time


def start_program(binary, *options, **popen):
    """Starts the program on any free ports (0: it opens them itself, so no other
    process can take them first) and waits for its ports file. Returns the process
    and the ports it opened, {"tcp": N, "udp": N, "web": N}."""
    directory = tempfile.mkdtemp(prefix="tessival-ports-")
    path = os.path.join(directory, "ports")
    process = subprocess.Popen([binary, "--tcp-port", "0", "--udp-port", "0", "--web-port", "0",
                                "--ports-file", path, *options], **popen)
    try:
        deadline = time.time() + 20
        while not os.path.exists(path):
            if process.poll() is not None or time.time() > deadline:
                process.kill()
                raise SystemExit("the program did not open its ports")
            time.sleep(0.05)
        with open(path) as f:
            ports = {name: int(port) for name, _, port in (line.strip().partition("=") for line in f) if port}
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return process, ports


def nginx_port():
    """A port for nginx, which cannot listen on port 0 and name the port it got: drawn
    at random below the range the system hands out for port 0 (where the program's
    ports come from). The caller starts nginx again on another when it is taken."""
    first_ephemeral = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first_ephemeral = max(12000, int(f.read().split()[0]))
    except (OSError, ValueError, IndexError):
        pass
    return random.randrange(10000, first_ephemeral)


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

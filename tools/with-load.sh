#!/usr/bin/env bash
# Runs a command on a busy machine: beside it, a process holding N idle loopback
# TCP connections (4000 by default, each end an ephemeral port, as a venue's
# readers or another program's clients would hold them) and a busy loop on one core.
# The suite must stay green under it: no test may guess a free port.
#   tools/with-load.sh [--connections N] -- COMMAND...
set -euo pipefail
connections=4000
while [[ $# -gt 0 ]]; do
    case $1 in
        --connections) connections=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[[ $# -gt 0 ]] || { echo "usage: tools/with-load.sh [--connections N] -- COMMAND..." >&2; exit 2; }

ready=$(mktemp)
python3 - "$connections" "$ready" <<'PY' &
import resource, socket, sys, time
count, ready = int(sys.argv[1]), sys.argv[2]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
server = socket.socket()
server.bind(("127.0.0.1", 0))  # any free port: the listener names its own
server.listen(1024)
held = []
for _ in range(count):
    client = socket.create_connection(server.getsockname())
    held += [client, server.accept()[0]]
with open(ready, "w") as f:
    f.write(f"{count} idle loopback connections to port {server.getsockname()[1]}\n")
while True:
    time.sleep(3600)
PY
holder=$!
bash -c 'while :; do :; done' &
busy=$!
trap 'kill $holder $busy 2>/dev/null || true; wait $holder $busy 2>/dev/null || true; rm -f "$ready"' EXIT
until [[ -s "$ready" ]]; do
    kill -0 $holder 2>/dev/null || { echo "with-load.sh: the connections could not be opened" >&2; exit 1; }
    sleep 0.2
done
echo "with-load.sh: $(cat "$ready"), and a busy loop (pid $busy)" >&2
"$@"

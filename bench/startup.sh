#!/usr/bin/env bash
# Start-up time to the first shown caption window, and resident memory once the
# start-up lines have scrolled in. Run under a private X server:
#   tools/with-xvfb.sh bench/startup.sh [BINARY] [RUNS]
set -euo pipefail
binary=${1:-build/shell/tessival}
runs=${2:-10}
times=()
for i in $(seq "$runs"); do
    start=$(date +%s%N)
    "$binary" --tcp-port 0 --udp-port 0 --web-port 0 2>/dev/null & # any free ports
    pid=$!
    until xdotool search --onlyvisible --name '^Vexmora Tessival$' >/dev/null 2>&1; do sleep 0.005; done
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    if [[ $i -eq $runs ]]; then
        sleep 3
        rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
    fi
    kill -TERM $pid
    wait $pid || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start-up to shown window: median ${sorted[$((runs / 2))]} ms, min ${sorted[0]} ms, max ${sorted[-1]} ms over $runs runs"
echo "resident memory after start-up: $((rss / 1024)) MB ($rss kB)"

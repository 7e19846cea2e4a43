#!/usr/bin/env bash
# CPU time the idle program and the X server use: the program is started, left to
# scroll in its start-up lines, then both processes' user + system time is read
# from /proc before and after a quiet spell. Run it on an X server of its own, so
# that the server's time is the program's doing:
#   tools/with-xvfb.sh bench/idle_cpu.sh [BINARY] [SECONDS] [--compositor]
# With --compositor, xcompmgr composites the screen meanwhile.
set -euo pipefail
binary=${1:-build/shell/tessival}
seconds=${2:-30}
compositor=${3:-}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# with-xvfb.sh starts the X server beside this script.
xserver=$(pgrep -P "$PPID" -x Xvfb | head -n 1)
[[ -n "$xserver" ]] || { echo "idle_cpu.sh: run it under tools/with-xvfb.sh" >&2; exit 2; }

if [[ "$compositor" == --compositor ]]; then
    xcompmgr >/dev/null 2>&1 &
    cm=$!
fi
# Any free ports (0): no station knows them.
"$binary" --tcp-port 0 --udp-port 0 --web-port 0 >/dev/null 2>&1 &
program=$!
trap 'kill -TERM $program 2>/dev/null || true; [[ -n "${cm:-}" ]] && kill $cm 2>/dev/null || true; wait 2>/dev/null || true' EXIT
sleep 10 # the start-up lines scroll in

hz=$(getconf CLK_TCK)
p0=$(ticks $program)
x0=$(ticks "$xserver")
sleep "$seconds"
p1=$(ticks $program)
x1=$(ticks "$xserver")
awk -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "idle over %d s: program %.2f s CPU (%.2f%%), X server %.2f s (%.2f%%), together %.2f%%\n",
        s, p / hz, 100 * p / hz / s, x / hz, 100 * x / hz / s, 100 * (p + x) / hz / s }'

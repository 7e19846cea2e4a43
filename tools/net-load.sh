#!/usr/bin/env bash
# Builds the benchmarks and runs the network load and reliability runs, then the
# receive-step benchmarks, the load runs of the whole caption path and the line
# latency measurement. Loopback only; every run stops by itself.
#   tools/net-load.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
tools/build.sh "$dir" -DTESSIVAL_BENCH=ON -DTESSIVAL_TESTS=OFF
export QT_QPA_PLATFORM=offscreen
status=0
timeout 300 "$dir/bench/net_load" stations 200 1000 || status=1
timeout 300 "$dir/bench/net_load" udp 20000 5000 || status=1
timeout 300 "$dir/bench/net_load" endless 100 || status=1
"$dir/bench/net_receive_bench" --benchmark_min_time=0.5
# The whole caption path with the real animation timer.
timeout 900 "$dir/bench/caption_load" flood 100000 || status=1
# Long lines: past the queue's bound, every dropped entry is counted and told as a gap.
timeout 900 "$dir/bench/caption_load" flood 100000 4000 || status=1
timeout 300 "$dir/bench/caption_load" sustained 60 10 || status=1
timeout 300 "$dir/bench/caption_load" ff 2000 || status=1
timeout 300 "$dir/bench/caption_load" fitflood 1500 10 || status=1
timeout 300 prlimit --nofile=1024: "$dir/bench/caption_load" idle 3000 || status=1
timeout 300 "$dir/bench/net_latency" 200 || status=1
exit $status

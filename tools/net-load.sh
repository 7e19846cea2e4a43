#!/usr/bin/env bash
# Builds the benchmarks and runs the network load and reliability runs, then the
# receive-step benchmarks and the line latency measurement. Loopback only.
#   tools/net-load.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVAL_BENCH=ON -DTESSIVAL_TESTS=OFF >/dev/null
fi
cmake --build "$dir" --target net_load net_latency net_receive_bench -- -j2
export QT_QPA_PLATFORM=offscreen
status=0
timeout 300 "$dir/bench/net_load" stations 200 1000 || status=1
timeout 300 "$dir/bench/net_load" udp 20000 5000 || status=1
timeout 300 "$dir/bench/net_load" endless 100 || status=1
"$dir/bench/net_receive_bench" --benchmark_min_time=0.5
timeout 300 "$dir/bench/net_latency" 200 || status=1
exit $status

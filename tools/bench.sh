#!/usr/bin/env bash
# Builds the benchmarks and runs them all; the ones that need a window run under a
# private X server. Results go to standard output.
#   tools/bench.sh [seconds per timing phase, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
tools/build.sh build-bench -DTESSIVAL_BENCH=ON -DTESSIVAL_TESTS=OFF
export QT_QPA_PLATFORM=offscreen

echo "== rendering and scrolling"
build-bench/bench/render_bench
echo "== animation timer"
build-bench/bench/tick_timing "$seconds"
echo "== caption window CPU use"
QT_QPA_PLATFORM=xcb tools/with-xvfb.sh build-bench/bench/display_cpu "$seconds"

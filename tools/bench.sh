#!/usr/bin/env bash
# Builds the benchmarks and runs them all; the ones that need a window run under a
# private X server. Results go to standard output.
#   tools/bench.sh [seconds per timing phase, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
# The benchmarks use the test suite's tools: X server, window manager, Chromium, nginx.
tools/install-deps.sh --tests
tools/build.sh build-bench -DTESSIVAL_BENCH=ON -DTESSIVAL_TESTS=OFF
export QT_QPA_PLATFORM=offscreen

echo "== rendering and scrolling"
build-bench/bench/render_bench
echo "== live view encoder: whole frame and scroll, plain and with the outline's cover"
build-bench/bench/live_frames_bench
echo "== animation timer"
build-bench/bench/tick_timing "$seconds"
echo "== caption window CPU use"
QT_QPA_PLATFORM=xcb tools/with-xvfb.sh build-bench/bench/display_cpu "$seconds"
echo "== display modes: full-screen switch"
build-bench/bench/modes_bench
echo "== network input: receive-step throughput; line latency from idle and while scrolling (tools/net-load.sh adds the load runs)"
build-bench/bench/net_receive_bench --benchmark_min_time=0.5
timeout 600 build-bench/bench/net_latency 100
echo "== writing live: a word's last byte to its pixels with the live line; how long pasted lines stay in view"
timeout 900 build-bench/bench/live_latency 100
build-bench/bench/paste_in_view 16 8 40
build-bench/bench/paste_in_view 200 8 40
echo "== web server: event round trip with 1 and 20 sessions clicking at once (--whole: whole-page answers)"
for sessions in "1 200" "20 40"; do
    build-bench/bench/bench_web $sessions
    build-bench/bench/bench_web $sessions --whole
done
echo "== web server: page render and event answers"
build-bench/bench/bench_web_render
echo "== start-up and memory (needs the program)"
tools/build.sh build-app -DTESSIVAL_TESTS=OFF
tools/with-xvfb.sh bench/startup.sh build-app/shell/tessival 10
echo "== writing live: a word's last byte to its interim event on /captions/stream"
python3 bench/live_stream_latency.py build-app/shell/tessival 300
echo "== caption destinations: tick period and CPU per line with and without them, delay from draw to each"
build-bench/bench/destinations_bench build-app/shell/tessival 60 1
echo "== caption text log: event hand-over and readers"
build-bench/bench/caption_log_bench --benchmark_min_time=0.5
echo "== idle over 60 s: program + X server CPU, with and without a compositor"
tools/with-xvfb.sh bench/idle_cpu.sh build-app/shell/tessival 60
tools/with-xvfb.sh bench/idle_cpu.sh build-app/shell/tessival 60 --compositor
echo "== scrolling side by side with a browser page that rolls the same lines up (20 s per phase)"
python3 bench/scroll_vs_browser.py --binary build-app/shell/tessival --seconds 20
echo "== live view: tick period and memory with 1 and 20 viewers"
python3 bench/live_viewers.py build-app/shell/tessival
echo "== doors: digest and HTTPS against plain HTTP, 500 readers connecting at once, hostile rows"
python3 bench/doors_bench.py build-app/shell/tessival
echo "== hostile stations and readers, the transcript on a slow disk (the test suite's rows, run longer)"
TARGETS="tessival integration_station_bounds" tools/build.sh build
bench/bounds_bench.sh build
echo "== captions as text: 500 readers of the program's own stream; 5,000 subscribers through nginx + nchan"
ulimit -n 65536 || true
tools/with-xvfb.sh python3 bench/caption_viewers.py embedded build-app/shell/tessival 500 60
tools/with-xvfb.sh python3 bench/caption_viewers.py nchan build-app/shell/tessival 5000 60

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined sanitizers, coverage
# for libFuzzer) and runs one of them.
#   tools/fuzz.sh [TARGET] [RUNS] [extra libFuzzer arguments...]
#   tools/fuzz.sh fuzz_interpreter 1000000 -max_len=512
# Without extra arguments inputs are at most 128 bytes: long enough for every code
# and escape in any order, short enough for a million runs within the hour.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-fuzz_interpreter}
runs=${2:-1000000}
shift $(( $# > 2 ? 2 : $# ))
dir=build-fuzz
if [[ ! -f "$dir/build.ninja" ]]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSIVAL_FUZZ=ON -DTESSIVAL_SANITIZE=address,undefined \
        -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
cmake --build "$dir" --target "$target" -- -j"$(nproc)"
corpus="$dir/corpus/$target"
mkdir -p "$corpus"
(($#)) || set -- -max_len=128
# A small quarantine: the surfaces are re-allocated on every line and tick.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
exec "$dir/tests/fuzz/$target" -runs="$runs" -detect_leaks=0 -print_final_stats=1 "$@" "$corpus"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal build
# (unit, integration, window and browser tests under a private X server), then the
# address+undefined sanitizer build, then the thread sanitizer build of the tests
# that touch threads.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1
tools/install-deps.sh --tests
if [[ -f tests/browser/package.json ]]; then
    (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== build"
tools/build.sh build
echo "== tests"
tools/with-xvfb.sh ctest --test-dir build -j2 --timeout 600

echo "== address and undefined sanitizers"
tools/build.sh build-asan -DTESSIVAL_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    tools/with-xvfb.sh ctest --test-dir build-asan -j2 -LE browser --timeout 900

echo "== thread sanitizer"
tools/build.sh build-tsan -DTESSIVAL_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" \
    ctest --test-dir build-tsan -j2 -L threads --timeout 900

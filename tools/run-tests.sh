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
# Line tables are all the tests' stack traces need; full debug information would
# make the build a quarter longer.
tools/build.sh build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
echo "== tests"
# Three at a time on two cores: most tests spend their time waiting on the display's
# own pace (a scroll, a time-out). Each window test has an X server of its own; the
# few that need the machine to themselves say so (RUN_SERIAL) and are started first.
tools/with-xvfb.sh ctest --test-dir build -j3 --timeout 600

# The sanitizer builds optimise less and keep only line tables (enough for their
# stack traces): they compile in about half the time.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

echo "== address and undefined sanitizers"
tools/build.sh build-asan -DTESSIVAL_SANITIZE=address,undefined "${sanitizer_flags[@]}"
# Leaks are looked for, in the tests and in the program they start; the few that
# lie in third-party libraries are suppressed one by one in tools/lsan.supp.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0" \
    tools/with-xvfb.sh ctest --test-dir build-asan -j3 -LE browser --timeout 900

echo "== thread sanitizer"
# Only the tests that touch threads run here, so only they are built.
TARGETS=engine tools/build.sh build-tsan -DTESSIVAL_SANITIZE=thread "${sanitizer_flags[@]}"
TARGETS="$(ctest --test-dir build-tsan -L threads -N | sed -n 's/^ *Test *#[0-9]*: *//p')" \
    tools/build.sh build-tsan
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tools/tsan.supp" \
    ctest --test-dir build-tsan -j2 -L threads --timeout 900

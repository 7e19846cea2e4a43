#!/usr/bin/env bash
# The figures of the hostile stations and readers and of the transcript on a slow
# disk: the rows of the test suite's StationBounds and TranscriptDisk run longer
# (65,000-character lines and the readers' flood for 60 s, the flood of short lines
# on the slow disk for 30 s), each printing what the program held and how the
# operator's page fared. Needs a build with the tests (the program beside them):
#   bench/bounds_bench.sh [BUILD_DIR, default build]
# TESSIVAL_UNDER_TEST=OTHER_BINARY takes another build of the program instead.
set -euo pipefail
dir=${1:-build}
tests=$dir/tests/integration/integration_station_bounds
[[ -x "$tests" ]] || { echo "bounds_bench.sh: no $tests; build the tests first" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen TESSIVAL_ATTACK_SECONDS=60 TESSIVAL_FLOOD_SECONDS=30
"$tests" --gtest_filter='StationBounds.*:TranscriptDisk.*'

#!/usr/bin/env bash
# Installs what is missing, builds, and starts the display. Options are passed on
# (see 'tessival --help'). Without a display it runs headless and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh build-app -DTESSIVAL_TESTS=OFF
exec build-app/shell/tessival "$@"

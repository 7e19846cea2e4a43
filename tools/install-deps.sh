#!/usr/bin/env bash
# Installs the Debian packages the display and its tests need. Idempotent: it only
# calls apt-get when something is missing, and runs 'apt-get update' once then.
#   tools/install-deps.sh          build and run the program
#   tools/install-deps.sh --tests  also what the test suite needs (Xvfb, a window
#                                  manager and a compositing one, xdotool, wmctrl,
#                                  xmessage, Chromium, Node.js, nginx with nchan,
#                                  zbarimg to read the QR code on the screen,
#                                  systemd-analyze for the user unit,
#                                  and the package tools below)
#   tools/install-deps.sh --package  also what building and checking the Debian
#                                  package needs (tools/package.sh)
set -euo pipefail

runtime=(build-essential cmake ninja-build pkg-config qt6-base-dev libqt6opengl6-dev qt6-websockets-dev
         libmicrohttpd-dev libgnutls28-dev openssl libqrencode-dev libjemalloc-dev zlib1g-dev libssl-dev libxcb1-dev libxcb-shm0-dev libxcb-sync-dev
         libfontconfig-dev fontconfig
         fonts-liberation fonts-dejavu-core libgl-dev xvfb netcat-openbsd)
testing=(libcpp-httplib-dev curl libgtest-dev libgmock-dev libbenchmark-dev libxcb-damage0-dev clang libclang-rt-14-dev
         openbox xdotool x11-utils x11-xserver-utils xauth imagemagick
         wmctrl xcompmgr x11-apps
         chromium nginx libnginx-mod-nchan zbar-tools python3 systemd)
packaging=(dpkg-dev file lintian desktop-file-utils)
# Node.js may come from elsewhere on the machine; Debian's only when there is none.
command -v node >/dev/null 2>&1 || testing+=(nodejs npm)

want=("${runtime[@]}")
[[ "${1:-}" == "--tests" ]] && want+=("${testing[@]}" "${packaging[@]}")
[[ "${1:-}" == "--package" ]] && want+=("${packaging[@]}")

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}" >&2
    if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

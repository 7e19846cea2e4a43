#!/usr/bin/env bash
# Runs a command with a private X server (Xvfb, 1920x1080) and a small EWMH window
# manager (openbox), as the window tests need. DISPLAY is set for the command.
# Xvfb picks a free display number itself, so several runs side by side never race.
#   tools/with-xvfb.sh COMMAND...
set -euo pipefail
dir=$(mktemp -d)
cleanup() {
    [[ -n "${wm:-}" ]] && kill "$wm" 2>/dev/null || true
    [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
[[ -s "$dir/display" ]] || { echo "with-xvfb.sh: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
if command -v openbox >/dev/null; then
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    wm=$!
    # Ready once the window manager has announced itself on the root window.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
fi
"$@"

#!/usr/bin/env bash
# Runs a command with a private X server (Xvfb) and a small EWMH window manager
# (openbox), as the window tests need. DISPLAY is set for the command.
# Xvfb picks a free display number itself (-displayfd), so several runs side by
# side never race for one.
#   tools/with-xvfb.sh [--size WIDTHxHEIGHT] [--monitor NAME GEOMETRY]... [--compositor] [--] COMMAND...
# --size is the screen (1920x1080 unless given). GEOMETRY is what xrandr
# --setmonitor takes (w/mmw x h/mmh + x + y); the server runs with -noreset so the
# monitors outlive the clients. --compositor adds a compositing manager (xcompmgr)
# beside the window manager.
set -euo pipefail
size=1920x1080
monitors=()
compositor=
while [[ $# -gt 0 && $1 == --* ]]; do
    case $1 in
    --size) size=$2; shift 2 ;;
    --monitor) monitors+=("$2" "$3"); shift 3 ;;
    --compositor) compositor=1; shift ;;
    --) shift; break ;;
    *) echo "with-xvfb.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

dir=$(mktemp -d)
cleanup() {
    [[ -n "${cm:-}" ]] && kill "$cm" 2>/dev/null || true
    [[ -n "${wm:-}" ]] && kill "$wm" 2>/dev/null || true
    [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
[[ -s "$dir/display" ]] || { echo "with-xvfb.sh: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"

for ((i = 0; i < ${#monitors[@]}; i += 2)); do
    xrandr --setmonitor "${monitors[i]}" "${monitors[i + 1]}" none
done

if command -v openbox >/dev/null; then
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    wm=$!
    # Ready once the window manager has announced itself on the root window.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
fi
if [[ -n "$compositor" ]]; then
    xcompmgr >"$dir/xcompmgr.log" 2>&1 &
    cm=$!
    # Ready once its window, which holds the compositing manager's selection, is there.
    for _ in $(seq 100); do
        xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"' && break
        sleep 0.05
    done
    xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"' \
        || { echo "with-xvfb.sh: xcompmgr did not start" >&2; cat "$dir/xcompmgr.log" >&2; exit 1; }
fi
"$@"

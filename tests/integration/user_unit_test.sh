#!/usr/bin/env bash
# The systemd user unit as systemd reads it: no errors and no warnings from
# 'systemd-analyze --user verify', and the README tells a kiosk session without
# systemd's session targets how to start it.
#   user_unit_test.sh UNIT PROGRAM README
# Exit status 77 (skipped) where systemd-analyze is not installed.
set -euo pipefail
unit=$1
program=$2
readme=$3

if ! command -v systemd-analyze >/dev/null; then
    echo "skipped: systemd-analyze is not installed (tools/install-deps.sh --tests installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The installed unit finds the program on systemd's search path; here it is the one
# just built, with the unit's own options.
sed "s|^ExecStart=tessival|ExecStart=$program|" "$unit" >"$work/tessival.service"
# The user manager's runtime directory, which a test run may lack.
mkdir -m 700 "$work/run"
said=$(XDG_RUNTIME_DIR="$work/run" systemd-analyze --user verify --man=no "$work/tessival.service" 2>&1) || {
    echo "systemd-analyze refuses the unit:"
    echo "$said"
    exit 1
}
if [[ -n "$said" ]]; then
    echo "systemd-analyze warns about the unit:"
    echo "$said"
    exit 1
fi

status=0
wanted=$(sed -n 's/^WantedBy=//p' "$unit")
[[ -n "$wanted" ]] || { echo "the unit names no target it is wanted by"; status=1; }
grep -qF "WantedBy=$wanted" "$readme" || { echo "the README does not name WantedBy=$wanted"; status=1; }
# The line a session without the targets runs instead, the same in the unit and the README.
start=$(sed -n 's/^#   *\(systemctl --user import-environment .*start tessival.*\)$/\1/p' "$unit")
[[ -n "$start" ]] || { echo "the unit's comment gives no start line for other sessions"; status=1; }
[[ -z "$start" ]] || grep -qF "$start" "$readme" || { echo "the README lacks: $start"; status=1; }

# The unit and the desktop entry beside it keep the operator's settings in the
# user's configuration folder: the entry's Exec, unquoted as the desktop entry
# rules say and run with a stand-in program, passes that file.
grep -qE '^ExecStart=tessival .*--settings %E/tessival/settings\.json' "$unit" \
    || { echo "the unit passes no --settings file in the configuration folder"; status=1; }
desktop=$(dirname "$unit")/tessival.desktop
# The README's kiosk examples keep the file: the unit's ExecStart= and the desktop
# entry's own Exec= line.
grep -qE '^#   ExecStart=tessival .*--settings %E/tessival/settings\.json' "$readme" \
    || { echo "the README's ExecStart= example passes no --settings file"; status=1; }
grep -qxF "$(grep '^Exec=' "$desktop")" "$readme" \
    || { echo "the README's autostart example is not the desktop entry's Exec= line"; status=1; }
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || { echo "desktop-file-validate refuses $desktop"; status=1; }
fi
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@"\n' >"$work/bin/tessival"
chmod +x "$work/bin/tessival"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
exec_line=${exec_line//\\\\/\\} # the string's own escapes: \\ is one backslash
eval "set -- $exec_line"
with_config=$(PATH="$work/bin:$PATH" XDG_CONFIG_HOME=/config/here "$@" | tr '\n' ' ')
without=$(env -u XDG_CONFIG_HOME PATH="$work/bin:$PATH" HOME=/home/kiosk "$@" | tr '\n' ' ')
[[ "$with_config" == "--settings /config/here/tessival/settings.json " ]] \
    || { echo "the desktop entry passes: $with_config"; status=1; }
[[ "$without" == "--settings /home/kiosk/.config/tessival/settings.json " ]] \
    || { echo "the desktop entry passes, without XDG_CONFIG_HOME: $without"; status=1; }
[[ $status -eq 0 ]] && echo "systemd-analyze verify: no findings; wanted by $wanted; other sessions: $start;" \
    "settings: $with_config"
exit $status

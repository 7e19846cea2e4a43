#!/usr/bin/env bash
# Checks the layering of the four libraries from their includes:
#   engine/ includes nothing from net/, web/ or shell/;
#   net/ and web/ include nothing from each other or from shell/;
#   no file in engine/, net/ or web/ includes a widget header;
#   web/ includes no QGuiApplication or QFontDatabase: the program's main owns those.
# Inside web/, by folder:
#   web/http/ (the transport) includes nothing else of web/;
#   web/forms/ (the configuration page) and web/feeds/ (the audience's streams) include
#   nothing from each other, and of the routes' own folder (web/*.h) only Resources.h;
#   the routes and the server in web/ itself may use every part.
# A quoted include is placed by its folder ("engine/Canvas.h") or, without one, by the
# layer whose folder holds a file of that name. Prints each breach; exits 1 if any.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
    [engine]="engine"
    [net]="net engine"
    [web]="web engine"
    [shell]="shell net web engine"
)
layers=(engine net web shell)

# The layer that holds a header, by its quoted include.
layer_of() {
    local inc=$1 first=${1%%/*}
    if [[ $inc == */* && -n ${allowed[$first]:-} ]]; then
        echo "$first"
        return
    fi
    local l
    for l in "${layers[@]}"; do
        [[ -e $l/$inc ]] && { echo "$l"; return; }
    done
}

widgets='^\s*#\s*include\s*<(QtWidgets/|Q(Widget|Application|MainWindow|Dialog|MessageBox|Label|PushButton|[A-Z][A-Za-z]*Layout|Style|Menu|Action|ScrollArea|Frame)\b)'
gui='^\s*#\s*include\s*<(QtGui/)?(QGuiApplication|QFontDatabase)\b'
# The part of web/ that a web file or a "web/..." include stands in: its folder, or
# "web/NAME.h" for a header of web/ itself.
declare -A webAllowed=(
    [http]="http"
    [forms]="forms http web/Resources.h"
    [feeds]="feeds http web/Resources.h"
)
web_part() {
    local rest=${1#web/}
    if [[ $rest == */* ]]; then echo "${rest%%/*}"; else echo "web/$rest"; fi
}

breaches=0
for layer in "${layers[@]}"; do
    while IFS= read -r file; do
        while IFS= read -r inc; do
            target=$(layer_of "$inc")
            [[ -z $target ]] && continue
            if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
                echo "$file: includes \"$inc\" from $target/ (a $layer/ file may use ${allowed[$layer]})"
                breaches=$((breaches + 1))
            elif [[ $layer == web && $target == web && $inc == web/* ]]; then
                local_part=$(web_part "$file")
                [[ -z ${webAllowed[$local_part]:-} ]] && continue
                if [[ " ${webAllowed[$local_part]} " != *" $(web_part "$inc") "* ]]; then
                    echo "$file: includes \"$inc\" (a web/$local_part/ file may use ${webAllowed[$local_part]})"
                    breaches=$((breaches + 1))
                fi
            fi
        done < <(sed -nE 's/^\s*#\s*include\s*"([^"]+)".*/\1/p' "$file")
        if [[ $layer != shell ]] && grep -qE "$widgets" "$file"; then
            echo "$file: includes a widget header (only shell/ may)"
            breaches=$((breaches + 1))
        fi
        if [[ $layer == web ]] && grep -qE "$gui" "$file"; then
            echo "$file: includes QGuiApplication or QFontDatabase (the program's main owns them)"
            breaches=$((breaches + 1))
        fi
    done < <(find "$layer" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

if ((breaches)); then
    echo "check-layers: $breaches breach(es)"
    exit 1
fi
echo "check-layers: engine, net, web and shell keep their layering"

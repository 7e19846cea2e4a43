#!/usr/bin/env bash
# The README's venue set-up and its curl --digest / curl --cacert lines, run as
# written on loopback: the display's address becomes 127.0.0.1 and its port the
# one the program opened; each curl line must print what its comment says.
#   readme_doors_test.sh PROGRAM README SOURCE_DIR
set -euo pipefail
program=$1
readme=$2
source_dir=$3
export HOME=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$HOME"' EXIT
pid=

# The two shell blocks of the "Doors" section.
blocks=$(awk '/^## Doors/{inside=1; next} /^## /{inside=0} inside' "$readme" \
    | awk '/^```sh/{on=1; n++; next} /^```/{on=0} on{print n"\t"$0}')
setup=$(printf '%s\n' "$blocks" | awk -F'\t' '$1==1{print $2}')
checks=$(printf '%s\n' "$blocks" | awk -F'\t' '$1==2{print $2}')
[[ -n $setup && -n $checks ]] || { echo "the Doors section's examples were not found"; exit 1; }

# The set-up up to the program itself, from the source tree.
cd "$source_dir"
while IFS= read -r line; do
    [[ $line == tessival* ]] && break
    eval "${line//192.168.10.5/127.0.0.1}"
done <<< "$setup"

# The program as the README starts it, on loopback and any free ports.
options=$(printf '%s\n' "$setup" | sed -n '/^tessival/,$p' | sed 's/\\$//' | tr '\n' ' ')
options=${options#tessival }
options=${options//192.168.10.0\/28/127.0.0.0/8}
ports=$HOME/ports
eval "exec \"$program\" --headless --tcp-port 0 --udp-port 0 --web-port 0 --ports-file \"$ports\" $options" 2>"$HOME/err" &
pid=$!
for _ in $(seq 200); do [[ -f $ports ]] && break; sleep 0.1; done
[[ -f $ports ]] || { echo "the program did not start:"; cat "$HOME/err"; exit 1; }
web=$(sed -n 's/^web=//p' "$ports")

status=0
while IFS= read -r line; do
    [[ $line == curl* ]] || continue
    expected=${line##*# }
    command=${line%%#*}
    command=${command//192.168.10.5:8888/127.0.0.1:$web}
    got=$(eval "$command")
    if [[ $got == "$expected" ]]; then
        echo "ok   $expected  ${line:0:60}…"
    else
        echo "FAIL got '$got', README says '$expected': $line"
        status=1
    fi
done <<< "$checks"
exit $status

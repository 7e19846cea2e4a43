#!/usr/bin/env bash
# The man page documents exactly the options that 'tessival --help' lists.
#   man_options_test.sh PROGRAM MAN_PAGE
set -euo pipefail
program=$1
page=$2

from_help=$("$program" --help | grep -oE '^  --[a-z][a-z0-9-]*' | sed 's/^ *//' | sort -u)
# In the OPTIONS section, the option each .TP or .TQ item starts with.
from_page=$(sed 's/\\-/-/g' "$page" \
    | awk '/^\.SH /{inside = ($2 == "OPTIONS")} inside && /^\.T[PQ]/{getline; print}' \
    | grep -oE '^\.[BIR]+ --[a-z][a-z0-9-]*' | grep -oE -- '--[a-z0-9-]+' | sort -u)

if [[ "$from_help" != "$from_page" ]]; then
    echo "--help and the man page disagree (< help, > man page):"
    diff <(echo "$from_help") <(echo "$from_page") || true
    exit 1
fi
echo "both list: $(echo $from_help)"

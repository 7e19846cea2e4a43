#!/usr/bin/env bash
# Formats the C++ sources git tracks with the project's .clang-format.
#   tools/format.sh           rewrites them in place
#   tools/format.sh --check   lists the files that would change; exits 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --check ]]; then
    status=0
    for file in "${files[@]}"; do
        if ! clang-format --style=file "$file" | cmp -s - "$file"; then
            echo "$file"
            status=1
        fi
    done
    exit $status
fi
clang-format --style=file -i "${files[@]}"

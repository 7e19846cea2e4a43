#!/usr/bin/env bash
# Builds the Debian package from this build tree with cpack and checks that it
# holds what a display machine needs.
#   package_contents_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log"
    exit 1
}
shopt -s nullglob
debs=("$out"/tessival_*.deb)
[[ ${#debs[@]} -eq 1 ]] || { echo "expected one tessival_*.deb, got: ${debs[*]:-none}"; exit 1; }
deb=${debs[0]}

contents=$(dpkg-deb --contents "$deb")
status=0
for path in ./usr/bin/tessival \
            ./usr/share/man/man1/tessival.1.gz \
            ./usr/share/applications/tessival.desktop \
            ./usr/lib/systemd/user/tessival.service \
            ./usr/share/icons/hicolor/scalable/apps/tessival.svg \
            ./usr/share/doc/tessival/README.md \
            ./usr/share/doc/tessival/copyright \
            ./usr/share/tessival/captions/captions.html \
            ./usr/share/tessival/captions/captions.js \
            ./usr/share/tessival/captions/captions.css \
            ./usr/share/doc/tessival/examples/nginx-nchan.conf; do
    grep -q " $path\$" <<<"$contents" || { echo "missing from the package: $path"; status=1; }
done
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/tessival$' <<<"$contents" \
    || { echo "the program is not root-owned and executable"; status=1; }

depends=$(dpkg-deb --field "$deb" Depends)
for needed in fonts-liberation libqt6widgets6 libqt6network6 zlib1g libc6; do
    grep -q "\b$needed\b" <<<"$depends" || { echo "Depends lacks $needed: $depends"; status=1; }
done
[[ $status -eq 0 ]] && echo "package $(basename "$deb") holds the program, man page, desktop entry and unit"
exit $status

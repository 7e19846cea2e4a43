#!/usr/bin/env bash
# Builds the Debian package from a clean checkout of the committed sources
# (HEAD, or the commit given) and checks it with lintian.
#   tools/package.sh [COMMIT]
# The package lands in the top of this checkout: tessival_<version>_<arch>.deb.
# Install it with:  apt install ./tessival_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
commit=${1:-HEAD}

tools/install-deps.sh --package

work=$top/build-package
rm -rf "$work"
mkdir -p "$work/src"
# Only what is committed goes into the package, whatever lies around the tree.
git archive "$commit" | tar -x -C "$work/src"

# Debian's hardening and optimisation flags, as a Debian build would use them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DTESSIVAL_TESTS=OFF >/dev/null
cmake --build "$work/build" -- -j"$(nproc)"
(cd "$work/build" && cpack -G DEB)

rm -f "$top"/tessival_*.deb
cp "$work/build"/tessival_*.deb "$top/"
deb=$(ls "$top"/tessival_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb"

# Errors fail the build; the warnings we keep are explained in the README.
lintian --fail-on error --info "$deb" || { echo "lintian found errors" >&2; exit 1; }

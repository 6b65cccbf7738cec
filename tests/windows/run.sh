#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows build, cross-built with MinGW-w64 and checked under Wine:
# installs the cross compiler and Wine from Debian's packages when they are
# missing, makes one Wine prefix (wineboot; no network: the .NET and HTML
# engines are switched off), builds the mingw preset (unoxu.exe, oxu.exe,
# the library and oxu.dll, its unit tests, the zip), runs the unit tests
# under Wine, tests/windows/check.py against the Linux build given
# (default build-ci; it must hold unoxu, oxu and make_windows_archives),
# and tests/windows/check_release.sh on the zip release.
#
#   tests/windows/run.sh [LINUX_BUILD_DIR]
set -eu
cd "$(dirname "$0")/../.."
linux=${1:-build-ci}

packages="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 zip"
tests/install_packages.sh $packages

export WINEPREFIX="$PWD/build-mingw/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
cmake --preset mingw
cmake --build --preset mingw -j "$(nproc 2>/dev/null || echo 2)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
fi
# One Wine server for every run that follows.
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own services start with the first program and live on: let them
# start here, away from the output of ctest, which would wait for them.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# The library's unit tests, cross-built, under Wine.
ctest --test-dir build-mingw --output-on-failure

# The shipped archive under the real programs, as a user would run them.
tmp=build-mingw/smoke
rm -rf "$tmp" && mkdir -p "$tmp/out" "$tmp/linux"
cp examples/sample.oxu "$tmp/"
(cd "$tmp" && wine ../unoxu.exe -oout sample >/dev/null && wine ../src/oxu/oxu.exe test sample.oxu >/dev/null)
"$linux/unoxu" -o"$tmp/linux" examples/sample.oxu >/dev/null
diff -r "$tmp/linux" "$tmp/out"

python3 tests/windows/check.py "$linux" build-mingw build-mingw/check

# The zip release: its contents, the DLL's exports, the C example on the
# DLL and the unpacked programs (check_release.sh).
(cd build-mingw && cpack -G ZIP >/dev/null)
tests/windows/check_release.sh "$(ls build-mingw/unoxu-*-win64.zip)" build-mingw/release

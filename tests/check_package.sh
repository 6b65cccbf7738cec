#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package from a configured build directory (default:
# build) and checks it: it must install exactly the program and its manual
# page, and the packaged program must run.  Also checks that the manual page
# renders without a single groff warning.
#
#   tests/check_package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
builddir=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)

fail() {
    echo "check_package: $*" >&2
    exit 1
}

# The manual page: groff prints its warnings on standard error.
warnings=$(groff -ww -man -Tutf8 man/unoxu.1 2>&1 >/dev/null) || fail "groff failed on man/unoxu.1"
[ -z "$warnings" ] || fail "groff warnings in man/unoxu.1:
$warnings"

[ -f "$builddir/CPackConfig.cmake" ] || fail "$builddir is not configured (no CPackConfig.cmake)"
cmake --build "$builddir" -j "$jobs"

rm -f "$builddir"/unoxu_*.deb
cpack -G DEB --config "$builddir/CPackConfig.cmake"
set -- "$builddir"/unoxu_*.deb
[ -f "$1" ] || fail "cpack made no package in $builddir"
deb=$1

dpkg-deb -c "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = unoxu ] || fail "package name is not unoxu"

# Everything that is not a directory: exactly the program and the page.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected_plain="./usr/bin/unoxu
./usr/share/man/man1/unoxu.1"
expected_gz="./usr/bin/unoxu
./usr/share/man/man1/unoxu.1.gz"
[ "$files" = "$expected_plain" ] || [ "$files" = "$expected_gz" ] ||
    fail "package files are not exactly usr/bin/unoxu and its manual page:
$files"

# The packaged program runs: without arguments it prints its usage and
# ends with status 1.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
status=0
"$unpacked/usr/bin/unoxu" 2>"$unpacked/usage" || status=$?
[ "$status" -eq 1 ] || fail "packaged unoxu without arguments ended with $status, not 1"
grep -q '^Usage: unoxu ' "$unpacked/usage" || fail "packaged unoxu printed no usage text"

echo "check_package: $deb OK"

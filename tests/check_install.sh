#!/bin/sh
# SPDX-License-Identifier: MIT
# Proves the installed library: installs a build into a fresh prefix, then
# builds examples/list_and_cat.cpp against that install tree twice, with
# CMake's find_package(oxu) (shared library) and with pkg-config (shared and
# static), and runs each on the shipped sample archive: its listing names
# the sample's files, and the member it writes equals the sample's file.
#
#   tests/check_install.sh [BUILD_DIR]     (default: build, configured)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
builddir=${1:-build}

fail() {
    echo "check_install: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --build "$builddir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
cmake --install "$builddir" --prefix "$prefix" >/dev/null
for file in include/oxu/reader.h include/oxu/extract.h include/oxu/names.h; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
# What only a Debian package holds stays out of a plain installation.
debian_only=$(find "$prefix" -path '*/lintian/*' -o -name changelog.Debian.gz)
[ -z "$debian_only" ] || fail "a plain install holds files of the Debian packages:
$debian_only"
[ -f "$prefix/share/doc/unoxu/copyright" ] || fail "share/doc/unoxu/copyright not installed"
libdir=$(dirname "$(find "$prefix" -name 'liboxu.so.1' | head -n 1)")
[ -n "$libdir" ] && [ -f "$libdir/liboxu.a" ] && [ -f "$libdir/pkgconfig/oxu.pc" ] ||
    fail "the shared or static library or oxu.pc is missing"

# check PROGRAM: its listing and the member it writes.
check() {
    listing=$("$1" examples/sample.oxu) || fail "$1 failed to list"
    echo "$listing" | grep -q ' hello\.c$' || fail "$1: hello.c not listed:
$listing"
    "$1" examples/sample.oxu hello.c >"$work/hello.c" || fail "$1 failed to write hello.c"
    cmp -s "$work/hello.c" examples/sample/hello.c || fail "$1: hello.c differs"
}

cmake -S examples -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
check "$work/with-cmake/list_and_cat"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++17 -o "$work/with-pkg-config" examples/list_and_cat.cpp $(pkg-config --cflags --libs oxu)
LD_LIBRARY_PATH=$libdir check "$work/with-pkg-config"
# shellcheck disable=SC2046
c++ -std=c++17 -static-libstdc++ -o "$work/static" examples/list_and_cat.cpp \
    $(pkg-config --cflags oxu) "$libdir/liboxu.a"
check "$work/static"

echo "check_install: the install tree builds and runs the example (find_package, pkg-config, static)"

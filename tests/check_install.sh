#!/bin/sh
# SPDX-License-Identifier: MIT
# Proves the installed library: installs a build into a fresh prefix, then
# builds examples/list_and_cat.cpp against that install tree twice, with
# CMake's find_package(oxu) (shared library) and with pkg-config (shared and
# static), and runs each on the shipped sample archive: its listing names
# the sample's files, and the member it writes equals the sample's file.
# The C example, examples/list_test_extract.c, is built the same two ways
# by a C compiler (C99, pedantic): it lists and tests the sample, pulls a
# member that equals the sample's file, and on a damaged copy of the
# archive prints the library's reason.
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
for file in include/oxu/reader.h include/oxu/extract.h include/oxu/names.h include/oxu/oxu.h \
    include/oxu/export.h; do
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

# check_c PROGRAM: the C example's listing and test, its pulled member, and
# its reason on a damaged archive.
check_c() {
    listing=$("$1" examples/sample.oxu) || fail "$1 failed to list and test"
    echo "$listing" | grep -q ' hello\.c  OK$' || fail "$1: hello.c not listed as tested:
$listing"
    "$1" examples/sample.oxu hello.c >"$work/hello.c" || fail "$1 failed to write hello.c"
    cmp -s "$work/hello.c" examples/sample/hello.c || fail "$1: hello.c differs"
    # The sample with the middle of its member data overwritten.
    cp examples/sample.oxu "$work/damaged.oxu"
    printf '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' |
        dd of="$work/damaged.oxu" bs=1 seek=2000 conv=notrunc 2>/dev/null
    if "$1" "$work/damaged.oxu" >"$work/damaged.out" 2>"$work/damaged.err"; then
        fail "$1: the damaged archive passed"
    fi
    grep -q 'position [0-9]' "$work/damaged.err" || fail "$1: no reason with a position:
$(cat "$work/damaged.err")"
}

cmake --build "$work/with-cmake" --target list_test_extract >/dev/null
check_c "$work/with-cmake/list_test_extract"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/c-with-pkg-config" examples/list_test_extract.c \
    $(pkg-config --cflags --libs oxu)
LD_LIBRARY_PATH=$libdir check_c "$work/c-with-pkg-config"

echo "check_install: the install tree builds and runs the examples (find_package, pkg-config, static; C and C++)"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages in both ways and checks them:
#  - the source package (dpkg-source -b, format 3.0 (native)) builds from a
#    copy of the tracked tree, and lintian finds no error or warning in it;
#  - with CPack from a configured build directory (default: build), and with
#    dpkg-buildpackage -us -uc -b from the unpacked source package, the way
#    Debian builds them (the caller's DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES
#    apply; CI passes nocheck, its tests having run already);
#  - both ways make the same packages, with the same control fields and the
#    same files;
#  - lintian reports no error and no warning on any package;
#  - each package holds the files listed below, and nothing outside the
#    directories a package may use; the packaged unoxu runs and loads no
#    liboxu (it holds the static library), the packaged oxu runs on the
#    shared library of liboxu1;
#  - the manual pages render without a groff warning, and the MIME entry
#    compiles into a database that knows the type by name and signature.
#
#   tests/check_package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
builddir=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)

# expected_files PACKAGE: the files the package must hold besides its
# copyright and changelogs.
expected_files() {
    case $1 in
    unoxu)
        echo usr/bin/unoxu usr/share/man/man1/unoxu.1.gz \
            usr/share/bash-completion/completions/unoxu usr/share/mime/packages/unoxu.xml \
            usr/bin/oxu usr/share/man/man1/oxu.1.gz usr/share/bash-completion/completions/oxu ;;
    mkoxu)
        echo usr/bin/mkoxu usr/share/man/man1/mkoxu.1.gz ;;
    liboxu1)
        echo "usr/lib/$multiarch/liboxu.so.1" ;;
    liboxu-dev)
        echo "usr/lib/$multiarch/liboxu.so usr/lib/$multiarch/liboxu.a" \
            usr/include/oxu/reader.h usr/include/oxu/extract.h \
            "usr/lib/$multiarch/cmake/oxu/oxuConfig.cmake usr/lib/$multiarch/pkgconfig/oxu.pc" ;;
    python3-oxu)
        echo usr/lib/python3/dist-packages/oxu/__init__.py usr/lib/python3/dist-packages/oxu/_capi.py \
            usr/lib/python3/dist-packages/oxu/__init__.pyi usr/lib/python3/dist-packages/oxu/py.typed ;;
    esac
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

fail() {
    echo "check_package: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- Manual pages and the MIME entry -----------------------------------------

for page in man/*.1; do
    # groff prints its warnings on standard error.
    warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || fail "groff failed on $page"
    [ -z "$warnings" ] || fail "groff warnings in $page:
$warnings"
done

mkdir -p "$work/mime/packages"
cp mime/*.xml "$work/mime/packages/"
update-mime-database "$work/mime" 2>"$work/mime.err" || fail "update-mime-database failed: $(cat "$work/mime.err")"
grep -qx '50:application/x-oxu:\*\.oxu' "$work/mime/globs2" || fail "the MIME database has no *.oxu glob"
# The compiled rule: priority and type, then at offset 0 the four bytes
# (length 0, 4) "OXU" and a line feed; NUL, 4 and line feed shown as #, $, |.
LC_ALL=C tr '\000\004\n' '#$|' <"$work/mime/magic" | grep -qF '[50:application/x-oxu]|>0=#$OXU||' ||
    fail "the MIME database does not know the signature \"OXU\" and a line feed at 0"

# ---- CPack -------------------------------------------------------------------

[ -f "$builddir/CPackConfig.cmake" ] || fail "$builddir is not configured (no CPackConfig.cmake)"
cmake --build "$builddir" -j "$jobs"
mkdir "$work/cpack"
cpack -G DEB --config "$builddir/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" ||
    fail "cpack failed: $(cat "$work/cpack.log")"

# ---- The source package and dpkg-buildpackage ---------------------------------

# The tree as git knows it (tracked and new files, none that are ignored),
# so that no build directory goes along; outside git, all but the build
# directories.  The source package is made from that copy, and the binary
# packages from the source package unpacked again; they land beside it.
mkdir -p "$work/source/unoxu" "$work/dpkg"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        xargs -0 cp --parents -t "$work/source/unoxu"
else
    tar -cf - --exclude='./build*' --exclude=./out --exclude=./.git . | tar -xf - -C "$work/source/unoxu"
fi
(cd "$work/source" && dpkg-source -b unoxu) >"$work/source.log" 2>&1 ||
    { cat "$work/source.log" >&2; fail "dpkg-source -b failed"; }
set -- "$work"/source/unoxu_*.dsc
[ -f "$1" ] || fail "dpkg-source made no .dsc"
dsc=$1
lintian -I --fail-on error,warning "$dsc" || fail "lintian: errors or warnings on $(basename "$dsc")"
(cd "$work/dpkg" && dpkg-source -x "$dsc" unoxu) >"$work/unpack.log" 2>&1 ||
    { cat "$work/unpack.log" >&2; fail "dpkg-source -x failed on $(basename "$dsc")"; }
(cd "$work/dpkg/unoxu" && dpkg-buildpackage -us -uc -b -J"$jobs") >"$work/dpkg.log" 2>&1 ||
    { tail -n 40 "$work/dpkg.log" >&2; fail "dpkg-buildpackage failed"; }

# ---- The packages ------------------------------------------------------------

# contents DEB: its regular files and links, one per line, without "./".
contents() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort
}
# fields DEB: the control fields both ways must agree on (dependencies in
# sorted order: the two tools list them in different orders).
fields() {
    for field in Package Version Architecture Maintainer Section Priority Description; do
        printf '%s: %s\n' "$field" "$(dpkg-deb -f "$1" "$field")"
    done
    printf 'Depends: %s\n' "$(dpkg-deb -f "$1" Depends | sed 's/, */\n/g' | sort | paste -sd,)"
}

ls "$work/cpack" | grep '\.deb$' | sort >"$work/cpack.list"
# (Debug symbol packages, which only debhelper makes, are linted below.)
ls "$work/dpkg" | grep '\.deb$' | grep -v -- '-dbgsym_' | sort >"$work/dpkg.list"
[ -s "$work/cpack.list" ] || fail "cpack made no package"
cmp -s "$work/cpack.list" "$work/dpkg.list" || fail "cpack and dpkg-buildpackage made different packages:
$(diff "$work/cpack.list" "$work/dpkg.list")"

while read -r name; do
    cpack_deb=$work/cpack/$name
    dpkg_deb=$work/dpkg/$name
    package=$(dpkg-deb -f "$cpack_deb" Package)
    fields "$cpack_deb" >"$work/f1"
    fields "$dpkg_deb" >"$work/f2"
    cmp -s "$work/f1" "$work/f2" || fail "$name: control fields differ between cpack and dpkg-buildpackage:
$(diff "$work/f1" "$work/f2")"
    contents "$cpack_deb" >"$work/c1"
    contents "$dpkg_deb" >"$work/c2"
    cmp -s "$work/c1" "$work/c2" || fail "$name: files differ between cpack and dpkg-buildpackage:
$(diff "$work/c1" "$work/c2")"

    # Only the places a package of programs, manual pages and a library
    # may use.
    stray=$(grep -Ev '^usr/(bin|lib|include|share/(man|doc|bash-completion|mime|lintian|pkgconfig))/' "$work/c1" || true)
    [ -z "$stray" ] || fail "$name holds files where none belong:
$stray"
    for doc in copyright changelog.gz changelog.Debian.gz; do
        grep -qx "usr/share/doc/$package/$doc" "$work/c1" || fail "$name lacks usr/share/doc/$package/$doc"
    done
    for file in $(expected_files "$package"); do
        grep -qx "$file" "$work/c1" || fail "$name lacks $file"
    done
    echo "check_package: $name: cpack and dpkg-buildpackage agree"
    dpkg-deb -c "$cpack_deb"
done <"$work/cpack.list"

# lintian on everything both ways built: any error or warning fails.
for deb in "$work"/cpack/*.deb "$work"/dpkg/*.deb; do
    [ -f "$deb" ] || continue
    lintian -I --fail-on error,warning "$deb" || fail "lintian: errors or warnings on $deb"
done

# The packaged program runs: without arguments it prints its usage and
# ends with status 1.  unoxu loads no liboxu; oxu loads liboxu1's.
set -- "$work"/dpkg/unoxu_*.deb
dpkg-deb -x "$1" "$work/unpacked"
set -- "$work"/dpkg/liboxu1_*.deb
dpkg-deb -x "$1" "$work/unpacked"
needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}
if needed "$work/unpacked/usr/bin/unoxu" | grep -q '^liboxu'; then
    fail "the packaged unoxu loads liboxu; it should hold the static library"
fi
needed "$work/unpacked/usr/bin/oxu" | grep -qx 'liboxu\.so\.1' ||
    fail "the packaged oxu does not load liboxu.so.1"
status=0
"$work/unpacked/usr/bin/unoxu" 2>"$work/usage" || status=$?
[ "$status" -eq 1 ] || fail "packaged unoxu without arguments ended with $status, not 1"
grep -q '^Usage: unoxu ' "$work/usage" || fail "packaged unoxu printed no usage text"
LD_LIBRARY_PATH="$work/unpacked/usr/lib/$multiarch" \
    "$work/unpacked/usr/bin/oxu" test examples/sample.oxu >"$work/oxu.out" ||
    fail "packaged oxu failed to test the sample archive"
grep -qx 'No errors detected' "$work/oxu.out" || fail "packaged oxu printed no test summary"
# The Python module, as installed by its package, over liboxu1's library.
set -- "$work"/dpkg/python3-oxu_*.deb
dpkg-deb -x "$1" "$work/unpacked"
(cd "$work" && LD_LIBRARY_PATH="$work/unpacked/usr/lib/$multiarch" \
    PYTHONPATH="$work/unpacked/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 -m oxu test "$root/examples/sample.oxu") >"$work/python.out" 2>&1 ||
    fail "the packaged Python module failed to test the sample archive: $(cat "$work/python.out")"

echo "check_package: $(basename "$dsc") $(tr '\n' ' ' <"$work/cpack.list")OK"

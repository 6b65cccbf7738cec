#!/bin/sh
# SPDX-License-Identifier: MIT
# The Windows zip release as a user gets it, checked under Wine (run.sh
# calls it with the Wine prefix and server already set up):
#  - the zip holds exactly the files the README promises;
#  - oxu.dll exports the C interface, every function of it and nothing
#    more (no C++ name, nothing of the C++ run time linked inside), and no
#    file of the release needs a DLL of the compiler's (only the system's);
#  - the C example, compiled from the unpacked headers against the unpacked
#    import library, runs on oxu.dll: it lists and tests the sample, pulls a
#    member, and gives the library's reason on a damaged copy;
#  - the unpacked unoxu.exe and oxu.exe extract and test the sample.
#
#   tests/windows/check_release.sh ZIP WORK_DIR
set -eu
cd "$(dirname "$0")/../.."
zip=$1
work=$2
fail() {
    echo "check_release: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
python3 -m zipfile -e "$zip" "$work/unpacked"
root="$work/unpacked"

# What the release holds (files only; folders follow from them).
(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/contents"
LC_ALL=C sort >"$work/expected" <<'EOF'
LICENSE
README.md
bin/oxu.dll
bin/oxu.exe
bin/unoxu.exe
doc/oxu.1.txt
doc/unoxu.1.txt
examples/list_test_extract.c
include/oxu/export.h
include/oxu/oxu.h
lib/liboxu.dll.a
EOF
diff -u "$work/expected" "$work/contents" >&2 || fail "the zip's contents differ from the list (- expected, + found)"

# The DLL's exports against the C names of the Linux library's list.
objdump=x86_64-w64-mingw32-objdump
$objdump -p "$root/bin/oxu.dll" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
         table && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
         table { table = 0 }' | LC_ALL=C sort >"$work/exports"
grep '^oxu_' tests/exported_symbols.txt | sed 's/@.*//' | LC_ALL=C sort >"$work/c_names"
[ -s "$work/c_names" ] || fail "no oxu_ names in tests/exported_symbols.txt"
diff -u "$work/c_names" "$work/exports" >&2 ||
    fail "oxu.dll exports other names than the C interface (- missing, + extra)"
for binary in oxu.dll oxu.exe unoxu.exe; do
    $objdump -p "$root/bin/$binary" | sed -n 's/^[ \t]*DLL Name: //p' >"$work/imports"
    if grep -i '^lib' "$work/imports" >&2; then
        fail "$binary needs a DLL of the compiler's run time"
    fi
done

# The C example against the DLL, as a C program on Windows builds it.
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -pedantic -Werror -DOXU_DLL \
    -I"$root/include" -o "$root/bin/list_test_extract.exe" \
    "$root/examples/list_test_extract.c" -L"$root/lib" -loxu -static-libgcc
$objdump -p "$root/bin/list_test_extract.exe" | grep -q 'DLL Name: oxu.dll' ||
    fail "the example does not load oxu.dll"

cp examples/sample.oxu "$work/sample.oxu"
# The sample with the middle of its member data overwritten.
cp examples/sample.oxu "$work/damaged.oxu"
printf '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' |
    dd of="$work/damaged.oxu" bs=1 seek=2000 conv=notrunc 2>/dev/null
mkdir "$work/out" "$work/out-oxu"
run() {
    (cd "$work" && wine "$@" </dev/null)
}
bin=unpacked/bin
example=$bin/list_test_extract.exe

listing=$(run "$example" sample.oxu | tr -d '\r') || fail "the example failed on the sample:
$listing"
for name in docs/readme.txt docs/words.txt data/noise.bin hello.c; do
    echo "$listing" | grep -q " $name  OK\$" || fail "the example did not test $name:
$listing"
done
run "$example" sample.oxu hello.c | tr -d '\r' >"$work/hello.c" ||
    fail "the example failed to pull hello.c"
tr -d '\r' <examples/sample/hello.c | cmp -s - "$work/hello.c" || fail "the pulled hello.c differs"
if run "$example" damaged.oxu >"$work/damaged.out" 2>"$work/damaged.err"; then
    fail "the example passed the damaged archive"
fi
grep -q 'position [0-9]' "$work/damaged.err" || fail "no reason with a position for the damaged archive:
$(cat "$work/damaged.err")"

run "$bin/unoxu.exe" -oout sample >/dev/null || fail "unoxu.exe failed on the sample"
run "$bin/oxu.exe" extract -C out-oxu sample.oxu >/dev/null || fail "oxu.exe extract failed on the sample"
run "$bin/oxu.exe" test sample.oxu >/dev/null || fail "oxu.exe test failed on the sample"
diff -r examples/sample "$work/out" >&2 || fail "unoxu.exe extracted another tree"
diff -r examples/sample "$work/out-oxu" >&2 || fail "oxu.exe extracted another tree"
echo "check_release: $(basename "$zip"): the listed files, the C exports alone, the example on oxu.dll, the programs"

#!/bin/sh
# SPDX-License-Identifier: MIT
# The shared library exports its public interface and nothing else: the
# defined dynamic symbols of LIBRARY (nm -D --defined-only, demangled, with
# their version) must be exactly the lines of tests/exported_symbols.txt.
# Anything internal that leaks out, or a public function that went missing,
# fails the check with the difference.  After a deliberate change of the
# interface, regenerate the list with --update (and mind the SONAME policy
# in the README: removing or changing a symbol needs a new SONAME).
#
#   tests/check_symbols.sh LIBRARY [--update]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
list=$here/exported_symbols.txt
library=${1:?usage: check_symbols.sh LIBRARY [--update]}

exported() {
    # Address and type are left out: "NAME@@VERSION", one a line, sorted.
    nm -D --defined-only "$library" | c++filt |
        sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | LC_ALL=C sort -u
}

if [ "${2:-}" = "--update" ]; then
    {
        echo "# SPDX-License-Identifier: MIT"
        echo "# What liboxu.so.1 exports (tests/check_symbols.sh; x86-64 names)."
        exported
    } >"$list"
    echo "check_symbols: $list updated"
    exit 0
fi
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
exported >"$actual"
if ! grep -v '^#' "$list" | diff -u - "$actual"; then
    echo "check_symbols: $library exports other symbols than $list (- expected, + found)" >&2
    exit 1
fi
echo "check_symbols: $(wc -l <"$actual") exported symbols, as listed"

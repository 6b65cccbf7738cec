#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that the reader library holds no mutable module-level state: no
# object file of the archive given defines a symbol in a writable data
# section (.data, .bss, .tdata, .tbss and their per-symbol variants).
# Allowed: .data.rel.ro (vtables and type information, read-only once the
# loader has relocated them) and the compiler's DW.ref.* words (references
# from the exception tables to the unwinder's personality routine and to
# the types that catch clauses name, set by the loader only).
#
#   tests/check_no_mutable_globals.sh LIBRARY.a
set -eu
library=$1
[ -f "$library" ] || { echo "check_no_mutable_globals: no $library" >&2; exit 1; }

# objdump -t lines: address, seven flag characters, section, size, name.
found=$(objdump -t "$library" |
    grep -E '^[0-9a-f]+ .{7} \.(data|bss|tdata|tbss)' |
    grep -vE '^[0-9a-f]+ .{7} \.data\.rel\.ro' |
    grep -vE '^[0-9a-f]+ .{5}d  ' |
    grep -vE '[[:space:]](\.hidden )?DW\.ref\.[^[:space:]]+$' || true)
if [ -n "$found" ]; then
    echo "check_no_mutable_globals: writable data in $library:" >&2
    echo "$found" | c++filt >&2
    exit 1
fi
echo "check_no_mutable_globals: no writable data in $library"

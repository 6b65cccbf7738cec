#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark corpus from files already on this machine:
#   DIR/text.dat  documentation, manual pages (decompressed) and C headers
#   DIR/x86.dat   ELF executables and shared libraries
# Usage: make_corpus.sh DIR [TOTAL_MB]   (default 60 MB, about 60% text)
# Files are taken in sorted path order, so the same machine gives the same
# corpus.  Fails when the machine has less than 50 MB of such data.
set -euo pipefail

dir=${1:?usage: make_corpus.sh DIR [TOTAL_MB]}
total_mb=${2:-60}
mkdir -p "$dir"
total=$((total_mb * 1024 * 1024))
text_target=$((total * 6 / 10))

# Appends the files named by NUL-separated paths on stdin to $out until it
# holds $limit bytes.  $kind: text (plain text, .gz decompressed) or elf.
append_files() {
    local out=$1 limit=$2 kind=$3 f have
    while IFS= read -r -d '' f; do
        have=$(stat -c %s "$out")
        ((have >= limit)) && break
        [[ -r $f ]] || continue
        case $kind in
        text)
            if [[ $f == *.gz ]]; then
                gzip -dc -- "$f" 2>/dev/null | head -c $((limit - have)) >>"$out" || true
            elif grep -Iq . -- "$f" 2>/dev/null; then
                head -c $((limit - have)) -- "$f" >>"$out"
            fi
            ;;
        elf)
            if [[ $(head -c 4 -- "$f" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 7f454c46 ]]; then
                head -c $((limit - have)) -- "$f" >>"$out"
            fi
            ;;
        esac
    done
}

text=$dir/text.dat
code=$dir/x86.dat
: >"$text"
: >"$code"

find /usr/share/doc /usr/share/man /usr/include -type f -print0 2>/dev/null | sort -z |
    append_files "$text" "$text_target" text || true
find /usr/bin /usr/sbin /usr/lib /usr/libexec -type f -size +8k -print0 2>/dev/null | sort -z |
    append_files "$code" $((total - $(stat -c %s "$text"))) elf || true

size=$(($(stat -c %s "$text") + $(stat -c %s "$code")))
if ((size < 50 * 1024 * 1024)); then
    echo "make_corpus.sh: only $size bytes of text and code found, need at least 50 MB" >&2
    exit 1
fi
echo "$size"

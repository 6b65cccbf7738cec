#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs two unoxu binaries on the same archives and compares everything a
# user can observe: standard output, standard error and exit status of the
# listing (-l) and of an extraction, and the files the extraction made
# (names, kinds and contents).  For a change that must not move one byte of
# the program's behaviour: build the program before and after it, then
#
#   tests/fuzz/compare_programs.sh OLD_UNOXU NEW_UNOXU [ARCHIVE_OR_DIR...]
#
# (default: the fuzz corpus and its regressions).  Prints one line per
# archive that differs and a summary; exit status 1 when any differs.
set -u
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- "$here/corpus" "$here/regressions"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One command in the tree: its status, standard output and standard error.
run() {
    (cd "$work/tree" && "$@" >"$work/stdout" 2>"$work/stderr"; echo "status $?")
    echo "-- stdout"; cat "$work/stdout"
    echo "-- stderr"; cat "$work/stderr"
}

# One run of BINARY on ARCHIVE: a transcript of what it printed, its status
# and the tree it made (under an output path made first, as unoxu needs).
transcript() {
    local binary=$1 archive=$2 out=$3
    local tree="$work/tree"
    rm -rf "$tree" && mkdir -p "$tree/out"
    {
        echo "== list"
        run "$binary" -l "$archive"
        echo "== extract"
        run "$binary" -oout "$archive"
        echo "== tree"
        (cd "$tree/out" && find . -mindepth 1 | LC_ALL=C sort | while read -r f; do
            if [ -L "$f" ]; then echo "link $f"
            elif [ -d "$f" ]; then echo "dir $f"
            else echo "file $f $(cksum < "$f")"; fi
        done)
    } > "$out" 2>&1
}

checked=0
differ=0
while IFS= read -r -d '' archive; do
    # Under one name, so that the programs read every file (also one
    # without an extension) and print the same name.
    cp "$archive" "$work/a.oxu"
    transcript "$old" "$work/a.oxu" "$work/old.txt"
    transcript "$new" "$work/a.oxu" "$work/new.txt"
    checked=$((checked + 1))
    if ! cmp -s "$work/old.txt" "$work/new.txt"; then
        differ=$((differ + 1))
        echo "DIFFERS: $archive"
        diff "$work/old.txt" "$work/new.txt" | head -20
    fi
done < <(find "$@" -type f ! -name '*.md' -print0 | sort -z)

echo "compare_programs: $checked archives, $differ differ"
[ "$differ" -eq 0 ]

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that unoxu's peak memory (maximum resident set size) stays within
# 10 MiB, and 16 MiB more for the checkpoints a reader keeps when the
# directory goes back to units already begun, on the largest blocks the
# format allows and on hostile archives,
# with one decoding thread (UNOXU_THREADS=1), and within 10 MiB per thread
# with several (UNOXU_THREADS=4, 8 and 32), also on archives of several
# units read in order and on two units that the directory alternates
# between.
#
# Usage: tests/fuzz/peak_memory.sh [BUILD_DIR]   (default build-peak)
# Builds a plain optimised unoxu and oxu_seedgen there (sanitizers would
# distort the figures), makes the archives with `oxu_seedgen peak`, and runs
# unoxu on each of them, and on every committed fuzz input, in list mode and
# in extract mode, under /usr/bin/time -v (or Python's getrusage when that is
# missing).  Prints one line per run and fails if any exceeds the limit.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-peak}
limit_kib=$((10 * 1024))   # per decoding thread
checkpoint_kib=$((16 * 1024))  # a reader's checkpoints, for walks out of order
thread_settings=(1 4 8 32)
cd "$root"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUNOXU_TESTS=OFF -DUNOXU_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target unoxu oxu_seedgen -j "$(nproc)" >/dev/null
unoxu=$build/unoxu

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/fuzz/oxu_seedgen" peak "$work" >/dev/null

# Prints the maximum resident set size in KiB of the command.
max_rss_kib() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
    else
        python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
    fi
}

worst=0
failed=0
check() {  # label, limit in KiB, then the command
    local label=$1 limit=$2
    shift 2
    local kib
    kib=$(max_rss_kib "$@" || true)
    if [ -z "$kib" ]; then
        echo "peak memory: cannot measure $label" >&2
        failed=1
        return
    fi
    [ "$kib" -gt "$worst" ] && worst=$kib
    if [ "$kib" -gt "$limit" ]; then
        printf '%-40s %6d KiB  OVER THE LIMIT\n' "$label" "$kib"
        failed=1
    elif [ -n "${VERBOSE:-}" ] || [[ $label != *corpus/* && $label != *regressions/* ]]; then
        printf '%-40s %6d KiB\n' "$label" "$kib"
    fi
}

measure_archive() {
    local archive=$1 label=$2 threads
    check "$label (list)" "$limit_kib" "$unoxu" -l "$archive"
    for threads in "${thread_settings[@]}"; do
        rm -rf "$work/out"
        mkdir "$work/out"
        check "$label (extract, $threads thr)" $((limit_kib * threads + checkpoint_kib)) \
            env UNOXU_THREADS="$threads" "$unoxu" "-o$work/out" "$archive"
    done
}

for archive in "$work"/*.oxu; do
    measure_archive "$archive" "$(basename "$archive")"
done
for dir in tests/fuzz/corpus tests/fuzz/regressions; do
    [ -d "$dir" ] || continue
    for archive in "$dir"/*; do
        [ -f "$archive" ] && [[ $archive != *.md ]] || continue
        measure_archive "$archive" "$archive"
    done
done

echo "largest maximum RSS: $worst KiB (limit $limit_kib KiB per thread)"
if [ "$failed" -ne 0 ]; then
    echo "peak memory: FAILED" >&2
    exit 1
fi

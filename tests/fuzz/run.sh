#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes unoxu for SECONDS seconds on all cores (UNOXU_FUZZ_JOBS to change).
#
# Builds the fuzz target if needed (preset "fuzz", build-fuzz/), reads the
# committed seed corpus and the saved regression inputs, and writes what it
# learns outside the repository's tracked files: new corpus entries to
# build-fuzz/corpus, findings (crash-*, timeout-*, oom-*, leak-*) to
# build-fuzz/artifacts.  Findings do not stop the session; minimise one with
#   build-fuzz/tests/fuzz/unoxu_fuzz -minimize_crash=1 -runs=100000 FILE
# and save the result under tests/fuzz/regressions/.
set -euo pipefail

if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS" >&2
    exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

if [ ! -f build-fuzz/CMakeCache.txt ]; then
    cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz --target unoxu_fuzz -j "$(nproc)" >/dev/null

mkdir -p build-fuzz/corpus build-fuzz/artifacts
# Scratch folders of fuzzer processes that were killed (see fuzz_unoxu.cpp).
for dir in /dev/shm/unoxu-fuzz.* /tmp/unoxu-fuzz.*; do
    [ -d "$dir" ] || continue
    kill -0 "${dir##*.}" 2>/dev/null || rm -rf "$dir"
done
inputs=(build-fuzz/corpus tests/fuzz/corpus)
if [ -d tests/fuzz/regressions ]; then
    inputs+=(tests/fuzz/regressions)
fi

# A small quarantine keeps the sanitizer's memory well below the RSS limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

exec build-fuzz/tests/fuzz/unoxu_fuzz \
    -fork="${UNOXU_FUZZ_JOBS:-$(nproc)}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -rss_limit_mb=256 -timeout=5 -max_len=65536 \
    -dict=tests/fuzz/oxu.dict -artifact_prefix=build-fuzz/artifacts/ \
    "${inputs[@]}"

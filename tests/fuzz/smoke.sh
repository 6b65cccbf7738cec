#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzing smoke test for CI.
#
# With clang++ and libFuzzer at hand: builds the fuzz target (preset "fuzz"),
# replays every committed input (seed corpus and regressions; any crash,
# sanitizer report, leak, timeout or excess memory fails), then fuzzes for a
# short deterministic session (fixed seed and run count, one process) that
# fails on any finding.  New corpus entries go to a temporary folder.
# Without clang++ or libFuzzer it prints a note and succeeds.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

note() { echo "fuzz smoke: $*"; }

if ! command -v clang++ >/dev/null 2>&1; then
    note "clang++ not found; skipped"
    exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
CPP
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
    note "clang++ cannot link libFuzzer with the sanitizers; skipped"
    exit 0
fi

if [ ! -f build-fuzz/CMakeCache.txt ]; then
    cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz --target unoxu_fuzz -j "$(nproc)" >/dev/null
fuzzer=build-fuzz/tests/fuzz/unoxu_fuzz

export ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
limits=(-rss_limit_mb=256 -timeout=5 -max_len=65536)

# 1. The known inputs: the hard gate.
known=()
for dir in tests/fuzz/corpus tests/fuzz/regressions; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' f; do
        known+=("$f")
    done < <(find "$dir" -type f ! -name '*.md' -print0 | sort -z)
done
note "replaying ${#known[@]} known inputs"
if ! "$fuzzer" "${limits[@]}" "${known[@]}" >"$probe/replay.log" 2>&1; then
    tail -n 60 "$probe/replay.log"
    note "FAILED: a known input crashed"
    exit 1
fi

# 2. A short deterministic session: fixed seed and run count, no corpus
# reloading (which goes by the clock), a fixed scratch folder and no address
# randomisation, since paths and pointer comparisons reach the fuzzer's
# comparison tables.
runs=${UNOXU_FUZZ_SMOKE_RUNS:-40000}
fixed_layout=()
if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
    fixed_layout=(setarch "$(uname -m)" -R)
else
    note "setarch -R not available: the session may vary from run to run"
fi
note "fuzzing: seed 1, $runs runs"
mkdir -p "$probe/corpus"
rm -rf /tmp/unoxu-fuzz-smoke
if ! UNOXU_FUZZ_WORKDIR=/tmp/unoxu-fuzz-smoke "${fixed_layout[@]}" "$fuzzer" "${limits[@]}" -seed=1 -runs="$runs" -reload=0 \
        -max_total_time=300 -dict=tests/fuzz/oxu.dict -artifact_prefix="$probe/" \
        "$probe/corpus" tests/fuzz/corpus >"$probe/fuzz.log" 2>&1; then
    tail -n 60 "$probe/fuzz.log"
    for a in "$probe"/crash-* "$probe"/timeout-* "$probe"/oom-* "$probe"/leak-*; do
        [ -e "$a" ] && note "finding: $(basename "$a") ($(od -An -tx1 -v "$a" | head -c 600 | tr -s ' \n' ' ')...)"
    done
    note "FAILED: the fuzzer found a problem"
    exit 1
fi
grep -E '^#[0-9]+[[:space:]]+DONE' "$probe/fuzz.log" | tail -n 1 || true
note "passed"

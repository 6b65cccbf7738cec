#!/usr/bin/env bash
# Extraction benchmark: unoxu against gzip -d, bzip2 -d and cat on the same
# corpus (bench/make_corpus.sh: text and x86 code found on this machine).
#
# The corpus is archived with mkoxu as stored, LZ and block-sorting archives
# (LZ and block-sorting with 32-bit call translation for code), and its tar
# file is compressed with gzip -6 and bzip2 -9.  Every tool writes its output
# to files in a fresh directory; each timing is the median wall time of RUNS
# runs (hyperfine, or a plain timing loop when hyperfine cannot be had).
# Outputs are compared with the corpus afterwards, and unoxu's peak memory
# is taken with /usr/bin/time -v.
#
# Usage: bench/run.sh            environment: RUNS (>= 5, default 5),
#                                CORPUS_MB (default 60), BENCH_DIR (work
#                                directory), BUILD_DIR (build directory)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
((runs >= 5)) || runs=5
corpus_mb=${CORPUS_MB:-60}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/unoxu-bench}
build=${BUILD_DIR:-$root/build-bench}

say() { printf '%s\n' "$*" >&2; }

# ---- Tools -------------------------------------------------------------------

say "building unoxu and mkoxu in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUNOXU_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target unoxu mkoxu >/dev/null
unoxu=$build/unoxu
mkoxu=$build/tools/mkoxu

if ! command -v hyperfine >/dev/null 2>&1; then
    say "hyperfine missing: installing Debian's package"
    if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine; } >/dev/null 2>&1; then
        say "hyperfine could not be installed: using a plain timing loop"
    fi
fi
have_hyperfine=0
command -v hyperfine >/dev/null 2>&1 && have_hyperfine=1
[[ -x /usr/bin/time ]] || { say "/usr/bin/time is needed for the memory figures"; exit 1; }

# ---- Corpus and archives -----------------------------------------------------

mkdir -p "$work"
cd "$work"
if [[ ! -s corpus/text.dat || ! -s corpus/x86.dat || $(cat corpus/.mb 2>/dev/null) != "$corpus_mb" ]]; then
    say "building a corpus of $corpus_mb MB (once; kept in $work/corpus)"
    rm -rf corpus
    "$root/bench/make_corpus.sh" corpus "$corpus_mb" >/dev/null
    echo "$corpus_mb" >corpus/.mb
fi
text_bytes=$(stat -c %s corpus/text.dat)
code_bytes=$(stat -c %s corpus/x86.dat)
raw_bytes=$((text_bytes + code_bytes))

say "writing the archives"
rm -f corpus.tar corpus.tar.gz corpus.tar.bz2 stored.oxu lz.oxu bwt.oxu
(cd corpus && tar cf ../corpus.tar text.dat x86.dat)
(cd corpus && "$mkoxu" -m stored stored.oxu text.dat x86.dat && mv stored.oxu ..)
(cd corpus && "$mkoxu" -m lz -X lz.oxu text.dat x86.dat && mv lz.oxu ..)
(cd corpus && "$mkoxu" -m bwt -b 900k -X bwt.oxu text.dat x86.dat && mv bwt.oxu ..)
gzip -6 -c corpus.tar >corpus.tar.gz
bzip2 -9 -c corpus.tar >corpus.tar.bz2

# ---- Timing --------------------------------------------------------------------

prep='rm -rf out && mkdir out'

# median_seconds NAME COMMAND: median wall time of the command, each run
# after a fresh output directory.
median_seconds() {
    local name=$1 cmd=$2
    if ((have_hyperfine)); then
        hyperfine --style none --warmup 1 --runs "$runs" --prepare "$prep" \
            --export-csv "time-$name.csv" -n "$name" "$cmd" >/dev/null
        # Columns: command,mean,stddev,median,...
        awk -F, 'NR == 2 { print $4 }' "time-$name.csv"
    else
        local i t0 t1
        : >"time-$name.txt"
        eval "$prep" && eval "$cmd"  # warm-up
        for ((i = 0; i < runs; i++)); do
            eval "$prep"
            t0=$(date +%s%N)
            eval "$cmd"
            t1=$(date +%s%N)
            echo $((t1 - t0)) >>"time-$name.txt"
        done
        sort -n "time-$name.txt" | awk '{ t[NR] = $1 } END { printf "%.6f\n", t[int((NR + 1) / 2)] / 1e9 }'
    fi
}

# max_rss_kb COMMAND: peak resident memory of one run.
max_rss_kb() {
    eval "$prep"
    /usr/bin/time -v sh -c "$1" 2>"rss.txt" >/dev/null
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' rss.txt
}

check_tree() {
    cmp -s out/text.dat corpus/text.dat && cmp -s out/x86.dat corpus/x86.dat ||
        { say "FAILED: $1 did not reproduce the corpus"; exit 1; }
}
check_tar() {
    cmp -s out/corpus.tar corpus.tar || { say "FAILED: $1 did not reproduce the tar file"; exit 1; }
}

declare -a rows
# measure LABEL TOOL FILE COMMAND CHECK
measure() {
    local label=$1 tool=$2 file=$3 cmd=$4 check=$5 secs rss
    say "timing $label / $tool"
    secs=$(median_seconds "${label}-${tool%% *}" "$cmd")
    rss=$(max_rss_kb "$cmd")
    "$check" "$tool"
    rows+=("$label|$tool|$(stat -c %s "$file")|$secs|$rss")
}

measure stored unoxu stored.oxu "$unoxu -oout stored.oxu >/dev/null" check_tree
measure stored cat corpus.tar "cat corpus.tar >out/corpus.tar" check_tar
measure LZ unoxu lz.oxu "$unoxu -oout lz.oxu >/dev/null" check_tree
measure LZ "gzip -d" corpus.tar.gz "gzip -dc corpus.tar.gz >out/corpus.tar" check_tar
measure BWT unoxu bwt.oxu "$unoxu -oout bwt.oxu >/dev/null" check_tree
measure BWT "bzip2 -d" corpus.tar.bz2 "bzip2 -dc corpus.tar.bz2 >out/corpus.tar" check_tar
rm -rf out

# ---- Report --------------------------------------------------------------------

timer=$([[ $have_hyperfine == 1 ]] && echo "hyperfine" || echo "timing loop")
printf 'corpus: %d bytes (text %d, x86 code %d); median of %d runs (%s); outputs written to files\n' \
    "$raw_bytes" "$text_bytes" "$code_bytes" "$runs" "$timer"
printf '%-7s %-9s %12s %7s %10s %9s %10s\n' method tool size ratio "extract s" "MB/s" "max RSS kB"
for row in "${rows[@]}"; do
    IFS='|' read -r label tool size secs rss <<<"$row"
    awk -v l="$label" -v t="$tool" -v z="$size" -v s="$secs" -v r="$rss" -v raw="$raw_bytes" \
        'BEGIN { printf "%-7s %-9s %12d %6.2f%% %10.3f %9.1f %10d\n", l, t, z, 100 * z / raw, s, raw / s / 1e6, r }'
done

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Extraction benchmark: unoxu against gzip -d, bzip2 -d and cat on the same
# corpus (bench/make_corpus.sh: text and x86 code found on this machine),
# with libdeflate-gunzip and lbzip2 -d -n 1 (one thread) measured beside
# them as the faster references.  Those rows run unoxu on one thread
# (UNOXU_THREADS=1).
#
# Decoding on every core: the corpus split into a tree of files (many
# members, mkoxu's default units) as an LZ and a block-sorting archive, and
# the corpus as one single block-sorting unit, each extracted with unoxu's
# default thread count (every CPU the process may use) against gzip -d and
# bzip2 -d on one thread, with lbzip2 -d on every core beside; then a
# scaling table of those three archives at 1, 2, 4 and 8 threads with the
# peak memory of each setting.  Beside them, the tree written with no
# decoding at all (tar xf of its tar file, one thread): the least time that
# an extractor writing the files from one thread needs.
#
# A real tree as well: the first 60 MB (REAL_MB) of regular files, in path
# order, of this machine's Python library and C headers (several thousand
# files: sources, byte code, shared libraries), archived with 8 MiB units
# as LZ and as block-sorting archives.  unoxu on every core against
# `tar -xf` of the same tree uncompressed (nothing decoded), and the
# block-sorting one against tar fed by `lbzip2 -d` on every core.
#
# Reading order and thread count (bench/orders: archives written with the
# writer library, members walked through the library into a sink that
# keeps nothing, one thread unless said):
#  - tails: two units of TAILS_MB MiB of zeros (default 1024) with 100 small
#    members at their ends, the directory alternating between the tails,
#    against the same units with the directory in member order (bound 2);
#  - tree-rev: every member of the real LZ tree last to first, against
#    first to last (bound 2);
#  - all cores against one thread (bound 1.1): unoxu on the corpus as a
#    single LZ unit and on an archive of a few KB, and the walks of the
#    tails archive and of a heads archive (two units of 1000 small members
#    and 64 MiB of zeros each, the directory alternating between them).
#
# BASELINE=/path/to/unoxu adds two rows: the LZ and block-sorting archives on
# one thread against that binary (an earlier build), in the same paired
# rounds, to show a change's effect free of the machine's load.
#
# The corpus is archived with mkoxu as stored, LZ and block-sorting archives
# (LZ and block-sorting with 32-bit call translation for code; block sizes
# as a writer would pick them: 960k stored blocks, which keep no history,
# 900k block-sorting blocks, the default 512k LZ blocks), and its tar file
# is compressed with gzip -6 and bzip2 -9.  Every tool writes its output to
# files in a fresh directory.  Timing goes in rounds: each round runs unoxu
# and then each peer of the row once, back to back, so that a change in the
# machine's load hits both sides of a ratio alike; a row's ratio is the
# median over the rounds of unoxu's time divided by the peer's.  Outputs are
# compared with the corpus, and unoxu's peak memory is taken with
# /usr/bin/time -v.
#
# Usage: bench/run.sh      environment: RUNS (rounds, >= 5, default 7),
#                          CORPUS_MB (default 60), BENCH_DIR (work
#                          directory), BUILD_DIR (build directory),
#                          REAL_MB (default 60), BASELINE (an unoxu to compare),
#                          TAILS_MB (default 1024)
# Prerequisites beyond CI's machine: Debian's libdeflate-tools and lbzip2,
# which the script installs with apt-get when they are missing (their rows
# stay empty when it cannot).
# Exit status 0 when every row meets its bound, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
((runs >= 5)) || runs=5
corpus_mb=${CORPUS_MB:-60}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/unoxu-bench}
build=${BUILD_DIR:-$root/build-bench}

# Bounds on unoxu's time over the peer's, and on its peak memory (per
# decoding thread).
declare -A bound=([stored]=3 [LZ]=0.35 [BWT]=0.67 [LZ-tree]=0.2 [BWT-tree]=0.2 [BWT-unit]=0.25
    [LZ-real]=1.4 [BWT-real]=0.8 [LZ-base]=1.0 [BWT-base]=1.0)
declare -A aim=([stored]=2 [LZ]=0.3 [BWT]=0.5 [LZ-tree]=0.12 [BWT-tree]=0.14 [BWT-unit]=0.15
    [LZ-real]=1.1 [BWT-real]=0.6 [LZ-base]=0.85 [BWT-base]=0.85)
real_mb=${REAL_MB:-60}
baseline=${BASELINE:-}
max_rss_bound_kb=10240
all_threads=$(nproc)

say() { printf '%s\n' "$*" >&2; }

# ---- Tools -------------------------------------------------------------------

say "building unoxu, mkoxu and unoxu_orders in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUNOXU_TESTS=OFF -DUNOXU_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target unoxu mkoxu unoxu_orders >/dev/null
unoxu=$build/unoxu
mkoxu=$build/tools/mkoxu
orders=$build/bench/orders/unoxu_orders

missing=()
command -v libdeflate-gunzip >/dev/null 2>&1 || missing+=(libdeflate-tools)
command -v lbzip2 >/dev/null 2>&1 || missing+=(lbzip2)
if ((${#missing[@]})); then
    say "installing Debian's ${missing[*]}"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } \
        >/dev/null 2>&1 || say "could not install ${missing[*]}: those columns stay empty"
fi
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

# archive NAME OPTIONS...: writes NAME.oxu unless it is newer than the corpus
# and mkoxu and was written with the same options.
archive() {
    local name=$1
    shift
    if [[ -s $name.oxu && $name.oxu -nt $mkoxu && $name.oxu -nt corpus/.mb &&
        $(cat "$name.opts" 2>/dev/null) == "$*" ]]; then
        return
    fi
    say "writing $name.oxu ($*)"
    rm -f "$name.oxu"
    (cd corpus && "$mkoxu" "$@" "../$name.oxu" text.dat x86.dat)
    echo "$*" >"$name.opts"
}
archive stored -m stored -b 960k
archive lz -m lz -X
archive bwt -m bwt -b 900k -X
archive bwt-unit -m bwt -b 900k -X -U 0
archive lz-unit -m lz -X -U 0
if [[ ! -s corpus.tar.bz2 || corpus.tar.bz2 -ot corpus/.mb ]]; then
    say "writing corpus.tar, .gz and .bz2"
    (cd corpus && tar cf ../corpus.tar text.dat x86.dat)
    gzip -6 -c corpus.tar >corpus.tar.gz
    bzip2 -9 -c corpus.tar >corpus.tar.bz2
fi

# The tree: the corpus cut into files of 48k (text) and 300k (code) in a
# few folders, archived from the folder "tree" with mkoxu's default units.
if [[ ! -d tree || tree -ot corpus/.mb ]]; then
    say "writing the tree of files and tree.tar, .gz and .bz2"
    rm -rf tree && mkdir -p tree/text tree/code
    split -a 4 -b 48k corpus/text.dat tree/text/t
    split -a 4 -b 300k corpus/x86.dat tree/code/c
    for d in tree/text tree/code; do
        for f in "$d"/*; do
            sub=$d/${f: -2:1}
            mkdir -p "$sub" && mv "$f" "$sub/"
        done
    done
    tar cf tree.tar tree
    gzip -6 -c tree.tar >tree.tar.gz
    bzip2 -9 -c tree.tar >tree.tar.bz2
    rm -f lz-tree.oxu bwt-tree.oxu
fi
tree_archive() {
    local name=$1
    shift
    [[ -s $name.oxu && $name.oxu -nt $mkoxu && $(cat "$name.opts" 2>/dev/null) == "$*" ]] && return
    say "writing $name.oxu ($*)"
    rm -f "$name.oxu"
    local from=tree
    [[ $name == *-real ]] && from=realtree
    "$mkoxu" "$@" "$name.oxu" "$from"
    echo "$*" >"$name.opts"
}
tree_archive lz-tree -m lz -X
tree_archive bwt-tree -m bwt -b 900k -X

# The real tree: regular files of the Python library and the C headers, in
# path order, up to REAL_MB.
if [[ ! -d realtree || $(cat realtree.mb 2>/dev/null) != "$real_mb" ]]; then
    say "copying a real tree of $real_mb MB (Python library, C headers)"
    rm -rf realtree realtree.tar realtree.tar.bz2 lz-real.oxu bwt-real.oxu
    find /usr/lib/python3* /usr/include -type f -readable -printf '%s %p\n' 2>/dev/null | sort -k2 |
        awk -v max=$((real_mb * 1024 * 1024)) '{ if (sum + $1 > max) exit; sum += $1; print substr($0, index($0, " ") + 1) }' \
            >realtree.list || true  # awk stops reading at the size: the pipe's writers end on SIGPIPE
    mkdir realtree
    tar cf - -T realtree.list 2>/dev/null | tar xf - -C realtree
    tar cf realtree.tar realtree
    if command -v lbzip2 >/dev/null; then lbzip2 -9 -c realtree.tar >realtree.tar.bz2; fi
    echo "$real_mb" >realtree.mb
fi
tree_archive lz-real -m lz -X -U 8m
tree_archive bwt-real -m bwt -b 900k -X -U 8m

# ---- Timing --------------------------------------------------------------------

prep() { rm -rf out && mkdir out; }

# seconds COMMAND: wall time of one run, after a fresh output directory.
seconds() {
    local t0 t1
    prep
    t0=$EPOCHREALTIME
    eval "$1"
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.6f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

max_rss_kb() {
    prep
    /usr/bin/time -v sh -c "$1" 2>rss.txt >/dev/null
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' rss.txt
}

# check_tree TOOL: unoxu's output equals what was archived.
check_tree() {
    if [[ -d out/realtree ]]; then
        diff -r -q out/realtree realtree >/dev/null || { say "FAILED: $1 did not reproduce the real tree"; exit 1; }
        return
    fi
    if [[ -d out/tree ]]; then
        diff -r -q out/tree tree >/dev/null || { say "FAILED: $1 did not reproduce the tree"; exit 1; }
        return
    fi
    cmp -s out/text.dat corpus/text.dat && cmp -s out/x86.dat corpus/x86.dat ||
        { say "FAILED: $1 did not reproduce the corpus"; exit 1; }
}
# check_tar TOOL: the peer's output equals the tar file it was made from.
check_tar() {
    local made
    made=$(ls out)
    if [[ -d out/$made ]]; then
        diff -r -q "out/$made" "$made" >/dev/null || { say "FAILED: $1 did not reproduce $made"; exit 1; }
        return
    fi
    cmp -s "out/$made" "$made" || { say "FAILED: $1 did not reproduce $made"; exit 1; }
}

declare -a rows
status=0
# row LABEL ARCHIVE PEER PEERCMD FASTPEER FASTCMD [THREADS]: RUNS rounds of
# unoxu, the peer and the fast peer (FASTCMD empty: none).  THREADS: 1 (the
# default) runs unoxu with UNOXU_THREADS=1; "all" leaves its default.
row() {
    local label=$1 arch=$2 peer=$3 peer_cmd=$4 fast=$5 fast_cmd=$6 threads=${7:-1}
    local ucmd="UNOXU_THREADS=$threads $unoxu -oout $arch >/dev/null" i tu tp tf
    local rss_bound=$max_rss_bound_kb
    if [[ $threads == all ]]; then
        ucmd="$unoxu -oout $arch >/dev/null"
        rss_bound=$((max_rss_bound_kb * all_threads))
    fi
    local -a u=() p=() f=() rp=() rf=()
    say "timing $label: unoxu, $peer${fast_cmd:+, $fast} ($runs rounds)"
    eval "prep; $ucmd; prep; $peer_cmd"  # warm the page cache
    [[ -n $fast_cmd ]] && eval "prep; $fast_cmd"
    for ((i = 0; i < runs; i++)); do
        tu=$(seconds "$ucmd")
        tp=$(seconds "$peer_cmd")
        u+=("$tu") p+=("$tp")
        rp+=("$(awk -v a="$tu" -v b="$tp" 'BEGIN { print a / b }')")
        if [[ -n $fast_cmd ]]; then
            tf=$(seconds "$fast_cmd")
            f+=("$tf")
            rf+=("$(awk -v a="$tu" -v b="$tf" 'BEGIN { print a / b }')")
        fi
    done
    seconds "$ucmd" >/dev/null && check_tree unoxu
    seconds "$peer_cmd" >/dev/null
    if [[ $peer == baseline ]]; then check_tree baseline; else check_tar "$peer"; fi
    if [[ -n $fast_cmd ]]; then seconds "$fast_cmd" >/dev/null && check_tar "$fast"; fi
    local mu mp mf=- ratio fratio=- rss verdict
    mu=$(printf '%s\n' "${u[@]}" | median)
    mp=$(printf '%s\n' "${p[@]}" | median)
    ratio=$(printf '%s\n' "${rp[@]}" | median)
    if [[ -n $fast_cmd ]]; then
        mf=$(printf '%s\n' "${f[@]}" | median)
        fratio=$(printf '%s\n' "${rf[@]}" | median)
    fi
    rss=$(max_rss_kb "$ucmd")
    verdict=$(awk -v r="$ratio" -v b="${bound[$label]}" -v m="$rss" -v mb="$rss_bound" \
        'BEGIN { print (r <= b && m <= mb) ? "pass" : "FAIL" }')
    [[ $verdict == pass ]] || status=1
    rows+=("$label|$(stat -c %s "$arch")|$mu|$peer|$mp|$ratio|${bound[$label]}|${aim[$label]}|$fast|$mf|$fratio|$rss|$verdict")
}

# scaling ARCHIVE...: for 1, 2, 4 and 8 threads, the median time of RUNS
# runs of unoxu on each archive and its peak memory.
declare -a scaling_rows
scaling() {
    local arch t i base mt rss line
    for arch in "$@"; do
        say "scaling on $arch: 1, 2, 4, 8 threads ($runs runs each)"
        line=$arch base=
        for t in 1 2 4 8; do
            local -a ts=()
            for ((i = 0; i < runs; i++)); do
                ts+=("$(seconds "UNOXU_THREADS=$t $unoxu -oout $arch >/dev/null")")
            done
            check_tree "unoxu with $t threads"
            mt=$(printf '%s\n' "${ts[@]}" | median)
            [[ -n $base ]] || base=$mt
            rss=$(max_rss_kb "UNOXU_THREADS=$t $unoxu -oout $arch >/dev/null")
            ((rss <= max_rss_bound_kb * t)) || status=1
            line+="|$mt|$(awk -v a="$base" -v b="$mt" 'BEGIN { printf "%.2f", a / b }')|$rss"
        done
        scaling_rows+=("$line")
    done
}

row stored stored.oxu cat "cat corpus.tar >out/corpus.tar" - ""
row LZ lz.oxu "gzip -d" "gzip -dc corpus.tar.gz >out/corpus.tar" \
    libdeflate-gunzip "$(command -v libdeflate-gunzip >/dev/null && echo 'libdeflate-gunzip -c corpus.tar.gz >out/corpus.tar')"
row BWT bwt.oxu "bzip2 -d" "bzip2 -dc corpus.tar.bz2 >out/corpus.tar" \
    "lbzip2 -n 1" "$(command -v lbzip2 >/dev/null && echo 'lbzip2 -d -n 1 -c corpus.tar.bz2 >out/corpus.tar')"
lbzip2_all() { command -v lbzip2 >/dev/null && echo "lbzip2 -d -n $all_threads -c $1 >out/${1%.bz2}"; }
row LZ-tree lz-tree.oxu "gzip -d" "gzip -dc tree.tar.gz >out/tree.tar" \
    libdeflate-gunzip "$(command -v libdeflate-gunzip >/dev/null && echo 'libdeflate-gunzip -c tree.tar.gz >out/tree.tar')" all
row BWT-tree bwt-tree.oxu "bzip2 -d" "bzip2 -dc tree.tar.bz2 >out/tree.tar" \
    "lbzip2 -n $all_threads" "$(lbzip2_all tree.tar.bz2)" all
row BWT-unit bwt-unit.oxu "bzip2 -d" "bzip2 -dc corpus.tar.bz2 >out/corpus.tar" \
    "lbzip2 -n $all_threads" "$(lbzip2_all corpus.tar.bz2)" all

row LZ-real lz-real.oxu "tar -xf" "tar xf realtree.tar -C out" - "" all
row BWT-real bwt-real.oxu "$(command -v lbzip2 >/dev/null && echo tar+lbzip2 || echo 'tar -xf')" \
    "$(if command -v lbzip2 >/dev/null; then echo "lbzip2 -d -n $all_threads -c realtree.tar.bz2 | tar xf - -C out"; else echo "tar xf realtree.tar -C out"; fi)" \
    - "" all
if [[ -n $baseline ]]; then
    row LZ-base lz.oxu baseline "UNOXU_THREADS=1 $baseline -oout lz.oxu >/dev/null" - ""
    row BWT-base bwt.oxu baseline "UNOXU_THREADS=1 $baseline -oout bwt.oxu >/dev/null" - ""
fi

# The tree written with no decoding at all: tar xf of the uncompressed
# tree.tar (in the page cache) on one thread, in rounds with gzip -d.  An
# extractor that creates and writes the files on one thread, in order, as
# unoxu does, cannot take less than this, whatever decodes on the other
# cores: it is printed beside the tree rows.
floor_tree() {
    local i tt tp
    local -a t=() r=()
    say "timing the tree written without decoding: tar xf, gzip -d ($runs rounds)"
    for ((i = 0; i < runs; i++)); do
        tt=$(seconds "tar xf tree.tar -C out")
        tp=$(seconds "gzip -dc tree.tar.gz >out/tree.tar")
        t+=("$tt")
        r+=("$(awk -v a="$tt" -v b="$tp" 'BEGIN { print a / b }')")
    done
    prep
    tar xf tree.tar -C out && check_tree "tar xf"
    floor_seconds=$(printf '%s\n' "${t[@]}" | median)
    floor_ratio=$(printf '%s\n' "${r[@]}" | median)
}
floor_tree
scaling lz-tree.oxu bwt-tree.oxu bwt-unit.oxu

# ---- Reading order and thread count ---------------------------------------------

tails_mb=${TAILS_MB:-1024}
# order_archive NAME KIND MB: NAME.oxu written by unoxu_orders unless it is
# newer than the helper and was written with the same size.
order_archive() {
    local name=$1 kind=$2 mb=$3
    [[ -s $name.oxu && $name.oxu -nt $orders && $(cat "$name.opts" 2>/dev/null) == "$kind $mb" ]] && return
    say "writing $name.oxu ($kind, $mb MiB of zeros per unit)"
    rm -f "$name.oxu"
    "$orders" write "$kind" "$name.oxu" "$mb"
    echo "$kind $mb" >"$name.opts"
}
order_archive tails tails "$tails_mb"
order_archive tails-in-order tails-in-order "$tails_mb"
order_archive heads heads 64
if [[ ! -s small.oxu || small.oxu -ot $mkoxu ]]; then
    rm -rf small && mkdir small
    head -c 6000 corpus/text.dat >small/a.txt
    head -c 3000 corpus/x86.dat >small/b.bin
    rm -f small.oxu && "$mkoxu" small.oxu small >/dev/null
fi

# pair_row LABEL COMMAND PEER PEERCOMMAND BOUND AIM: RUNS rounds of the
# command and the peer back to back; the median of the ratios against the
# bound.
declare -a order_rows
pair_row() {
    local label=$1 cmd=$2 peer=$3 peer_cmd=$4 b=$5 a=$6 i tc tp
    local -a c=() p=() r=()
    say "timing $label: $peer ($runs rounds)"
    eval "prep; $cmd" || { say "FAILED: $label"; exit 1; }
    eval "prep; $peer_cmd" || { say "FAILED: $label ($peer)"; exit 1; }
    for ((i = 0; i < runs; i++)); do
        tc=$(seconds "$cmd")
        tp=$(seconds "$peer_cmd")
        c+=("$tc") p+=("$tp")
        r+=("$(awk -v x="$tc" -v y="$tp" 'BEGIN { print x / y }')")
    done
    local mc mp ratio verdict
    mc=$(printf '%s\n' "${c[@]}" | median)
    mp=$(printf '%s\n' "${p[@]}" | median)
    ratio=$(printf '%s\n' "${r[@]}" | median)
    verdict=$(awk -v x="$ratio" -v y="$b" 'BEGIN { print x <= y ? "pass" : "FAIL" }')
    [[ $verdict == pass ]] || status=1
    order_rows+=("$label|$mc|$peer|$mp|$ratio|$b|$a|$verdict")
}
pair_row tails "$orders walk tails.oxu 1" "in order" "$orders walk tails-in-order.oxu 1" 2 1.2
pair_row tree-rev "$orders walk lz-real.oxu 1 reverse" "in order" "$orders walk lz-real.oxu 1" 2 1.3
pair_row LZ-unit-all "$unoxu -oout lz-unit.oxu >/dev/null" "1 thread" \
    "UNOXU_THREADS=1 $unoxu -oout lz-unit.oxu >/dev/null" 1.1 1.0
pair_row small-all "$unoxu -oout small.oxu >/dev/null" "1 thread" \
    "UNOXU_THREADS=1 $unoxu -oout small.oxu >/dev/null" 1.1 1.0
pair_row tails-all "$orders walk tails.oxu 0" "1 thread" "$orders walk tails.oxu 1" 1.1 1.0
pair_row heads-all "$orders walk heads.oxu 0" "1 thread" "$orders walk heads.oxu 1" 1.1 1.0
rm -rf out

# ---- Report --------------------------------------------------------------------

printf 'corpus: %d bytes (text %d, x86 code %d); %d rounds, medians; outputs written to files\n' \
    "$raw_bytes" "$text_bytes" "$code_bytes" "$runs"
printf '%-7s %10s %8s | %-9s %8s %7s %5s %5s | %-17s %8s %7s | %8s %s\n' \
    archive "size" "unoxu s" peer "peer s" ratio must aim "fast peer" "s" ratio "RSS kB" ""
for r in "${rows[@]}"; do
    IFS='|' read -r label size mu peer mp ratio must aimv fast mf fratio rss verdict <<<"$r"
    awk -v l="$label" -v z="$size" -v mu="$mu" -v p="$peer" -v mp="$mp" -v r="$ratio" -v b="$must" \
        -v a="$aimv" -v f="$fast" -v mf="$mf" -v fr="$fratio" -v m="$rss" -v v="$verdict" 'BEGIN {
        printf "%-7s %10d %8.3f | %-9s %8.3f %7.3f %5s %5s | %-17s %8s %7s | %8d %s\n",
            l, z, mu, p, mp, r, b, a, f, (mf == "-" ? "-" : sprintf("%.3f", mf)),
            (fr == "-" ? "-" : sprintf("%.3f", fr)), m, v }'
done
printf 'ratio: median over the rounds of unoxu time / peer time; must: bound on it; RSS bound %d kB\n' \
    "$max_rss_bound_kb"
printf '(-tree, -unit rows: unoxu on all %d CPUs, RSS bound %d kB per thread)\n' "$all_threads" "$max_rss_bound_kb"
printf 'the tree written without decoding (tar xf tree.tar, one thread): %.3f s, %.3f of gzip -d\n\n' \
    "$floor_seconds" "$floor_ratio"
printf 'scaling: median seconds, speed-up over 1 thread, peak RSS kB (bound %d kB x threads)\n' "$max_rss_bound_kb"
printf '%-13s | %-24s | %-24s | %-24s | %-24s\n' archive "1 thread" "2 threads" "4 threads" "8 threads"
for r in "${scaling_rows[@]}"; do
    IFS='|' read -r arch t1 s1 m1 t2 s2 m2 t4 s4 m4 t8 s8 m8 <<<"$r"
    printf '%-13s | %7.3f s %5sx %6d kB | %7.3f s %5sx %6d kB | %7.3f s %5sx %6d kB | %7.3f s %5sx %6d kB\n' \
        "$arch" "$t1" "$s1" "$m1" "$t2" "$s2" "$m2" "$t4" "$s4" "$m4" "$t8" "$s8" "$m8"
done
printf '\nreading order and threads (%d rounds, medians; -all: every CPU against UNOXU_THREADS=1)\n' "$runs"
printf '%-12s %8s | %-9s %8s %7s %5s %5s %s\n' row "s" peer "peer s" ratio must aim ""
for r in "${order_rows[@]}"; do
    IFS='|' read -r label mc peer mp ratio must aimv verdict <<<"$r"
    printf '%-12s %8.3f | %-9s %8.3f %7.3f %5s %5s %s\n' "$label" "$mc" "$peer" "$mp" "$ratio" "$must" "$aimv" "$verdict"
done
exit "$status"

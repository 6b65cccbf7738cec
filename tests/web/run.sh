#!/bin/sh
# SPDX-License-Identifier: MIT
# The browser page's tests: builds the WebAssembly library and the page
# (web/build.sh), then
#  1. the fuzz corpus, its regressions and the sample listed and tested by
#     the same C program built natively and for WebAssembly (run by Node):
#     the two outputs must be identical;
#  2. the page end to end in Debian's Chromium (e2e.mjs, with playwright-core
#     from npm, pinned in package-lock.json), on the sample and on archives
#     made here with mkoxu.
# Usage: tests/web/run.sh [NATIVE_BUILD_DIR]   (a build with the tests; default build)
# Installs Emscripten and Chromium from Debian's packages when they are
# missing; needs node and npm.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$(cd "${1:-$root/build}" && pwd)
cd "$root"

packages="emscripten chromium"
"$root"/tests/install_packages.sh $packages

web/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. The same results from both builds, on the corpus and on damaged copies
#    of it.
set -- "$root"/tests/fuzz/corpus/*.oxu "$root"/tests/fuzz/regressions/crash-* "$root/examples/sample.oxu"
node tests/web/mutants.mjs "$work/mutants" "$@"
set -- "$@" "$work"/mutants/*
"$native/tests/corpus_check" "$@" >"$work/native.txt"
node --no-experimental-fetch "$root/build-wasm/web/corpus_check_wasm.js" "$@" >"$work/wasm.txt"
if ! cmp -s "$work/native.txt" "$work/wasm.txt"; then
    diff "$work/native.txt" "$work/wasm.txt" | head -20
    echo "web: the WebAssembly build decodes the corpus differently"
    exit 1
fi
echo "web: $# archives, $(grep -c '^    read' "$work/native.txt") members" \
     "($(grep -c '^    read -' "$work/native.txt") failing) decode alike in both builds"

# 2. The page in the browser.
files=$work/files
mkdir -p "$files/tree/sub" "$files/markup"
head -c 300000 /dev/urandom >"$files/tree/noise.bin"
seq 1 40000 >"$files/tree/sub/numbers.txt"
cp "$root/examples/sample/hello.c" "$files/tree/hello.c"
echo "nothing to see" >"$files/markup/markup_name_0000000000000000000000.txt"
cp "$root/examples/sample/docs/readme.txt" "$files/markup/readme.txt"
(cd "$files/tree" && "$native/tools/mkoxu" -f -m random -S 5 -b 64k "$work/soak.oxu" noise.bin sub hello.c >/dev/null)
(cd "$files/markup" && "$native/tools/mkoxu" -f -D stored "$work/markup.oxu" markup_name_0000000000000000000000.txt readme.txt >/dev/null)
(cd tests/web && npm ci --no-audit --no-fund --silent)
node tests/web/e2e.mjs "$root/build-wasm/page" "$native" "$work" \
    "$root/examples/sample.oxu" "$work/soak.oxu" "$work/markup.oxu"
cp "$work/page.png" "$root/build-wasm/page.png"
echo "web: screenshot of the loaded page: build-wasm/page.png"

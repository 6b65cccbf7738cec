#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs all the tests twice: an optimised build, and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer in which any
# report fails the test (leak detection on).  The build directories and the
# sanitizer settings are the presets of CMakePresets.json.  Continuous
# integration runs "tests/run_all.sh ci": the presets ci-release and ci-asan,
# the same with warnings as errors.  Then the multi-threaded tests with
# ThreadSanitizer (preset tsan).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
prefix=${1:+$1-}

for preset in "${prefix}release" "${prefix}asan"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

# The tests that decode on several threads, under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

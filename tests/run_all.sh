#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs all the tests twice: an optimised build, and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer in which any
# report fails the test (leak detection on).  The build directories and the
# sanitizer settings are the presets of CMakePresets.json.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Regenerates examples/sample.oxu from the files under examples/sample/:
# a directory tree with text (coded LZ and block-sorted), a C source and
# incompressible bytes (stored), in one unit of 8 KiB blocks, with an
# archive comment.  Usage: examples/make_sample.sh [path/to/mkoxu]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkoxu=${1:-$here/../build/tools/mkoxu}
cd "$here/sample"
# Fixed times, so that the archive does not depend on the checkout.
find . -exec touch -d '2026-12-01 10:30' {} +
"$mkoxu" -f -m mix -b 8k -v \
  -c "unoxu sample archive: a directory tree with text, code and noise" \
  ../sample.oxu docs data hello.c

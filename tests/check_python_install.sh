#!/bin/sh
# SPDX-License-Identifier: MIT
# The Python package as a user installs it, without network: a virtual
# environment of Debian's Python (which has setuptools and wheel), then
# `pip install --no-build-isolation ./python`, which builds the shared
# library with CMake and puts it into the package.  The installed package
# then lists and tests the sample archive from outside the source tree.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -m venv --system-site-packages "$work/env"
"$work/env/bin/pip" install --quiet --no-build-isolation --no-index "$root/python"
cd "$work"
"$work/env/bin/python" - "$root/examples/sample.oxu" <<'PY'
import sys
import oxu
with oxu.open(sys.argv[1]) as arc:
    names = [m.name for m in arc if not m.is_dir]
    assert names == ["docs/readme.txt", "docs/words.txt", "data/noise.bin", "hello.c"], names
    assert arc.testall() == []
    assert oxu.__file__.startswith(sys.prefix), oxu.__file__
print("python package: installed", oxu.version, "from", oxu.__file__)
PY
"$work/env/bin/python" -m oxu test "$root/examples/sample.oxu"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs those of the named Debian packages that are not installed yet
# (apt-get update first) and does nothing when all are there: how .ci/run
# and the checks that need tools a fresh machine lacks (the Windows and
# browser stages) get them.
# Usage: tests/install_packages.sh PACKAGE...
set -eu
missing=
for package in "$@"; do
    dpkg-query -W -f '${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^ii' ||
        missing="$missing $package"
done
if [ -n "$missing" ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

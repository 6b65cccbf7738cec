#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the browser page into build-wasm/page: the library compiled to
# WebAssembly with Debian's Emscripten (apt-get install emscripten), and the
# page's files beside it.  Serve that folder with any static server, e.g.
#     python3 -m http.server --bind 127.0.0.1 8000 --directory build-wasm/page
# and open http://127.0.0.1:8000/.
#
# Debian's Emscripten keeps a read-only, frozen cache of system libraries;
# this build uses a configuration of its own with a cache in the build
# folder (built on first use: a few minutes, once).  Node's modules from
# Debian (acorn, for the optimiser) live in /usr/share/nodejs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-wasm
mkdir -p "$build/em-cache"
config=$build/em-config.py
if [ ! -f "$config" ]; then
    # Debian's configuration, unfrozen, with our cache (its last line has no line feed).
    { sed 's/^FROZEN_CACHE = .*/FROZEN_CACHE = False/' /usr/share/emscripten/.emscripten; echo
      echo "CACHE = '$build/em-cache'"; } > "$config"
fi
export EM_CONFIG="$config"
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
cd "$root"
cmake --preset wasm
cmake --build --preset wasm -j "$(nproc)"
echo "page: $build/page/index.html"

#!/usr/bin/env bash
# Installs what is missing, builds the library and the demo (Release), and retouches the
# bundled sample pictures into ./retouched.jpg and ./retouched-astronaut.jpg.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DVPL_BUILD_TESTS=OFF -DVPL_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo -j"$(nproc)" --target porcelane >/dev/null
build/demo/tools/porcelane/porcelane

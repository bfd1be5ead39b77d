#!/usr/bin/env bash
# Builds and runs the whole test suite three times: natively, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and as an ARMv7 cross build run under qemu-user.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
jobs=$(nproc)
run() {
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "build/$name" "$@" >"build-$name.log" 2>&1 || { cat "build-$name.log"; exit 1; }
  rm -f "build-$name.log"
  cmake --build "build/$name" -j"$jobs" 2>&1 | grep -E 'warning|error|Error' || true
  cmake --build "build/$name" -j"$jobs" >/dev/null
  ctest --test-dir "build/$name" --output-on-failure -j"$jobs"
}
mkdir -p build
run native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVPL_BUILD_BENCH=ON
run sanitize -DCMAKE_BUILD_TYPE=Debug -DVPL_SANITIZE=ON -DVPL_BUILD_BENCH=OFF
run armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVPL_BUILD_BENCH=OFF -DVPL_BUILD_TOOLS=OFF

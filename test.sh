#!/usr/bin/env bash
# Builds and runs the whole test suite three times: natively, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and as an ARMv7 cross build run under qemu-user; then fuzzes
# the public interface for about a minute (libFuzzer, clang, both sanitizers).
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

echo "== fuzz"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVPL_FUZZ=ON -DVPL_SANITIZE=ON \
    -DVPL_BUILD_TESTS=OFF -DVPL_BUILD_TOOLS=OFF -DVPL_BUILD_BENCH=OFF >build-fuzz.log 2>&1 || { cat build-fuzz.log; exit 1; }
rm -f build-fuzz.log
cmake --build build/fuzz -j"$jobs" --target vpl_public_fuzz >/dev/null
# New inputs go to a scratch folder; the committed seeds are only read. A fixed seed makes
# the run repeatable (longer runs with other seeds are for exploring). A failing input is
# kept as build/fuzz/crash-*: add it to tests/fuzz/corpus/ and as a test in tests/api.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! build/fuzz/tests/fuzz/vpl_public_fuzz -seed=1 -max_total_time=60 -timeout=30 -rss_limit_mb=2048 -max_len=40000 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/ "$work" tests/fuzz/corpus >build/fuzz/fuzz.log 2>&1; then
  tail -n 60 build/fuzz/fuzz.log
  exit 1
fi
grep -E "^stat::number_of_executed_units|^Done" build/fuzz/fuzz.log || true

#!/usr/bin/env bash
# Builds everything and runs the whole test suite; exits non-zero on any failure.
# After the release build: valgrind's leak check of the runner, the whole
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency test under ThreadSanitizer, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh valgrind clang libclang-rt-14-dev tmux
jobs=$(nproc)

echo "== release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" -LE valgrind

echo "== valgrind: the runner on the examples, with reconfigurations and batches, leaks nothing"
ctest --preset release -L valgrind

# Each sanitizer test preset carries its runtime options (no recovery, the
# first report is final) and runs only what its build holds.
echo "== asan: whole suite with AddressSanitizer (and LeakSanitizer) and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== tsan: concurrency test with ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan

echo "== fuzz: each libFuzzer target for 15 s, then the committed corpora once more"
./fuzz.sh 15
./fuzz.sh --replay

#!/usr/bin/env bash
# Builds everything and runs the whole test suite; exits non-zero on any failure.
# After the release build: valgrind's leak check of the runner, the whole
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency test under ThreadSanitizer, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh valgrind clang libclang-rt-14-dev
jobs=$(nproc)

echo "== release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" -LE valgrind

echo "== valgrind: the runner on the examples, with reconfigurations and batches, leaks nothing"
ctest --preset release -L valgrind

# Any sanitizer report fails the run: the code is built without recovery,
# and the runtime options make the first report final.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/hardening/tsan.supp"

echo "== asan: whole suite with AddressSanitizer (and LeakSanitizer) and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== tsan: concurrency test with ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target tolvane-plugin-tests
ctest --preset tsan -R '^Concurrency\.'

echo "== fuzz: each libFuzzer target for 15 s, then the committed corpora once more"
./fuzz.sh 15
./fuzz.sh --replay

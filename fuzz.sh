#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each one for
# SECONDS (default 60), starting from its committed seed corpus. New inputs go
# to build/fuzz/work/<target>, crash inputs to build/fuzz/artifacts/<target>;
# a crash input waits in fuzz/crashes/<target>/ until its fix is in, then
# moves to fuzz/corpus/<target>/ so every replay keeps checking it.
# With --replay, only runs every committed corpus input once.
# Exits non-zero when any target fails.
set -euo pipefail
cd "$(dirname "$0")"
# Any sanitizer report is final, whoever calls this script.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

replay=false
seconds=60
for argument in "$@"; do
    case "$argument" in
    --replay) replay=true ;;
    *[!0-9]* | "")
        echo "usage: ./fuzz.sh [--replay] [SECONDS]" >&2
        exit 2
        ;;
    *) seconds=$argument ;;
    esac
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
targets=()
for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    if [ -x "$build/fuzz/$target" ]; then
        targets+=("$target")
    else
        echo "note: no fuzz target built for corpus $corpus" >&2
    fi
done

# Inputs are generated up to 4 KiB; longer ones the targets build themselves.
options=(-timeout=20 -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1)
failed=()
for target in "${targets[@]}"; do
    mkdir -p "$build/work/$target" "$build/artifacts/$target"
    log="$build/artifacts/$target/last-run.log"
    if $replay; then
        echo "-- $target: replaying $(find "fuzz/corpus/$target" -type f | wc -l) committed inputs"
        run=("$build/fuzz/$target" "${options[@]}" -runs=0 "fuzz/corpus/$target")
    else
        echo "-- $target: fuzzing for ${seconds}s"
        run=("$build/fuzz/$target" "${options[@]}" -max_total_time="$seconds"
             -artifact_prefix="$build/artifacts/$target/" "$build/work/$target" "fuzz/corpus/$target")
    fi
    if "${run[@]}" >"$log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" | tr '\n' ' ' || true
        echo
    else
        echo "FAILED: $target (log: $log)" >&2
        grep -E 'ERROR|SUMMARY|property violated|Test unit written' "$log" >&2 || tail -20 "$log" >&2
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets failed: ${failed[*]}" >&2
    exit 1
fi

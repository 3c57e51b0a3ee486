#!/usr/bin/env bash
# Installs what the build needs, builds the release preset and runs the
# example through tolvane-run; extra arguments go to tolvane-run, and later
# options replace the example's (./run.sh --input my.jsonl reads your file).
# Build messages go to standard error, so standard output holds only readings.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

"$root/scripts/install-deps.sh" >&2
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
# Only the plugin, the host stand-in and the runner: the tests are test.sh's.
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset run -j "$jobs") >&2

exec "$root/build/release/bin/tolvane-run" \
    --config "$root/examples/category.json" \
    --input "$root/examples/readings.jsonl" \
    "$@"

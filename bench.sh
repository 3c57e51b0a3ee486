#!/usr/bin/env bash
# Builds the benchmarks (Release, preset "bench"), runs them once and prints
# readings per second per case, the throughput ratios against their targets
# and the peak memory that a stream of distinct asset names costs; then, when
# the runner is built, times it over a million generated readings with the
# filter enabled, disabled and enabled with --stats, beside a plain copy of the
# same lines with the same JSON library (bench/plain_copy.cpp) and with
# simdjson (bench/plain_copy_simdjson.cpp), and over the
# extra workloads (names the match cache cannot hold all of, and long names)
# with the filter enabled and disabled; with RUNNER_INSTRUCTIONS=1 it counts
# the instructions of the runs under callgrind, and those of the pass on names
# cycling below and past the match cache's bound.
# Each target is reported as PASS or MISS; only a failed build or run makes
# the script fail.
#
# Every case runs several repetitions in the same run, interleaved at random
# with the other cases' so that all of them meet the machine in the same
# states; the figures are the fastest repetition (other work on the machine
# only ever slows one down), with the median beside it. The runner's verdict
# is the median of paired rounds (see below).
#
# Modes (BENCH_MODE, or the first argument):
#   default  about five minutes on a fresh clone: 5 repetitions of at least
#            0.5 s of timed work per case, 15 runner rounds.
#   long     (BENCH_MODE=long or ./bench.sh --long) steadier figures for
#            comparing two builds, a quarter of an hour or so: 15
#            repetitions of at least 2 s each, 31 runner rounds, and the
#            runner's instructions counted under callgrind.
# BENCH_REPETITIONS, BENCH_MIN_TIME (seconds), RUNNER_ROUNDS and
# RUNNER_INSTRUCTIONS override what the mode picks.
set -euo pipefail
cd "$(dirname "$0")"

mode=${BENCH_MODE:-default}
case "${1:-}" in
--long) mode=long ;;
"") ;;
*)
    echo "usage: $0 [--long]" >&2
    exit 2
    ;;
esac
case "$mode" in
default) repetitions=5 min_time="" rounds=15 instructions=0 ;;
long) repetitions=15 min_time=2 rounds=31 instructions=1 ;;
*)
    echo "error: BENCH_MODE is '$mode'; it must be 'default' or 'long'" >&2
    exit 2
    ;;
esac
repetitions=${BENCH_REPETITIONS:-$repetitions}
min_time=${BENCH_MIN_TIME:-$min_time}
rounds=${RUNNER_ROUNDS:-$rounds}
instructions=${RUNNER_INSTRUCTIONS:-$instructions}

./scripts/install-deps.sh
jobs=$(nproc)
((jobs > 8)) && jobs=8

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"

build=build/bench
results=$build/bench-results.json
echo "== benchmarks ($mode mode: $repetitions repetitions${min_time:+ of at least $min_time s})"
"$build/bench/tolvane-bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    ${min_time:+--benchmark_min_time="$min_time"} --benchmark_out="$results" --benchmark_out_format=json

python3 - "$results" <<'EOF'
import json
import statistics
import sys

runs = {}
seconds = {}  # each repetition's wall-clock time, which a load's threads do not hide
counters = {}
for entry in json.load(open(sys.argv[1]))["benchmarks"]:
    if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
        continue
    runs.setdefault(entry["run_name"], []).append(entry["items_per_second"])
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get("time_unit", "ns")]
    seconds.setdefault(entry["run_name"], []).append(entry["real_time"] * scale)
    counters[entry["run_name"]] = entry

def best(name):
    return max(runs[name])

print()
print("%-28s %16s %16s" % ("readings per second", "best", "median"))
for name, values in runs.items():
    if name.startswith(("BM_NameMemory", "BM_KeyShape", "BM_LoadKey", "BM_LoadRules", "BM_LoadPlainRules",
                        "BM_RunnerStart", "BM_WorkCeiling", "BM_HostileReadings", "BM_Check")):
        continue
    print("%-28s %16.0f %16.0f" % (name, max(values), statistics.median(values)))

shapes = [name for name in runs if name.startswith("BM_KeyShape/")]
if shapes:
    print()
    print("%-28s %14s %14s" % ("matcher cost per key shape", "64 B name", "4 KiB name"))
    for key in dict.fromkeys(counters[name].get("label", "") for name in shapes):
        cells = []
        for length in ("64", "4096"):
            found = [name for name in shapes if counters[name].get("label") == key and name.endswith("/" + length)]
            cells.append("%11.0f ns" % (1e9 / statistics.median(runs[found[0]])) if found else "%14s" % "n/a")
        print("%-28s %s %s" % (key, cells[0], cells[1]))
# The milliseconds one run of each case takes, by its label.
for prefix, title in (("BM_WorkCeiling/", "one match at the work ceiling"), ("BM_LoadKey/", "loading one rule")):
    cases = [name for name in runs if name.startswith(prefix)]
    if cases:
        print()
        print("%-34s %14s" % (title, "median"))
        for name in cases:
            print("%-34s %11.1f ms" % (counters[name].get("label", name), 1e3 / statistics.median(runs[name])))
# Readings that hostile keys make as costly as they can: one reading's work
# budget bounds each, whatever the keys.
hostile = [name for name in runs if name.startswith("BM_HostileReadings/")]
if hostile:
    print()
    print("%-64s %10s %10s" % ("one reading under hostile keys", "median", "worst"))
    for name in hostile:
        entry = counters[name]
        print("%-64s %7.1f ms %7.1f ms" % (entry.get("label", name)[:64], entry["median_ms"], entry["worst_ms"]))
# A whole configure of many keys: its items are the rules loaded.
print()
for prefix, what in (("BM_LoadRules/", "pattern keys"), ("BM_LoadPlainRules/", "plain keys"),
                     ("BM_RunnerStart/", "pattern keys, the runner's start")):
    for name in runs:
        if name.startswith(prefix):
            count = int(name.split("/")[1])
            print("loading %d %s: %.3f s (median; fastest %.3f s)" % (count, what, statistics.median(seconds[name]),
                  min(seconds[name])))
# The runner's --check of 10,000 keys, and how it decided their pairs.
for name in runs:
    if name.startswith("BM_Check/"):
        entry = counters[name]
        took = statistics.median(seconds[name])
        print("%-4s --check of %s keys: %.2f s (target < 10 s); pairs: %.0f set apart by their openings, %.0f proved "
              "to share no name, %.0f sharing a name, %.0f not proved" % ("PASS" if took < 10 else "MISS",
              name.split("/")[1], took, entry["apart"], entry["disjoint"], entry["sharing"], entry["not_proved"]))
# The runner's start beside the plugin's own load of the same rules.
start = [name for name in runs if name.startswith("BM_RunnerStart/100000")]
load = [name for name in runs if name.startswith("BM_LoadRules/100000")]
if start and load:
    ratio = statistics.median(seconds[start[0]]) / statistics.median(seconds[load[0]])
    print("%-4s runner start / BM_LoadRules/100000 = %.2f, medians (target <= 1.3)" % ("PASS" if ratio <= 1.3 else "MISS",
                                                                                    ratio))
print()
ratios = [
    ("BM_ManyRules/1000/10000", "BM_OneRule", 0.5),
    ("BM_ManyRules/1000/10000", "BM_Reference/100", 1000),
]
for top, bottom, target in ratios:
    ratio = best(top) / best(bottom)
    median = statistics.median(runs[top]) / statistics.median(runs[bottom])
    verdict = "PASS" if ratio >= target else "MISS"
    print("%-4s %s / %s = %.2f (target >= %g; medians %.2f)" % (verdict, top, bottom, ratio, target, median))
# Unseen names, the plugin's matching beside RE2::Set over the same keys in
# the same run (time a name: at most 1), and 100,000 rules beside 1,000 (at
# most 2). A throughput ratio: the reference's rate over the plugin's.
for what, plugin, other, target in (
        ("bench's 1,000 rules: plugin / RE2::Set", "BM_UnseenMatch/0/0", "BM_UnseenMatch/0/1", 1.0),
        ("1,000 unfiled keys: plugin / RE2::Set", "BM_UnseenMatch/1/0", "BM_UnseenMatch/1/1", 1.0),
        ("20,000 unfiled keys: plugin / RE2::Set", "BM_UnseenMatch/2/0", "BM_UnseenMatch/2/1", 1.0),
        ("100,000 rules / 1,000 rules, the plugin", "BM_UnseenMatch/3/0", "BM_UnseenMatch/0/0", 2.0)):
    if plugin in runs and other in runs:
        ratio = best(other) / best(plugin)
        median = statistics.median(runs[other]) / statistics.median(runs[plugin])
        print("%-4s unseen names, %s = %.2f in time (target <= %g; medians %.2f)" % (
            "PASS" if ratio <= target else "MISS", what, ratio, target, median))
# Names cycling past the match cache's bound, beside names it holds (a time
# ratio: 1 is no cost).
for names in ("60000", "200000"):
    top, bottom = "BM_ManyRules/1000/" + names, "BM_ManyRules/1000/10000"
    if top in runs and bottom in runs:
        print("     %s names cycling past the match cache's bound / 10,000 = %.2f in time (for comparison; medians "
              "%.2f)" % (names, best(bottom) / best(top), statistics.median(runs[bottom]) / statistics.median(runs[top])))
# What taking the key's groups into the values costs, beside the same cut
# fields filled from a macro (throughput ratios: 1 is no cost).
for names, suffix in (("repeated names", "1"), ("unseen names", "0")):
    top, bottom = "BM_Captures/1/" + suffix, "BM_Captures/0/" + suffix
    if top in runs and bottom in runs:
        print("     captures / macros, %s = %.2f (for comparison; medians %.2f)" % (names, best(top) / best(bottom),
              statistics.median(runs[top]) / statistics.median(runs[bottom])))

growth = [counters.get(name, {}).get("peak_growth_KiB") for name in
          ("BM_NameMemory/10000/iterations:1/repeats:1", "BM_NameMemory/1000000/iterations:1/repeats:1")]
limit = 4096
if None in growth:
    print("n/a  peak memory growth: not measured here (see the benchmark's error above)")
else:
    few, many = growth
    verdict = "PASS" if many - few <= limit else "MISS"
    print("%-4s peak memory growth: %.0f KiB for 10,000 distinct names, %.0f KiB for 1,000,000; "
          "%.0f KiB more (target <= %d KiB)" % (verdict, few, many, many - few, limit))
EOF

runner=$build/bin/tolvane-run
if [ ! -x "$runner" ]; then
    echo "== runner: $runner is not built; its throughput is not measured"
    exit 0
fi

echo
echo "== runner: 1,000,000 readings, 1,000 rules, filter enabled and disabled; plain copies of the lines"
plain=$build/bin/tolvane-plain-copy
simd=$build/bin/tolvane-plain-copy-simdjson
workload=$build/runner-workload
# The extra workloads (bench/runner_workload.py): name, readings, and the
# target on enabled / disabled, in time here and in instructions below.
extra_workloads="unseen:400000:1.3 long-1025:50000:1.5 long-65536:1000:1.5"
for file in readings.jsonl readings-unseen.jsonl readings-long-1025.jsonl readings-long-65536.jsonl; do
    if [ ! -s "$workload/$file" ] || [ bench/runner_workload.py -nt "$workload/$file" ]; then
        python3 bench/runner_workload.py "$workload"
        break
    fi
done
python3 - "$runner" "$workload" "$rounds" "$plain" "$simd" <<'EOF'
import os
import statistics
import subprocess
import sys
import time

runner, workload, rounds, plain, simd = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
readings = os.path.join(workload, "readings.jsonl")


def timed(state):
    # "stats" is the enabled run with --stats on; "plain" and "simdjson" the plain copies.
    if state in ("plain", "simdjson"):
        command = [plain if state == "plain" else simd, readings, os.devnull]
    else:
        stats = ["--stats", os.devnull] if state == "stats" else []
        config = "enabled" if state == "stats" else state
        command = [runner, "--log-level", "error", "--no-summary", "--config", os.path.join(workload, config + ".json"),
                   "--input", readings, "--output", os.devnull] + stats
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


# Each round runs both states back to back, alternating which goes first, so
# that a machine slowing down or speeding up over a round does not always
# favour the same one. The verdict is the median of the rounds' own ratios:
# the two runs of a round share the machine's state of the moment, where the
# fastest run of each state may come from moments far apart.
best = {}
pairs = []
stats_pairs = []
plain_pairs = []
simd_pairs = []
for round_number in range(rounds):
    order = ("plain", "simdjson", "disabled", "enabled", "stats")
    if round_number % 2:
        order = order[::-1]
    elapsed = {state: timed(state) for state in order}
    for state, seconds in elapsed.items():
        best[state] = min(best.get(state, seconds), seconds)
    pairs.append(elapsed["enabled"] / elapsed["disabled"])
    stats_pairs.append(elapsed["stats"] / elapsed["enabled"])
    plain_pairs.append(elapsed["disabled"] / elapsed["plain"])
    simd_pairs.append(elapsed["disabled"] / elapsed["simdjson"])
for state in ("disabled", "enabled", "stats", "plain", "simdjson"):
    print("%-8s best of %d: %.2f s (%.0f readings per second)" % (state, rounds, best[state], 1e6 / best[state]))
ratio = statistics.median(pairs)
print("%-4s enabled / disabled = %.2f, the median of the %d rounds' own ratios (target <= 1.25; "
      "the best runs' ratio %.2f; rounds %s)"
      % ("PASS" if ratio <= 1.25 else "MISS", ratio, rounds, best["enabled"] / best["disabled"],
         " ".join("%.2f" % pair for pair in pairs)))
print("     with --stats / enabled = %.3f, the median of the rounds' own ratios (for comparison; the target "
      "<= 1.05 is on instructions, RUNNER_INSTRUCTIONS=1)" % statistics.median(stats_pairs))
print("     disabled / plain copy = %.2f, the median of the rounds' own ratios (for comparison; the target "
      "<= 1.10 is on instructions, RUNNER_INSTRUCTIONS=1)" % statistics.median(plain_pairs))
print("     disabled / simdjson copy = %.2f, the median of the rounds' own ratios (for comparison)"
      % statistics.median(simd_pairs))
EOF

echo
echo "== runner: names the match cache cannot hold all of (200,000 distinct, cycling), and a few long names repeated"
python3 - "$runner" "$workload" "$rounds" $extra_workloads <<'EOF'
import os
import statistics
import subprocess
import sys
import time

runner, workload, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])


def timed(state, name):
    start = time.perf_counter()
    subprocess.run([runner, "--log-level", "error", "--no-summary", "--config", os.path.join(workload, state + ".json"),
                    "--input", os.path.join(workload, "readings-%s.jsonl" % name), "--output", os.devnull], check=True)
    return time.perf_counter() - start


# Paired rounds, as for the bench workload above.
for row in sys.argv[4:]:
    name, readings, target = row.split(":")
    target = float(target)
    best = {}
    pairs = []
    for round_number in range(rounds):
        order = ("disabled", "enabled") if round_number % 2 == 0 else ("enabled", "disabled")
        elapsed = {state: timed(state, name) for state in order}
        for state, seconds in elapsed.items():
            best[state] = min(best.get(state, seconds), seconds)
        pairs.append(elapsed["enabled"] / elapsed["disabled"])
    ratio = statistics.median(pairs)
    print("%-4s %s (%s readings): enabled / disabled = %.2f, the median of the %d rounds' own ratios (target <= %g; "
          "best runs %.3f s and %.3f s)" % ("PASS" if ratio <= target else "MISS", name, readings, ratio, rounds, target,
                                            best["enabled"], best["disabled"]))
EOF

# Timings on a shared machine swing with whatever else it runs; instruction
# counts do not. In the long mode or on request, both runs are counted under
# callgrind (a few minutes) to give a ratio that repeats exactly from run to
# run.
if [ "$instructions" = 1 ]; then
    ./scripts/install-deps.sh valgrind
    echo
    echo "== runner under callgrind: instructions executed, filter enabled and disabled; the plain copies"
    valgrind --tool=callgrind --callgrind-out-file="$build/callgrind.plain" "$plain" "$workload/readings.jsonl" \
        /dev/null 2>"$build/callgrind.plain.log" &
    valgrind --tool=callgrind --callgrind-out-file="$build/callgrind.simdjson" "$simd" "$workload/readings.jsonl" \
        /dev/null 2>"$build/callgrind.simdjson.log" &
    for state in disabled enabled stats; do
        config=$state stats=()
        [ "$state" = stats ] && config=enabled stats=(--stats /dev/null)
        valgrind --tool=callgrind --callgrind-out-file="$build/callgrind.$state" "$runner" --log-level warn --no-summary \
            --config "$workload/$config.json" --input "$workload/readings.jsonl" --output /dev/null "${stats[@]}" \
            2>"$build/callgrind.$state.log" &
    done
    for row in $extra_workloads; do
        name=${row%%:*}
        for state in disabled enabled; do
            valgrind --tool=callgrind --callgrind-out-file="$build/callgrind.$name.$state" "$runner" --log-level warn \
                --no-summary --config "$workload/$state.json" --input "$workload/readings-$name.jsonl" --output /dev/null \
                2>"$build/callgrind.$name.$state.log" &
        done
    done
    # The pass alone on names cycling below and past the match cache's
    # bound, counted in the one function the timed work is (ingestBatch).
    for names in 10000 60000 200000; do
        valgrind --tool=callgrind --callgrind-out-file="$build/callgrind.cycling.$names" \
            --toggle-collect='*ingestBatch*' "$build/bench/tolvane-bench" \
            --benchmark_filter="BM_ManyRules/1000/$names\$" --benchmark_min_time=20 \
            >/dev/null 2>"$build/callgrind.cycling.$names.log" &
    done
    wait
    python3 - "$build" $extra_workloads <<'PYEOF'
import re
import sys


def collected(name):
    text = open("%s/callgrind.%s.log" % (sys.argv[1], name)).read()
    return int(re.search(r"Collected : (\d+)", text).group(1))


counts = {}
for state in ("disabled", "enabled", "stats", "plain", "simdjson"):
    counts[state] = collected(state)
    print("%-8s %15d instructions (%.0f per reading)" % (state, counts[state], counts[state] / 1e6))
# Beside each ratio, what the one run costs more than the other a reading:
# the ratio moves with the runner's own cost under both, the difference not.
ratio = counts["enabled"] / counts["disabled"]
print("%-4s enabled / disabled = %.3f in instructions (target <= 1.17; %.0f more a reading)"
      % ("PASS" if ratio <= 1.17 else "MISS", ratio, (counts["enabled"] - counts["disabled"]) / 1e6))
ratio = counts["stats"] / counts["enabled"]
print("%-4s with --stats / enabled = %.3f in instructions (target <= 1.04; %.0f more a reading)"
      % ("PASS" if ratio <= 1.04 else "MISS", ratio, (counts["stats"] - counts["enabled"]) / 1e6))
ratio = counts["disabled"] / counts["plain"]
print("%-4s disabled / plain copy = %.3f in instructions (target <= 1.10)" % ("PASS" if ratio <= 1.10 else "MISS", ratio))
print("     disabled / simdjson copy = %.3f in instructions (for comparison)" % (counts["disabled"] / counts["simdjson"]))


# Readings of a cycling run: the calls of ingestBatch, a batch of 100 each.
def cycled(names):
    text = open("%s/callgrind.cycling.%s" % (sys.argv[1], names)).read()
    ids = set(re.findall(r"^c?fn=\((\d+)\) [^\n]*ingestBatch", text, re.M))
    calls = sum(int(count) for callee, count in re.findall(r"^cfn=\((\d+)\)[^\n]*\ncalls=(\d+)", text, re.M)
                if callee in ids)
    return collected("cycling." + names) / (calls * 100)


below = cycled("10000")
for names, target in (("60000", 1.2), ("200000", None)):
    past = cycled(names)
    verdict = ("PASS" if past / below <= target else "MISS") if target else "    "
    print("%-4s names cycling through %s, past the match cache's bound / 10,000 = %.2f in instructions (%s%.0f and "
          "%.0f a reading)" % (verdict, names, past / below, "target <= %g; " % target if target else "", past, below))
for row in sys.argv[2:]:
    name, readings, target = row.split(":")
    disabled, enabled = collected(name + ".disabled"), collected(name + ".enabled")
    ratio = enabled / disabled
    print("%-4s %s (%s readings): enabled / disabled = %.3f in instructions (target <= %s; %d and %d)"
          % ("PASS" if ratio <= float(target) else "MISS", name, readings, ratio, target, enabled, disabled))
PYEOF
fi

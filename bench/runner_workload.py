#!/usr/bin/env python3
"""Writes the runner's throughput workload: 1,000 rules (900 plain asset
names, 100 patterns with character classes, alternations and ".*") as an
enabled and a disabled configuration, and readings with three datapoints whose
asset names cycle through 10,000 distinct names, half of them matching a rule.
The rules and names follow the same shapes as the benchmark cases; names
separate their parts with "_", since "${ASSET}" puts them into the device,
where a "/" would leave the reading unhinted.

Beside them, with the same configurations, the extra workloads of the
runner's bench (fewer readings each, to keep the bench's time):
readings-unseen.jsonl, whose 200,000 distinct names (same shapes, half of
them matching) cycle through more names than the match cache holds, and
readings-long-1025.jsonl and readings-long-65536.jsonl, whose few distinct
names of that many bytes match a pattern key and repeat."""

import argparse
import json
import os
import random


def plain_key(index):
    return "meter-%05d" % index


def pattern_key(k):
    shape = k % 4
    if shape == 0:
        return "site%d_(pump|valve|fan)[0-9]{2}_.*" % k
    if shape == 1:
        return "line%d\\.(temp|pres)[A-Z][0-9]*.*" % k
    if shape == 2:
        return ".*_cell%d_(in|out)[0-9a-f]+" % k
    return "(north|south)-zone%d-[a-z]+.*" % k


def pattern_hit(k, serial):
    shape = k % 4
    if shape == 0:
        return "site%d_%s%02d_flow%d" % (k, ("pump", "valve", "fan")[serial % 3], serial % 100, serial)
    if shape == 1:
        return "line%d.%s%s%d" % (k, ("temp", "pres")[serial % 2], chr(ord("A") + serial % 26), serial)
    if shape == 2:
        return "plant%d_cell%d%s%x" % (serial, k, "_in" if serial % 2 else "_out", serial)
    return "%s-zone%d-%sx.v%d" % ("north" if serial % 2 else "south", k, chr(ord("a") + serial % 26), serial)


def pattern_miss(k, serial):
    shape = k % 4
    if shape == 0:
        return "site%d_motor%02d_flow%d" % (k, serial % 100, serial)
    if shape == 1:
        return "line%d.temp%d" % (k, serial)
    if shape == 2:
        return "plant%d_cell%d_up%x" % (serial, k, serial)
    return "east-zone%d-x.v%d" % (k, serial)


def rules(count):
    plain = count * 9 // 10
    hints = {}
    for i in range(plain):
        hints[plain_key(i)] = {"group": "plant%d" % (i % 7), "messageType": "DDATA", "edgeNode": "gateway1",
                               "device": "${ASSET}"}
    for k in range(count - plain):
        hints[pattern_key(k)] = {"group": "area%d" % (k % 5), "messageType": "DDATA", "edgeNode": "gateway1",
                                 "device": "${ASSET}"}
    return hints


def names(rule_count, count):
    plain = rule_count * 9 // 10
    patterns = rule_count - plain
    matching = count // 2
    result = [plain_key(i) for i in range(min(plain, matching))]
    serial = 0
    while len(result) < matching:
        result.append(pattern_hit(serial % patterns, serial))
        serial += 1
    serial = 0
    while len(result) < count:
        result.append(plain_key(plain + serial) if serial % 2 else pattern_miss(serial // 2 % patterns, serial))
        serial += 1
    random.Random(12345).shuffle(result)
    return result


# The extra workloads: file suffix, readings, distinct names and, for long
# names, their length in bytes.
UNSEEN = ("unseen", 400000, 200000)
LONG = (("long-1025", 50000, 1025), ("long-65536", 1000, 65536))
LONG_DISTINCT = 4


def long_names(length):
    # Each matches the pattern key site0_(pump|valve|fan)[0-9]{2}_.* (k = 0).
    result = []
    for serial in range(LONG_DISTINCT):
        start = "site0_%s%02d_" % (("pump", "valve", "fan")[serial % 3], serial)
        filler = "".join(chr(ord("a") + (serial + i) % 26) for i in range(length - len(start)))
        result.append(start + filler)
    return result


def write_readings(path, count, cycle):
    with open(path, "w") as out:
        lines = []
        for i in range(count):
            lines.append(json.dumps({"asset": cycle[i % len(cycle)],
                                     "datapoints": {"temperature": 20.5 + i % 10, "pressure": 1000 + i % 50,
                                                    "status": "running normally"}},
                                    separators=(",", ":")))
            if len(lines) == 10000:
                out.write("\n".join(lines) + "\n")
                lines = []
        if lines:
            out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("directory")
    parser.add_argument("--readings", type=int, default=1000000)
    parser.add_argument("--rules", type=int, default=1000)
    parser.add_argument("--names", type=int, default=10000)
    args = parser.parse_args()
    os.makedirs(args.directory, exist_ok=True)

    hints = rules(args.rules)
    for state in ("enabled", "disabled"):
        category = {"enable": {"value": "true" if state == "enabled" else "false"}, "hints": {"value": hints}}
        with open(os.path.join(args.directory, state + ".json"), "w") as out:
            json.dump(category, out)

    write_readings(os.path.join(args.directory, "readings.jsonl"), args.readings, names(args.rules, args.names))
    suffix, count, distinct = UNSEEN
    write_readings(os.path.join(args.directory, "readings-%s.jsonl" % suffix), count, names(args.rules, distinct))
    for suffix, count, length in LONG:
        write_readings(os.path.join(args.directory, "readings-%s.jsonl" % suffix), count, long_names(length))

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""--stats, and readings whose hint is refused."""
import json
import os
import unittest

from runner_support import *  # noqa: F401,F403


def output_hint_counts(data, carried):
    """Per asset, (hinted, not hinted) counted from the output, given how many "Tolvane" datapoints each reading
    carried in; datapoints are read as pairs so that a second "Tolvane" shows."""
    counts = {}
    for index, text in enumerate(lines(data)):
        item = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        asset = dict(item)["asset"]
        tolvanes = [name for name, _ in dict(item)["datapoints"] if name == "Tolvane"]
        hinted, unhinted = counts.get(asset, (0, 0))
        counts[asset] = (hinted + 1, unhinted) if len(tolvanes) > carried[index] else (hinted, unhinted + 1)
    return counts


class Stats(TempDir, unittest.TestCase):
    def stats(self, args, data):
        path = self.path("stats.json")
        status, out, err = run(args + ["--stats", path], stdin=data)
        with open(path) as file:
            return status, out, err, json.load(file)

    def test_counts_agree_with_the_hints_in_the_output(self):
        import random
        chooser = random.Random(5)
        first = {"pump[0-9]+": rule(group="p"), "pump.*": rule(group="q"), "boiler": rule(group="b"),
                 "never[0-9]": rule(group="n")}
        second = {"valve.*": rule(group="v"), "boiler": rule(group="b2")}
        names = ["pump1", "pump12", "pumpA", "boiler", "valve1", "sensor%d"]
        items, carried = [], []
        for index in range(600):
            if index == 300:
                items.append({"reconfigure": dict(ENABLED, hints={"value": second})})
                continue
            name = chooser.choice(names)
            name = name % (index % 7) if "%d" in name else name
            reading = {"asset": name, "datapoints": {"n": index}}
            if index % 10 == 0:  # some readings arrive carrying a hint already
                reading["datapoints"]["Tolvane"] = "{}"
            items.append(reading)
            carried.append(1 if index % 10 == 0 else 0)
        status, out, err, report = self.stats(["--config", self.config(dict(ENABLED, hints={"value": first}))],
                                              jsonl(*items))
        self.assertEqual(status, 0, err)
        counts = output_hint_counts(out, carried)
        hinted_total = sum(hinted for hinted, _ in counts.values())
        self.assertEqual(summary(err)[2], hinted_total)
        self.assertEqual((report["readingsIn"], report["readingsOut"], report["readingsHinted"]),
                         (599, 599, hinted_total))

        # Which key hinted is read off the hint's group, which names its rule here. A reading that
        # carried "{}" in and got a hint has the new one last, and json.loads keeps the last.
        by_group = {}
        for item in readings(out):
            text = item["datapoints"].get("Tolvane")
            if text and text != "{}":
                group = json.loads(text)["Group"]
                by_group[group] = by_group.get(group, 0) + 1
        key_of = {"p": "pump[0-9]+", "q": "pump.*", "b": "boiler", "n": "never[0-9]", "v": "valve.*",
                  "b2": "boiler"}
        expected = {}
        for group, key in key_of.items():
            expected[key] = expected.get(key, 0) + by_group.get(group, 0)
        self.assertEqual({rule_["key"]: rule_["hinted"] for rule_ in report["rules"]}, expected)
        self.assertEqual(len(report["rules"]), 5, "every key loaded is listed once, those without hits too")
        hits = [rule_["hinted"] for rule_ in report["rules"]]
        self.assertEqual(hits, sorted(hits, reverse=True), "most hits first")
        unused = [rule_["key"] for rule_ in report["rules"] if rule_["hinted"] == 0]
        self.assertIn("never[0-9]", unused)
        self.assertEqual(unused, sorted(unused), "equal counts in key order")

        # Every name a key matched was hinted (the filter is enabled), so the unhinted are the unmatched.
        unhinted = {asset: counts_[1] for asset, counts_ in counts.items() if counts_[1]}
        self.assertEqual(report["unmatched"]["readings"], sum(unhinted.values()))
        self.assertEqual(report["unmatched"]["assets"], len(unhinted))
        top = sorted(unhinted.items(), key=lambda pair: (-pair[1], pair[0]))[:20]
        self.assertEqual([(item["asset"], item["readings"]) for item in report["unmatched"]["top"]], top)
        self.assertEqual(report["refusedHints"], {"Group": 0, "EdgeNode": 0, "Device": 0})
        self.assertEqual((report["exact"], report["untrackedReadings"], report["matchedNotHinted"]), (True, 0, 0))

    def test_the_summary_and_the_report_count_the_same_readings_hinted(self):
        rules = {"pump[0-9]": rule(edge_node="${line:-0}"), "boiler": rule()}
        # message, reading, whether it leaves with a hint the filter added
        rows = [
            ("hinted", {"asset": "pump1"}, True),
            ("unmatched", {"asset": "sensor"}, False),
            ("refused", {"asset": "pump2", "datapoints": {"line": "a/b"}}, False),
            ("carrying a hint, hinted again", {"asset": "boiler", "datapoints": {"Tolvane": "{}"}}, True),
            ("carrying a hint, unmatched", {"asset": "sensor", "datapoints": {"Tolvane": "{}"}}, False),
            ("carrying a hint, refused", {"asset": "pump3", "datapoints": {"line": "#", "Tolvane": "{}"}}, False),
            ("carrying a hint before its last datapoint, hinted",
             {"asset": "pump4", "datapoints": {"Tolvane": "{}", "line": 1}}, True),
        ]
        data = jsonl(*[reading for _, reading, _ in rows] * 3)
        config = self.config(dict(ENABLED, hints={"value": rules}))
        for batch in ("1", "4", "100"):
            with self.subTest(batch=batch):
                status, out, err, report = self.stats(["--config", config, "--batch", batch], data)
                self.assertEqual(status, 0, err)
                # What the output shows: a reading whose last datapoint is a "Tolvane" it did not end with.
                for (message, reading, hinted), text in zip(rows * 3, lines(out)):
                    pairs = json.loads(text, object_pairs_hook=lambda pairs: pairs)
                    names = [name for name, _ in dict(pairs)["datapoints"]]
                    self.assertEqual(len(names) > len(reading.get("datapoints", {})), hinted, message)
                expected = 3 * sum(hinted for _, _, hinted in rows)
                self.assertEqual(summary(err)[2], expected, err)
                self.assertEqual(report["readingsHinted"], expected)

    def test_a_disabled_filter_hints_nothing_that_its_keys_match(self):
        config = self.config({"hints": {"value": {"pump.*": rule()}}})
        status, out, err, report = self.stats(["--config", config], jsonl({"asset": "pump1"}, {"asset": "x"}))
        self.assertEqual(status, 0, err)
        self.assertEqual((report["readingsHinted"], report["matchedNotHinted"], report["unmatched"]["readings"]),
                         (0, 1, 1))
        self.assertEqual(report["rules"], [{"key": "pump.*", "hinted": 0}])

    def test_equal_counts_are_listed_in_key_order_however_many_keys(self):
        import random
        chooser = random.Random(11)
        keys = ["k%02d" % number for number in range(40)]
        shuffled = keys[:]
        chooser.shuffle(shuffled)
        hits = {key: number % 3 for number, key in enumerate(shuffled)}
        items = [{"asset": key} for key in shuffled for _ in range(hits[key])]
        chooser.shuffle(items)
        config = self.config(dict(ENABLED, hints={"value": {key: rule() for key in shuffled}}))
        status, out, err, report = self.stats(["--config", config], jsonl(*items))
        self.assertEqual(status, 0, err)
        self.assertEqual([(item["key"], item["hinted"]) for item in report["rules"]],
                         sorted(hits.items(), key=lambda pair: (-pair[1], pair[0])))

    def test_readings_a_key_matched_but_that_got_no_hint(self):
        rules = {"site/.*": rule(device="${ASSET}"), "pump[0-9]": rule(edge_node="${line:-0}")}
        data = [{"asset": "site/a"}, {"asset": "site/b"}, {"asset": "pump1", "datapoints": {"line": "a#b"}},
                {"asset": "pump2"}, {"asset": "other"}]
        # message, "enable", (hinted, matchedNotHinted, refused by field, unmatched readings)
        cases = [
            ("enabled: the refused hints", "true", (1, 3, {"Group": 0, "EdgeNode": 1, "Device": 2}, 1)),
            ("disabled: every match, and no hint refused", "false",
             (0, 4, {"Group": 0, "EdgeNode": 0, "Device": 0}, 1)),
        ]
        for message, enable, expected in cases:
            with self.subTest(message):
                config = self.config({"enable": {"value": enable}, "hints": {"value": rules}})
                status, out, err, report = self.stats(["--config", config], jsonl(*data))
                self.assertEqual(status, 0, err)
                self.assertEqual((report["readingsHinted"], report["matchedNotHinted"], report["refusedHints"],
                                  report["unmatched"]["readings"]), expected)

    def test_endless_distinct_names_keep_memory_bounded_and_say_the_counts_are_lower_bounds(self):
        limit = 65536
        config = self.config(dict(ENABLED, hints={"value": {"hit.*": rule()}}))
        again = jsonl({"reconfigure": dict(ENABLED, hints={"value": {"hit.*": rule()}})})

        def names(first, count):
            return b"".join(b'{"asset":"n%d"}\n' % index for index in range(first, first + count))

        # message, input, then (readings in, hinted, untracked, unmatched readings, unmatched assets, the top
        # unmatched name, the rules' counts)
        cases = [
            # Past the limit, names are no longer told apart; the totals stay exact.
            ("more distinct names than the table of names holds",
             names(0, limit + 500) + jsonl({"asset": "hit1"}, {"asset": "n0"}),
             (limit + 502, 1, 501, limit + 1, limit, {"asset": "n0", "readings": 2}, [{"key": "hit.*", "hinted": 0}])),
            # Each part fits the table of names, which starts over with the rules; the unmatched ones overflow.
            ("more unmatched names across a reconfiguration than the table of unmatched names holds",
             names(0, 40000) + jsonl({"asset": "n0"}) + again + names(40000, 40000) + jsonl({"asset": "hit1"}),
             (80002, 1, 0, 80001, limit, {"asset": "n0", "readings": 2}, [{"key": "hit.*", "hinted": 1}])),
        ]
        for message, data, expected in cases:
            with self.subTest(message):
                status, out, err, report = self.stats(["--config", config, "--output", os.devnull], data)
                self.assertEqual(status, 0, err)
                self.assertFalse(report["exact"])
                self.assertEqual((report["readingsIn"], report["readingsHinted"], report["untrackedReadings"],
                                  report["unmatched"]["readings"], report["unmatched"]["assets"],
                                  report["unmatched"]["top"][0], report["rules"]), expected)
                self.assertEqual(report["readingsOut"], report["readingsIn"])

    def test_stats_file_that_cannot_be_written_is_a_usage_error(self):
        status, out, err = run(["--stats", self.path("missing/dir/stats.json")], stdin=b"")
        self.assertEqual(status, 2, err)
        self.assertIn("statistics file", err)


class RefusedHints(TempDir, unittest.TestCase):
    """A hint whose expanded group, edge node or device would break its topic is not attached."""
    RULES = {"site/.*": {"group": "${grp:-g}", "messageType": "DDATA", "edgeNode": "${line:-0}",
                         "device": "${ASSET}"},
             "pump[0-9]": rule("g", "DDATA", "${line:-0}", "${ASSET}")}
    READINGS = [
        ({"asset": "pump1", "datapoints": {"line": 4}}, {"Group": "g", "EdgeNode": "4", "Device": "pump1"}),
        ({"asset": "site/pump1"}, None),
        ({"asset": "sensor"}, None),
        ({"asset": "pump2", "datapoints": {"line": "a+b"}}, None),
        ({"asset": "pump3", "datapoints": {"line": 1e16}}, None),
        ({"asset": "pump4", "datapoints": {"line": 7}}, {"Group": "g", "EdgeNode": "7", "Device": "pump4"}),
    ]

    def test_mixed_readings_keep_their_order_and_only_sound_hints_are_attached_and_counted(self):
        config = self.config(dict(ENABLED, hints={"value": self.RULES}))
        tracking = self.path("tracking.jsonl")
        stats = self.path("stats.json")
        status, out, err = run(["--config", config, "--tracking", tracking, "--output", "-", "--stats", stats],
                               stdin=jsonl(*[reading for reading, _ in self.READINGS]))
        self.assertEqual(status, 0, err)
        written = readings(out)
        self.assertEqual([item["asset"] for item in written], [reading["asset"] for reading, _ in self.READINGS])
        for item, (reading, expected) in zip(written, self.READINGS):
            with self.subTest(asset=reading["asset"]):
                text = item["datapoints"].get("Tolvane")
                if expected is None:
                    self.assertIsNone(text, "an unsound or missing hint leaves the reading unchanged")
                    self.assertEqual(len(item["datapoints"]), len(reading.get("datapoints", {})))
                else:
                    hint_ = json.loads(text)
                    self.assertEqual({name: hint_[name] for name in expected}, expected)
        self.assertIn("WARN: Hint for filter 'tolvane' not created for asset 'site/pump1' (key 'site/.*'): "
                      "Device 'site/pump1' holds '/', '+', '#' or NUL once its macros are expanded", err)
        self.assertIn("EdgeNode 'a+b' holds", err)
        self.assertIn("EdgeNode '1e+16' holds", err)
        # The summary counts what was attached; the tracker saw every match.
        self.assertEqual(summary(err), (6, 6, 2, 0))
        with open(tracking) as file:
            self.assertEqual(len(file.read().splitlines()), 5)
        with open(stats) as file:
            report = json.load(file)
        self.assertEqual(report["readingsHinted"], 2)
        self.assertEqual(report["refusedHints"], {"Group": 0, "EdgeNode": 2, "Device": 1})

    def test_explain_names_the_refused_field(self):
        config = self.config(dict(ENABLED, hints={"value": self.RULES}))
        status, out, err = run(["--config", config, "--explain"],
                               stdin=jsonl({"asset": "site/pump1"}, {"asset": "pump2", "datapoints": {"line": "#"}}))
        self.assertEqual(status, 0, err)
        self.assertEqual(readings(out), [
            {"asset": "site/pump1", "keys": ["site/.*"], "applies": "site/.*", "captures": [], "hint": None,
             "refused": {"field": "Device", "value": "site/pump1",
                         "why": "holds '/', '+', '#' or NUL once its macros are expanded"}, "topic": None},
            {"asset": "pump2", "keys": ["pump[0-9]"], "applies": "pump[0-9]", "captures": [], "hint": None,
             "refused": {"field": "EdgeNode", "value": "#",
                         "why": "holds '/', '+', '#' or NUL once its macros are expanded"}, "topic": None}])


if __name__ == "__main__":
    main()

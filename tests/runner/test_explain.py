#!/usr/bin/env python3
"""--explain: which keys match each name and which one applies."""
import json
import os
import re
import unittest

from runner_support import *  # noqa: F401,F403


OVERLAP_CONFIG = os.path.join(EXAMPLES, "overlap-category.json")
OVERLAP_READINGS = os.path.join(EXAMPLES, "overlap-readings.jsonl")
OVERLAP_EXPLAINED = os.path.join(EXAMPLES, "overlap-explained.jsonl")

AMBIGUOUS = re.compile(r"WARN: Asset '(.*)' is matched by (\d+) keys: (.*); which of them applies depends on the "
                       r"order of the hint table, not on the order of the configuration$")


def explained(data):
    return [json.loads(line) for line in lines(data)]


def first_hints(data):
    """Asset name to the hint object its first output reading carries, or None."""
    found = {}
    for item in readings(data):
        text = item["datapoints"].get("Tolvane")
        found.setdefault(item["asset"], json.loads(text) if text is not None else None)
    return found


def generated_rules_and_names(seed):
    """Keys that overlap, nest and miss, each rule naming itself in its group, and names over the same alphabet."""
    import random
    chooser = random.Random(seed)
    keys = ["a1", "b2", "ab", "a[0-9]", "a.*", "(a|b)1", "[ab][0-9]+", ".*1", "b+", "a?b?", "(ab)+", "[^a]2",
            "a\\d{2}", "1|2", "b.a"]
    rules = {key: rule(group="r%d" % index, edge_node="${v:-none}", device="${ASSET}")
             for index, key in enumerate(keys)}
    names = ["".join(chooser.choice("ab12") for _ in range(chooser.randint(1, 4))) for _ in range(300)]
    return keys, rules, names


class Explain(TempDir, unittest.TestCase):
    def test_worked_example_reproduces_the_committed_explanation_byte_for_byte(self):
        with open(OVERLAP_EXPLAINED, "rb") as file:
            expected = file.read()
        status, out, err = run(["--explain", "--config", OVERLAP_CONFIG, "--input", OVERLAP_READINGS])
        self.assertEqual(out, expected)
        self.assertEqual(status, 1, err)
        warnings = [AMBIGUOUS.match(line).groups() for line in err.splitlines() if AMBIGUOUS.match(line)]
        self.assertEqual(warnings, [("pump1", "2", "'%s'" % "', '".join(explained(expected)[0]["keys"]))])
        self.assertEqual(sorted(explained(expected)[0]["keys"]), ["pump.*", "pump[0-9]+"])
        # No reading is passed on.
        self.assertEqual(summary(err), (5, 0, 0, 0))

    def test_overlapping_disjoint_and_unmatched_keys(self):
        cases = [
            # message, keys, asset, keys expected to match, exit status
            ("two patterns match one name", ["pump[0-9]+", "pump.*"], "pump1", {"pump[0-9]+", "pump.*"}, 1),
            ("a plain name and a pattern match", ["pump1", "p.*"], "pump1", {"pump1", "p.*"}, 1),
            ("three keys match", ["pump1", "p.*", ".*1"], "pump1", {"pump1", "p.*", ".*1"}, 1),
            ("disjoint keys, one matches", ["pump[0-9]+", "valve.*"], "valve3", {"valve.*"}, 0),
            ("a key matching part of the name only is no match", ["pump", "ump1"], "pump1", set(), 0),
            ("no key matches", ["valve.*"], "sensor9", set(), 0),
            ("no rules", [], "pump1", set(), 0),
        ]
        for message, keys, asset, matching, expected_status in cases:
            with self.subTest(message):
                config = self.config(dict(ENABLED, hints={"value": {key: rule() for key in keys}}))
                status, out, err = run(["--explain", "--config", config],
                                       stdin=jsonl({"asset": asset}, {"asset": asset}))
                self.assertEqual(status, expected_status, err)
                (line,) = explained(out)
                self.assertEqual(set(line["keys"]), matching)
                self.assertEqual(len(line["keys"]), len(matching))
                if matching:
                    self.assertEqual(line["applies"], line["keys"][0])
                    self.assertEqual(line["hint"], json.loads(hint(device=asset)))
                else:
                    self.assertEqual((line["applies"], line["hint"]), (None, None))
                self.assertEqual(bool([l for l in err.splitlines() if AMBIGUOUS.match(l)]), len(matching) > 1)

    def test_applies_and_hint_are_what_a_normal_run_attaches(self):
        keys, rules, names = generated_rules_and_names(seed=17)
        generated = self.config(dict(ENABLED, hints={"value": rules}))
        named = [{"asset": name, "datapoints": {"v": index}} if index % 3 else {"asset": name}
                 for index, name in enumerate(names)]
        generated_input = self.write("generated.jsonl", jsonl(*named))
        group_key = {values["group"]: key for key, values in rules.items()}
        for message, config, source in [("main example", EXAMPLE_CONFIG, EXAMPLE_READINGS),
                                         ("worked example", OVERLAP_CONFIG, OVERLAP_READINGS),
                                         ("generated keys and names", generated, generated_input)]:
            with self.subTest(message):
                status, out, err = run(["--config", config, "--input", source])
                self.assertEqual(status, 0, err)
                attached = first_hints(out)
                status, out, err = run(["--explain", "--config", config, "--input", source])
                self.assertIn(status, (0, 1), err)
                lines_ = explained(out)
                self.assertEqual([line["asset"] for line in lines_], list(attached))
                for line in lines_:
                    self.assertEqual(line["hint"], attached[line["asset"]], line["asset"])
                    self.assertEqual(line["applies"] is None, line["hint"] is None, line["asset"])
                    if line["applies"] is not None:
                        self.assertEqual(line["applies"], line["keys"][0], line["asset"])
                    if config == generated and line["hint"] is not None:
                        self.assertEqual(line["applies"], group_key[line["hint"]["Group"]], line["asset"])
                    if config == generated:
                        expected_keys = {key for key in keys if re.fullmatch(key, line["asset"])}
                        self.assertEqual(set(line["keys"]), expected_keys, line["asset"])

    def test_reconfigurations_apply_to_later_names(self):
        first = dict(ENABLED, hints={"value": {"pump.*": rule(group="first")}})
        second = dict(ENABLED, hints={"value": {"valve.*": rule(group="second")}})
        disabled = {"enable": {"value": "false"}, "hints": {"value": {"tank.*": rule()}}}
        data = jsonl({"asset": "pump1"}, {"reconfigure": second}, {"asset": "pump1"}, {"asset": "pump2"},
                     {"asset": "valve1"}, {"reconfigure": {"hints": {"value": "[1]"}}}, {"asset": "valve2"},
                     {"reconfigure": disabled}, {"asset": "tank1"})
        status, out, err = run(["--explain", "--config", self.config(first)], stdin=data)
        self.assertEqual(status, 3, err)
        self.assertEqual(list(error_lines(err)), [6])
        got = [(line["asset"], line["keys"], line["applies"], (line["hint"] or {}).get("Group"))
               for line in explained(out)]
        self.assertEqual(got, [
            ("pump1", ["pump.*"], "pump.*", "first"),
            ("pump1", [], None, None),  # the rules changed, and no key applies to it any more
            ("pump2", [], None, None),
            ("valve1", ["valve.*"], "valve.*", "second"),
            ("valve2", [], None, None),  # the refused reconfiguration left the filter without rules
            ("tank1", ["tank.*"], None, None),  # a disabled filter applies no key
        ])
        # What the filter itself did with the same lines.
        status, out, err = run(["--config", self.config(first)], stdin=data)
        self.assertEqual(status, 3, err)
        self.assertEqual([(item["asset"], "Tolvane" in item["datapoints"]) for item in readings(out)],
                         [("pump1", True), ("pump1", False), ("pump2", False), ("valve1", True), ("valve2", False),
                          ("tank1", False)])

    def test_warnings_and_rejections_come_in_the_order_of_the_lines(self):
        config = self.config(dict(ENABLED, hints={"value": {"pump.*": rule(), "pump[0-9]": rule()}}))
        data = b'{"asset":"pump1"}\nnot json\n{"asset":"pump2"}\n{"asset":"x"}\n[]\n{"asset":"pump3"}\n'
        for batch in ([], ["--batch", "100"]):
            with self.subTest(batch=batch):
                status, out, err = run(["--explain", "--config", config] + batch, stdin=data)
                self.assertEqual(status, 1, err)
                said = []
                for line in err.splitlines():
                    ambiguous = AMBIGUOUS.fullmatch(line)
                    rejected = REJECTION.fullmatch(line)
                    if ambiguous:
                        said.append(ambiguous.group(1))
                    elif rejected:
                        said.append(int(rejected.group(2)))
                self.assertEqual(said, ["pump1", 2, "pump2", 5, "pump3"], err)

    def test_the_matchers_warnings_come_from_the_explanation_once_per_key(self):
        # Explaining, no reading reaches the plugin: the warning of a key that
        # cannot try a name is the explanation's to give, as a run gives it.
        key = "(a+)\\1x"
        config = self.config(dict(ENABLED, hints={"value": {key: rule()}}))
        long_names = ["a" * 5000 + "x", "a" * 6000 + "x"]
        data = b"".join(b'{"asset":"%s"}\n' % name.encode() for name in long_names + long_names)
        status, out, err = run(["--explain", "--config", config], stdin=data)
        self.assertEqual(status, 0, err)
        warned = [line for line in err.splitlines() if "too long to match against the regular expression" in line]
        self.assertEqual(len(warned), 1, err)
        self.assertIn("Asset name of 5001 bytes", warned[0])

    def test_a_name_is_explained_again_when_what_applies_to_it_changed(self):
        def category(enable="true", **hints):
            return {"reconfigure": {"enable": {"value": enable}, "hints": {"value": hints}}}
        pump = rule(group="p")
        # message, the reconfiguration between two readings of "pump1", the second line's (applies, group) or None
        cases = [
            ("nothing changed", category(**{"pump.*": pump}), None),
            ("only other rules changed", category(**{"pump.*": pump, "valve.*": rule()}), None),
            ("the hint's values changed", category(**{"pump.*": rule(group="q")}), ("pump.*", "q")),
            ("only the message type changed", category(**{"pump.*": rule(group="p", message_type="NDATA")}),
             ("pump.*", "p")),
            ("another key applies", category(**{"pump[0-9]": pump}), ("pump[0-9]", "p")),
            ("no key applies", category(**{"valve.*": pump}), (None, None)),
            ("the filter was disabled", category("false", **{"pump.*": pump}), (None, None)),
        ]
        first = self.config(dict(ENABLED, hints={"value": {"pump.*": pump}}))
        for message, reconfiguration, expected in cases:
            with self.subTest(message):
                status, out, err = run(["--explain", "--config", first],
                                       stdin=jsonl({"asset": "pump1"}, reconfiguration, {"asset": "pump1"}))
                got = [(line["applies"], (line["hint"] or {}).get("Group")) for line in explained(out)]
                self.assertEqual(got[0], ("pump.*", "p"))
                self.assertEqual(got[1:], [expected] if expected else [], err)
        # Each line tells the rules of its moment; one reconfiguration away and back shows the name thrice.
        status, out, err = run(["--explain", "--config", first], stdin=jsonl(
            {"asset": "pump1"}, category(**{"pump.*": rule(group="q")}), {"asset": "pump1"}, {"asset": "pump1"},
            category(**{"pump.*": pump}), {"asset": "pump1"}))
        self.assertEqual([line["hint"]["Group"] for line in explained(out)], ["p", "q", "p"])

    def test_explain_check_and_stats_do_not_combine(self):
        for args in (["--explain", "--check"], ["--explain", "--stats", self.path("s.json")],
                     ["--check", "--stats", self.path("s.json")]):
            with self.subTest(args=args):
                status, out, err = run(args)
                self.assertEqual(status, 2, err)
                self.assertIn("cannot be used together" if "--stats" not in args else "'--stats'", err)

    def test_other_plugins_are_not_explained(self):
        for args in (["--explain"], ["--stats", self.path("s.json")]):
            with self.subTest(args=args):
                status, out, err = run(args + ["--plugin", os.path.join(FAKE_DIR, "runner-fake-reverse.so")],
                                       stdin=jsonl({"asset": "a"}))
                self.assertEqual(status, 1, err)
                self.assertIn("reads the rules of tolvane %s only" % VERSION, err)

    def test_a_refused_hint_says_which_field_and_why(self):
        config = self.config(dict(ENABLED, hints={"value": {
            "pump.*": rule(device="${ASSET}"), "tank": rule(edge_node="${v}", device="d")}}))
        cases = [
            # message, input line, field, the value's bytes, why
            ("a topic separator", b'{"asset": "pump/1"}', "Device", b"pump/1",
             "holds '/', '+', '#' or NUL once its macros are expanded"),
            ("bytes that are not UTF-8", b'{"asset": "pump\xc0\xaf"}', "Device", b"pump\xc0\xaf",
             "is not well-formed UTF-8 once its macros are expanded, as every MQTT topic must be"),
            ("a topic too long", b'{"asset": "tank", "datapoints": {"v": "%s"}}' % (b"x" * 65530), "EdgeNode",
             b"x" * 65530, "makes the topic longer than 65535 bytes, the most an MQTT topic may hold, once its "
                           "macros are expanded"),
            # spBv1.0/g/DDATA/<v>/d fits; spBv1.0/g/DBIRTH/<v>/d, which the device publishes first, does not.
            ("a topic whose session's BIRTH topic is too long",
             b'{"asset": "tank", "datapoints": {"v": "%s"}}' % (b"x" * 65517), "EdgeNode", b"x" * 65517,
             "makes the topics of its device's DBIRTH and DDEATH longer than 65535 bytes, the most an MQTT topic "
             "may hold, once its macros are expanded"),
        ]
        for message, line, field, value, why in cases:
            with self.subTest(message):
                status, out, err = run(["--explain", "--config", config], stdin=line + b"\n")
                self.assertEqual(status, 0, err)
                explanation = json.loads(out.decode("utf-8", "surrogateescape"))
                self.assertIsNone(explanation["hint"])
                refused = explanation["refused"]
                self.assertEqual((refused["field"], refused["why"]), (field, why))
                self.assertEqual(refused["value"].encode("utf-8", "surrogateescape"), value)


    def test_captures_and_the_topic_of_each_hint(self):
        config = self.config(dict(ENABLED, hints={"value": {
            "([a-z0-9]+)\\.(line[0-9]+)\\.(.+)": rule("$1", "DDATA", "$2", "$3"),
            "([^/]+)/(x)?(.+)": rule("plant1", "NDATA", "$1", "$3"),
            "boiler": rule("g", "DBIRTH", "e", "d"),
            "(a#)(b)": rule("g", "DDATA", "e", "$1$2")}}))
        cases = [
            # message, asset, captures, topic
            ("groups into every topic part", "plant1.line4.pump7", ["plant1", "line4", "pump7"],
             "spBv1.0/plant1/DDATA/line4/pump7"),
            ("a group that took no part; no device level for an edge node's message", "site-north/boiler-2",
             ["site-north", None, "boiler-2"], "spBv1.0/plant1/NDATA/site-north"),
            ("a key without groups", "boiler", [], "spBv1.0/g/DBIRTH/e/d"),
            ("a captured '#' refuses the hint, which has no topic", "a#b", ["a#", "b"], None),
            ("no key", "nothing", None, None),
        ]
        for message, asset, captures, topic in cases:
            with self.subTest(message):
                status, out, err = run(["--explain", "--config", config], stdin=jsonl({"asset": asset}))
                self.assertEqual(status, 0, err)
                explanation = readings(out)[0]
                self.assertEqual(explanation["captures"], captures)
                self.assertEqual(explanation["topic"], topic)
                if topic is not None:
                    hint = explanation["hint"]
                    parts = [hint["Group"], hint["MessageType"], hint["EdgeNode"]] + (
                        [hint["Device"]] if not hint["MessageType"].startswith("N") else [])
                    self.assertEqual(topic, "spBv1.0/" + "/".join(parts))

if __name__ == "__main__":
    main()

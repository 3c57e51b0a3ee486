#!/usr/bin/env python3
"""Reconfiguration lines in the readings stream."""
import re
import unittest

from runner_support import *  # noqa: F401,F403


class Reconfiguration(TempDir, unittest.TestCase):
    def test_reconfiguration_applies_to_later_readings_only(self):
        enable = {"reconfigure": {"enable": {"value": "true"}, "hints": {"value": {"pump1": rule()}}}}
        disable = {"reconfigure": {"enable": {"value": "false"}, "hints": {"value": {"pump1": rule()}}}}
        reading = {"asset": "pump1", "datapoints": {"n": 1}}
        # One large batch: the reconfiguration must flush the reading before it.
        status, out, err = run(["--batch", "100"], stdin=jsonl(reading, enable, reading, disable, reading))
        self.assertEqual(status, 0, err)
        got = readings(out)
        self.assertEqual([list(item["datapoints"]) for item in got], [["n"], ["n", "Tolvane"], ["n"]])
        self.assertEqual(got[1]["datapoints"]["Tolvane"], hint(device="pump1"))

    def test_plugin_receives_the_document_as_it_stands(self):
        # Spacing goes, but member order, duplicates and number spelling stay;
        # nothing from the default configuration is merged in.
        line = b'{"reconfigure": {"enable": {"value": "true", "n": 1.50}, "enable": {"value": "false"}, "x": {}}}\n'
        status, out, err = run([], stdin=line)
        self.assertEqual(status, 0, err)
        self.assertIn("""ERROR: New configuration '{"enable":{"value":"true","n":1.50},"enable":{"value":"false"},"x":{}}'.""",
                      err)

    def test_refused_reconfiguration_is_a_rejected_line_and_the_old_rules_stay(self):
        config = self.config({"enable": {"value": "true"}, "hints": {"value": {"pump1": rule()}}})
        stdin = jsonl({"asset": "pump1"}, {"reconfigure": {"enable": "true"}}, {"asset": "pump1"})
        status, out, err = run(["--config", config], stdin=stdin)
        self.assertEqual(status, 3, err)
        self.assertRegex(err, r"ERROR: -:2:1: the plugin refused the reconfiguration: .*'enable'")
        self.assertEqual([list(item["datapoints"]) for item in readings(out)], [["Tolvane"], ["Tolvane"]])

    def test_after_each_reconfiguration_the_log_says_which_rules_apply(self):
        # Each reconfiguration, the line that says what applies after it, and
        # whether the reading after it is hinted.
        steps = [
            ({"enable": {"value": "true"}, "hints": {"value": {"tank1": rule(), "pump1": rule()}}},
             "now applies the 2 rules of the new configuration.", True),
            ({"enable": {"value": "true"}}, "keeps the 2 rules it had: the new configuration has no 'hints' item.",
             True),
            ({"enable": "true"}, "keeps the 2 rules it had: the new configuration was refused.", True),
            ({"enable": {"value": "true"}, "hints": {"value": "[1]"}},
             "now applies no rules: loading the rules of the new configuration failed.", False),
            ({"enable": {"value": "true"}, "hints": {"value": {}}},
             "now applies no rules: the new configuration's 'hints' holds none that loaded.", False),
            ({"enable": {"value": "true"}, "hints": {"value": {"pump.*": rule()}}},
             "now applies the 1 rule of the new configuration.", True),
        ]
        stdin = jsonl(*[item for document, _, _ in steps for item in ({"reconfigure": document}, {"asset": "pump1"})])
        status, out, err = run([], stdin=stdin)
        self.assertEqual(status, 3, err)
        in_force = re.findall(r"INFO: Filter 'tolvane' (.*)", err)
        self.assertEqual(in_force, [said for _, said, _ in steps], err)
        self.assertEqual(["Tolvane" in item["datapoints"] for item in readings(out)], [hinted for _, _, hinted in steps])

    def test_malformed_reconfiguration_lines_are_rejected(self):
        # Each line, the column its error names (the value refused) and the message.
        cases = [
            ("not an object", b'{"reconfigure": "enable"}', 17, "'reconfigure' is a string; it must be an object"),
            ("array", b'{"reconfigure": [1]}', 17, "'reconfigure' is an array"),
            ("beside an asset", b'{"asset": "a", "reconfigure": {}}', 16, "either a reading or a reconfiguration"),
            # The 257th level is the 255th bracket, the first at column 33.
            ("too deep", b'{"reconfigure": {"x": {"value": ' + b"[" * 300 + b"]" * 300 + b"}}}", 33 + 254,
             "nests deeper than 256 levels"),
            # Exactly 256 levels reach the plugin, which takes an unknown item.
            ("256 levels", b'{"reconfigure": {"x": {"value": ' + b"[" * 254 + b"]" * 254 + b"}}}", None, None),
        ]
        stdin = b"".join(line + b"\n" + b'{"asset": "ok"}\n' for _, line, _, _ in cases)
        status, out, err = run([], stdin=stdin)
        self.assertEqual(status, 3, err)
        errors = {line: (column, message) for _, line, column, message in rejections(err)}
        for index, (name, _, column, message) in enumerate(cases):
            with self.subTest(name):
                if message is None:
                    self.assertNotIn(2 * index + 1, errors)
                else:
                    self.assertEqual(errors[2 * index + 1][0], column)
                    self.assertIn(message, errors[2 * index + 1][1])
        self.assertEqual(err.count("New configuration"), 1, err)
        self.assertEqual(len(lines(out)), len(cases))


if __name__ == "__main__":
    main()

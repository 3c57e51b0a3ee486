#!/usr/bin/env python3
"""--check: the rules as the filter tries them, and the mistakes it names."""
import json
import os
import subprocess
import unittest

from runner_support import *  # noqa: F401,F403


class Check(TempDir, unittest.TestCase):
    def test_good_configuration_prints_the_rules_and_passes(self):
        config = self.config({"enable": {"value": "true"}, "hints": {"value": {
            "pump[0-9]+": rule("plant1", "DDATA", "line-${line:-0}", "${ASSET}"),
            "boiler": rule("plant2", "NDATA", "n", "d")}}})
        status, out, err = run(["--config", config, "--check"])
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(readings(out), key=lambda item: item["key"]), [
            {"key": "boiler", "group": "plant2", "messageType": "NDATA", "edgeNode": "n", "device": "d"},
            {"key": "pump[0-9]+", "group": "plant1", "messageType": "DDATA", "edgeNode": "line-${line:-0}",
             "device": "${ASSET}"}])
        self.assertIn("INFO: Check: the filter is enabled; 2 rules loaded", err)
        self.assertIn("Check passed", err)

    def test_rules_are_listed_in_the_order_the_filter_tries_them(self):
        # Every key matches the name "pump1": the hint it gets names the key
        # that applies, which must be the first one listed.
        keys = ["pump1", "pump.*", ".*1", "p.*", "pu[m]p1", "(pump|tank)1", ".*", "pump[0-9]"]
        hints = {key: rule(group="g%d" % index) for index, key in enumerate(keys)}
        config = self.config(dict(ENABLED, hints={"value": hints}))
        status, out, err = run(["--config", config, "--check"])
        self.assertEqual(status, 0, err)
        listed = [item["key"] for item in readings(out)]
        self.assertEqual(sorted(listed), sorted(keys))
        status, out, err = run(["--config", config], stdin=jsonl({"asset": "pump1"}))
        self.assertEqual(status, 0, err)
        applied = json.loads(readings(out)[0]["datapoints"]["Tolvane"])["Group"]
        self.assertEqual(applied, hints[listed[0]]["group"])

    def test_mistakes_the_filter_loads_silently_fail_the_check(self):
        good = rule("plant1", "DDATA", "e", "${ASSET}")
        cases = [
            ("item name typo", {"hint": {"value": {"pump": good}}}, "unknown item 'hint'; did you mean 'hints'?"),
            ("enable typo", {"enabled": {"value": "true"}, "hints": {"value": {"pump": good}}},
             "unknown item 'enabled'; did you mean 'enable'?"),
            ("unrelated item", {"colours": {"value": "red"}}, "unknown item 'colours'; the filter reads the items"),
            ("rules under a misspelt member", {"hints": {"vaule": {"pump": good}}},
             "item 'hints' has an unknown member 'vaule'; did you mean 'value'?"),
            ("enable neither true nor false", {"enable": {"value": "yes"}},
             "item 'enable' has the value 'yes', which leaves the filter disabled; write 'true' or 'false'"),
            ("unknown rule member", {"hints": {"value": {"pump": dict(good, colour="red")}}},
             "rule 'pump' has an unknown member 'colour'; a rule has the members group, messageType"),
            ("rule member in the wrong case",
             {"hints": {"value": {"pump": {"group": "g", "messagetype": "DDATA", "edgeNode": "e", "device": "d"}}}},
             "rule 'pump' has an unknown member 'messagetype'; did you mean 'messageType'?"),
            ("messageType outside the options", {"hints": {"value": {"pump": rule(message_type="DDAT")}}},
             "rule 'pump' has the messageType 'DDAT', which is not one of NDATA, DDATA, NCMD, DCMD, DSTATE or "
             "empty; did you mean 'DDATA'?"),
        ]
        for name, items, message in cases:
            with self.subTest(name):
                status, out, err = run(["--config", self.config(items), "--check"])
                self.assertEqual(status, 1, err)
                self.assertIn("WARN: Check: " + message, err)
                self.assertIn("ERROR: Check failed", err)
        clean = [
            ("clean and enabled", dict(ENABLED, hints={"value": {"pump": good}}), "enabled; 1 rule loaded"),
            ("disabled on purpose", {"enable": {"value": "False"}, "hints": {"value": {"pump": good}}},
             "disabled; 1 rule loaded"),
            ("defaults", {}, "disabled; 0 rules loaded"),
            ("empty messageType is an option", {"hints": {"value": {"pump": rule(message_type="")}}},
             "disabled; 1 rule loaded"),
        ]
        for name, items, report in clean:
            with self.subTest(name):
                status, out, err = run(["--config", self.config(items), "--check", "--log-level", "error"])
                self.assertEqual(status, 0, err)
                self.assertIn("INFO: Check: the filter is " + report, err)
                self.assertIn("INFO: Check passed", err)

    def test_problems_while_loading_rules_fail_the_check(self):
        cases = [
            ("bad regular expression", {"valve[": rule(), "ok": rule()}, ["ok"],
             "ERROR: Invalid regular expression for asset name 'valve['"),
            ("invalid member", {"pump": rule(group="a/b")}, ["pump"],
             "WARN: Missing or invalid 'group' value for asset 'pump'."),
            ("missing members", {"pump": {"group": "g"}}, ["pump"],
             "WARN: Missing or invalid 'device' value for asset 'pump'."),
        ]
        for name, hints, keys, message in cases:
            with self.subTest(name):
                config = self.config({"hints": {"value": hints}})
                status, out, err = run(["--config", config, "--check"])
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertIn("Check failed", err)
                self.assertEqual([item["key"] for item in readings(out)], keys)

    def test_warnings_fail_the_check_even_when_not_shown(self):
        config = self.config({"hints": {"value": {"pump": rule(group="a/b")}}})
        status, out, err = run(["--config", config, "--check", "--log-level", "error"])
        self.assertEqual(status, 1, err)
        self.assertNotIn("WARN", err)
        self.assertIn("ERROR: Check failed: 1 warning or error in loading and checking the rules", err)

    def test_defaults_pass_and_no_input_is_read(self):
        # Standard input stays open: a runner that read it would never end.
        read_end, write_end = os.pipe()
        try:
            result = subprocess.run([RUN, "--check"], stdin=read_end, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=TIMEOUT)
        finally:
            os.close(read_end)
            os.close(write_end)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")

    def test_init_failure_is_reported_with_its_text(self):
        config = self.config({"hints": {"value": "[1, 2]"}})
        for args in (["--check"], []):
            with self.subTest(args=args):
                status, out, err = run(["--config", config] + args, stdin=b'{"asset": "a"}\n')
                self.assertEqual(status, 1, err)
                self.assertRegex(err, r"ERROR: plugin_init failed: .*'hints'")
                self.assertEqual(out, b"")


if __name__ == "__main__":
    main()

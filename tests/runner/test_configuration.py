#!/usr/bin/env python3
"""The configuration file and how its items merge into the defaults."""
import json
import re
import unittest

from runner_support import *  # noqa: F401,F403


class Configuration(TempDir, unittest.TestCase):
    def test_items_merge_into_the_defaults(self):
        config = self.config({"enable": {"value": "true", "order": "9"}, "extra": {"value": "x"}})
        status, out, err = run(["--config", config, "--log-level", "debug"], stdin=b'{"asset": "a"}\n')
        self.assertEqual(status, 0, err)
        category = json.loads(re.search(r"DEBUG: Configuration category: (.*)", err).group(1))
        self.assertEqual(list(category), ["plugin", "hints", "enable", "extra"])
        self.assertEqual(category["enable"]["value"], "true")
        self.assertEqual(category["enable"]["order"], "9")
        self.assertEqual(category["enable"]["type"], "boolean")
        self.assertEqual(category["extra"], {"value": "x"})
        self.assertEqual(category["hints"]["default"], "{}")

    def test_without_configuration_readings_pass_unchanged(self):
        stdin = jsonl({"asset": "pump1", "datapoints": {"temp": 21.5}})
        status, out, err = run([], stdin=stdin)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b'{"asset":"pump1","datapoints":{"temp":21.5}}\n')
        self.assertEqual(summary(err), (1, 1, 0, 0))

    def test_bad_configuration_files(self):
        cases = [
            ("not JSON", '{\n  "enable": {"value": "true"},\n  oops\n}', "is not valid JSON", "line 3, column 3"),
            ("not an object", '[{"enable": {}}]', "is not a JSON object of configuration items", None),
            ("item not an object", '{"enable": "true"}', "item 'enable' of configuration file", None),
            ("too deep", '{"x": {"value": ' + "[" * 300 + "]" * 300 + "}}", "nests deeper than 256 levels", None),
            ("text after the document", '{"enable": {"value": "true"}}\n{"x": {}}',
             "The document root must not be followed by other values.", "line 2, column 1"),
            ("text behind a NUL after the document", '{"enable": {"value": "true"}}\0{"hints": {}}',
             "The document root must not be followed by other values.", "line 1, column 30"),
            ("white space after the document is no text", '{"enable": {"value": "true"}} \n\t\r\n', None, None),
        ]
        for name, text, message, where in cases:
            with self.subTest(name):
                config = self.write("bad.json", text)
                status, out, err = run(["--config", config], stdin=b'{"asset": "a"}\n')
                if message is None:
                    self.assertEqual((status, out), (0, b'{"asset":"a","datapoints":{}}\n'), err)
                    continue
                self.assertEqual(status, 1, err)
                self.assertIn("ERROR: ", err)
                self.assertIn(message, err)
                self.assertIn(config, err)
                if where:
                    self.assertIn(where, err)
                self.assertEqual(out, b"")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Every log message is one line: text from devices and configurations cannot forge a line of its own."""
import json
import re
import unittest

from runner_support import *  # noqa: F401,F403

FORGED = "pump1\nINFO: injected"
SHOWN = "pump1\\u000AINFO: injected"
LOG_LINE = re.compile(r"(DEBUG|INFO|WARN|ERROR): ")


class LogLines(TempDir, unittest.TestCase):
    def assert_one_line_each(self, err, shown):
        for line in err.splitlines():
            self.assertRegex(line, LOG_LINE, "a line that is no log message: %r" % line)
            self.assertFalse(line.startswith("INFO: injected"), line)
        self.assertIn(shown, err)

    def test_device_and_configuration_text_is_escaped_wherever_a_line_quotes_it(self):
        matching = self.config(dict(ENABLED, hints={"value": {"pump[\\s\\S]*": rule(edge_node="${line:-0}")}}), "matching.json")
        forged_key = self.config(dict(ENABLED, hints={"value": {FORGED: rule()}}), "key.json")
        overlap = self.config(dict(ENABLED, hints={"value": {"pump[\\s\\S]*": rule(), "[\\s\\S]*": rule()}}), "overlap.json")
        empty = self.config(dict(ENABLED, hints={"value": {FORGED: rule("", "", "", "")}}), "empty.json")
        # message, arguments, input, the escaped text the log shows
        cases = [
            ("asset name no key matches, at debug level", ["--config", matching, "--log-level", "debug"],
             jsonl({"asset": "x" + FORGED}), "No matching hint found for asset 'x" + SHOWN + "'"),
            ("asset name a key matches, at debug level", ["--config", matching, "--log-level", "debug"],
             jsonl({"asset": "pump1\nINFO: injected"}), "Matched asset: '" + SHOWN + "'"),
            ("datapoint value in a refused hint", ["--config", matching],
             jsonl({"asset": "pump1", "datapoints": {"line": "a/\nINFO: injected"}}),
             "EdgeNode 'a/\\u000AINFO: injected' holds"),
            ("rule key in the loading info line", ["--config", forged_key], jsonl({"asset": "x"}),
             "configured on the asset '" + SHOWN + "'"),
            ("rule key in a check warning", ["--config", empty, "--check"], b"",
             "rule '" + SHOWN + "' names no topic part"),
            ("asset name in the --explain overlap warning", ["--config", overlap, "--explain"],
             jsonl({"asset": FORGED}), "Asset '" + SHOWN + "' is matched by 2 keys"),
            ("member name of a rejected input line", [], b'{"asset": "a", "time\\nINFO: injected": 1}\n',
             "unknown member 'time\\"),
            ("reconfiguration logged at error level", [],
             jsonl({"reconfigure": dict(ENABLED, hints={"value": {FORGED: rule()}})}),
             "New configuration '"),
            ("configuration file name in a failure the host logger writes",
             ["--config", self.write("pump1\nINFO: injected.json", "{")], b"",
             "pump1\\u000AINFO: injected.json' is not valid JSON"),
        ]
        for message, args, stdin, shown in cases:
            with self.subTest(message):
                status, out, err = run(args, stdin=stdin)
                self.assert_one_line_each(err, shown)

    def test_every_control_byte_is_written_as_an_escape_and_other_bytes_as_they_are(self):
        # (A NUL ends the plugin's text arguments, so none reaches a line.)
        name = "ab\x01c\td\re\x1ff\x7fg\x80h \"\\'\u00e9"
        config = self.config(dict(ENABLED, hints={"value": {"pump": rule()}}))
        status, out, err = run(["--config", config, "--log-level", "debug"], stdin=jsonl({"asset": name}))
        self.assertEqual(status, 0, err)
        self.assertIn("No matching hint found for asset 'ab\\u0001c\\u0009d\\u000De\\u001Ff\\u007Fg\x80h "
                      "\"\\'\u00e9'. Skipping Tolvane creation.", err)
        # Only the log line is escaped: the reading passes on unchanged.
        self.assertEqual(readings(out)[0]["asset"], name)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where readings and log lines go, a failed write, and numbers written as they always were."""
import json
import os
import unittest

from runner_support import *  # noqa: F401,F403


class Output(TempDir, unittest.TestCase):
    def test_output_file_gets_the_readings(self):
        path = self.path("out.jsonl")
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--input", EXAMPLE_READINGS, "--output", path])
        self.assertEqual((status, out), (0, b""), err)
        with open(path, "rb") as written, open(EXAMPLE_OUTPUT, "rb") as expected:
            self.assertEqual(written.read(), expected.read())

    def test_numbers_are_written_as_before_whether_a_macro_reads_them_or_not(self):
        # Each number stands twice in its reading: as "v", which the rule's
        # device reads, and as "w", which no macro reads. Both are written
        # as converting the value writes it, and the device expands as ever.
        cases = [
            ("0", "0", "0"), ("-0", "0", "0"), ("-7", "-7", "-7"), ("1000", "1000", "1000"),
            ("1234567890123456789", "1234567890123456789", "1234567890123456789"),
            ("-9223372036854775808", "-9223372036854775808", "-9223372036854775808"),
            ("0.0", "0.0", "0"), ("-0.0", "-0.0", "-0"), ("0.00", "0.0", "0"),
            ("20.5", "20.5", "20.5"), ("-20.5", "-20.5", "-20.5"), ("1.50", "1.5", "1.5"),
            ("3.0", "3.0", "3"), ("30.0", "30.0", "30"), ("10000.0", "10000.0", "10000"),
            ("100000.0", "1e+05", None), ("1200000.0", "1200000.0", "1200000"),
            ("0.001", "0.001", "0.001"), ("0.0001", "1e-04", "1e-04"), ("0.000123", "0.000123", "0.000123"),
            ("0.0000123", "1.23e-05", "1.23e-05"), ("123456789012345.0", "123456789012345.0", "123456789012345"),
            ("1234567890123456.0", "1234567890123456.0", "1234567890123456"),
            ("0.30000000000000004", "0.30000000000000004", "0.30000000000000004"),
            ("1e5", "1e+05", None), ("1E-2", "0.01", "0.01"), ("2.50e1", "25.0", "25"),
            ("1.7976931348623157e308", "1.7976931348623157e+308", None), ("5e-324", "5e-324", "5e-324"),
            ("1e-400", "0.0", "0"),
        ]
        config = self.config({"enable": {"value": "true"}, "hints": {"value": {"a": rule(device="${v}")}}})
        stdin = b"".join(b'{"asset": "a", "datapoints": {"v": %s, "w": %s}}\n' % (text.encode(), text.encode())
                         for text, _, _ in cases)
        status, out, err = run(["--config", config, "--log-level", "error"], stdin=stdin)
        self.assertEqual(status, 0, err)
        got = lines(out)
        self.assertEqual(len(got), len(cases), err)
        for (text, written, device), line in zip(cases, got):
            with self.subTest(text):
                tail = "" if device is None else ',"Tolvane":%s' % json.dumps(hint(device=device), separators=(",", ":"))
                self.assertEqual(line, '{"asset":"a","datapoints":{"v":%s,"w":%s%s}}' % (written, written, tail))

    def test_write_failure_exits_1(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        status, out, err = run(["--output", "/dev/full"], stdin=b'{"asset": "a"}\n')
        self.assertEqual(status, 1, err)
        self.assertIn("ERROR: cannot write to '/dev/full'", err)

    def test_logs_follow_the_level(self):
        stdin = jsonl({"asset": "a"}, [1])
        config = self.config({"hints": {"value": {"a": rule()}}})
        cases = [("debug", ["DEBUG: ", "INFO: Hint for filter", "ERROR: -:2:1:"], []),
                 ("info", ["INFO: Hint for filter", "ERROR: -:2:1:"], ["DEBUG"]),
                 ("warn", ["ERROR: -:2:1:"], ["DEBUG", "INFO: Hint"]),
                 ("error", ["ERROR: -:2:1:"], ["DEBUG", "INFO: Hint"])]
        for level, present, absent in cases:
            for shown in (True, False):
                with self.subTest(level=level, summary=shown):
                    args = ["--config", config, "--log-level", level] + ([] if shown else ["--no-summary"])
                    status, out, err = run(args, stdin=stdin)
                    self.assertEqual(status, 3, err)
                    for text in present:
                        self.assertIn(text, err)
                    for text in absent:
                        self.assertNotIn(text, err)
                    # The summary is the run's result, at every level, in English.
                    if shown:
                        self.assertRegex(err, r"INFO: Summary: 1 reading in, 1 reading out, 0 readings hinted, "
                                              r"1 line rejected, ")
                    else:
                        self.assertNotIn("Summary", err)


if __name__ == "__main__":
    main()

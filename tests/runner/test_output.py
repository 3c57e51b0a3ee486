#!/usr/bin/env python3
"""Where readings and log lines go, and a failed write."""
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

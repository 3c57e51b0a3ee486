#!/usr/bin/env python3
"""The progress line on a terminal."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from runner_support import *  # noqa: F401,F403


class Progress(TempDir, unittest.TestCase):
    CLEAR = b"\r\x1b[K"

    @classmethod
    def setUpClass(cls):
        cls.dir_ = tempfile.mkdtemp(prefix="tolvane-run-progress-")
        # Long enough to outlast the first redraw a quarter of a second in:
        # distinct names, each a pattern match, one reading per batch.
        cls.input = os.path.join(cls.dir_, "long.jsonl")
        with open(cls.input, "wb") as file:
            file.write(b"".join(b'{"asset":"sensor-%d-x","datapoints":{"t":%d}}\n' % (i, i)
                                for i in range(1000000)))
        cls.config_ = os.path.join(cls.dir_, "config.json")
        with open(cls.config_, "w") as file:
            json.dump(dict(ENABLED, hints={"value": {"(sensor|meter)-[0-9]+-(x|y)": rule()}}), file)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir_, ignore_errors=True)

    def run_on_terminal(self, args, stdin=None):
        """Runs with standard error on a pseudo-terminal; returns (status, what the terminal got)."""
        import pty
        master, slave = pty.openpty()
        process = subprocess.Popen([RUN] + args, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        if stdin == subprocess.PIPE:
            with open(self.input, "rb") as file:
                process.stdin.write(file.read())
            process.stdin.close()
        received = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal closes with the last writer
                break
            if not chunk:
                break
            received += chunk
        os.close(master)
        return process.wait(timeout=TIMEOUT), received

    def args(self, *extra):
        return ["--config", self.config_, "--input", self.input, "--batch", "1", "--output", os.devnull] + list(extra)

    def test_progress_line_shows_on_a_terminal_and_is_cleared(self):
        status, received = self.run_on_terminal(self.args())
        self.assertEqual(status, 0, received[-2000:])
        drawn = re.findall(rb"\r\x1b\[Kread [0-9.]+ [KMG]?i?B of [0-9.]+ MiB \(\d+%\), \d+ readings per second, "
                           rb"(?:\d+:)?\d+:\d\d left", received)
        self.assertTrue(drawn, received[-2000:])
        # Every log line starts on a fresh or cleared line; the last drawing is erased before the summary.
        self.assertTrue(received[:received.index(b"INFO: Summary")].endswith(self.CLEAR))
        for found in re.finditer(rb"INFO:", received):
            start = received[:found.start()]
            self.assertTrue(start == b"" or start.endswith(b"\n") or start.endswith(self.CLEAR), start[-200:])

    def test_no_progress_line_when_turned_off_or_not_wanted(self):
        cases = [
            ("--no-progress on a terminal", lambda: self.run_on_terminal(self.args("--no-progress"))),
            ("input from a pipe, not a regular file",
             lambda: self.run_on_terminal(["--config", self.config_, "--batch", "1", "--output", os.devnull],
                                          stdin=subprocess.PIPE)),
        ]
        for message, runner in cases:
            with self.subTest(message):
                status, received = runner()
                self.assertEqual(status, 0, received[-2000:])
                self.assertNotIn(b"\x1b[", received)
                self.assertNotIn(b"readings per second, ", received)
        with self.subTest("standard error not a terminal"):
            status, out, err = run(self.args())
            self.assertEqual(status, 0, err)
            self.assertNotIn("\x1b[", err)
            self.assertEqual(len(err.splitlines()), 2, err)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The progress line on a terminal."""
import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from runner_support import *  # noqa: F401,F403

# The progress line hears of the lines read once every this many lines.
PROGRESS_LINES = 4096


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

        # Four names that each take a key a long time, then one name over
        # and over: --explain writes five lines, and the run outlasts the
        # first redraw by the time the progress is first told of the lines.
        generator = random.Random(5)
        cls.costly_names = os.path.join(cls.dir_, "costly-names.jsonl")
        with open(cls.costly_names, "w") as file:
            for serial in range(4):
                name = "".join(generator.choice("ab") for _ in range(65536))
                file.write(json.dumps({"asset": name, "datapoints": {"t": serial}}) + "\n")
            file.write('{"asset":"sensor-1-x","datapoints":{"t":1}}\n' * 3 * PROGRESS_LINES)
        cls.costly_config = os.path.join(cls.dir_, "costly-names.json")
        with open(cls.costly_config, "w") as file:
            json.dump(dict(ENABLED, hints={"value": {"[ab]*a[ab]{999}": rule()}}), file)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir_, ignore_errors=True)

    def run_on_terminal(self, args, stdin=None, env=None, output_too=False):
        """Runs with standard error (and with `output_too` standard output) on
        a pseudo-terminal of TERM=xterm, unless `env` says otherwise; returns
        (status, what the terminal got)."""
        import pty
        master, slave = pty.openpty()
        environment = dict(os.environ, TERM="xterm")
        environment.pop("NO_COLOR", None)
        environment.update(env or {})
        environment = {name: value for name, value in environment.items() if value is not None}
        self.started = time.monotonic()
        process = subprocess.Popen([RUN] + args, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                   stdout=slave if output_too else subprocess.DEVNULL, stderr=slave,
                                   env=environment)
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
        status = process.wait(timeout=TIMEOUT)
        self.seconds = time.monotonic() - self.started
        return status, received

    def args(self, *extra):
        return ["--config", self.config_, "--input", self.input, "--batch", "1", "--output", os.devnull] + list(extra)

    DRAWN = rb"read [0-9.]+ [KMG]?i?B of [0-9.]+ MiB \(\d+%\), \d+ readings per second, (?:\d+:)?\d+:\d\d left"

    def test_progress_line_shows_on_a_terminal_and_is_cleared(self):
        status, received = self.run_on_terminal(self.args())
        self.assertEqual(status, 0, received[-2000:])
        drawn = re.findall(rb"\r\x1b\[K" + self.DRAWN, received)
        self.assertTrue(drawn, received[-2000:])
        # Redrawn at most four times a second, counted from the last drawing.
        self.assertLessEqual(len(drawn), self.seconds / 0.25 + 1, "%d drawings in %.2f s" % (len(drawn), self.seconds))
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
            # Readings on the terminal would be drawn over; --explain keeps them few.
            ("readings to the same terminal, for longer than a redraw",
             lambda: self.run_on_terminal(["--explain", "--config", self.costly_config, "--input", self.costly_names],
                                          output_too=True)),
        ]
        for message, runner in cases:
            with self.subTest(message):
                status, received = runner()
                self.assertEqual(status, 0, received[-2000:])
                # Checked without the whole of what the terminal got in the message: it holds long names.
                for drawn in (b"\x1b[", b"readings per second, "):
                    self.assertFalse(drawn in received, received[max(0, received.find(drawn) - 300):][:600])
        with self.subTest("standard error not a terminal"):
            status, out, err = run(self.args())
            self.assertEqual(status, 0, err)
            self.assertNotIn("\x1b[", err)
            self.assertEqual(len(err.splitlines()), 2, err)


    def test_plain_line_on_a_dumb_terminal_or_with_no_color(self):
        for name, env in [("TERM=dumb", {"TERM": "dumb"}), ("TERM unset", {"TERM": None}),
                          ("NO_COLOR", {"NO_COLOR": "1"})]:
            with self.subTest(name):
                status, received = self.run_on_terminal(self.args(), env=env)
                self.assertEqual(status, 0, received[-2000:])
                self.assertNotIn(b"\x1b", received)
                drawn = re.findall(rb"\r" + self.DRAWN + rb" *", received)
                self.assertTrue(drawn, received[-2000:])
                # Erased with spaces as long as the longest drawing, before the summary.
                longest = max(len(line) for line in drawn) - 1
                before = received[:received.index(b"INFO: Summary")]
                self.assertTrue(before.endswith(b"\r" + b" " * longest + b"\r"), before[-300:])


    def run_in_tmux(self, columns, command, resize_to=None):
        """Runs a shell command in a detached tmux pane of `columns` columns
        and returns the pane's whole history once it is done; with
        `resize_to`, the window is narrowed to that many columns a second in."""
        tmux = shutil.which("tmux")
        if not tmux:
            self.skipTest("tmux is not installed (./test.sh installs it)")
        session = "tolvane-progress-%d-%d" % (os.getpid(), columns)
        done = os.path.join(self.dir_, "done")
        if os.path.exists(done):
            os.remove(done)
        socket = ["-L", session]
        subprocess.run([tmux] + socket + ["-f", "/dev/null", "new-session", "-d", "-s", session, "-x", str(columns),
                        "-y", "30", "env TERM=xterm sh -c '%s; touch %s; sleep 60'" % (command, done)], check=True)
        try:
            subprocess.run([tmux] + socket + ["set-option", "-t", session, "history-limit", "10000"])
            started = time.monotonic()
            resized = resize_to is None
            while not os.path.exists(done) and time.monotonic() - started < TIMEOUT:
                time.sleep(0.1)
                if not resized and time.monotonic() - started > 1:
                    subprocess.run([tmux] + socket + ["resize-window", "-t", session, "-x", str(resize_to)])
                    resized = True
            captured = subprocess.run([tmux] + socket + ["capture-pane", "-p", "-J", "-S", "-", "-t", session],
                                      check=True, stdout=subprocess.PIPE).stdout.decode()
        finally:
            subprocess.run([tmux] + socket + ["kill-server"], stderr=subprocess.DEVNULL)
        return captured

    def test_progress_line_fits_a_narrow_terminal_and_leaves_no_line_behind(self):
        # A second or more of redraws, four a second, in 50 columns, where
        # the whole line (some 75 columns) would wrap and leave a line
        # behind at each redraw; then the window widened to 100, which the
        # line follows from its next redraw.
        command = "%s --config %s --input %s --batch 1 --output /dev/null" % (RUN, self.config_, self.slow_input())
        for name, columns, resize_to in [("50 columns", 50, None), ("widened from 40 to 100 columns", 40, 100)]:
            with self.subTest(name):
                shown = [line for line in self.run_in_tmux(columns, command, resize_to).splitlines() if line.strip()]
                summary = [line for line in shown if line.startswith("INFO: Summary")]
                self.assertEqual(len(summary), 1, shown)
                self.assertGreater(float(re.search(r"pass ([0-9.]+) s", summary[0]).group(1)), 1.0,
                                   "the run was too short for several redraws")
                # The rule's loading line and the summary, and no piece of a progress line.
                self.assertEqual([line for line in shown if not line.startswith("INFO: ")], [], shown)

    def slow_input(self):
        """Readings enough for two seconds of a batch of one each."""
        path = os.path.join(self.dir_, "hard.jsonl")
        if not os.path.exists(path):
            with open(path, "wb") as file:
                for _ in range(4):
                    with open(self.input, "rb") as part:
                        file.write(part.read())
        return path


if __name__ == "__main__":
    main()

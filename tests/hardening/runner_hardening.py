#!/usr/bin/env python3
"""The runner against hostile input, and under valgrind's leak check.

BadInput: truncated lines, a 100 MiB line, binary garbage and empty files.
Each bad line is reported with its number and skipped; every other line is
processed and nothing else is lost. Leaks: the examples, reconfigurations
and several batches run under valgrind with no error and nothing definitely
or indirectly lost.

ctest passes the paths in the environment (see CMakeLists.txt) and runs one
TestCase class per entry.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import unittest

RUN = os.environ.get("TOLVANE_RUN", "")
EXAMPLES = os.environ.get("TOLVANE_EXAMPLES", "")
VALGRIND = os.environ.get("VALGRIND", "valgrind")
# A sanitized runner's memory is mostly the sanitizer's own.
SANITIZED = bool(os.environ.get("TOLVANE_SANITIZE", ""))
CONFIG = os.path.join(EXAMPLES, "category.json")
READINGS = os.path.join(EXAMPLES, "readings.jsonl")
TIMEOUT = 240


def run(args, stdin=b"", prefix=(), cwd=None):
    result = subprocess.run(list(prefix) + [RUN] + list(args), input=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=TIMEOUT, cwd=cwd)
    return result.returncode, result.stdout, result.stderr


def assets(out):
    return [json.loads(line)["asset"] for line in out.decode("utf-8", "replace").splitlines()]


def hinted(out):
    return [("Tolvane" in json.loads(line)["datapoints"]) for line in out.decode("utf-8", "replace").splitlines()]


def errors(err):
    return [line for line in err.decode("utf-8", "replace").splitlines() if line.startswith("ERROR: " + INPUT + ":")]


class Files(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def run_file(self, data, *extra):
        self.write(INPUT, data)
        return run(["--config", CONFIG, "--input", INPUT, "--log-level", "warn"] + list(extra), cwd=self.tmp.name)


# The input file's name, as rejections name it.
INPUT = "input.jsonl"
GOOD_FIRST = b'{"asset": "pump1", "datapoints": {"line": 4}}\n'
GOOD_LAST = b'{"asset": "boiler", "datapoints": {"site": "south"}}\n'


class BadInput(Files):
    def test_bad_lines_are_reported_by_number_and_the_rest_goes_through(self):
        cases = [
            ("truncated last line, no newline", b'{"asset": "pump7", "datapoints": {"temp": 2', "2:44",
             "not valid JSON: Missing a comma or '}' after an object member."),
            ("truncated in a string", b'{"asset": "pu\n', "2:14", "not valid JSON: Missing a closing quotation mark in string."),
            ("cut after the name", b'{"asset"\n', "2:9", "not valid JSON: Missing a colon after a name of object member."),
            ("only an opening brace", b"{\n", "2:2", "not valid JSON: Missing a name for object member."),
            ("NUL bytes", b"\0\0\0\n", "2:1", "not valid JSON: a NUL byte"),
            ("a line of high bytes", bytes(range(0x80, 0x100)) + b"\n", "2:1", "not valid JSON: Invalid value."),
            ("a NUL after a reading", b'{"asset": "pump2"}\0{"asset": "x"}\n', "2:19",
             "not valid JSON: a NUL byte"),
        ]
        for name, bad, number, message in cases:
            with self.subTest(name):
                status, out, err = self.run_file(GOOD_FIRST + bad + (b"" if not bad.endswith(b"\n") else GOOD_LAST))
                self.assertEqual(status, 3, err)
                self.assertEqual(errors(err), ["ERROR: %s:%s: %s" % (INPUT, number, message)])
                expected = ["pump1"] if not bad.endswith(b"\n") else ["pump1", "boiler"]
                self.assertEqual(assets(out), expected)
                self.assertTrue(all(hinted(out)))

    def test_binary_garbage_is_rejected_line_by_line(self):
        # Fixed pseudo-random bytes, so a failure can be repeated.
        state = 12345
        garbage = bytearray()
        for _ in range(200000):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            garbage.append((state >> 16) & 0xFF)
        lines = bytes(garbage).split(b"\n")
        data = GOOD_FIRST + bytes(garbage) + b"\n" + GOOD_LAST
        status, out, err = self.run_file(data)
        self.assertEqual(status, 3, err[-2000:])
        garbage_lines = [line for line in lines if line.strip(b" \t\r")]
        reported = errors(err)
        self.assertEqual(len(reported), len(garbage_lines))
        for line in reported:
            self.assertRegex(line, r"^ERROR: input\.jsonl:\d+:\d+: \S")
        self.assertEqual(assets(out), ["pump1", "boiler"])

    def test_a_100_mib_line_is_skipped_unread_between_good_ones(self):
        path = os.path.join(self.tmp.name, INPUT)
        # Written in pieces, so this process stays small and the child's peak is the runner's own.
        with open(path, "wb") as file:
            file.write(GOOD_FIRST + b'{"asset": "')
            chunk = b"a" * (1 << 20)
            for _ in range(100):
                file.write(chunk)
            file.write(b'"}\n' + GOOD_LAST)
        status, out, err = run(["--config", CONFIG, "--input", INPUT, "--log-level", "warn"], cwd=self.tmp.name)
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertEqual(status, 3, err)
        self.assertEqual(errors(err), ["ERROR: input.jsonl:2:1: longer than 64 MiB; skipped unread"])
        self.assertEqual(assets(out), ["pump1", "boiler"])
        # Memory is bounded by the 64 MiB line limit, not by the line: its
        # buffer may pass through one more doubling, nothing beyond.
        if not SANITIZED:
            self.assertLess(peak_kib, 160 << 10, "runner peaked at %d KiB" % peak_kib)

    def test_empty_and_blank_files_give_no_output_and_succeed(self):
        for name, data in [("empty file", b""), ("blank lines", b"\n\n  \t\n\r\n"), ("one newline", b"\n")]:
            with self.subTest(name):
                status, out, err = self.run_file(data)
                self.assertEqual(status, 0, err)
                self.assertEqual(out, b"")
                self.assertEqual(errors(err), [])


def category(enabled, hints):
    return {"enable": {"value": "true" if enabled else "false"}, "hints": {"value": hints}}


class Leaks(Files):
    """The runner under valgrind: examples, reconfigurations, several batches."""

    VALGRIND_ARGS = [VALGRIND, "--leak-check=full", "--error-exitcode=1",
                     "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
                     "--track-origins=no", "--quiet",
                     "--suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")]

    def session(self, bad_lines):
        with open(READINGS, "rb") as file:
            readings = file.read()
        rules = {"pump[0-9]+": {"group": "g", "messageType": "DDATA", "edgeNode": "${ASSET}", "device": "d"},
                 "(x)\\1": {"group": "b", "messageType": "", "edgeNode": "e", "device": "d"},
                 "bad[": {"group": "never"}}
        parts = [readings,
                 json.dumps({"reconfigure": category(True, rules)}).encode() + b"\n", readings,
                 json.dumps({"reconfigure": category(False, rules)}).encode() + b"\n", readings,
                 json.dumps({"reconfigure": category(True, {})}).encode() + b"\n", readings]
        if bad_lines:
            parts[2:2] = [b'{"reconfigure": {"enable": {"value": "true"}, "hints": {"value": "[1]"}}}\n', readings,
                          b'{"reconfigure": {"enable": 5}}\n', b'{"reconfigure": "not a category"}\n',
                          b'{"asset": "x", "datapoints": {"v": [1]}}\n{"asset"\n\0\xff\n',
                          b'{"asset": "' + b"y" * 70000 + b'"}\n']
        return b"".join(parts)

    def run_under_valgrind(self, data, extra=()):
        path = self.write("input.jsonl", data)
        tracking = os.path.join(self.tmp.name, "tracking.jsonl")
        status, out, err = run(["--config", CONFIG, "--input", path, "--batch", "3", "--tracking", tracking,
                                "--log-level", "debug"] + list(extra), prefix=self.VALGRIND_ARGS)
        text = err.decode("utf-8", "replace")
        # Quiet valgrind prints only what it found, each line marked "==pid==".
        found = [line for line in text.splitlines() if line.startswith("==")]
        self.assertEqual(found, [], "\n".join(found[:60]))
        return status, out, text

    def test_examples_with_reconfigurations_and_batches_leak_nothing(self):
        status, out, err = self.run_under_valgrind(self.session(bad_lines=False))
        self.assertEqual(status, 0, err[-4000:])
        self.assertEqual(len(out.splitlines()), 40)

    def test_rejected_lines_and_refused_reconfigurations_leak_nothing(self):
        status, out, err = self.run_under_valgrind(self.session(bad_lines=True))
        self.assertEqual(status, 3, err[-4000:])
        self.assertEqual(len(out.splitlines()), 51)
        self.assertEqual(len([line for line in err.splitlines()
                              if line.startswith("ERROR: ") and (INPUT + ":") in line]), 6)

    def test_explain_and_stats_over_reconfigurations_leak_nothing(self):
        data = self.session(bad_lines=True)
        status, out, err = self.run_under_valgrind(data, ["--explain"])
        self.assertEqual(status, 3, err[-4000:])
        self.assertTrue(out.startswith(b'{"asset":'), out[:200])
        stats = os.path.join(self.tmp.name, "stats.json")
        status, out, err = self.run_under_valgrind(data, ["--stats", stats])
        self.assertEqual(status, 3, err[-4000:])
        with open(stats) as file:
            self.assertEqual(json.load(file)["readingsOut"], 51)


if __name__ == "__main__":
    if not RUN:
        sys.exit("TOLVANE_RUN is not set")
    unittest.main()

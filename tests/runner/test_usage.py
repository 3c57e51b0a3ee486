#!/usr/bin/env python3
"""The command line: usage errors, help, version and the same-file refusal."""
import os
import unittest

from runner_support import *  # noqa: F401,F403


USAGE_CASES = [
    ("unknown option", ["--bogus"], "unknown option '--bogus'"),
    ("short option", ["-x"], "unexpected argument '-x'"),
    ("positional", ["readings.jsonl"], "unexpected argument 'readings.jsonl'"),
    ("missing value", ["--batch"], "option '--batch' needs a value"),
    ("empty value", ["--config="], "option '--config' needs a value"),
    ("batch zero", ["--batch", "0"], "option '--batch' needs a positive whole number, not '0'"),
    ("batch negative", ["--batch=-5"], "not '-5'"),
    ("batch not a number", ["--batch", "10x"], "not '10x'"),
    ("log level", ["--log-level", "loud"], "option '--log-level' needs debug, info, warn or error, not 'loud'"),
    ("flag with value", ["--check=yes"], "option '--check' takes no value"),
    ("missing input", ["--input", "/nonexistent/in.jsonl"], "cannot read input file '/nonexistent/in.jsonl'"),
    ("input directory", ["--input", "/"], "cannot read input file '/': it is a directory"),
    ("missing config", ["--config", "/nonexistent/c.json"], "cannot read configuration file '/nonexistent/c.json'"),
    ("output in missing directory", ["--output", "/nonexistent/out.jsonl"], "cannot write output file"),
    ("tracking in missing directory", ["--tracking", "/nonexistent/t.jsonl"], "cannot write tracking file"),
]


class Usage(TempDir, unittest.TestCase):
    def test_bad_command_lines_exit_2_with_a_usage_error(self):
        for name, args, message in USAGE_CASES:
            with self.subTest(name):
                status, out, err = run(args, stdin=b'{"asset": "a"}\n')
                self.assertEqual(status, 2, err)
                self.assertTrue(err.startswith("tolvane-run: "), err)
                self.assertIn(message, err.splitlines()[0])
                self.assertIn("Try 'tolvane-run --help'", err)
                self.assertEqual(out, b"")

    def test_help_documents_options_forms_macros_and_statuses(self):
        status, out, err = run(["--help"])
        self.assertEqual(status, 0, err)
        text = out.decode()
        for needle in ["--plugin PATH", "--config FILE", "--input FILE", "--output FILE", "--batch N",
                       "--log-level LEVEL", "--tracking FILE", "--check", "--help", "--version",
                       '{"asset": "pump1", "datapoints":', '{"reconfigure":', "${ASSET}", "${NAME}",
                       "${NAME:-fallback}", "Exit status:"]:
            self.assertIn(needle, text)
        for status_line in ["0  ", "1  ", "2  ", "3  "]:
            self.assertIn("\n  " + status_line, text)

    def test_version(self):
        status, out, err = run(["--version"])
        self.assertEqual((status, out.decode()), (0, "tolvane-run %s\n" % VERSION))

    def test_the_same_file_twice_is_refused_before_anything_is_written(self):
        content = jsonl({"asset": "pump1"}, {"asset": "pump2"})
        source = self.write("in.jsonl", content)
        other = self.write("other.jsonl", b"kept\n")
        os.symlink(source, self.path("link.jsonl"))
        os.makedirs(self.path("sub"))
        cases = [
            ("output is the input", ["--input", source, "--output", source], "'--input' and '--output'"),
            ("output through a symbolic link", ["--input", source, "--output", self.path("link.jsonl")],
             "'--input' and '--output'"),
            ("output through another spelling", ["--input", source, "--output", self.path("sub/../in.jsonl")],
             "'--input' and '--output'"),
            ("tracking is the input", ["--input", source, "--output", "-", "--tracking", source],
             "'--input' and '--tracking'"),
            ("tracking is the output", ["--input", source, "--output", other, "--tracking", other],
             "'--output' and '--tracking'"),
            ("a new file named twice", ["--input", source, "--output", self.path("new.jsonl"),
                                        "--tracking", self.path("sub/../new.jsonl")], "'--output' and '--tracking'"),
            ("tracking and output both standard output", ["--input", source, "--tracking", "-"],
             "'--output' and '--tracking' name the same standard output"),
            ("statistics written over the input", ["--input", source, "--stats", self.path("link.jsonl")],
             "'--input' and '--stats'"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                status, out, err = run(args)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err.splitlines()[0])
                self.assertEqual(out, b"")
                with open(source, "rb") as file:
                    self.assertEqual(file.read(), content)
                with open(other, "rb") as file:
                    self.assertEqual(file.read(), b"kept\n")
                self.assertFalse(os.path.exists(self.path("new.jsonl")))

    def test_distinct_files_devices_and_standard_streams_are_accepted(self):
        source = self.write("in.jsonl", jsonl({"asset": "pump1"}))
        cases = [
            ("output and tracking to /dev/null", ["--input", source, "--output", os.devnull,
                                                  "--tracking", os.devnull]),
            ("tracking to standard output, readings to a file", ["--input", source, "--output",
                                                                 self.path("out.jsonl"), "--tracking", "-"]),
            ("standard input and output", ["--input", "-", "--output", "-"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                status, out, err = run(args, stdin=jsonl({"asset": "pump1"}))
                self.assertEqual(status, 0, err)

    def test_later_option_replaces_earlier(self):
        path = self.write("in.jsonl", '{"asset": "from-file"}\n')
        status, out, err = run(["--input", "/nonexistent", "--input=" + path])
        self.assertEqual(status, 0, err)
        self.assertEqual(readings(out), [{"asset": "from-file", "datapoints": {}}])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The command line: usage errors, the forms it accepts, help and version."""
import subprocess
import unittest

from runner_support import *  # noqa: F401,F403


USAGE_CASES = [
    ("unknown option", ["--bogus"], "unknown option '--bogus'"),
    ("short option", ["-x"], "unknown option '-x'"),
    ("two input files", ["a.jsonl", "b.jsonl"], "unexpected argument 'b.jsonl'; one input file at most"),
    ("a second input file after --", ["a.jsonl", "--", "b.jsonl"], "unexpected argument 'b.jsonl'"),
    ("missing value", ["--batch"], "option '--batch' needs a value"),
    ("missing value of the last option after others", ["--no-summary", "--output"],
     "option '--output' needs a value"),
    ("empty value", ["--config="], "option '--config' needs a value"),
    ("value that is an option", ["--output", "--no-summary"],
     "option '--output' needs a value, not the option '--no-summary' (write '--output=--no-summary'"),
    ("value that is a short option", ["--input", "-h"], "option '--input' needs a value, not the option '-h'"),
    ("value that is the end of options", ["--config", "--"], "option '--config' needs a value, not the option '--'"),
    ("batch zero", ["--batch", "0"], "option '--batch' needs a positive whole number, not '0'"),
    ("batch negative", ["--batch=-5"], "not '-5'"),
    ("batch negative as the next argument", ["--batch", "-5"], "not '-5'"),
    ("batch not a number", ["--batch", "10x"], "not '10x'"),
    ("batch one past the limit", ["--batch", "1000001"], "option '--batch' is too large: '1000001'; at most 1000000"),
    ("batch beyond 64 bits", ["--batch", "99999999999999999999999"], "is too large: '99999999999999999999999'"),
    ("log level", ["--log-level", "loud"], "option '--log-level' needs debug, info, warn or error, not 'loud'"),
    ("log level with a space", ["--log-level", "warn "], "not 'warn '"),
    ("stats with explain", ["--explain", "--stats", "s.json"], "option '--stats' counts a run's readings; '--explain'"),
    ("stats with check", ["--check", "--stats", "s.json"], "'--check' passes none on"),
    ("check with explain", ["--check", "--explain"], "options '--check' and '--explain' cannot be used together"),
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
                       "${NAME:-fallback}", "$1 ... $99", "Exit status:"]:
            self.assertIn(needle, text)
        for status_line in ["0  ", "1  ", "2  ", "3  "]:
            self.assertIn("\n  " + status_line, text)

    def test_version(self):
        status, out, err = run(["--version"])
        self.assertEqual((status, out.decode()), (0, "tolvane-run %s\n" % VERSION))

    def test_accepted_forms_of_the_command_line(self):
        path = self.write("in.jsonl", '{"asset": "from-file"}\n')
        dashed = self.write("-dashed.jsonl", '{"asset": "dashed"}\n')
        from_stdin = b'{"asset": "from-stdin"}\n'
        # Each command line, run in the test's directory, and the asset it reads.
        cases = [
            ("input file as the argument", [path], "from-file"),
            ("argument between options", ["--no-summary", path, "--batch", "3"], "from-file"),
            ("'-' as the argument is standard input", ["-"], "from-stdin"),
            ("'--' ends the options", ["--no-summary", "--", "-dashed.jsonl"], "dashed"),
            ("bare '--' and nothing after it", ["--"], "from-stdin"),
            ("value with '=' may start with a dash", ["--input=-dashed.jsonl"], "dashed"),
            ("'-' as an option's value", ["--input", "-"], "from-stdin"),
            ("log level in capitals", ["--log-level", "WARN"], "from-stdin"),
            ("log level in mixed case", ["--log-level=Debug"], "from-stdin"),
            ("batch at the limit", ["--batch", "1000000"], "from-stdin"),
            ("batch of one", ["--batch=1"], "from-stdin"),
        ]
        for name, args, asset in cases:
            with self.subTest(name):
                result = subprocess.run([RUN] + args, input=from_stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        cwd=self.dir, timeout=TIMEOUT)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(readings(result.stdout), [{"asset": asset, "datapoints": {}}])

    def test_log_level_in_any_case_sets_the_level(self):
        for level in ["WARN", "Warn", "wArN"]:
            with self.subTest(level):
                status, out, err = run(["--log-level", level, "--config", EXAMPLE_CONFIG], stdin=jsonl([1]))
                self.assertEqual(status, 3, err)
                self.assertNotIn("INFO: Hint", err)
                self.assertIn("ERROR: -:1:1:", err)
        status, out, err = run(["--log-level", "DEBUG"], stdin=b"")
        self.assertIn("DEBUG: ", err)

    def test_later_option_replaces_earlier(self):
        path = self.write("in.jsonl", '{"asset": "from-file"}\n')
        status, out, err = run(["--input", "/nonexistent", "--input=" + path])
        self.assertEqual(status, 0, err)
        self.assertEqual(readings(out), [{"asset": "from-file", "datapoints": {}}])


if __name__ == "__main__":
    main()

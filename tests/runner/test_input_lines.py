#!/usr/bin/env python3
"""Lines of readings: those refused with their message, and those accepted as they stand."""
import json
import os
import unittest

from runner_support import *  # noqa: F401,F403


# Each bad line, the column its error names and the text the error must
# contain. The lines are fed together, each followed by a good reading, so
# the numbers and the survivors show too.
REJECTED_LINES = [
    ("not JSON", b"nope", 2, "not valid JSON: Invalid value"),
    ("bad character", b"#", 1, "not valid JSON: Invalid value"),
    ("truncated", b'{"asset": "a"', 14, "not valid JSON: Missing a comma or '}'"),
    ("trailing value", b'{"asset": "a"} {}', 16, "not valid JSON: The document root must not be followed"),
    ("NUL byte after the object", b'{"asset": "a"}\x00{}', 15, "not valid JSON: a NUL byte"),
    ("NUL byte first", b'\x00{"asset": "a"}', 1, "not valid JSON: a NUL byte"),
    ("NUL byte inside the object", b'{"asset": "a\x00"}', 13, "not valid JSON: a NUL byte"),
    ("byte-order mark after the first line", b'\xef\xbb\xbf{"asset": "a"}', 1, "not valid JSON: Invalid value"),
    ("array", b'["asset", "a"]', 1, "the line is an array, not a JSON object"),
    ("string", b'"pump1"', 1, "the line is a string, not a JSON object"),
    ("number", b"42", 1, "the line is a number, not a JSON object"),
    ("missing asset", b'  {"datapoints": {"a": 1}}', 3, "no 'asset' member"),
    ("empty object", b"{}", 1, "no 'asset' member"),
    ("asset number", b'{"asset": 7}', 11, "'asset' is a number; it must be a string"),
    ("asset null", b'{"asset": null}', 11, "'asset' is null; it must be a string"),
    ("asset object", b'{"asset": {"name": "a"}}', 11, "'asset' is an object; it must be a string"),
    ("datapoints array", b'{"asset": "a", "datapoints": [1]}', 30, "'datapoints' is an array; it must be an object"),
    ("datapoints string", b'{"asset": "a", "datapoints": "x"}', 30, "'datapoints' is a string; it must be an object"),
    ("value true", b'{"asset": "a", "datapoints": {"ok": 1, "v": true}}', 45, "datapoint 'v' is true"),
    ("value false", b'{"asset": "a", "datapoints": {"v": false}}', 36, "datapoint 'v' is false"),
    ("value null", b'{"asset": "a", "datapoints": {"v": null}}', 36, "datapoint 'v' is null"),
    ("value array", b'{"asset": "a", "datapoints": {"v": [1, 2]}}', 36, "datapoint 'v' is an array"),
    ("value object", b'{"asset": "a", "datapoints": {"v": {"x": 1}}}', 36, "datapoint 'v' is an object"),
    ("integer above int64", b'{"asset": "a", "datapoints": {"v": 9223372036854775808}}', 36,
     "datapoint 'v': integer 9223372036854775808 is outside the 64-bit range"),
    ("integer below int64", b'{"asset": "a", "datapoints": {"v": -9223372036854775809}}', 36,
     "integer -9223372036854775809 is outside the 64-bit range"),
    ("integer beyond uint64", b'{"asset": "a", "datapoints": {"v": 123456789012345678901234}}', 36,
     "outside the 64-bit range"),
    ("floating overflow", b'{"asset": "a", "datapoints": {"v": 1e400}}', 36, "too"),
    ("unknown member", b'{"asset": "a", "timestamp": "now"}', 16, "unknown member 'timestamp'"),
    ("asset twice", b'{"asset": "a", "asset": "b"}', 16, "member 'asset' appears twice"),
    ("datapoints twice", b'{"asset": "a", "datapoints": {}, "datapoints": {}}', 34,
     "member 'datapoints' appears twice"),
    ("reconfiguration beside a reading", b'{"asset": "a", "reconfigure": {}}', 16,
     "'reconfigure' cannot stand beside 'asset'"),
    ("odd name quoted", b'{"asset": "a", "datapoints": {"x\\n\\"y\'": null}}', 42, "datapoint 'x\\n\"y\\'' is null"),
]


class Rejection(TempDir, unittest.TestCase):
    def test_each_bad_line_is_named_by_file_line_and_column_and_the_rest_processed(self):
        content = b"".join(line + b"\n" + json.dumps({"asset": "ok%d" % i}).encode() + b"\n"
                           for i, (_, line, _, _) in enumerate(REJECTED_LINES))
        path = self.write("readings.jsonl", content)
        # Standard input is named "-"; a file by its path as given.
        for name, args, stdin, shown in [("standard input", [], content, "-"),
                                         ("a file", ["--input", path], b"", path),
                                         ("a file as the argument", [path], b"", path)]:
            with self.subTest(name):
                status, out, err = run(args, stdin=stdin)
                self.assertEqual(status, 3, err)
                errors = rejections(err)
                self.assertEqual(len(errors), len(REJECTED_LINES), err)
                for index, (row, _, column, message) in enumerate(REJECTED_LINES):
                    with self.subTest(row):
                        self.assertEqual(errors[index][:3], (shown, 2 * index + 1, column), errors[index])
                        self.assertIn(message, errors[index][3])
                self.assertEqual([item["asset"] for item in readings(out)],
                                 ["ok%d" % i for i in range(len(REJECTED_LINES))])
                self.assertEqual(summary(err), (len(REJECTED_LINES), len(REJECTED_LINES), 0, len(REJECTED_LINES)))

    def test_line_numbers_count_blank_lines(self):
        status, out, err = run([], stdin=b'\n   \n{"asset": "a"}\n\t\r\n[]\n')
        self.assertEqual(status, 3, err)
        self.assertIn("ERROR: -:5:1: the line is an array", err)
        self.assertEqual(len(lines(out)), 1)

    def test_line_limit_is_64_mib_and_a_longer_line_is_skipped_without_ending_the_run(self):
        limit = 64 << 20
        frame = b'{"asset": "' + b'"}'

        def line(length):
            return b'{"asset": "' + b"a" * (length - len(frame)) + b'"}'

        cases = [
            ("exactly 64 MiB: read", line(limit) + b"\n", [], 1),
            ("exactly 64 MiB, the last line without a newline: read", line(limit), [], 1),
            ("one byte more: skipped", line(limit + 1) + b"\n", [1], 0),
            ("65 MiB, the last line without a newline: skipped", line(65 << 20), [1], 0),
        ]
        for name, content, skipped, kept in cases:
            with self.subTest(name):
                path = self.write("long.jsonl", content + (b'{"asset": "after"}\n' if content.endswith(b"\n") else b""))
                status, out, err = run(["--input", path, "--output", os.devnull])
                self.assertEqual(status, 3 if skipped else 0, err[:2000])
                self.assertEqual([(line, column, message) for _, line, column, message in rejections(err)],
                                 [(number, 1, "longer than 64 MiB; skipped unread") for number in skipped])
                after = 1 if content.endswith(b"\n") else 0
                self.assertEqual(summary(err)[:2], (kept + after, kept + after))


class Accepted(TempDir, unittest.TestCase):
    def run_lines(self, *input_lines):
        status, out, err = run([], stdin=b"".join(line + b"\n" for line in input_lines))
        self.assertEqual(status, 0, err)
        return lines(out)

    def test_values_keep_their_kind_and_exact_value(self):
        cases = [
            ("integer", b"3", "3"),
            ("negative zero integer", b"-0", "0"),
            ("int64 max", b"9223372036854775807", "9223372036854775807"),
            ("int64 min", b"-9223372036854775808", "-9223372036854775808"),
            ("whole floating", b"3.0", "3.0"),
            ("exponent floating", b"1e2", "100.0"),
            ("exponent in capitals", b"1E2", "100.0"),
            ("negative exponent in capitals", b"25E-1", "2.5"),
            ("negative zero", b"-0.0", "-0.0"),
            ("tenth", b"0.1", "0.1"),
            ("sum rounding", b"0.30000000000000004", "0.30000000000000004"),
            ("trailing zeros", b"21.50", "21.5"),
            ("large", b"1e300", "1e+300"),
            ("largest", b"1.7976931348623157e308", "1.7976931348623157e+308"),
            ("small", b"1e-7", "1e-07"),
            ("smallest subnormal", b"5e-324", "5e-324"),
            ("underflow to zero", b"1e-400", "0.0"),
            ("string", b'"north"', '"north"'),
            ("escaped string", b'"a\\"b\\\\c\\n\\u00e9\\u0000"', '"a\\"b\\\\c\\n\u00e9\\u0000"'),
        ]
        got = self.run_lines(*[b'{"asset": "a", "datapoints": {"v": ' + text + b"}}" for _, text, _ in cases])
        for (name, text, expected), line in zip(cases, got):
            with self.subTest(name):
                self.assertEqual(line, '{"asset":"a","datapoints":{"v":%s}}' % expected)
                # What is written reads back as the same value of the same kind.
                if not expected.startswith('"'):
                    written = json.loads(line)["datapoints"]["v"]
                    original = json.loads(text)
                    self.assertIs(type(written), type(original))
                    if name != "underflow to zero":
                        self.assertEqual(written, original)

    def test_forms_of_readings(self):
        cases = [
            ("no datapoints", b'{"asset": "a"}', '{"asset":"a","datapoints":{}}'),
            ("empty datapoints", b'{"asset": "a", "datapoints": {}}', '{"asset":"a","datapoints":{}}'),
            ("datapoints first", b'{"datapoints": {"x": 1}, "asset": "a"}', '{"asset":"a","datapoints":{"x":1}}'),
            ("order and repeats kept", b'{"asset": "a", "datapoints": {"z": 1, "a": "s", "z": 2.5}}',
             '{"asset":"a","datapoints":{"z":1,"a":"s","z":2.5}}'),
            ("empty asset", b'{"asset": ""}', '{"asset":"","datapoints":{}}'),
            ("CRLF ending", b'{"asset": "a"}\r', '{"asset":"a","datapoints":{}}'),
            ("spacing", b' \t{ "asset" : "a" }  ', '{"asset":"a","datapoints":{}}'),
        ]
        got = self.run_lines(*[line for _, line, _ in cases])
        self.assertEqual(len(got), len(cases))
        for (name, _, expected), line in zip(cases, got):
            with self.subTest(name):
                self.assertEqual(line, expected)

    def test_bytes_pass_through_unvalidated(self):
        status, out, err = run([], stdin=b'{"asset": "\xff\xfeA", "datapoints": {"\xc3\xa9": "\x80"}}')
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b'{"asset":"\xff\xfeA","datapoints":{"\xc3\xa9":"\x80"}}\n')

    def test_byte_order_mark_and_missing_final_newline(self):
        status, out, err = run([], stdin=b'\xef\xbb\xbf{"asset": "a"}\n{"asset": "b"}')
        self.assertEqual(status, 0, err)
        self.assertEqual([item["asset"] for item in readings(out)], ["a", "b"])
        # Columns of the first line count from after the mark, as editors show it.
        status, out, err = run([], stdin=b'\xef\xbb\xbf{"asset": 7}\n')
        self.assertEqual(rejections(err), [("-", 1, 11, "'asset' is a number; it must be a string")], err)


if __name__ == "__main__":
    main()

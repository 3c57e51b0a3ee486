#!/usr/bin/env python3
"""Lines of readings: those refused with their message, and those accepted as they stand."""
import json
import unittest

from runner_support import *  # noqa: F401,F403


# Each bad line, the text its error must contain. The lines are fed together,
# each followed by a good reading, so the numbers and the survivors show too.
REJECTED_LINES = [
    ("not JSON", b"nope", "not valid JSON at column 2: Invalid value"),
    ("bad character", b"#", "not valid JSON at column 1: Invalid value"),
    ("truncated", b'{"asset": "a"', "not valid JSON at column 14"),
    ("trailing value", b'{"asset": "a"} {}', "not valid JSON at column 16"),
    ("NUL byte after the object", b'{"asset": "a"}\x00{}', "not valid JSON at column 15: a NUL byte"),
    ("NUL byte first", b'\x00{"asset": "a"}', "not valid JSON at column 1: a NUL byte"),
    ("NUL byte inside the object", b'{"asset": "a\x00"}', "not valid JSON at column 13: a NUL byte"),
    ("array", b'["asset", "a"]', "the line is an array, not a JSON object"),
    ("string", b'"pump1"', "the line is a string, not a JSON object"),
    ("number", b"42", "the line is a number, not a JSON object"),
    ("missing asset", b'{"datapoints": {"a": 1}}', "no 'asset' member"),
    ("empty object", b"{}", "no 'asset' member"),
    ("asset number", b'{"asset": 7}', "'asset' is a number; it must be a string"),
    ("asset null", b'{"asset": null}', "'asset' is null; it must be a string"),
    ("asset object", b'{"asset": {"name": "a"}}', "'asset' is an object; it must be a string"),
    ("datapoints array", b'{"asset": "a", "datapoints": [1]}', "'datapoints' is an array; it must be an object"),
    ("datapoints string", b'{"asset": "a", "datapoints": "x"}', "'datapoints' is a string; it must be an object"),
    ("value true", b'{"asset": "a", "datapoints": {"ok": 1, "v": true}}', "datapoint 'v' is true"),
    ("value false", b'{"asset": "a", "datapoints": {"v": false}}', "datapoint 'v' is false"),
    ("value null", b'{"asset": "a", "datapoints": {"v": null}}', "datapoint 'v' is null"),
    ("value array", b'{"asset": "a", "datapoints": {"v": [1, 2]}}', "datapoint 'v' is an array"),
    ("value object", b'{"asset": "a", "datapoints": {"v": {"x": 1}}}', "datapoint 'v' is an object"),
    ("integer above int64", b'{"asset": "a", "datapoints": {"v": 9223372036854775808}}',
     "datapoint 'v': integer 9223372036854775808 is outside the 64-bit range"),
    ("integer below int64", b'{"asset": "a", "datapoints": {"v": -9223372036854775809}}',
     "integer -9223372036854775809 is outside the 64-bit range"),
    ("integer beyond uint64", b'{"asset": "a", "datapoints": {"v": 123456789012345678901234}}',
     "outside the 64-bit range"),
    ("floating overflow", b'{"asset": "a", "datapoints": {"v": 1e400}}', "too"),
    ("unknown member", b'{"asset": "a", "timestamp": "now"}', "unknown member 'timestamp'"),
    ("asset twice", b'{"asset": "a", "asset": "b"}', "member 'asset' appears twice"),
    ("datapoints twice", b'{"asset": "a", "datapoints": {}, "datapoints": {}}', "member 'datapoints' appears twice"),
    ("odd name quoted", b'{"asset": "a", "datapoints": {"x\\n\\"y\'": null}}', "datapoint 'x\\n\"y\\'' is null"),
]


class Rejection(TempDir, unittest.TestCase):
    def test_each_bad_line_is_named_by_number_and_the_rest_processed(self):
        stdin = b"".join(line + b"\n" + json.dumps({"asset": "ok%d" % i}).encode() + b"\n"
                         for i, (_, line, _) in enumerate(REJECTED_LINES))
        status, out, err = run([], stdin=stdin)
        self.assertEqual(status, 3, err)
        errors = [line for line in err.splitlines() if line.startswith("ERROR: line ")]
        self.assertEqual(len(errors), len(REJECTED_LINES), err)
        for index, (name, _, message) in enumerate(REJECTED_LINES):
            with self.subTest(name):
                self.assertTrue(errors[index].startswith("ERROR: line %d: " % (2 * index + 1)), errors[index])
                self.assertIn(message, errors[index])
        self.assertEqual([item["asset"] for item in readings(out)], ["ok%d" % i for i in range(len(REJECTED_LINES))])
        self.assertEqual(summary(err), (len(REJECTED_LINES), len(REJECTED_LINES), 0, len(REJECTED_LINES)))

    def test_line_numbers_count_blank_lines(self):
        status, out, err = run([], stdin=b'\n   \n{"asset": "a"}\n\t\r\n[]\n')
        self.assertEqual(status, 3, err)
        self.assertIn("ERROR: line 5: the line is an array", err)
        self.assertEqual(len(lines(out)), 1)

    def test_over_long_line_is_skipped_without_ending_the_run(self):
        long_line = b'{"asset": "' + b"a" * (65 << 20) + b'"}\n'
        status, out, err = run([], stdin=long_line + b'{"asset": "after"}\n' + long_line[:-1])
        self.assertEqual(status, 3, err[:2000])
        self.assertIn("ERROR: line 1: longer than 64 MiB; skipped unread", err)
        self.assertIn("ERROR: line 3: longer than 64 MiB; skipped unread", err)
        self.assertEqual(readings(out), [{"asset": "after", "datapoints": {}}])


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


if __name__ == "__main__":
    main()

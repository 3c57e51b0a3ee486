#!/usr/bin/env python3
"""Runs tolvane-run as a subprocess and checks what it writes and returns.

ctest passes the paths of the build in the environment (see CMakeLists.txt)
and runs one group of cases (one TestCase class) per entry.
"""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

RUN = os.environ.get("TOLVANE_RUN", "")
PLUGIN = os.environ.get("TOLVANE_PLUGIN", "")
HOST_LIB = os.environ.get("TOLVANE_HOST_LIB", "")
FAKE_DIR = os.environ.get("TOLVANE_FAKE_DIR", "")
EXAMPLES = os.environ.get("TOLVANE_EXAMPLES", "")
BUILD_DIR = os.environ.get("TOLVANE_BUILD_DIR", "")
BINDIR = os.environ.get("TOLVANE_BINDIR", "bin")
LIBDIR = os.environ.get("TOLVANE_LIBDIR", "lib")
PRIVATE_LIB_DIR = os.environ.get("TOLVANE_PRIVATE_LIB_DIR", "lib/tolvane")
DOCDIR = os.environ.get("TOLVANE_DOCDIR", "share/doc/tolvane")
PLUGIN_DIR = os.environ.get("TOLVANE_PLUGIN_DIR", "lib/brisken/plugins/filter/tolvane")
VERSION = os.environ.get("TOLVANE_VERSION", "")

EXAMPLE_CONFIG = os.path.join(EXAMPLES, "category.json")
EXAMPLE_READINGS = os.path.join(EXAMPLES, "readings.jsonl")
EXAMPLE_OUTPUT = os.path.join(EXAMPLES, "expected-output.jsonl")

TIMEOUT = 60

ENABLED = {"enable": {"value": "true"}}


def run(args, stdin=b"", runner=None, timeout=TIMEOUT):
    """Runs the runner; returns (status, stdout bytes, stderr text)."""
    result = subprocess.run([runner or RUN] + list(args), input=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout)
    return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")


def lines(data):
    return data.decode("utf-8").splitlines()


def readings(data):
    return [json.loads(line) for line in lines(data)]


def jsonl(*objects):
    return "".join(json.dumps(item) + "\n" for item in objects).encode()


def rule(group="g", message_type="DDATA", edge_node="e", device="${ASSET}"):
    return {"group": group, "messageType": message_type, "edgeNode": edge_node, "device": device}


def hint(group="g", message_type="DDATA", edge_node="e", device=""):
    return json.dumps({"Group": group, "MessageType": message_type, "EdgeNode": edge_node, "Device": device},
                      separators=(",", ":"))


class TempDir:
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="tolvane-run-test-"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(content if isinstance(content, bytes) else content.encode())
        return path

    def config(self, items, name="config.json"):
        return self.write(name, json.dumps(items))


def error_lines(stderr):
    """The rejection messages by line number."""
    found = {}
    for line in stderr.splitlines():
        match = re.match(r"ERROR: line (\d+): (.*)", line)
        if match:
            found[int(match.group(1))] = match.group(2)
    return found


def summary(stderr):
    match = re.search(r"INFO: Summary: (\d+) readings? in, (\d+) readings? out, (\d+) readings? hinted, "
                      r"(\d+) lines? rejected, [0-9.]+ s, \d+ readings per second", stderr)
    return tuple(int(value) for value in match.groups()) if match else None


class Example(TempDir, unittest.TestCase):
    def test_reproduces_the_committed_output_byte_for_byte(self):
        with open(EXAMPLE_OUTPUT, "rb") as file:
            expected = file.read()
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--input", EXAMPLE_READINGS])
        self.assertEqual(status, 0, err)
        self.assertEqual(out, expected)
        # The example is clean: nothing a newcomer could take for a fault.
        self.assertNotIn("ERROR", err)
        self.assertNotIn("WARN", err)
        self.assertEqual(summary(err), (10, 10, 7, 0))

    def test_example_configurations_pass_or_fail_their_check_as_committed(self):
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--check"])
        self.assertEqual(status, 0, err)
        self.assertIn("INFO: Check: the filter is enabled; 3 rules loaded", err)
        with open(os.path.join(EXAMPLES, "mistakes-check.jsonl"), "rb") as file:
            expected_out = file.read()
        with open(os.path.join(EXAMPLES, "mistakes-check.log"), "rb") as file:
            expected_err = file.read().decode()
        status, out, err = run(["--config", os.path.join(EXAMPLES, "mistakes.json"), "--check"])
        self.assertEqual(status, 1, err)
        self.assertEqual(out, expected_out)
        self.assertEqual(err, expected_err)

    def test_batch_size_and_input_source_do_not_change_the_output(self):
        with open(EXAMPLE_OUTPUT, "rb") as file:
            expected = file.read()
        with open(EXAMPLE_READINGS, "rb") as file:
            source = file.read()
        for batch in ["1", "3", "100"]:
            with self.subTest(batch=batch):
                status, out, err = run(["--config", EXAMPLE_CONFIG, "--batch", batch], stdin=source)
                self.assertEqual((status, out), (0, expected), err)

    def test_tracking_file_holds_one_tuple_per_hinted_reading(self):
        tracking = self.path("tracking.jsonl")
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--input", EXAMPLE_READINGS, "--tracking", tracking])
        self.assertEqual(status, 0, err)
        hinted = [item["asset"] for item in readings(out) if "Tolvane" in item["datapoints"]]
        with open(tracking, "rb") as file:
            content = file.read()
        self.assertEqual(lines(content), ['["tolvane","%s","Filter"]' % asset for asset in hinted])


class Reconfiguration(TempDir, unittest.TestCase):
    def test_reconfiguration_applies_to_later_readings_only(self):
        enable = {"reconfigure": {"enable": {"value": "true"}, "hints": {"value": {"pump1": rule()}}}}
        disable = {"reconfigure": {"enable": {"value": "false"}, "hints": {"value": {"pump1": rule()}}}}
        reading = {"asset": "pump1", "datapoints": {"n": 1}}
        # One large batch: the reconfiguration must flush the reading before it.
        status, out, err = run(["--batch", "100"], stdin=jsonl(reading, enable, reading, disable, reading))
        self.assertEqual(status, 0, err)
        got = readings(out)
        self.assertEqual([list(item["datapoints"]) for item in got], [["n"], ["n", "Tolvane"], ["n"]])
        self.assertEqual(got[1]["datapoints"]["Tolvane"], hint(device="pump1"))

    def test_plugin_receives_the_document_as_it_stands(self):
        # Spacing goes, but member order, duplicates and number spelling stay;
        # nothing from the default configuration is merged in.
        line = b'{"reconfigure": {"enable": {"value": "true", "n": 1.50}, "enable": {"value": "false"}, "x": {}}}\n'
        status, out, err = run([], stdin=line)
        self.assertEqual(status, 0, err)
        self.assertIn("""ERROR: New configuration '{"enable":{"value":"true","n":1.50},"enable":{"value":"false"},"x":{}}'.""",
                      err)

    def test_refused_reconfiguration_is_a_rejected_line_and_the_old_rules_stay(self):
        config = self.config({"enable": {"value": "true"}, "hints": {"value": {"pump1": rule()}}})
        stdin = jsonl({"asset": "pump1"}, {"reconfigure": {"enable": "true"}}, {"asset": "pump1"})
        status, out, err = run(["--config", config], stdin=stdin)
        self.assertEqual(status, 3, err)
        self.assertRegex(err, r"ERROR: line 2: the plugin refused the reconfiguration: .*'enable'")
        self.assertEqual([list(item["datapoints"]) for item in readings(out)], [["Tolvane"], ["Tolvane"]])

    def test_malformed_reconfiguration_lines_are_rejected(self):
        cases = [
            ("not an object", b'{"reconfigure": "enable"}', "'reconfigure' is a string; it must be an object"),
            ("array", b'{"reconfigure": [1]}', "'reconfigure' is an array"),
            ("beside an asset", b'{"asset": "a", "reconfigure": {}}', "either a reading or a reconfiguration"),
            ("too deep", b'{"reconfigure": {"x": {"value": ' + b"[" * 300 + b"]" * 300 + b"}}}",
             "nests deeper than 256 levels"),
        ]
        stdin = b"".join(line + b"\n" + b'{"asset": "ok"}\n' for _, line, _ in cases)
        status, out, err = run([], stdin=stdin)
        self.assertEqual(status, 3, err)
        errors = error_lines(err)
        for index, (name, _, message) in enumerate(cases):
            with self.subTest(name):
                self.assertIn(message, errors.get(2 * index + 1, ""))
        self.assertNotIn("New configuration", err)
        self.assertEqual(len(lines(out)), len(cases))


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


class Check(TempDir, unittest.TestCase):
    def test_good_configuration_prints_the_rules_and_passes(self):
        config = self.config({"enable": {"value": "true"}, "hints": {"value": {
            "pump[0-9]+": rule("plant1", "DDATA", "line-${line:-0}", "${ASSET}"),
            "boiler": rule("plant2", "NDATA", "n", "d")}}})
        status, out, err = run(["--config", config, "--check"])
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(readings(out), key=lambda item: item["key"]), [
            {"key": "boiler", "group": "plant2", "messageType": "NDATA", "edgeNode": "n", "device": "d"},
            {"key": "pump[0-9]+", "group": "plant1", "messageType": "DDATA", "edgeNode": "line-${line:-0}",
             "device": "${ASSET}"}])
        self.assertIn("INFO: Check: the filter is enabled; 2 rules loaded", err)
        self.assertIn("Check passed", err)

    def test_rules_are_listed_in_the_order_the_filter_tries_them(self):
        # Every key matches the name "pump1": the hint it gets names the key
        # that applies, which must be the first one listed.
        keys = ["pump1", "pump.*", ".*1", "p.*", "pu[m]p1", "(pump|tank)1", ".*", "pump[0-9]"]
        hints = {key: rule(group="g%d" % index) for index, key in enumerate(keys)}
        config = self.config(dict(ENABLED, hints={"value": hints}))
        status, out, err = run(["--config", config, "--check"])
        self.assertEqual(status, 0, err)
        listed = [item["key"] for item in readings(out)]
        self.assertEqual(sorted(listed), sorted(keys))
        status, out, err = run(["--config", config], stdin=jsonl({"asset": "pump1"}))
        self.assertEqual(status, 0, err)
        applied = json.loads(readings(out)[0]["datapoints"]["Tolvane"])["Group"]
        self.assertEqual(applied, hints[listed[0]]["group"])

    def test_mistakes_the_filter_loads_silently_fail_the_check(self):
        good = rule("plant1", "DDATA", "e", "${ASSET}")
        cases = [
            ("item name typo", {"hint": {"value": {"pump": good}}}, "unknown item 'hint'; did you mean 'hints'?"),
            ("enable typo", {"enabled": {"value": "true"}, "hints": {"value": {"pump": good}}},
             "unknown item 'enabled'; did you mean 'enable'?"),
            ("unrelated item", {"colours": {"value": "red"}}, "unknown item 'colours'; the filter reads the items"),
            ("rules under a misspelt member", {"hints": {"vaule": {"pump": good}}},
             "item 'hints' has an unknown member 'vaule'; did you mean 'value'?"),
            ("enable neither true nor false", {"enable": {"value": "yes"}},
             "item 'enable' has the value 'yes', which leaves the filter disabled; write 'true' or 'false'"),
            ("unknown rule member", {"hints": {"value": {"pump": dict(good, colour="red")}}},
             "rule 'pump' has an unknown member 'colour'; a rule has the members group, messageType"),
            ("rule member in the wrong case",
             {"hints": {"value": {"pump": {"group": "g", "messagetype": "DDATA", "edgeNode": "e", "device": "d"}}}},
             "rule 'pump' has an unknown member 'messagetype'; did you mean 'messageType'?"),
            ("messageType outside the options", {"hints": {"value": {"pump": rule(message_type="DDAT")}}},
             "rule 'pump' has the messageType 'DDAT', which is not one of NDATA, DDATA, NCMD, DCMD, DSTATE or "
             "empty; did you mean 'DDATA'?"),
        ]
        for name, items, message in cases:
            with self.subTest(name):
                status, out, err = run(["--config", self.config(items), "--check"])
                self.assertEqual(status, 1, err)
                self.assertIn("WARN: Check: " + message, err)
                self.assertIn("ERROR: Check failed", err)
        clean = [
            ("clean and enabled", dict(ENABLED, hints={"value": {"pump": good}}), "enabled; 1 rule loaded"),
            ("disabled on purpose", {"enable": {"value": "False"}, "hints": {"value": {"pump": good}}},
             "disabled; 1 rule loaded"),
            ("defaults", {}, "disabled; 0 rules loaded"),
            ("empty messageType is an option", {"hints": {"value": {"pump": rule(message_type="")}}},
             "disabled; 1 rule loaded"),
        ]
        for name, items, report in clean:
            with self.subTest(name):
                status, out, err = run(["--config", self.config(items), "--check", "--log-level", "error"])
                self.assertEqual(status, 0, err)
                self.assertIn("INFO: Check: the filter is " + report, err)
                self.assertIn("INFO: Check passed", err)

    def test_problems_while_loading_rules_fail_the_check(self):
        cases = [
            ("bad regular expression", {"valve[": rule(), "ok": rule()}, ["ok"],
             "ERROR: Invalid regular expression for asset name 'valve['"),
            ("invalid member", {"pump": rule(group="a/b")}, ["pump"],
             "WARN: Missing or invalid 'group' value for asset 'pump'."),
            ("missing members", {"pump": {"group": "g"}}, ["pump"],
             "WARN: Missing or invalid 'device' value for asset 'pump'."),
        ]
        for name, hints, keys, message in cases:
            with self.subTest(name):
                config = self.config({"hints": {"value": hints}})
                status, out, err = run(["--config", config, "--check"])
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertIn("Check failed", err)
                self.assertEqual([item["key"] for item in readings(out)], keys)

    def test_warnings_fail_the_check_even_when_not_shown(self):
        config = self.config({"hints": {"value": {"pump": rule(group="a/b")}}})
        status, out, err = run(["--config", config, "--check", "--log-level", "error"])
        self.assertEqual(status, 1, err)
        self.assertNotIn("WARN", err)
        self.assertIn("ERROR: Check failed: 1 warning or error in loading and checking the rules", err)

    def test_defaults_pass_and_no_input_is_read(self):
        # Standard input stays open: a runner that read it would never end.
        read_end, write_end = os.pipe()
        try:
            result = subprocess.run([RUN, "--check"], stdin=read_end, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=TIMEOUT)
        finally:
            os.close(read_end)
            os.close(write_end)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")

    def test_init_failure_is_reported_with_its_text(self):
        config = self.config({"hints": {"value": "[1, 2]"}})
        for args in (["--check"], []):
            with self.subTest(args=args):
                status, out, err = run(["--config", config] + args, stdin=b'{"asset": "a"}\n')
                self.assertEqual(status, 1, err)
                self.assertRegex(err, r"ERROR: plugin_init failed: .*'hints'")
                self.assertEqual(out, b"")


class Configuration(TempDir, unittest.TestCase):
    def test_items_merge_into_the_defaults(self):
        config = self.config({"enable": {"value": "true", "order": "9"}, "extra": {"value": "x"}})
        status, out, err = run(["--config", config, "--log-level", "debug"], stdin=b'{"asset": "a"}\n')
        self.assertEqual(status, 0, err)
        category = json.loads(re.search(r"DEBUG: Configuration category: (.*)", err).group(1))
        self.assertEqual(list(category), ["plugin", "hints", "enable", "extra"])
        self.assertEqual(category["enable"]["value"], "true")
        self.assertEqual(category["enable"]["order"], "9")
        self.assertEqual(category["enable"]["type"], "boolean")
        self.assertEqual(category["extra"], {"value": "x"})
        self.assertEqual(category["hints"]["default"], "{}")

    def test_without_configuration_readings_pass_unchanged(self):
        stdin = jsonl({"asset": "pump1", "datapoints": {"temp": 21.5}})
        status, out, err = run([], stdin=stdin)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b'{"asset":"pump1","datapoints":{"temp":21.5}}\n')
        self.assertEqual(summary(err), (1, 1, 0, 0))

    def test_bad_configuration_files(self):
        cases = [
            ("not JSON", '{\n  "enable": {"value": "true"},\n  oops\n}', "is not valid JSON", "line 3, column 3"),
            ("not an object", '[{"enable": {}}]', "is not a JSON object of configuration items", None),
            ("item not an object", '{"enable": "true"}', "item 'enable' of configuration file", None),
            ("too deep", '{"x": {"value": ' + "[" * 300 + "]" * 300 + "}}", "nests deeper than 256 levels", None),
        ]
        for name, text, message, where in cases:
            with self.subTest(name):
                config = self.write("bad.json", text)
                status, out, err = run(["--config", config], stdin=b'{"asset": "a"}\n')
                self.assertEqual(status, 1, err)
                self.assertIn("ERROR: ", err)
                self.assertIn(message, err)
                self.assertIn(config, err)
                if where:
                    self.assertIn(where, err)
                self.assertEqual(out, b"")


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


class Batches(TempDir, unittest.TestCase):
    def many(self, count, reconfigure_every=0):
        enable = {"reconfigure": {"enable": {"value": "true"}, "hints": {"value": {"even[0-9]*": rule()}}}}
        out = []
        for i in range(count):
            if reconfigure_every and i % reconfigure_every == 0:
                out.append(enable)
            out.append({"asset": ("even%d" if i % 2 == 0 else "odd%d") % i, "datapoints": {"seq": i}})
        return jsonl(*out)

    def test_many_batches_keep_the_order(self):
        count = 2500
        stdin = self.many(count, reconfigure_every=333)
        outputs = []
        for batch in ["1", "7", "100", "5000"]:
            with self.subTest(batch=batch):
                status, out, err = run(["--batch", batch], stdin=stdin)
                self.assertEqual(status, 0, err)
                got = readings(out)
                self.assertEqual([item["datapoints"]["seq"] for item in got], list(range(count)))
                self.assertEqual(sum("Tolvane" in item["datapoints"] for item in got), count // 2)
                self.assertEqual(summary(err), (count, count, count // 2, 0))
                outputs.append(out)
        self.assertTrue(all(out == outputs[0] for out in outputs))

    def test_output_follows_the_order_the_plugin_sends(self):
        # The stand-in plugin reverses each set it is given.
        plugin = os.path.join(FAKE_DIR, "runner-fake-reverse.so")
        stdin = jsonl(*[{"asset": "a%d" % i} for i in range(7)])
        status, out, err = run(["--plugin", plugin, "--batch", "3"], stdin=stdin)
        self.assertEqual(status, 0, err)
        self.assertEqual([item["asset"] for item in readings(out)], ["a2", "a1", "a0", "a5", "a4", "a3", "a6"])

    def test_readings_come_out_while_the_input_is_still_open(self):
        process = subprocess.Popen([RUN, "--batch", "1000"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            process.stdin.write(b'{"asset": "first"}\n')
            process.stdin.flush()
            ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
            self.assertTrue(ready, "no output while the input stayed open")
            self.assertEqual(process.stdout.readline(), b'{"asset":"first","datapoints":{}}\n')
        finally:
            process.stdin.close()
            process.wait(TIMEOUT)
            process.stdout.close()
        self.assertEqual(process.returncode, 0)


class Loading(TempDir, unittest.TestCase):
    def test_bad_plugins_exit_1_naming_the_problem(self):
        def fake(name):
            return os.path.join(FAKE_DIR, "runner-fake-%s.so" % name)
        cases = [
            ("missing library", "/nonexistent/libtolvane.so.1", "cannot load plugin '/nonexistent/libtolvane.so.1'"),
            ("not a plugin", HOST_LIB, "has no entry point 'plugin_info'"),
            ("missing entry point", fake("noingest"), "has no entry point 'plugin_ingest'"),
            ("not a filter", fake("south"), "is of type 'south', not 'filter'"),
            ("other interface", fake("interface"), "has interface version '2.0.0'"),
            ("init throws", fake("initthrows"), "plugin_init failed: fake init refuses to start"),
        ]
        for name, plugin, message in cases:
            with self.subTest(name):
                status, out, err = run(["--plugin", plugin], stdin=b'{"asset": "a"}\n')
                self.assertEqual(status, 1, err)
                self.assertIn("ERROR: ", err)
                self.assertIn(message, err)
                self.assertEqual(out, b"")

    def test_ingest_failure_names_the_lines_and_keeps_earlier_output(self):
        plugin = os.path.join(FAKE_DIR, "runner-fake-ingestthrows.so")
        status, out, err = run(["--plugin", plugin, "--batch", "2"], stdin=jsonl({"asset": "a"}, {"asset": "b"}))
        self.assertEqual(status, 1, err)
        self.assertIn("ERROR: plugin_ingest failed on the readings of lines 1 to 2: fake ingest broke", err)

    def test_default_plugin_is_searched_beside_the_runner(self):
        runner = self.path("prefix/bin/tolvane-run")
        os.makedirs(os.path.dirname(runner))
        shutil.copy2(RUN, runner)
        status, out, err = run([], stdin=b'{"asset": "a"}\n', runner=runner)
        self.assertEqual(status, 1, err)
        bin_dir = os.path.dirname(runner)
        prefix = os.path.dirname(bin_dir)
        for candidate in [os.path.join(bin_dir, "libtolvane.so.1"), os.path.join(prefix, "lib", "libtolvane.so.1"),
                          os.path.join(prefix, PLUGIN_DIR, "libtolvane.so.1")]:
            self.assertIn("'%s'" % candidate, err)

        # In the installed layout's plugin directory it is found.
        plugin_dir = os.path.join(prefix, PLUGIN_DIR)
        os.makedirs(plugin_dir)
        shutil.copy2(PLUGIN, os.path.join(plugin_dir, "libtolvane.so.1"))
        status, out, err = run(["--log-level", "debug"], stdin=b'{"asset": "a"}\n', runner=runner)
        self.assertEqual(status, 0, err)
        self.assertIn("from '%s'" % os.path.join(plugin_dir, "libtolvane.so.1"), err)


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
        cases = [("debug", ["DEBUG: ", "INFO: Hint for filter", "ERROR: line 2"], []),
                 ("info", ["INFO: Hint for filter", "ERROR: line 2"], ["DEBUG"]),
                 ("warn", ["ERROR: line 2"], ["DEBUG", "INFO: Hint"]),
                 ("error", ["ERROR: line 2"], ["DEBUG", "INFO: Hint"])]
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


def cmake_install(prefix):
    subprocess.run([os.environ["CMAKE_COMMAND"], "--install", BUILD_DIR, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL, timeout=TIMEOUT)


class Install(TempDir, unittest.TestCase):
    def test_installed_runner_finds_the_installed_plugin_and_libraries(self):
        prefix = self.path("prefix")
        cmake_install(prefix)
        plugin_dir = os.path.join(prefix, PLUGIN_DIR)
        self.assertTrue(os.path.isfile(os.path.join(plugin_dir, "libtolvane.so.1")))
        self.assertEqual(os.readlink(os.path.join(plugin_dir, "libtolvane.so")), "libtolvane.so.1")
        # The host stand-in is private to the runner: nothing lands straight
        # in the library directory, where a real host's libraries live.
        for library in ["libcommon-lib.so", "libfilters-common-lib.so"]:
            self.assertTrue(os.path.isfile(os.path.join(prefix, PRIVATE_LIB_DIR, library)), library)
            self.assertFalse(os.path.exists(os.path.join(prefix, LIBDIR, library)), library)
        self.assertTrue(os.path.isfile(os.path.join(prefix, DOCDIR, "README.md")))
        self.assertTrue(os.path.isfile(os.path.join(prefix, DOCDIR, "examples", "category.json")))
        runner = os.path.join(prefix, BINDIR, "tolvane-run")

        with open(EXAMPLE_OUTPUT, "rb") as file:
            expected = file.read()
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--input", EXAMPLE_READINGS, "--log-level", "debug"],
                               runner=runner)
        self.assertEqual((status, out), (0, expected), err)
        self.assertIn("from '%s'" % os.path.join(plugin_dir, "libtolvane.so.1"), err)

        # The host libraries loaded are the installed ones, found through the runner's own run path.
        maps = subprocess.run(["ldd", runner], stdout=subprocess.PIPE, check=True).stdout.decode()
        found = re.search(r"libcommon-lib\.so => (\S+)", maps)
        self.assertTrue(found, maps)
        self.assertEqual(os.path.realpath(found.group(1)), os.path.join(prefix, PRIVATE_LIB_DIR, "libcommon-lib.so"))


class Package(TempDir, unittest.TestCase):
    def test_debian_package_holds_a_working_install(self):
        if not shutil.which("dpkg-deb"):
            self.skipTest("dpkg-deb is not installed")
        subprocess.run([os.environ["CPACK_COMMAND"], "-G", "DEB", "-B", self.dir], cwd=BUILD_DIR, check=True,
                       stdout=subprocess.DEVNULL, timeout=240)
        packages = [name for name in os.listdir(self.dir) if name.endswith(".deb")]
        self.assertEqual(len(packages), 1, packages)
        package = os.path.join(self.dir, packages[0])
        fields = subprocess.run(["dpkg-deb", "-f", package, "Package", "Version"], stdout=subprocess.PIPE,
                                check=True).stdout.decode()
        self.assertIn("Package: tolvane", fields)
        self.assertIn("Version: " + VERSION, fields)

        listing = subprocess.run(["dpkg-deb", "-c", package], stdout=subprocess.PIPE, check=True).stdout.decode()
        paths = [line.split(None, 5)[5].split(" -> ")[0] for line in listing.splitlines() if not line.startswith("d")]
        libdir = "./usr/%s/" % LIBDIR
        self.assertEqual([path for path in paths if os.path.dirname(path) + "/" == libdir], [],
                         "no file directly in /usr/%s: %s" % (LIBDIR, listing))
        for expected in ["./usr/%s/libcommon-lib.so" % PRIVATE_LIB_DIR, "./usr/%s/README.md" % DOCDIR,
                         "./usr/%s/examples/category.json" % DOCDIR, "./usr/%s/libtolvane.so.1" % PLUGIN_DIR]:
            self.assertIn(expected, paths, listing)

        root = self.path("root")
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        prefix = os.path.join(root, "usr")
        self.assertTrue(os.path.isfile(os.path.join(prefix, PLUGIN_DIR, "libtolvane.so.1")))
        self.assertTrue(os.path.islink(os.path.join(prefix, PLUGIN_DIR, "libtolvane.so")))
        with open(EXAMPLE_OUTPUT, "rb") as file:
            expected = file.read()
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--input", EXAMPLE_READINGS],
                               runner=os.path.join(prefix, BINDIR, "tolvane-run"))
        self.assertEqual((status, out), (0, expected), err)


OVERLAP_CONFIG = os.path.join(EXAMPLES, "overlap-category.json")
OVERLAP_READINGS = os.path.join(EXAMPLES, "overlap-readings.jsonl")
OVERLAP_EXPLAINED = os.path.join(EXAMPLES, "overlap-explained.jsonl")

AMBIGUOUS = re.compile(r"WARN: Asset '(.*)' is matched by (\d+) keys: (.*); which of them applies depends on the "
                       r"order of the hint table, not on the order of the configuration$")


def explained(data):
    return [json.loads(line) for line in lines(data)]


def first_hints(data):
    """Asset name to the hint object its first output reading carries, or None."""
    found = {}
    for item in readings(data):
        text = item["datapoints"].get("Tolvane")
        found.setdefault(item["asset"], json.loads(text) if text is not None else None)
    return found


def generated_rules_and_names(seed):
    """Keys that overlap, nest and miss, each rule naming itself in its group, and names over the same alphabet."""
    import random
    chooser = random.Random(seed)
    keys = ["a1", "b2", "ab", "a[0-9]", "a.*", "(a|b)1", "[ab][0-9]+", ".*1", "b+", "a?b?", "(ab)+", "[^a]2",
            "a\\d{2}", "1|2", "b.a"]
    rules = {key: rule(group="r%d" % index, edge_node="${v:-none}", device="${ASSET}")
             for index, key in enumerate(keys)}
    names = ["".join(chooser.choice("ab12") for _ in range(chooser.randint(1, 4))) for _ in range(300)]
    return keys, rules, names


class Explain(TempDir, unittest.TestCase):
    def test_worked_example_reproduces_the_committed_explanation_byte_for_byte(self):
        with open(OVERLAP_EXPLAINED, "rb") as file:
            expected = file.read()
        status, out, err = run(["--explain", "--config", OVERLAP_CONFIG, "--input", OVERLAP_READINGS])
        self.assertEqual(out, expected)
        self.assertEqual(status, 1, err)
        warnings = [AMBIGUOUS.match(line).groups() for line in err.splitlines() if AMBIGUOUS.match(line)]
        self.assertEqual(warnings, [("pump1", "2", "'%s'" % "', '".join(explained(expected)[0]["keys"]))])
        self.assertEqual(sorted(explained(expected)[0]["keys"]), ["pump.*", "pump[0-9]+"])
        # No reading is passed on.
        self.assertEqual(summary(err), (5, 0, 0, 0))

    def test_overlapping_disjoint_and_unmatched_keys(self):
        cases = [
            # message, keys, asset, keys expected to match, exit status
            ("two patterns match one name", ["pump[0-9]+", "pump.*"], "pump1", {"pump[0-9]+", "pump.*"}, 1),
            ("a plain name and a pattern match", ["pump1", "p.*"], "pump1", {"pump1", "p.*"}, 1),
            ("three keys match", ["pump1", "p.*", ".*1"], "pump1", {"pump1", "p.*", ".*1"}, 1),
            ("disjoint keys, one matches", ["pump[0-9]+", "valve.*"], "valve3", {"valve.*"}, 0),
            ("a key matching part of the name only is no match", ["pump", "ump1"], "pump1", set(), 0),
            ("no key matches", ["valve.*"], "sensor9", set(), 0),
            ("no rules", [], "pump1", set(), 0),
        ]
        for message, keys, asset, matching, expected_status in cases:
            with self.subTest(message):
                config = self.config(dict(ENABLED, hints={"value": {key: rule() for key in keys}}))
                status, out, err = run(["--explain", "--config", config],
                                       stdin=jsonl({"asset": asset}, {"asset": asset}))
                self.assertEqual(status, expected_status, err)
                (line,) = explained(out)
                self.assertEqual(set(line["keys"]), matching)
                self.assertEqual(len(line["keys"]), len(matching))
                if matching:
                    self.assertEqual(line["applies"], line["keys"][0])
                    self.assertEqual(line["hint"], json.loads(hint(device=asset)))
                else:
                    self.assertEqual((line["applies"], line["hint"]), (None, None))
                self.assertEqual(bool([l for l in err.splitlines() if AMBIGUOUS.match(l)]), len(matching) > 1)

    def test_applies_and_hint_are_what_a_normal_run_attaches(self):
        keys, rules, names = generated_rules_and_names(seed=17)
        generated = self.config(dict(ENABLED, hints={"value": rules}))
        named = [{"asset": name, "datapoints": {"v": index}} if index % 3 else {"asset": name}
                 for index, name in enumerate(names)]
        generated_input = self.write("generated.jsonl", jsonl(*named))
        group_key = {values["group"]: key for key, values in rules.items()}
        for message, config, source in [("main example", EXAMPLE_CONFIG, EXAMPLE_READINGS),
                                         ("worked example", OVERLAP_CONFIG, OVERLAP_READINGS),
                                         ("generated keys and names", generated, generated_input)]:
            with self.subTest(message):
                status, out, err = run(["--config", config, "--input", source])
                self.assertEqual(status, 0, err)
                attached = first_hints(out)
                status, out, err = run(["--explain", "--config", config, "--input", source])
                self.assertIn(status, (0, 1), err)
                lines_ = explained(out)
                self.assertEqual([line["asset"] for line in lines_], list(attached))
                for line in lines_:
                    self.assertEqual(line["hint"], attached[line["asset"]], line["asset"])
                    self.assertEqual(line["applies"] is None, line["hint"] is None, line["asset"])
                    if line["applies"] is not None:
                        self.assertEqual(line["applies"], line["keys"][0], line["asset"])
                    if config == generated and line["hint"] is not None:
                        self.assertEqual(line["applies"], group_key[line["hint"]["Group"]], line["asset"])
                    if config == generated:
                        expected_keys = {key for key in keys if re.fullmatch(key, line["asset"])}
                        self.assertEqual(set(line["keys"]), expected_keys, line["asset"])

    def test_reconfigurations_apply_to_later_names(self):
        first = dict(ENABLED, hints={"value": {"pump.*": rule(group="first")}})
        second = dict(ENABLED, hints={"value": {"valve.*": rule(group="second")}})
        disabled = {"enable": {"value": "false"}, "hints": {"value": {"tank.*": rule()}}}
        data = jsonl({"asset": "pump1"}, {"reconfigure": second}, {"asset": "pump1"}, {"asset": "pump2"},
                     {"asset": "valve1"}, {"reconfigure": {"hints": {"value": "[1]"}}}, {"asset": "valve2"},
                     {"reconfigure": disabled}, {"asset": "tank1"})
        status, out, err = run(["--explain", "--config", self.config(first)], stdin=data)
        self.assertEqual(status, 3, err)
        self.assertEqual(list(error_lines(err)), [6])
        got = [(line["asset"], line["keys"], line["applies"], (line["hint"] or {}).get("Group"))
               for line in explained(out)]
        self.assertEqual(got, [
            ("pump1", ["pump.*"], "pump.*", "first"),
            ("pump2", [], None, None),  # the rules changed; pump1 was explained once, before
            ("valve1", ["valve.*"], "valve.*", "second"),
            ("valve2", [], None, None),  # the refused reconfiguration left the filter without rules
            ("tank1", ["tank.*"], None, None),  # a disabled filter applies no key
        ])
        # What the filter itself did with the same lines.
        status, out, err = run(["--config", self.config(first)], stdin=data)
        self.assertEqual(status, 3, err)
        self.assertEqual([(item["asset"], "Tolvane" in item["datapoints"]) for item in readings(out)],
                         [("pump1", True), ("pump1", False), ("pump2", False), ("valve1", True), ("valve2", False),
                          ("tank1", False)])

    def test_explain_check_and_stats_do_not_combine(self):
        for args in (["--explain", "--check"], ["--explain", "--stats", self.path("s.json")],
                     ["--check", "--stats", self.path("s.json")]):
            with self.subTest(args=args):
                status, out, err = run(args)
                self.assertEqual(status, 2, err)
                self.assertIn("cannot be used together" if "--stats" not in args else "'--stats'", err)

    def test_other_plugins_are_not_explained(self):
        for args in (["--explain"], ["--stats", self.path("s.json")]):
            with self.subTest(args=args):
                status, out, err = run(args + ["--plugin", os.path.join(FAKE_DIR, "runner-fake-reverse.so")],
                                       stdin=jsonl({"asset": "a"}))
                self.assertEqual(status, 1, err)
                self.assertIn("reads the rules of tolvane %s only" % VERSION, err)


def output_hint_counts(data, carried):
    """Per asset, (hinted, not hinted) counted from the output, given how many "Tolvane" datapoints each reading
    carried in; datapoints are read as pairs so that a second "Tolvane" shows."""
    counts = {}
    for index, text in enumerate(lines(data)):
        item = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        asset = dict(item)["asset"]
        tolvanes = [name for name, _ in dict(item)["datapoints"] if name == "Tolvane"]
        hinted, unhinted = counts.get(asset, (0, 0))
        counts[asset] = (hinted + 1, unhinted) if len(tolvanes) > carried[index] else (hinted, unhinted + 1)
    return counts


class Stats(TempDir, unittest.TestCase):
    def stats(self, args, data):
        path = self.path("stats.json")
        status, out, err = run(args + ["--stats", path], stdin=data)
        with open(path) as file:
            return status, out, err, json.load(file)

    def test_counts_agree_with_the_hints_in_the_output(self):
        import random
        chooser = random.Random(5)
        first = {"pump[0-9]+": rule(group="p"), "pump.*": rule(group="q"), "boiler": rule(group="b"),
                 "never[0-9]": rule(group="n")}
        second = {"valve.*": rule(group="v"), "boiler": rule(group="b2")}
        names = ["pump1", "pump12", "pumpA", "boiler", "valve1", "sensor%d"]
        items, carried = [], []
        for index in range(600):
            if index == 300:
                items.append({"reconfigure": dict(ENABLED, hints={"value": second})})
                continue
            name = chooser.choice(names)
            name = name % (index % 7) if "%d" in name else name
            reading = {"asset": name, "datapoints": {"n": index}}
            if index % 10 == 0:  # some readings arrive carrying a hint already
                reading["datapoints"]["Tolvane"] = "{}"
            items.append(reading)
            carried.append(1 if index % 10 == 0 else 0)
        status, out, err, report = self.stats(["--config", self.config(dict(ENABLED, hints={"value": first}))],
                                              jsonl(*items))
        self.assertEqual(status, 0, err)
        counts = output_hint_counts(out, carried)
        hinted_total = sum(hinted for hinted, _ in counts.values())
        self.assertEqual(summary(err)[2], hinted_total)
        self.assertEqual((report["readingsIn"], report["readingsOut"], report["readingsHinted"]),
                         (599, 599, hinted_total))

        # Which key hinted is read off the hint's group, which names its rule here. A reading that
        # carried "{}" in and got a hint has the new one last, and json.loads keeps the last.
        by_group = {}
        for item in readings(out):
            text = item["datapoints"].get("Tolvane")
            if text and text != "{}":
                group = json.loads(text)["Group"]
                by_group[group] = by_group.get(group, 0) + 1
        key_of = {"p": "pump[0-9]+", "q": "pump.*", "b": "boiler", "n": "never[0-9]", "v": "valve.*",
                  "b2": "boiler"}
        expected = {}
        for group, key in key_of.items():
            expected[key] = expected.get(key, 0) + by_group.get(group, 0)
        self.assertEqual({rule_["key"]: rule_["hinted"] for rule_ in report["rules"]}, expected)
        self.assertEqual(len(report["rules"]), 5, "every key loaded is listed once, those without hits too")
        hits = [rule_["hinted"] for rule_ in report["rules"]]
        self.assertEqual(hits, sorted(hits, reverse=True), "most hits first")
        unused = [rule_["key"] for rule_ in report["rules"] if rule_["hinted"] == 0]
        self.assertIn("never[0-9]", unused)
        self.assertEqual(unused, sorted(unused), "equal counts in key order")

        # Every name a key matched was hinted (the filter is enabled), so the unhinted are the unmatched.
        unhinted = {asset: counts_[1] for asset, counts_ in counts.items() if counts_[1]}
        self.assertEqual(report["unmatched"]["readings"], sum(unhinted.values()))
        self.assertEqual(report["unmatched"]["assets"], len(unhinted))
        top = sorted(unhinted.items(), key=lambda pair: (-pair[1], pair[0]))[:20]
        self.assertEqual([(item["asset"], item["readings"]) for item in report["unmatched"]["top"]], top)
        self.assertEqual(report["refusedHints"], {"Group": 0, "EdgeNode": 0, "Device": 0})
        self.assertEqual((report["exact"], report["untrackedReadings"], report["matchedNotHinted"]), (True, 0, 0))

    def test_a_disabled_filter_hints_nothing_that_its_keys_match(self):
        config = self.config({"hints": {"value": {"pump.*": rule()}}})
        status, out, err, report = self.stats(["--config", config], jsonl({"asset": "pump1"}, {"asset": "x"}))
        self.assertEqual(status, 0, err)
        self.assertEqual((report["readingsHinted"], report["matchedNotHinted"], report["unmatched"]["readings"]),
                         (0, 1, 1))
        self.assertEqual(report["rules"], [{"key": "pump.*", "hinted": 0}])

    def test_endless_distinct_names_keep_memory_bounded_and_say_the_counts_are_lower_bounds(self):
        limit = 65536
        config = self.config(dict(ENABLED, hints={"value": {"hit.*": rule()}}))
        # Past the limit, names are no longer told apart; the totals stay exact.
        data = b"".join(b'{"asset":"n%d"}\n' % index for index in range(limit + 500))
        data += b'{"asset":"hit1"}\n{"asset":"n0"}\n'
        status, out, err, report = self.stats(["--config", config, "--output", os.devnull], data)
        self.assertEqual(status, 0, err)
        self.assertEqual((report["readingsIn"], report["readingsOut"], report["readingsHinted"]),
                         (limit + 502, limit + 502, 1))
        self.assertFalse(report["exact"])
        self.assertEqual(report["untrackedReadings"], 501)
        self.assertEqual(report["unmatched"]["readings"], limit + 1)
        self.assertEqual(report["unmatched"]["assets"], limit)
        self.assertEqual(report["unmatched"]["top"][0], {"asset": "n0", "readings": 2})
        self.assertEqual(report["rules"], [{"key": "hit.*", "hinted": 0}], "hit1 came past the limit")

    def test_stats_file_that_cannot_be_written_is_a_usage_error(self):
        status, out, err = run(["--stats", self.path("missing/dir/stats.json")], stdin=b"")
        self.assertEqual(status, 2, err)
        self.assertIn("statistics file", err)


class RefusedHints(TempDir, unittest.TestCase):
    """A hint whose expanded group, edge node or device would break its topic is not attached."""
    RULES = {"site/.*": {"group": "${grp:-g}", "messageType": "DDATA", "edgeNode": "${line:-0}",
                         "device": "${ASSET}"},
             "pump[0-9]": rule("g", "DDATA", "${line:-0}", "${ASSET}")}
    READINGS = [
        ({"asset": "pump1", "datapoints": {"line": 4}}, {"Group": "g", "EdgeNode": "4", "Device": "pump1"}),
        ({"asset": "site/pump1"}, None),
        ({"asset": "sensor"}, None),
        ({"asset": "pump2", "datapoints": {"line": "a+b"}}, None),
        ({"asset": "pump3", "datapoints": {"line": 1e16}}, None),
        ({"asset": "pump4", "datapoints": {"line": 7}}, {"Group": "g", "EdgeNode": "7", "Device": "pump4"}),
    ]

    def test_mixed_readings_keep_their_order_and_only_sound_hints_are_attached_and_counted(self):
        config = self.config(dict(ENABLED, hints={"value": self.RULES}))
        tracking = self.path("tracking.jsonl")
        stats = self.path("stats.json")
        status, out, err = run(["--config", config, "--tracking", tracking, "--output", "-", "--stats", stats],
                               stdin=jsonl(*[reading for reading, _ in self.READINGS]))
        self.assertEqual(status, 0, err)
        written = readings(out)
        self.assertEqual([item["asset"] for item in written], [reading["asset"] for reading, _ in self.READINGS])
        for item, (reading, expected) in zip(written, self.READINGS):
            with self.subTest(asset=reading["asset"]):
                text = item["datapoints"].get("Tolvane")
                if expected is None:
                    self.assertIsNone(text, "an unsound or missing hint leaves the reading unchanged")
                    self.assertEqual(len(item["datapoints"]), len(reading.get("datapoints", {})))
                else:
                    hint_ = json.loads(text)
                    self.assertEqual({name: hint_[name] for name in expected}, expected)
        self.assertIn("WARN: Hint for filter 'tolvane' not created for asset 'site/pump1' (key 'site/.*'): "
                      "Device 'site/pump1' holds '/', '+', '#' or NUL once its macros are expanded", err)
        self.assertIn("EdgeNode 'a+b' holds", err)
        self.assertIn("EdgeNode '1e+16' holds", err)
        # The summary counts what was attached; the tracker saw every match.
        self.assertEqual(summary(err), (6, 6, 2, 0))
        with open(tracking) as file:
            self.assertEqual(len(file.read().splitlines()), 5)
        with open(stats) as file:
            report = json.load(file)
        self.assertEqual(report["readingsHinted"], 2)
        self.assertEqual(report["refusedHints"], {"Group": 0, "EdgeNode": 2, "Device": 1})

    def test_explain_names_the_refused_field(self):
        config = self.config(dict(ENABLED, hints={"value": self.RULES}))
        status, out, err = run(["--config", config, "--explain"],
                               stdin=jsonl({"asset": "site/pump1"}, {"asset": "pump2", "datapoints": {"line": "#"}}))
        self.assertEqual(status, 0, err)
        self.assertEqual(readings(out), [
            {"asset": "site/pump1", "keys": ["site/.*"], "applies": "site/.*", "hint": None,
             "refused": {"field": "Device", "value": "site/pump1",
                         "why": "holds '/', '+', '#' or NUL once its macros are expanded"}},
            {"asset": "pump2", "keys": ["pump[0-9]"], "applies": "pump[0-9]", "hint": None,
             "refused": {"field": "EdgeNode", "value": "#",
                         "why": "holds '/', '+', '#' or NUL once its macros are expanded"}}])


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
    if not RUN:
        sys.exit("TOLVANE_RUN is not set; run these tests through ctest")
    unittest.main()

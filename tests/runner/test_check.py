#!/usr/bin/env python3
"""--check: the rules as the filter tries them, and the mistakes it names."""
import json
import os
import re
import subprocess
import unittest

from runner_support import *  # noqa: F401,F403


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
        # that applies, which must be the first one listed. (The check says
        # that the keys overlap.)
        keys = ["pump1", "pump.*", ".*1", "p.*", "pu[m]p1", "(pump|tank)1", ".*", "pump[0-9]"]
        hints = {key: rule(group="g%d" % index) for index, key in enumerate(keys)}
        config = self.config(dict(ENABLED, hints={"value": hints}))
        status, out, err = run(["--config", config, "--check"])
        self.assertEqual(status, 1, err)
        self.assertIn("both match the name", err)
        listed = [item["key"] for item in readings(out)]
        self.assertEqual(sorted(listed), sorted(keys))
        status, out, err = run(["--config", config], stdin=jsonl({"asset": "pump1"}))
        self.assertEqual(status, 0, err)
        applied = json.loads(readings(out)[0]["datapoints"]["Tolvane"])["Group"]
        self.assertEqual(applied, hints[listed[0]]["group"])

    def test_keys_that_share_a_name_or_match_none_are_proved_and_named(self):
        def check(*keys):
            config = self.config(dict(ENABLED, hints={"value": {key: rule() for key in keys}}))
            status, out, err = run(["--config", config, "--check"])
            return status, [line[len("WARN: Check: "):] for line in err.splitlines() if line.startswith("WARN: Check:")], err

        # message, keys, the warnings' gists in order (none: the check passes)
        cases = [
            ("a broad key and a structured one", ["plant7\\..*", "(plant[0-9]+)\\.(line[0-9]+)\\.(.+)"],
             ["both match the name 'plant7.line0.a'"]),
            ("the same names written two ways", ["pump\\d", "(pu)mp\\d"], ["both match the name 'pump0'"]),
            ("keys with openings that set them apart", ["site1_.*", "site2_.*", "line1\\.[a-z]+"], []),
            # A longer opening beside a shorter one, in whichever order the
            # filter tries them: each pair is found from either side.
            ("eight broad keys beside eight structured ones",
             [c + "7\\..*" for c in "abcdefgh"] + ["(" + c + "[0-9]+)\\.(.+)" for c in "abcdefgh"],
             ["both match the name"] * 8),
            ("keys proved apart on their automata", ["[a-z]+1", "[0-9]+[a-z]"], []),
            ("a '^' after bytes", ["never^match"], ["rule key 'never^match' matches no asset name: its '^' stands for "
                                                   "the start of the name"]),
            ("a lookahead past the end", ["motor(?=1)"], ["rule key 'motor(?=1)' matches no asset name: its lookahead "
                                                          "at the end looks past the end of the name"]),
            ("a key only the library runs, tried on the names found", ["tank(?=.*x).*", "tank[0-9]+x"],
             ["both match the name 'tank0x' (found by trying names"]),
        ]
        # Keys that no opening sets apart, past the pairs the check walks:
        # the rest are counted as not proved, with one warning.
        keys = [".*_cell%d_x" % i for i in range(320)]
        status, warnings, err = check(*keys)
        self.assertEqual(status, 1, err)
        self.assertEqual(len(warnings), 1, err)
        self.assertIn("pairs that their openings do not set apart, and at least 1040 more were left unwalked",
                      warnings[0])
        for message, keys, gists in cases:
            with self.subTest(message):
                status, warnings, err = check(*keys)
                self.assertEqual(status, 1 if gists else 0, err)
                self.assertEqual(len(warnings), len(gists), err)
                for warning, gist in zip(warnings, gists):
                    self.assertIn(gist, warning)
                self.assertIn("INFO: Check: keys against one another: %d keys;" % len(keys), err)

    def test_mistakes_the_filter_loads_silently_fail_the_check(self):
        good = rule("plant1", "DDATA", "e", "${ASSET}")
        enabled = dict(ENABLED, hints={"value": {"pump": good}})

        def rules(**hints):
            return dict(ENABLED, hints={"value": hints})

        # message, configuration (items, or the file's text), the one check warning's gist (None: clean)
        cases = [
            ("item name typo", {"hint": {"value": {"pump": good}}}, "unknown item 'hint'; did you mean 'hints'?"),
            ("enable typo", {"enabled": {"value": "true"}, "hints": {"value": {}}},
             "unknown item 'enabled'; did you mean 'enable'?"),
            ("item typo of two edits", {"enalbe": {"value": "true"}}, "unknown item 'enalbe'; did you mean 'enable'?"),
            ("item three edits away is no typo", {"hintsxxx": {"value": "x"}},
             "unknown item 'hintsxxx'; the filter reads the items plugin, hints and enable"),
            ("item in the wrong case", {"HINTS": {"value": {}}}, "unknown item 'HINTS'; did you mean 'hints'?"),
            ("rules under a misspelt member", {"hints": {"vaule": {"pump": good}}},
             "item 'hints' has an unknown member 'vaule'; did you mean 'value'?"),
            ("enable neither true nor false", {"enable": {"value": "yes"}},
             "item 'enable' has the value 'yes', which leaves the filter disabled; write 'true' or 'false'"),
            ("enable written TRUE", dict(enabled, enable={"value": "TRUE"}), None),
            ("disabled on purpose, no rules", {"enable": {"value": "False"}}, None),
            ("disabled with rules", {"enable": {"value": "False"}, "hints": {"value": {"pump": good, "tank": good}}},
             "item 'enable' is 'False', so the filter hints no reading with its 2 rules until 'enable' is 'true'"),
            ("disabled by default with a rule", {"hints": {"value": {"pump": good}}},
             "item 'enable' is missing, so the filter keeps its default, disabled, and hints no reading with its 1 "
             "rule; add \"enable\": {\"value\": \"true\"}"),
            ("disabled by an enable without a value", {"enable": {"description": "x"}, "hints": {"value": {"p": good}}},
             "item 'enable' is missing, so the filter keeps its default"),
            ("unknown rule member", rules(pump=dict(good, colour="red")),
             "rule 'pump' has an unknown member 'colour'; a rule has the members group, messageType, edgeNode and "
             "device"),
            ("rule member in the wrong case",
             rules(pump={"group": "g", "messagetype": "DDATA", "edgeNode": "e", "device": "d"}),
             "rule 'pump' has an unknown member 'messagetype'; did you mean 'messageType'?"),
            ("messageType outside the options", rules(pump=rule(message_type="DDAT")),
             "rule 'pump' has the messageType 'DDAT', which is not one of NDATA, DDATA, NCMD, DCMD, DSTATE or "
             "empty; did you mean 'DDATA'?"),
            ("empty messageType is an option", rules(pump=rule(message_type="")), None),
            # Message types the options list but no publisher of readings sends.
            ("an edge node's command", rules(pump=rule(message_type="NCMD")),
             "rule 'pump' has the messageType 'NCMD', a command an edge node receives, which a publisher of readings "
             "does not send; write 'NDATA' for an edge node's readings"),
            ("a device's command", rules(pump=rule(message_type="DCMD")),
             "rule 'pump' has the messageType 'DCMD', a command a device receives, which a publisher of readings does "
             "not send; write 'DDATA' for a device's readings"),
            ("DSTATE is no Sparkplug B message type", rules(pump=rule(message_type="DSTATE")),
             "rule 'pump' has the messageType 'DSTATE', which is not a Sparkplug B message type, so a publisher of "
             "readings does not send it; write 'DDATA' for a device's readings"),
            ("the types readings are sent in", rules(pump=rule(message_type="NDATA"), tank=rule(message_type="DDATA")),
             None),
            ("the check is on the type as written", rules(pump=rule(message_type="NCMDX")),
             "rule 'pump' has the messageType 'NCMDX', which is not one of NDATA, DDATA, NCMD, DCMD, DSTATE or empty; "
             "did you mean 'NCMD'?"),
            # Given twice: the configuration file's items merge in order, "hints" keeps its first rule.
            ("item given twice", '{"enable": {"value": "false"}, "hints": {"value": {}}, "enable": {"value": "true"}}',
             "item 'enable' is given twice in the configuration file, as its 1st and 3rd items; the last one applies"),
            ("member given twice", '{"enable": {"value": "false", "value": "true"}}',
             "item 'enable' has the member 'value' twice, as its 1st and 2nd members; the last one applies"),
            ("rule given twice", '{"enable": {"value": "true"}, "hints": {"value": {"pump": %s, "tank": %s, '
             '"pump": %s}}}' % (json.dumps(good), json.dumps(good), json.dumps(rule(group="other"))),
             "rule 'pump' is given twice in 'hints', as its 1st and 3rd rules; the first one applies"),
            ("rule given twice in a string", rules() | {"hints": {"value": '{"a": %s, "a": %s, "a": %s}' % (
                json.dumps(good), json.dumps(good), json.dumps(good))}},
             "rule 'a' is given 3 times in 'hints', as its 1st, 2nd and 3rd rules; the first one applies"),
            ("different keys", rules(pump=good, Pump=good), None),
            # Keys written as file globs.
            ("trailing star", rules(**{"pump*": good}),
             "rule key 'pump*' looks like a file glob, but in a regular expression '*' repeats the 'p' before it, so "
             "the key matches 'pum', 'pump', 'pumpp' and so on; to match what the glob would, write 'pump.*'"),
            ("trailing question mark", rules(**{"boiler?": good}),
             "rule key 'boiler?' looks like a file glob, but in a regular expression '?' makes the 'r' before it "
             "optional, so the key matches 'boile' and 'boiler'; to match what the glob would, write 'boiler.'"),
            ("leading star", rules(**{"*pump": good, "ok": good}),
             "rule key '*pump' looks like a file glob, but in a regular expression '*' repeats what stands before "
             "it, and nothing does, so the key does not compile"),
            ("leading plus", rules(**{"+a": good, "ok": good}), "to match what the glob would, write '.+a'"),
            ("repetition after an alternation", rules(**{"pump[0-9]|*x": good, "ok": good}),
             "rule key 'pump[0-9]|*x' looks like a file glob"),
            ("glob with a dot", rules(**{"plant*.line*": good}),
             "rule key 'plant*.line*' looks like a file glob, but in a regular expression '*' repeats the character "
             "before it and '.' stands for any character, so the key matches 'plan.lin', 'plant.line', "
             "'plantt.linee' and so on; to match what the glob would, write 'plant.*\\.line.*'"),
            ("glob of two characters", rules(**{"tank-??": good}),
             "so the key matches 'tank' and 'tank-'; to match what the glob would, write 'tank-..'"),
            # Keys and values that read as meant but are not.
            ("trailing space in a key", rules(**{"pump1 ": good}),
             "rule key 'pump1 ' ends with a space, which an asset name must hold there too for the key to match it; "
             "write 'pump1'"),
            ("member given twice in a rule", '{"enable": {"value": "true"}, "hints": {"value": {"pump": '
             '{"group": "g", "messageType": "DDATA", "edgeNode": "e", "device": "d", "device": "x"}}}}',
             "rule 'pump' has the member 'device' twice, as its 4th and 5th members; the first one applies and the "
             "others are ignored"),
            ("macro without a fallback", rules(pump=rule(edge_node="cell-${cell}")),
             "rule 'pump' has '${cell}' in its edgeNode without a fallback: a reading without the datapoint 'cell' "
             "publishes the edgeNode 'cell-${cell}' with '${cell}' as written; give it a fallback, as in "
             "'${cell:-unknown}'"),
            ("regular expressions that repeat something", rules(**{
                "colou?r": good, "pump[0-9]*": good, "q(?:a|b)+c": good, "x\\*": good, "[*?]": good, "za.*": good,
                "(y)*": good}), None),
            # Values the filter drops or that say nothing.
            ("slash in a group", rules(pump=rule(group="plant1/east")),
             "rule 'pump' has the group 'plant1/east', which the filter drops (the group is left empty) for its '/': "
             "'/' would add a level to the topic"),
            ("plus in an edge node", rules(pump=rule(edge_node="line+4")),
             "rule 'pump' has the edgeNode 'line+4', which the filter drops (the edgeNode is left empty) for its "
             "'+': '+' and '#' are the MQTT wildcards"),
            ("hash in a fallback of the device", rules(pump=rule(device="${d:-#1}")),
             "rule 'pump' has the device '${d:-#1}', which the filter drops (the device is left empty) for its '#'"),
            ("all four values empty", rules(pump=rule("", "", "", "")),
             "rule 'pump' names no topic part at all: its group, messageType, edgeNode and device are all empty"),
            ("one value is enough", rules(pump=rule("", "", "", "${ASSET}")), None),
            ("rule text that is not JSON", rules(pump='{"group": "g", "messageType" "DDATA"}'),
             "rule 'pump' is not valid JSON, at line 1, column 30 of its text: Missing a colon after a name of "
             "object member."),
            ("rule text on lines", rules(pump='{"group": "g",\n "device": }'),
             "rule 'pump' is not valid JSON, at line 2, column 12 of its text: Invalid value."),
            ("a rule nested deeper than any parser recursion", rules(pump="[" * 200000),
             "rule 'pump' is not valid JSON, at line 1, column 200001 of its text"),
            # References to the key's groups.
            ("references to groups the key has", rules(**{"([a-z]+)\\.(line[0-9]+)\\.(.+)": rule("$1", "DDATA", "$2", "$3")}),
             None),
            ("a reference beyond the key's groups", rules(**{"(a)(b)": rule("g", "DDATA", "$1", "x$3")}),
             "rule '(a)(b)' has '$3' in its device, but its key has 2 capturing groups: the value keeps '$3' as "
             "written; refer to a group from $1 to $2"),
            ("several references beyond the key's groups in one value: one warning",
             rules(**{"(a)(b)": rule("g", "DDATA", "$1", "x$3-$4$5")}),
             "rule '(a)(b)' has '$3' in its device, but its key has 2 capturing groups"),
            ("a reference under a key without groups", rules(**{"pump.*": rule("g", "DDATA", "$1", "d")}),
             "rule 'pump.*' has '$1' in its edgeNode, but its key has 0 capturing groups"),
            ("a reference under a plain name", rules(pump1=rule("$1", "DDATA", "e", "d")),
             "rule 'pump1' has '$1' in its group, but its key is a plain asset name, which has no groups: the value "
             "keeps '$1' as written; to take a part of the name, make the key a regular expression with a group, "
             "such as '(pump1)'"),
            ("a dollar that is no reference, and one inside a macro", rules(**{"(a)": rule("$x$", "DDATA", "${$2:-e}", "d")}),
             None),
        ]
        for name, items, message in cases:
            with self.subTest(name):
                config = self.write("config.json", items) if isinstance(items, str) else self.config(items)
                status, out, err = run(["--config", config, "--check"])
                warned = [line[len("WARN: Check: "):] for line in err.splitlines() if line.startswith("WARN: Check: ")]
                if message is None:
                    self.assertEqual(status, 0, err)
                    self.assertEqual(warned, [])
                    self.assertIn("INFO: Check passed", err)
                    continue
                self.assertEqual(status, 1, err)
                self.assertEqual(len(warned), 1, err)
                self.assertIn(message, warned[0])
                self.assertIn("ERROR: Check failed", err)

    def test_a_plain_name_that_a_key_tried_before_it_matches_never_applies(self):
        # Which keys come before ".*" depends on the table's order: the listed order says.
        names = ["pump%d" % number for number in range(30)]
        config = self.config(dict(ENABLED, hints={"value": {key: rule() for key in names + [".*", "valve[0-9]"]}}))
        status, out, err = run(["--config", config, "--check"])
        listed = [item["key"] for item in readings(out)]
        after = set(listed[listed.index(".*") + 1:]) & set(names)
        self.assertTrue(after and after != set(names), "the order puts plain names on both sides of '.*'")
        warned = re.findall(r"WARN: Check: rule '(\w+)' never applies: the filter tries '\.\*' before it, and "
                            r"that key matches the name '\1' too; remove one of them", err)
        self.assertEqual(set(warned), after)
        self.assertEqual(len(warned), len(after))
        self.assertEqual(status, 1, err)
        # A name that only a later key matches stays quiet; so does a pattern that the earlier key covers.
        self.assertNotIn("'valve[0-9]' never applies", err)

    def test_a_run_warns_once_of_what_the_check_warns_of(self):
        cases = [
            ("disabled with rules", {"hints": {"value": {"pump": rule()}}}, "item 'enable' is missing"),
            ("glob", dict(ENABLED, hints={"value": {"pump*": rule()}}), "rule key 'pump*' looks like a file glob"),
            ("typo", dict(ENABLED, hints={"value": {}}, enabel={"value": "x"}), "unknown item 'enabel'"),
        ]
        for name, items, message in cases:
            with self.subTest(name):
                status, out, err = run(["--config", self.config(items), "--log-level", "warn"],
                                       stdin=jsonl({"asset": "pump1"}, {"asset": "pump2"}))
                self.assertEqual(status, 0, err)
                self.assertEqual(len(readings(out)), 2)
                warned = [line for line in err.splitlines() if line.startswith("WARN: Check: ")]
                self.assertEqual(len(warned), 1, err)
                self.assertIn(message, warned[0])
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--input", EXAMPLE_READINGS])
        self.assertNotIn("WARN", err)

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
                config = self.config(dict(ENABLED, hints={"value": hints}))
                status, out, err = run(["--config", config, "--check"])
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertIn("Check failed", err)
                self.assertEqual([item["key"] for item in readings(out)], keys)

    def test_warnings_fail_the_check_even_when_not_shown(self):
        config = self.config(dict(ENABLED, hints={"value": {"pump": rule(edge_node="")}}, enabel={"value": "x"}))
        status, out, err = run(["--config", config, "--check", "--log-level", "error"])
        self.assertEqual(status, 1, err)
        self.assertNotIn("WARN", err)
        # The unknown item.
        self.assertIn("ERROR: Check failed: 1 warning or error in loading and checking the rules", err)
        config = self.config(dict(ENABLED, hints={"value": {"pump": rule(group="a/b")}}))
        status, out, err = run(["--config", config, "--check", "--log-level", "error"])
        self.assertEqual(status, 1, err)
        # The plugin's warning, and the check's on the same value.
        self.assertIn("ERROR: Check failed: 2 warnings or errors in loading and checking the rules", err)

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


if __name__ == "__main__":
    main()

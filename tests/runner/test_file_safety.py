#!/usr/bin/env python3
"""No file the user gave is lost: a run that fails, or that a signal stops,
before it starts changes no file, a file written may be no other file of the
run, and every failed write is an error."""
import json
import os
import re
import shutil
import subprocess
import unittest

from runner_support import *  # noqa: F401,F403


def fake(name):
    return os.path.join(FAKE_DIR, "runner-fake-%s.so" % name)


class FailureBeforeTheStart(TempDir, unittest.TestCase):
    # Each failure or signal before the first reading, what it overrides of a
    # run that writes readings, tracking and statistics (None: left out), and
    # its status.
    CASES = [
        ("configuration not valid JSON", {"--config": "bad.json"}, 1, "is not valid JSON"),
        ("configuration not an object of items", {"--config": "list.json"}, 1, ""),
        ("plugin that does not load", {"--plugin": "/nonexistent/libtolvane.so.1"}, 1, "cannot load plugin"),
        ("plugin of another type", {"--plugin": fake("south")}, 1, "is of type 'south'"),
        ("plugin whose init throws", {"--plugin": fake("initthrows")}, 1, "plugin_init failed"),
        ("statistics of a plugin that is not tolvane", {"--plugin": fake("reverse")}, 1, "--stats reads the rules"),
        ("tracking file that cannot be opened", {"--tracking": "/nonexistent/t.jsonl"}, 2, "cannot write tracking"),
        ("statistics file that cannot be opened", {"--stats": "/nonexistent/s.json"}, 2, "cannot write statistics"),
        ("input that cannot be read", {"--input": "/nonexistent/in.jsonl"}, 2, "cannot read input file"),
        ("usage error", {"--batch": "0"}, 2, "option '--batch'"),
        # No --stats, which a plugin other than tolvane refuses before it would be read.
        ("signal while the plugin loads", {"--plugin": fake("initsignals"), "--stats": None}, 130,
         "Interrupted by SIGINT before the first line was read"),
    ]

    def setUp(self):
        super().setUp()
        self.config(dict(ENABLED, hints={"value": {"a": rule()}}), name="good.json")
        self.write("bad.json", "{\"hints\": ")
        self.write("list.json", "[1, 2]")
        self.write("in.jsonl", jsonl({"asset": "a"}, {"asset": "b"}))

    def args(self, overrides, outputs):
        options = {"--config": "good.json", "--input": "in.jsonl", "--output": outputs[0], "--tracking": outputs[1],
                   "--stats": outputs[2]}
        options.update(overrides)
        return [part for option, value in options.items() if value is not None
                for part in (option, self.path(value) if not value.startswith("/") else value)]

    def test_no_byte_of_an_existing_output_changes(self):
        outputs = ["out.jsonl", "tracking.jsonl", "stats.json"]
        for name, overrides, expected, message in self.CASES:
            with self.subTest(name):
                before = {output: ("kept %s\n" % output).encode() * 3 for output in outputs}
                for output, content in before.items():
                    self.write(output, content)
                status, out, err = run(self.args(overrides, outputs))
                self.assertEqual(status, expected, err)
                self.assertIn(message, err)
                self.assertNotIn("Summary", err)
                for output, content in before.items():
                    with open(self.path(output), "rb") as file:
                        self.assertEqual(file.read(), content, output)

    def test_no_output_is_created(self):
        outputs = ["new-out.jsonl", "new-tracking.jsonl", "new-stats.json"]
        for name, overrides, expected, message in self.CASES:
            with self.subTest(name):
                status, out, err = run(self.args(overrides, outputs))
                self.assertEqual(status, expected, err)
                self.assertEqual(sorted(name for name in os.listdir(self.dir) if name.startswith("new-")), [])

    def test_the_same_run_without_a_failure_writes_every_output(self):
        outputs = ["out.jsonl", "tracking.jsonl", "stats.json"]
        for output in outputs:
            self.write(output, b"old content, longer than what the run writes to some of these files\n" * 40)
        status, out, err = run(self.args({}, outputs))
        self.assertEqual(status, 0, err)
        with open(self.path("out.jsonl"), "rb") as file:
            self.assertEqual([item["asset"] for item in readings(file.read())], ["a", "b"])
        with open(self.path("tracking.jsonl"), "rb") as file:
            self.assertEqual(file.read(), b'["tolvane","a","Filter"]\n')
        with open(self.path("stats.json")) as file:
            self.assertEqual(json.load(file)["readingsIn"], 2)


class StartOfTheRun(TempDir, unittest.TestCase):
    def test_an_existing_output_is_emptied_when_the_run_starts_even_if_nothing_is_written(self):
        for size in [1, 2, 100000]:
            with self.subTest(size=size):
                out = self.write("out.jsonl", b"x" * size)
                tracking = self.write("tracking.jsonl", b"y" * size)
                status, _, err = run(["--output", out, "--tracking", tracking], stdin=b"")
                self.assertEqual(status, 0, err)
                self.assertEqual((os.path.getsize(out), os.path.getsize(tracking)), (0, 0))


class SameFile(TempDir, unittest.TestCase):
    """A file the run writes that is another of its files: refused with status 2 before anything is written."""

    def setUp(self):
        super().setUp()
        self.content = jsonl({"asset": "pump1"}, {"asset": "pump2"})
        self.source = self.write("in.jsonl", self.content)
        self.other = self.write("other.jsonl", b"kept\n")
        self.config_path = self.config({"hints": {"value": {"a": rule()}}})
        with open(self.config_path, "rb") as file:
            self.config_content = file.read()
        self.plugin = self.path("libtolvane.so.1")
        shutil.copy2(PLUGIN, self.plugin)
        with open(self.plugin, "rb") as file:
            self.plugin_content = file.read()
        os.symlink(self.source, self.path("link.jsonl"))
        os.makedirs(self.path("sub"))

    def assert_untouched(self):
        for path, content in [(self.source, self.content), (self.other, b"kept\n"),
                              (self.config_path, self.config_content), (self.plugin, self.plugin_content)]:
            with open(path, "rb") as file:
                self.assertEqual(file.read(), content, path)
        self.assertFalse(os.path.exists(self.path("new.jsonl")))

    def test_named_files(self):
        source, other = self.source, self.other
        cases = [
            ("output is the input", ["--input", source, "--output", source], "'--input' and '--output'"),
            ("output through a symbolic link", ["--input", source, "--output", self.path("link.jsonl")],
             "'--input' and '--output'"),
            ("output through another spelling", ["--input", source, "--output", self.path("sub/../in.jsonl")],
             "'--input' and '--output'"),
            ("output is the input given as the argument", [source, "--output", source], "'--input' and '--output'"),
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
            ("statistics written over the output", ["--input", source, "--output", other, "--stats", other],
             "'--output' and '--stats'"),
            ("output is the configuration", ["--config", self.config_path, "--input", source, "--output",
                                             self.config_path], "'--output' and '--config'"),
            ("tracking is the configuration", ["--config", self.config_path, "--input", source, "--tracking",
                                               self.config_path], "'--config' and '--tracking'"),
            ("statistics over the configuration", ["--config", self.config_path, "--input", source, "--stats",
                                                   self.config_path], "'--config' and '--stats'"),
            ("output is the plugin", ["--plugin", self.plugin, "--input", source, "--output", self.plugin],
             "'--output' and '--plugin'"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                status, out, err = run(args)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err.splitlines()[0])
                self.assertEqual(out, b"")
                self.assert_untouched()

    def test_standard_streams_redirected_from_or_to_a_file_of_the_run(self):
        cases = [
            ("output is standard input", "{run} --output {input} < {input}", "'--input' and '--output'"),
            ("standard output appends to the input", "{run} --input {input} >> {input}", "'--input' and '--output'"),
            ("standard input and output are one file", "{run} < {input} >> {input}", "'--input' and '--output'"),
            ("standard output appends to the configuration", "{run} --config {config} < /dev/null >> {config}",
             "'--output' and '--config'"),
            ("tracking to standard output, which appends to the input",
             "{run} --input {input} --output {other_new} --tracking - >> {input}", "'--input' and '--tracking'"),
            ("statistics are standard input", "{run} --stats {input} < {input}", "'--input' and '--stats'"),
        ]
        for name, command, message in cases:
            with self.subTest(name):
                status, out, err = shell(command, input=self.source, config=self.config_path,
                                         other_new=self.path("new.jsonl"))
                self.assertEqual(status, 2, err)
                self.assertIn(message, err.splitlines()[0])
                self.assert_untouched()

    def test_distinct_files_devices_and_standard_streams_are_accepted(self):
        source = self.source
        cases = [
            ("output and tracking to /dev/null", "{run} --input {input} --output /dev/null --tracking /dev/null"),
            ("statistics and output to /dev/null", "{run} --input {input} --output /dev/null --stats /dev/null"),
            ("tracking to standard output, readings to a file",
             "{run} --input {input} --output {out} --tracking - > /dev/null"),
            ("standard input and output from and to /dev/null", "{run} < /dev/null > /dev/null"),
            ("standard input and output as pipes", "cat {input} | {run} --input - --output - | cat > /dev/null"),
            ("the configuration read as the input too", "{run} --config {config} --input {config} > /dev/null"),
            ("standard input a file, the input another", "{run} --input {input} --output {out} < {out_old}"),
        ]
        out_old = self.write("out-old.jsonl", b"")
        for name, command in cases:
            with self.subTest(name):
                status, out, err = shell(command, input=source, config=self.config_path, out=self.path("out.jsonl"),
                                         out_old=out_old)
                self.assertIn(status, (0, 3), err)
                self.assertNotIn("name the same", err)


class WriteFailure(TempDir, unittest.TestCase):
    """Every mode, writing into a full disk: status 1 and the file named, never a success."""

    def test_a_full_disk_fails_every_mode(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        self.write("in.jsonl", jsonl({"asset": "a"}, {"asset": "b"}))
        self.config({"enable": {"value": "true"}, "hints": {"value": {"a": rule()}}})
        cases = [
            ("readings to --output", "{run} --input in.jsonl --output /dev/full", "'/dev/full'"),
            ("readings to standard output", "{run} --input in.jsonl > /dev/full", "standard output"),
            ("tracking to a file", "{run} --config config.json --input in.jsonl --output /dev/null "
                                   "--tracking /dev/full", "'/dev/full'"),
            ("tracking to standard output", "{run} --config config.json --input in.jsonl --output /dev/null "
                                            "--tracking - > /dev/full", "standard output"),
            ("statistics", "{run} --config config.json --input in.jsonl --output /dev/null --stats /dev/full",
             "'/dev/full'"),
            ("explain", "{run} --explain --config config.json --input in.jsonl > /dev/full", "standard output"),
            ("check", "{run} --check --config config.json > /dev/full", "standard output"),
            ("help", "{run} --help > /dev/full", "standard output"),
            ("version", "{run} --version > /dev/full", "standard output"),
        ]
        for name, command, where in cases:
            with self.subTest(name):
                status, out, err = shell("cd {dir} && " + command, dir=self.dir)
                self.assertEqual(status, 1, err)
                self.assertIn("ERROR: cannot write to %s: No space left on device" % where, err)
                self.assertNotIn("passed", err)


    def test_a_disk_that_fills_up_leaves_whole_readings_and_the_earlier_stats(self):
        # A tmpfs of 64 KiB, mounted here (as root) and gone after the test.
        disk = self.path("disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mounted.returncode != 0:
            self.skipTest("a tmpfs cannot be mounted here (not root, or not allowed)")
        self.addCleanup(subprocess.run, ["umount", disk])
        earlier = b'{"readingsIn": 1}\n'
        stats = os.path.join(disk, "stats.json")
        with open(stats, "wb") as file:
            file.write(earlier)
        output = os.path.join(disk, "out.jsonl")
        config = self.config({"enable": {"value": "true"}, "hints": {"value": {"pump[0-9]+": rule()}}})
        # About 20 MiB of readings, far more than the disk holds; batches of
        # one, so that a write may end inside a reading.
        stdin = jsonl(*[{"asset": "pump%d" % i, "datapoints": {"v": "x" * (100 + i % 37)}} for i in range(150000)])
        status, out, err = run(["--config", config, "--output", output, "--stats", stats, "--batch", "1"],
                               stdin=stdin)
        self.assertEqual(status, 1, err)
        match = re.search(r"ERROR: cannot write to '%s': No space left on device; (\d+) readings were written, "
                          r"each whole \(the one cut short was taken off\)" % re.escape(output), err)
        self.assertTrue(match, err)
        with open(output, "rb") as file:
            written = file.read()
        self.assertTrue(written.endswith(b"\n"), written[-200:])
        lines = written.splitlines()
        self.assertEqual(len(lines), int(match.group(1)))
        self.assertGreater(len(lines), 10)
        for line in lines:
            self.assertEqual(json.loads(line)["datapoints"]["Tolvane"], hint(device=json.loads(line)["asset"]))
        with open(stats, "rb") as file:
            self.assertEqual(file.read(), earlier)
        self.assertEqual(sorted(os.listdir(disk)), ["out.jsonl", "stats.json"])

    def test_stats_take_the_place_of_the_earlier_file_only_when_written_whole(self):
        stats = self.write("stats.json", b"earlier\n")
        link = self.path("link.json")
        os.symlink(stats, link)
        os.chmod(stats, 0o640)
        config = self.config({"enable": {"value": "true"}, "hints": {"value": {"pump1": rule()}}})
        # A run that fails (a plugin that does not load) keeps the earlier file.
        status, _, err = run(["--config", config, "--stats", link, "--plugin", self.path("none.so")],
                             stdin=jsonl({"asset": "pump1"}))
        self.assertEqual(status, 1, err)
        with open(stats, "rb") as file:
            self.assertEqual(file.read(), b"earlier\n")
        # A run that succeeds replaces the file the link names, which keeps its mode.
        status, _, err = run(["--config", config, "--stats", link], stdin=jsonl({"asset": "pump1"}))
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.islink(link))
        with open(stats) as file:
            self.assertEqual(json.load(file)["readingsHinted"], 1)
        self.assertEqual(os.stat(stats).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(self.dir)), ["config.json", "link.json", "stats.json"])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Loading the plugin: bad plugins, failures inside it, and the default search."""
import os
import shutil
import unittest

from runner_support import *  # noqa: F401,F403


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
        # The plugin passes on the first set (in reverse) and fails on the
        # second: what it passed on before is written, to either output.
        plugin = os.path.join(FAKE_DIR, "runner-fake-ingestthrows.so")
        data = jsonl({"asset": "a"}, {"asset": "b"}, {"asset": "c"}, {"asset": "fail"}, {"asset": "d"})
        for name, output in [("standard output", None), ("an output file", self.path("out.jsonl"))]:
            with self.subTest(name):
                status, out, err = run(["--plugin", plugin, "--batch", "2"] + (["--output", output] if output else []),
                                       stdin=data)
                self.assertEqual(status, 1, err)
                self.assertIn("ERROR: plugin_ingest failed on the readings of lines 3 to 4: fake ingest broke", err)
                if output:
                    with open(output, "rb") as file:
                        out = file.read()
                self.assertEqual([item["asset"] for item in readings(out)], ["b", "a"])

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


if __name__ == "__main__":
    main()

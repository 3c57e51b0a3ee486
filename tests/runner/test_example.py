#!/usr/bin/env python3
"""The committed example end to end."""
import os
import unittest

from runner_support import *  # noqa: F401,F403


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


if __name__ == "__main__":
    main()

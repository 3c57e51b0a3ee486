#!/usr/bin/env python3
"""Batches: order, reconfiguration between them, and output while the input is open."""
import os
import select
import subprocess
import unittest

from runner_support import *  # noqa: F401,F403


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


if __name__ == "__main__":
    main()

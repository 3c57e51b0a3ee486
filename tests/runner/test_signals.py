#!/usr/bin/env python3
"""A signal ends the run as the end of input does: every reading read goes
on, every file is written whole, and the status says which signal it was; a
second signal ends the process at once. The input is a pipe this test
writes, so the signal surely arrives while the run is under way."""
import array
import fcntl
import os
import signal
import subprocess
import termios
import threading
import time
import unittest

from runner_support import *  # noqa: F401,F403


# A signalled run ends promptly: it has only to finish the set under way and write what is waiting.
ENDS_WITHIN = 20


class Feeder(threading.Thread):
    """Writes readings into the runner's standard input, without end when
    `flowing`, else `count` of them and `tail` (the start of a line), and
    then holds the pipe open."""

    def __init__(self, pipe, flowing, count=500, tail=b""):
        super().__init__(daemon=True)
        self.pipe, self.flowing, self.count, self.tail = pipe, flowing, count, tail
        self.written = 0

    def run(self):
        sequence = 0
        try:
            while self.flowing or sequence < self.count:
                chunk = b"".join(b'{"asset":"pump%d","datapoints":{"seq":%d}}\n' % (sequence + i, sequence + i)
                                 for i in range(100 if self.flowing else self.count))
                sequence += 100 if self.flowing else self.count
                self.pipe.write(chunk if self.flowing else chunk + self.tail)
                self.pipe.flush()
                self.written += len(chunk)
        except (BrokenPipeError, ValueError, OSError):
            pass  # the runner stopped reading and ended


def wait_for(condition, message, seconds=TIMEOUT):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("still waiting, after %d s, for %s" % (seconds, message))
        time.sleep(0.01)


def ended(process):
    """The exit status of a signalled run, once it has ended."""
    wait_for(lambda: process.poll() is not None, "the runner to end after the signal", ENDS_WITHIN)
    return process.returncode


class Signals(TempDir, unittest.TestCase):
    def start(self, args, flowing, tail=b""):
        process = subprocess.Popen([RUN] + args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        feeder = Feeder(process.stdin, flowing, tail=tail)
        feeder.start()
        return process, feeder

    def stop(self, process):
        if process.poll() is None:
            process.kill()  # a test that failed left it running
        process.wait(TIMEOUT)
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                try:
                    stream.close()
                except OSError:
                    pass

    def test_first_signal_ends_the_run_cleanly(self):
        config = self.config(dict(ENABLED, hints={"value": {"pump[0-9]+": rule()}}))
        # Each row: the signal, whether input still flows when it arrives
        # (else the runner waits on an open pipe, after the start of a line
        # when a tail is given), and the exit status.
        cases = [
            ("SIGINT while readings flow", signal.SIGINT, True, b"", 130),
            ("SIGTERM while readings flow", signal.SIGTERM, True, b"", 143),
            ("SIGHUP while readings flow", signal.SIGHUP, True, b"", 129),
            ("SIGINT while waiting for input", signal.SIGINT, False, b"", 130),
            ("SIGTERM while waiting for input", signal.SIGTERM, False, b"", 143),
            ("SIGINT while waiting for the end of a line", signal.SIGINT, False, b'{"asset":"pump', 130),
        ]
        for index, (name, number, flowing, tail, expected) in enumerate(cases):
            with self.subTest(name):
                out, tracking, stats = (self.path("%d-%s" % (index, name))
                                        for name in ("out.jsonl", "tracking.jsonl", "stats.json"))
                process, feeder = self.start(["--config", config, "--batch", "1000", "--output", out,
                                              "--tracking", tracking, "--stats", stats], flowing, tail)
                if flowing:
                    # Far more than the pipe holds: the runner is surely reading.
                    wait_for(lambda: feeder.written > 4 << 20, "the runner to read 4 MiB")
                else:
                    # While the input is quiet, what was read is written out,
                    # and the tracking file keeps pace with the output.
                    def all_out(path):
                        if not os.path.exists(path):
                            return False
                        with open(path, "rb") as file:
                            return file.read().count(b"\n") == feeder.count
                    wait_for(lambda: all_out(out), "the readings written out")
                    wait_for(lambda: all_out(tracking), "the tracking file brought up to date")
                os.kill(process.pid, number)
                status = ended(process)
                err = process.stderr.read().decode()
                self.assertEqual(status, expected, err)

                counts = summary(err)
                self.assertIsNotNone(counts, err)
                self.assertIn("; interrupted by %s" % signal.Signals(number).name, err)
                passed, written, hinted, rejected = counts
                with open(out, "rb") as file:
                    got = readings(file.read())
                # Readings out are the readings read, whole and in order.
                self.assertEqual(written, passed)
                self.assertEqual([item["datapoints"]["seq"] for item in got], list(range(passed)))
                if not flowing:
                    self.assertEqual(passed, feeder.count)
                self.assertEqual((hinted, rejected), (passed, 0))
                with open(tracking, "rb") as file:
                    self.assertEqual(len(lines(file.read())), passed)
                with open(stats) as file:
                    report = json.load(file)
                self.assertEqual((report["readingsIn"], report["readingsOut"]), (passed, passed))

    def test_second_signal_ends_the_process_at_once(self):
        # Output goes out in chunks of a MiB, into a pipe nobody reads: once
        # anything is in the pipe, the runner is stuck writing the rest, and
        # ending cleanly would wait on it forever.
        path = self.write("in.jsonl", b"".join(b'{"asset":"pump%d"}\n' % i for i in range(100000)))
        process = subprocess.Popen([RUN, "--input", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)

        def written():
            buffer = array.array("i", [0])
            fcntl.ioctl(process.stdout, termios.FIONREAD, buffer)
            return buffer[0] > 0

        wait_for(written, "the first readings out")
        os.kill(process.pid, signal.SIGINT)
        os.kill(process.pid, signal.SIGTERM)
        self.assertEqual(ended(process), -signal.SIGTERM)

    def test_a_write_that_a_signal_interrupts_is_written_whole(self):
        # The output pipe, shrunk to a page, is read by nobody: once it is
        # full, the runner's next write of the few lines that came since the
        # input went quiet waits with nothing written, and the signal
        # interrupts it. The write must go on once the pipe is read, and the
        # run end as any signalled run does.
        state = "/proc/%d/syscall"
        write_call = {"x86_64": 1, "aarch64": 64}.get(os.uname().machine)
        if write_call is None or not os.path.exists(state % os.getpid()):
            self.skipTest("no way here to see that the runner waits in a write")
        config = self.config(dict(ENABLED, hints={"value": {"pump[0-9]+": rule()}}))
        process = subprocess.Popen([RUN, "--config", config], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        fcntl.fcntl(process.stdout, fcntl.F_SETPIPE_SZ, 4096)

        def waiting_in_write_to_stdout():
            try:
                with open(state % process.pid) as file:
                    call = file.read().split()
            except OSError:
                return False
            if len(call) < 2 or call[0] != str(write_call) or int(call[1], 16) != 1:
                return False
            buffer = array.array("i", [0])
            fcntl.ioctl(process.stdout, termios.FIONREAD, buffer)
            return buffer[0] > 4096 - 200  # no room for the lines waiting: nothing of them is written

        sent = 0
        deadline = time.monotonic() + TIMEOUT
        while not waiting_in_write_to_stdout():
            self.assertLess(time.monotonic(), deadline, "the runner never waited on the full output pipe")
            process.stdin.write(b'{"asset":"pump%d","datapoints":{"seq":%d}}\n' % (sent, sent))
            process.stdin.flush()
            sent += 1
            time.sleep(0.002)
        os.kill(process.pid, signal.SIGINT)
        out, err = process.communicate(timeout=TIMEOUT)
        err = err.decode()
        self.assertEqual(process.returncode, 130, err)
        self.assertNotIn("cannot write", err)
        counts = summary(err)
        self.assertIsNotNone(counts, err)
        passed, written, hinted, rejected = counts
        self.assertEqual((written, hinted, rejected), (passed, passed, 0))
        self.assertEqual([item["datapoints"]["seq"] for item in readings(out)], list(range(passed)))
        self.assertGreater(len(out), 4096, "the readings filled the pipe")

    def test_ignored_signal_stays_ignored(self):
        # As under nohup: SIGHUP was ignored before the runner started.
        process = subprocess.Popen([RUN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.addCleanup(self.stop, process)
        process.stdin.write(b'{"asset": "a"}\n')
        process.stdin.flush()
        self.assertEqual(process.stdout.readline(), b'{"asset":"a","datapoints":{}}\n')
        os.kill(process.pid, signal.SIGHUP)
        process.stdin.write(b'{"asset": "b"}\n')
        process.stdin.close()
        self.assertEqual(process.wait(TIMEOUT), 0)
        self.assertEqual(process.stdout.read(), b'{"asset":"b","datapoints":{}}\n')


if __name__ == "__main__":
    main()

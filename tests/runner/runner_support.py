"""Shared pieces of the runner's tests: the paths ctest passes, running the
runner as a subprocess, and builders for configurations, readings and hints.
"""
import json
import os
import re
import select
import shlex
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


REJECTION = re.compile(r"ERROR: (.+?):(\d+):(\d+): (.*)")


def rejections(stderr):
    """The rejected lines' errors as (file, line, column, message), in order."""
    found = []
    for line in stderr.splitlines():
        match = REJECTION.fullmatch(line)
        if match:
            found.append((match.group(1), int(match.group(2)), int(match.group(3)), match.group(4)))
    return found


def error_lines(stderr):
    """The rejection messages by line number."""
    return {line: message for _, line, _, message in rejections(stderr)}


def shell(command, timeout=TIMEOUT, **substitutions):
    """Runs a shell command line, with {run} standing for the runner and each
    other {name} for the quoted value given; returns (status, stdout, stderr text)."""
    values = {name: shlex.quote(value) for name, value in substitutions.items()}
    result = subprocess.run(["/bin/sh", "-c", command.format(run=shlex.quote(RUN), **values)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)
    return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")


def summary(stderr):
    match = re.search(r"INFO: Summary: (\d+) readings? in, (\d+) readings? out, (\d+) readings? hinted, "
                      r"(\d+) lines? rejected, start [0-9.]+ s, pass [0-9.]+ s, \d+ readings per second", stderr)
    return tuple(int(value) for value in match.groups()) if match else None


def main():
    """Runs the cases of the calling file; ctest passes the build's paths."""
    if not RUN:
        sys.exit("TOLVANE_RUN is not set; run these tests through ctest")
    unittest.main()

#!/usr/bin/env python3
"""The installed tree and the Debian package work as the build does."""
import os
import re
import shutil
import subprocess
import unittest

from runner_support import *  # noqa: F401,F403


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


if __name__ == "__main__":
    main()

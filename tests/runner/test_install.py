#!/usr/bin/env python3
"""The installed tree and the Debian package work as the build does."""
import json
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
    def test_the_build_of_run_sh_compiles_no_test_source(self):
        # A fresh build tree of the release configuration: the targets the
        # preset of run.sh builds, with all they depend on (the generator's
        # own list), compile the plugin, the host stand-in and the runner,
        # and nothing of tests/, bench/ or fuzz/.
        source = os.path.dirname(EXAMPLES)
        with open(os.path.join(source, "CMakePresets.json")) as file:
            presets = json.load(file)
        with open(os.path.join(source, "run.sh")) as file:
            self.assertIn("cmake --build --preset run ", file.read())
        targets = [preset for preset in presets["buildPresets"] if preset["name"] == "run"][0]["targets"]
        tree = self.path("fresh")
        subprocess.run([os.environ["CMAKE_COMMAND"], "-S", source, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                        "-G", "Unix Makefiles"], check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        with open(os.path.join(tree, "CMakeFiles", "Makefile2")) as file:
            makefile = file.read()
        needs = {}
        for target, needed in re.findall(r"^(\S+\.dir)/all: (\S+\.dir)/all$", makefile, re.M):
            needs.setdefault(target, set()).add(needed)
        directories = {os.path.basename(directory)[:-len(".dir")]: directory
                       for directory in re.findall(r"^(\S+\.dir)/all:", makefile, re.M)}
        pending = [directories[target] for target in targets]
        built = set()
        while pending:
            directory = pending.pop()
            if directory not in built:
                built.add(directory)
                pending.extend(needs.get(directory, ()))
        compiled = set()
        for directory in built:
            with open(os.path.join(tree, directory, "build.make")) as file:
                compiled.update(re.findall(r"\.o: (\S+\.cpp)$", file.read(), re.M))
        compiled = {os.path.relpath(path, source) for path in compiled}
        self.assertIn("src/plugin.cpp", compiled)
        self.assertIn("tools/main.cpp", compiled)
        self.assertIn("host/src/filter.cpp", compiled)
        self.assertEqual(sorted(path for path in compiled if path.startswith(("tests/", "bench/", "fuzz/"))), [])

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
    def build_packages(self):
        if not shutil.which("dpkg-deb"):
            self.skipTest("dpkg-deb is not installed")
        subprocess.run([os.environ["CPACK_COMMAND"], "-G", "DEB", "-B", self.dir], cwd=BUILD_DIR, check=True,
                       stdout=subprocess.DEVNULL, timeout=240)
        packages = {}
        for name in os.listdir(self.dir):
            if name.endswith(".deb"):
                path = os.path.join(self.dir, name)
                packages[self.field(path, "Package")] = path
        self.assertEqual(sorted(packages), ["tolvane", "tolvane-dev"])
        return packages

    def field(self, package, name):
        return subprocess.run(["dpkg-deb", "-f", package, name], stdout=subprocess.PIPE,
                              check=True).stdout.decode().strip()

    def contents(self, package):
        listing = subprocess.run(["dpkg-deb", "-c", package], stdout=subprocess.PIPE, check=True).stdout.decode()
        return [line.split(None, 5)[5].split(" -> ")[0] for line in listing.splitlines() if not line.startswith("d")]

    def test_debian_packages_hold_a_working_install(self):
        packages = self.build_packages()
        runtime, dev = packages["tolvane"], packages["tolvane-dev"]
        for package in packages.values():
            self.assertEqual(self.field(package, "Version"), VERSION)
        self.assertEqual(self.field(dev, "Depends"), "tolvane (= %s)" % VERSION)

        paths = self.contents(runtime)
        libdir = "./usr/%s/" % LIBDIR
        self.assertEqual([path for path in paths if os.path.dirname(path) + "/" == libdir], [],
                         "no file directly in /usr/%s: %s" % (LIBDIR, paths))
        for expected in ["./usr/%s/libcommon-lib.so" % PRIVATE_LIB_DIR, "./usr/%s/README.md" % DOCDIR,
                         "./usr/%s/examples/category.json" % DOCDIR, "./usr/%s/libtolvane.so.1" % PLUGIN_DIR]:
            self.assertIn(expected, paths)
        # The stand-in's headers are the -dev package's, and only its.
        self.assertEqual([path for path in paths if "/include/" in path], [])
        self.assertTrue(self.contents(dev))
        self.assertTrue(all(path.startswith("./usr/include/brisken/") or "/doc/tolvane-dev/" in path
                            for path in self.contents(dev)), self.contents(dev))

        root = self.path("root")
        subprocess.run(["dpkg-deb", "-x", runtime, root], check=True)
        prefix = os.path.join(root, "usr")
        self.assertTrue(os.path.isfile(os.path.join(prefix, PLUGIN_DIR, "libtolvane.so.1")))
        self.assertTrue(os.path.islink(os.path.join(prefix, PLUGIN_DIR, "libtolvane.so")))
        with open(EXAMPLE_OUTPUT, "rb") as file:
            expected = file.read()
        status, out, err = run(["--config", EXAMPLE_CONFIG, "--input", EXAMPLE_READINGS],
                               runner=os.path.join(prefix, BINDIR, "tolvane-run"))
        self.assertEqual((status, out), (0, expected), err)

    def test_each_package_has_its_copyright_and_changelog_and_no_maintainer_scripts(self):
        import gzip
        for name, package in self.build_packages().items():
            with self.subTest(name):
                root = self.path("root-" + name)
                subprocess.run(["dpkg-deb", "-x", package, root], check=True)
                doc = os.path.join(root, "usr/share/doc", name)
                with open(os.path.join(doc, "copyright")) as file:
                    self.assertTrue(file.read().startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                                           "copyright-format/1.0/\n"))
                with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as file:
                    self.assertTrue(file.readline().startswith("tolvane (%s) " % VERSION))
                # The host libraries' directory is private: ldconfig has nothing to do there.
                control = self.path("control-" + name)
                subprocess.run(["dpkg-deb", "-e", package, control], check=True)
                self.assertEqual(sorted(set(os.listdir(control)) & {"postinst", "postrm", "preinst", "prerm",
                                                                    "triggers"}), [])


if __name__ == "__main__":
    main()

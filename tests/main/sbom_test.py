#!/usr/bin/env python3
"""The shipped executables' bills of materials, against the build's real link lines.

    sbom_test.py BUILD_DIR SOURCE_DIR
"""

import importlib.machinery
import importlib.util
import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

BUILD_DIR = SOURCE_DIR = ""
SHIPPED = ("tovutools-installer", "tovutools-installer-demo")


def load(path):
    with open(path) as f:
        return json.load(f)


def static_inputs_of_link(exe):
    """The basenames of the static libraries and objects that the link line of `exe` names
    by absolute path (the build's own ones it names relative to the build folder), and those
    the compiler driver adds for -static-lib*."""
    with open(os.path.join(BUILD_DIR, "CMakeFiles", f"{exe}-plain.dir", "link.txt")) as f:
        words = shlex.split(f.read())
    names = set()
    for word in words:
        if word.endswith((".a", ".o")) and os.path.isabs(word):
            names.add(os.path.basename(word))
    if "-static-libstdc++" in words:
        names.add("libstdc++.a")
    if "-static-libgcc" in words:
        names.update({"libgcc.a", "libgcc_eh.a"})
    return names


class BillOfMaterials(unittest.TestCase):
    def test_every_static_library_of_the_link_line_has_its_entry(self):
        for exe in SHIPPED:
            with self.subTest(exe=exe):
                doc = load(os.path.join(BUILD_DIR, f"{exe}.spdx.json"))
                files = {f["SPDXID"]: f for f in doc["files"]}
                listed = {}
                for package in doc["packages"]:
                    for file_id in package.get("hasFiles", []):
                        listed[os.path.basename(files[file_id]["fileName"])] = package
                expected = static_inputs_of_link(exe)
                self.assertIn("libtk8.6.a", expected)  # the link line was read
                self.assertEqual(expected - set(listed), set(), "linked in but not listed")
                for name in expected:
                    package = listed[name]
                    purl = package["externalRefs"][0]["referenceLocator"]
                    self.assertRegex(purl, r"^pkg:deb/debian/[a-z0-9.+-]+@[^@:+]+\?arch=source$")
                    self.assertNotEqual(package["licenseDeclared"], "NOASSERTION", name)

    def test_each_component_names_its_debian_source(self):
        doc = load(os.path.join(BUILD_DIR, "tovutools-installer.spdx.json"))
        with open(os.path.join(BUILD_DIR, "source-commit")) as f:
            commit = f.read().strip()
        project, = [p for p in doc["packages"] if p["name"] == "tovutools-installer"]
        self.assertEqual(project["sourceInfo"], f"built from git commit {commit}")
        by_name = {p["name"]: p for p in doc["packages"]}
        # What the data carries from Debian, beside what is linked.
        self.assertTrue({"tcl8.6", "tk8.6", "ca-certificates", "curl", "glibc"} <= set(by_name))
        for package in doc["packages"]:
            if package is project:
                continue
            purl = package["externalRefs"][0]["referenceLocator"]
            source, version = purl[len("pkg:deb/debian/"):-len("?arch=source")].split("@")
            self.assertEqual(package["sourceInfo"],
                             f"Debian source package {source} {urllib.parse.unquote(version)}")
        with open(os.path.join(BUILD_DIR, "source-date-epoch")) as f:
            epoch = int(f.read())
        created = subprocess.run(["date", "-u", "-d", f"@{epoch}", "+%Y-%m-%dT%H:%M:%SZ"],
                                 capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(doc["creationInfo"]["created"], created)

    def test_the_executable_carries_the_list_that_lies_beside_it_even_stripped(self):
        for exe in SHIPPED:
            with self.subTest(exe=exe), tempfile.TemporaryDirectory() as tmp:
                stripped = os.path.join(tmp, "stripped")
                subprocess.run(["strip", "--strip-all", "-o", stripped,
                                os.path.join(BUILD_DIR, exe)], check=True)
                for program in (os.path.join(BUILD_DIR, exe), stripped):
                    out = os.path.join(tmp, "sbom.json")
                    subprocess.run(["objcopy", f"--dump-section=.tovu_sbom={out}", program,
                                    os.path.join(tmp, "copy")], check=True)
                    with open(out, "rb") as a, \
                            open(os.path.join(BUILD_DIR, f"{exe}.spdx.json"), "rb") as b:
                        self.assertEqual(a.read(), b.read(), program)

    def test_a_source_package_without_a_licence_stops_the_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            licences = os.path.join(tmp, "licences")
            with open(os.path.join(SOURCE_DIR, "tools/lib/source-licences")) as f:
                kept = [line for line in f if not line.startswith("tk8.6 ")]
            with open(licences, "w") as f:
                f.writelines(kept)
            result = subprocess.run(
                [sys.executable, os.path.join(SOURCE_DIR, "tools/lib/write-sbom"),
                 "--map", os.path.join(BUILD_DIR, "tovutools-installer-plain.map"),
                 "--build-dir", BUILD_DIR,
                 "--bundle-dir", os.path.join(BUILD_DIR, "bundle-product"),
                 "--name", "tovutools-installer", "--version", "1",
                 "--commit-file", os.path.join(BUILD_DIR, "source-commit"),
                 "--time-file", os.path.join(BUILD_DIR, "source-date-epoch"),
                 "--licences", licences, "--output", os.path.join(tmp, "out.json")],
                capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no licence for the Debian source package 'tk8.6'", result.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "out.json")))


def write_sbom_module():
    """tools/lib/write-sbom as a module, for its parts that take and give values."""
    path = os.path.join(SOURCE_DIR, "tools/lib/write-sbom")
    loader = importlib.machinery.SourceFileLoader("write_sbom", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("write_sbom", loader))
    loader.exec_module(module)
    return module


class WriteSbomParts(unittest.TestCase):
    def test_a_licence_is_the_whole_expression_of_its_line(self):
        table = write_sbom_module().parse_licences(
            "# source package  SPDX expression\n"
            "gcc-12            GPL-3.0-or-later WITH GCC-exception-3.1\n"
            "libxext\tMIT AND X11  \n"
            "\n"
            "openssl Apache-2.0\n")
        self.assertEqual(table, {"gcc-12": "GPL-3.0-or-later WITH GCC-exception-3.1",
                                 "libxext": "MIT AND X11", "openssl": "Apache-2.0"})

    def test_libraries_built_from_source_count_wherever_their_cache_lies(self):
        # A cache of dependencies inside the build folder (-DTOVU_DEPS_CACHE=build/...): its
        # libraries are listed from their component.json, the build's own archive is not.
        sbom = write_sbom_module()
        with tempfile.TemporaryDirectory() as build:
            prefix = os.path.join(build, "deps", "openssl-3.5.7-1", "prefix")
            os.makedirs(os.path.join(prefix, "lib"))
            with open(os.path.join(prefix, "component.json"), "w") as f:
                json.dump({"name": "openssl", "version": "3.5.7", "source_package": "openssl",
                           "source_version": "3.5.7-1", "license": "Apache-2.0",
                           "libraries": ["libssl.a"]}, f)
            paths = [os.path.join(prefix, "lib", "libssl.a"), os.path.join(build, "libown.a")]
            for path in paths:
                with open(path, "wb") as f:
                    f.write(b"!<arch>\n")
            components = sbom.collect(paths, build, [], build, {})
        self.assertEqual([(c["name"], c["source_version"], [f[0] for f in c["files"]])
                          for c in components],
                         [("openssl", "3.5.7-1", ["./lib/libssl.a"])])


if __name__ == "__main__":
    BUILD_DIR, SOURCE_DIR = os.path.realpath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1])

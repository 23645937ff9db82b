"""Checks what the shared library exports: every function, class and message id that the host's headers mark for
export, and nothing of the library's own classes.

Usage: exports_test.py LIBRARY SOURCE_DIR [NM]"""
import glob
import os
import re
import subprocess
import sys
import unittest

LIBRARY, SOURCES = sys.argv[1:3]
NM = sys.argv[3] if len(sys.argv) > 3 else "nm"
HEADERS = sorted(glob.glob(os.path.join(SOURCES, "Framework", "Runtime", "*.h"))) + sorted(
    glob.glob(os.path.join(SOURCES, "Framework", "dov", "*.h"))) + [
    os.path.join(SOURCES, "interfaces", "host", "MessageIds.h")]


def exported_symbols():
    """The demangled names of the defined dynamic symbols, without their argument lists."""
    listing = subprocess.run([NM, "-DC", "--defined-only", LIBRARY], capture_output=True, text=True, check=True)
    names = set()
    for line in listing.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            names.add(re.sub(r"\[abi:\w+\]", "", parts[2].split("(")[0]))
    return names


def declared_exports():
    """(kind, name) of every declaration that the headers mark with the export macro."""
    found = set()
    for header in HEADERS:
        with open(header) as f:
            text = re.sub(r"//[^\n]*", "", f.read())
        for match in re.finditer(r"\b(?:class|struct)\s+DOV_API\s+(\w+)", text):
            found.add(("class", match.group(1)))
        for match in re.finditer(r"\bDOV_API\s+const\s+char\s*\*\s*const\s+(\w+)", text):
            found.add(("data", match.group(1)))
        for match in re.finditer(r"\bDOV_API\s+[\w:<>,*&\s]+?\b(\w+)\s*\(", text):
            found.add(("function", match.group(1)))
    return found


class Exports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.symbols = exported_symbols()

    def test_every_marked_declaration_is_exported(self):
        declared = declared_exports()
        # The headers declare the whole face; a pattern that finds little has stopped reading them.
        self.assertGreater(len([name for kind, name in declared if kind == "function"]), 40)
        self.assertGreater(len([name for kind, name in declared if kind == "data"]), 25)
        for kind, name in sorted(declared):
            with self.subTest(name):
                if kind == "class":
                    members = [s for s in self.symbols if s.startswith("dov::%s::" % name)]
                    self.assertTrue(members, "no member of dov::%s is exported" % name)
                else:
                    self.assertTrue("dov::" + name in self.symbols, "dov::%s is not exported" % name)

    def test_nothing_of_the_library_s_own_classes_is_exported(self):
        declared = {name for _, name in declared_exports()}
        own = sorted(s for s in self.symbols
                     if (s.startswith("dov::") and s.split("::")[1] not in declared) or s.startswith(("kova::", "os::")))
        self.assertEqual(own, [])
        for internal in ("SimulationEngine", "ExportedVirtualSubsystem", "EngineSubsystemBinding"):
            self.assertEqual([s for s in self.symbols if internal in s], [], internal)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

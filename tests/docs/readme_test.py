#!/usr/bin/env python3
"""The README's host is readme_host.cpp, word for word, and the program built from it boots the firmware and offers
its core to debuggers.

Usage: readme_test.py README HOST_SOURCE HOST_PROGRAM FIRMWARE"""
import os
import re
import subprocess
import sys
import unittest

README, SOURCE, PROGRAM, FIRMWARE = sys.argv[1:5]
GREETING = "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n"


def cpp_blocks(text):
    return [block for block in re.findall(r"```cpp\n(.*?)```", text, re.S)]


class ReadmeHost(unittest.TestCase):
    def test_the_readme_shows_the_source_that_is_built(self):
        with open(README) as f:
            blocks = cpp_blocks(f.read())
        with open(SOURCE) as f:
            source = f.read()
        self.assertIn(source, blocks, "the README's host differs from %s" % SOURCE)

    def test_the_host_boots_the_firmware(self):
        result = subprocess.run([PROGRAM, "-q", "-a", FIRMWARE], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(GREETING, result.stdout)

    def test_quiet_runs_still_print_both_banners_until_the_library_s_is_disabled(self):
        # The library's banner begins with the product's name, its version and date: "NAME [x.y.z (DATE)]".
        banner = re.compile(r"^\S+ \[\d+\.\d+\.\d+ \(.+\)\]$", re.M)
        for disabled, shown in ((None, True), ("1", False), ("", False)):
            with self.subTest(CV_DOV_DISABLE_BANNER=disabled):
                env = {k: v for k, v in os.environ.items()
                       if k not in ("CV_DOV_DISABLE_BANNER", "SYSTEMC_DISABLE_COPYRIGHT_MESSAGE")}
                if disabled is not None:
                    env["CV_DOV_DISABLE_BANNER"] = disabled
                result = subprocess.run([PROGRAM, "-q", "-a", FIRMWARE], capture_output=True, text=True, timeout=30,
                                        env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(bool(banner.search(result.stdout)), shown, result.stdout)
                self.assertIn("SystemC", result.stderr)

    def test_the_host_lists_the_registers_of_its_core(self):
        result = subprocess.run([PROGRAM, "--list-regs"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("# Instance sys.cpu0 (rv32i)", result.stdout)
        self.assertRegex(result.stdout, r"## Register pc +\( +32id, +32bit, RW")

    def test_an_unknown_option_fails(self):
        result = subprocess.run([PROGRAM, "--no-such-option"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

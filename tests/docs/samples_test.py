#!/usr/bin/env python3
"""Runs the sample commands of documentation pages against the example platform and checks that what each page
shows of their output is what they print.

A sample is a line "$ COMMAND" in a code block; the lines after it, up to a blank line or the next command, are what
the page shows of its output. Each shown line must come, in the page's order, on standard output or on standard error
(the two streams are read apart, so the order between them is not checked); "..." stands for lines left out, and the
program may print more than the page shows, such as the banners. A command whose comment says "the same output" must
print what the command before it shows. Commands run in a scratch folder, with rv32-platform, the firmware folder
build/release/firmware/ and /tmp/ standing for the build's.

Usage: samples_test.py PROGRAM FIRMWARE_DIR PAGE..."""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from elf_images import claim_zero_fill_32  # noqa: E402

PROGRAM, FIRMWARE = (os.path.abspath(path) for path in sys.argv[1:3])
PAGES = sys.argv[3:]
ELIDED = "..."


def samples(text):
    """The (command, shown output lines) of each sample of a page, in order."""
    found = []
    lines = text.splitlines()
    for k, line in enumerate(lines):
        stripped = line.lstrip()
        if not stripped.startswith("$ "):
            continue
        indent = len(line) - len(stripped)
        shown = []
        for following in lines[k + 1:]:
            if not following.strip() or following.lstrip().startswith("$ "):
                break
            shown.append(following[indent:].rstrip())
        found.append((stripped[2:], shown))
    return found


def fixtures(folder):
    """Files that samples name without making them: the firmware whose last segment claims 3.75 GiB of zero fill, and
    rv32.cpi, the CPI file that cpi.md shows as its example."""
    with open(os.path.join(FIRMWARE, "hello.elf"), "rb") as f:
        elf = f.read()
    with open(os.path.join(folder, "huge-bss.elf"), "wb") as f:
        f.write(claim_zero_fill_32(elf, 0xF0000000))
    for page in PAGES:
        if os.path.basename(page) == "cpi.md":
            with open(page) as f:
                example = re.search(r"```\n(.*?)```", f.read(), re.S).group(1)
            with open(os.path.join(folder, "rv32.cpi"), "w") as f:
                f.write(example)


class Samples(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        fixtures(self.dir.name)

    def localise(self, text):
        text = text.replace("build/release/firmware/", FIRMWARE + "/")
        return text.replace("/tmp/", self.dir.name + "/")

    def check(self, command, shown):
        runnable = re.sub(r"(?<![\w/.-])rv32-platform(?![\w.-])", lambda _: shlex.quote(PROGRAM),
                          self.localise(command))
        result = subprocess.run(runnable, shell=True, cwd=self.dir.name, capture_output=True, text=True, timeout=60)
        streams = [[line.rstrip() for line in result.stdout.splitlines()],
                   [line.rstrip() for line in result.stderr.splitlines()]]
        next_line = [0, 0]
        for line in shown:
            if line == ELIDED:
                continue
            line = self.localise(line)
            for k, stream in enumerate(streams):
                if line in stream[next_line[k]:]:
                    next_line[k] = stream.index(line, next_line[k]) + 1
                    break
            else:
                self.fail("%r does not print %r where the page shows it;\nstandard output:\n%s\nstandard error:\n%s"
                          % (command, line, result.stdout, result.stderr))

    def test_each_sample_prints_what_its_page_shows(self):
        for page in PAGES:
            with open(page) as f:
                found = samples(f.read())
            self.assertTrue(found, "%s shows no sample" % page)
            shown_before = []
            for command, shown in found:
                if "the same output" in command:
                    shown = shown or shown_before
                with self.subTest(page=os.path.basename(page), command=command):
                    self.check(command, shown)
                shown_before = shown


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

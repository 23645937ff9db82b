#!/usr/bin/env python3
"""Runs the sample commands of documentation pages against the example platform and checks that each prints what
its page shows and ends with the status that its page shows.

A sample is a line "$ COMMAND" in a code block; the lines after it, up to a blank line or the next command, are what
the page shows of its output, as they are printed, trailing blanks included. "..." stands for lines left out; lines
shown one after the other are printed one after the other. The banners, which the pages leave out, are turned off.
Standard output and standard error are read apart, so each shown line is looked for on either, and the order between
the two is not checked; a stream that prints more than the page shows before, between or after the lines that it
shows needs a "..." there. A command whose comment says "the same output" must print what the command before it
shows.

A sample "$ echo $?" shows the status of the command before it; every other command must end with status 0. A
pipeline fails when any of its commands fails, so a failing program is not hidden behind the grep that reads it.

Commands run with bash in a scratch folder that stands for a checkout: build/release/firmware/ there is the build's
firmware folder, and build/release/bin/, where rv32-platform is the build's, comes first on the PATH. /tmp/ stands
for a folder of the scratch folder's own, in the commands and in what they print.

Usage: samples_test.py PROGRAM FIRMWARE_DIR PAGE..."""
import functools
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
STATUS = "echo $?"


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
            shown.append(following[indent:])
        found.append((stripped[2:], shown))
    return found


def with_statuses(found):
    """The (command, shown lines, shown status) of each sample that is not "echo $?": the status that the next sample
    shows, or 0 when none follows."""
    runs = []
    for command, shown in found:
        if command.strip() == STATUS:
            if not runs or runs[-1][2] is not None:
                raise ValueError("%r follows no command whose status it could show" % command)
            if len(shown) != 1 or not re.fullmatch(r"\d+", shown[0]):
                raise ValueError("%r shows %r, not one status" % (command, shown))
            runs[-1][2] = int(shown[0])
        else:
            runs.append([command, shown, None])
    return [(command, shown, 0 if status is None else status) for command, shown, status in runs]


def unprinted(shown, streams):
    """None when the streams print the shown lines as the page shows them, else what fails first on the reading that
    goes furthest. A line that both streams print may be either's, so every reading is tried before one fails."""
    shown = tuple(shown)

    @functools.lru_cache(maxsize=None)
    def match(i, positions, gaps):
        # None when the rest matches, else (the count of shown lines left unmatched, what fails).
        if i == len(shown):
            ended = all(gap or position == len(stream) for stream, position, gap in zip(streams, positions, gaps))
            return None if ended else (0, "more is printed after the last line shown")
        if shown[i] == ELIDED:
            return match(i + 1, positions, (True,) * len(streams))
        best = (len(shown) - i, "%r is not printed where the page shows it" % shown[i])
        for k, stream in enumerate(streams):
            last = len(stream) if gaps[k] else min(positions[k] + 1, len(stream))
            for j in range(positions[k], last):
                if stream[j] != shown[i]:
                    continue
                rest = match(i + 1, positions[:k] + (j + 1,) + positions[k + 1:], gaps[:k] + (False,) + gaps[k + 1:])
                if rest is None:
                    return None
                best = min(best, rest)
        return best

    failure = match(0, (0,) * len(streams), (False,) * len(streams))
    return None if failure is None else failure[1]


def fixtures(folder):
    """The checkout that the samples see, and the files that they name without making them: the firmware whose last
    segment claims 3.75 GiB of zero fill, and rv32.cpi, the CPI file that cpi.md shows as its example."""
    os.makedirs(os.path.join(folder, "build", "release", "bin"))
    os.makedirs(os.path.join(folder, "tmp"))
    os.symlink(FIRMWARE, os.path.join(folder, "build", "release", "firmware"))
    os.symlink(PROGRAM, os.path.join(folder, "build", "release", "bin", "rv32-platform"))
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


def environment(folder):
    # Only what a sample names decides what runs and what it prints; the pages leave the banners out.
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("CV_", "KORRIN_", "KOVA_", "HX_", "VEPU_", "OBJECT_LOADER_", "SYSTEMC_"))}
    env["PATH"] = os.path.join(folder, "build", "release", "bin") + os.pathsep + env.get("PATH", "")
    env["CV_DOV_DISABLE_BANNER"] = "1"
    env["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1"
    return env


class Samples(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="samples-")
        self.addCleanup(self.dir.cleanup)
        fixtures(self.dir.name)
        self.tmp = os.path.join(self.dir.name, "tmp")

    def check(self, command, shown, status):
        # The replacement is quoted only when the folder's path needs it; a path that needs none also holds inside
        # the quotes of a sample.
        runnable = command.replace("/tmp/", shlex.quote(self.tmp + "/"))
        result = subprocess.run(["bash", "-o", "pipefail", "-c", runnable], cwd=self.dir.name, capture_output=True,
                                text=True, timeout=60, env=environment(self.dir.name))
        printed = [result.stdout.replace(self.tmp + "/", "/tmp/"), result.stderr.replace(self.tmp + "/", "/tmp/")]
        report = "\nstandard output:\n%s\nstandard error:\n%s" % tuple(printed)
        failure = unprinted(shown, tuple(tuple(text.splitlines()) for text in printed))
        if failure:
            self.fail("%r differs from its page: %s;%s" % (command, failure, report))
        self.assertEqual(result.returncode, status, "%r ends with status %d, the page shows %d;%s"
                         % (command, result.returncode, status, report))

    def test_each_sample_prints_what_its_page_shows(self):
        for page in PAGES:
            with open(page) as f:
                found = with_statuses(samples(f.read()))
            self.assertTrue(found, "%s shows no sample" % page)
            shown_before = []
            for command, shown, status in found:
                if "the same output" in command:
                    shown = shown or shown_before
                with self.subTest(page=os.path.basename(page), command=command):
                    self.check(command, shown, status)
                shown_before = shown


class Reading(unittest.TestCase):
    """How the pages' samples are read, on made-up output."""

    def test_shown_lines_match_the_printed_lines_exactly_and_in_order(self):
        out, err = ("a", "b ", "c"), ("w",)
        more = "more is printed after the last line shown"
        cases = [
            (["a", "b ", "c", "w"], None),
            (["w", "a", "b ", "c"], None),  # the order between the streams is not known
            (["a", "b", "c", "w"], "'b' is not printed where the page shows it"),  # a trailing blank is printed
            (["a", "c", "w"], "'c' is not printed where the page shows it"),  # a line left out without "..."
            (["a", ELIDED, "c", "w"], None),
            (["a", "b ", "w"], more),
            (["a", "b ", ELIDED], None),
            (["b ", "c", "w"], "'b ' is not printed where the page shows it"),
            ([ELIDED, "c"], None),
            (["c", "b "], "'c' is not printed where the page shows it"),
            (["a", "b ", "c", "w", "x"], "'x' is not printed where the page shows it"),
        ]
        for shown, failure in cases:
            with self.subTest(shown=shown):
                self.assertEqual(unprinted(shown, (out, err)), failure)

    def test_a_line_that_both_streams_print_is_taken_from_either(self):
        self.assertIsNone(unprinted(["x", "x", "y"], (("x", "y"), ("x",))))
        self.assertIsNone(unprinted(["x", "y", "x"], (("x", "y"), ("x",))))
        self.assertIsNone(unprinted(["x", ELIDED, "z"], (("x", "y"), ("w", "z"))))

    def test_echo_shows_the_status_of_the_command_before_it(self):
        found = [("a", ["1"]), (STATUS, ["3"]), ("b", []), ("c", ["x"]), (" echo $? ", ["0"])]
        self.assertEqual(with_statuses(found), [("a", ["1"], 3), ("b", [], 0), ("c", ["x"], 0)])
        for found in ([(STATUS, ["0"])], [("a", []), (STATUS, ["1"]), (STATUS, ["1"])], [("a", []), (STATUS, [])],
                      [("a", []), (STATUS, ["one"])]):
            with self.subTest(found=found), self.assertRaises(ValueError):
                with_statuses(found)

    def test_samples_are_read_with_their_trailing_blanks(self):
        text = "text\n\n    $ run it\n    out \n      indented\n\n    $ echo $?\n    2\n"
        self.assertEqual(samples(text), [("run it", ["out ", "  indented"]), ("echo $?", ["2"])])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

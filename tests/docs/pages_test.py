#!/usr/bin/env python3
"""Runs what the pages of docs/ show of rv32-platform beside their "$ COMMAND" samples (samples_test.py runs those):
the help texts, the parameter listings, plug-in loading and refused CPI files, and checks that the program prints
what the pages say it prints.

Usage: pages_test.py DOCS_DIR PROGRAM FIRMWARE_DIR COUNTER_PLUGIN LIBRARY"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

DOCS, PROGRAM, FIRMWARE, COUNTER, LIBRARY = sys.argv[1:6]
HELLO = os.path.join(FIRMWARE, "hello.elf")
GREETING = "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n"


def page(name):
    with open(os.path.join(DOCS, name)) as f:
        return f.read()


def indented_blocks(text):
    """The page's indented blocks, each as its lines without the indentation; a blank line ends a block."""
    blocks, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            blocks.append(block)
            block = []
    return blocks


def block_after(text, first_line):
    """The block that begins with first_line, and the block that follows it."""
    blocks = indented_blocks(text)
    index = next(i for i, block in enumerate(blocks) if block[0] == first_line)
    return blocks[index], blocks[index + 1]


def as_shown(lines):
    """Lines as a page shows them in an indented block."""
    return "\n".join("    " + line if line else "" for line in lines)


def environment(**extra):
    # Only what a test names decides what loads; the banner is not what the pages show.
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("CV_", "KORRIN_", "KOVA_", "HX_", "VEPU_"))}
    env["CV_DOV_DISABLE_BANNER"] = "1"
    env.update(extra)
    return env


def default_console_signals():
    # A test runner may start tests with a signal ignored, and the program keeps a signal that it finds ignored.
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


class PageTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_program(self, *args, cwd=None, **env):
        return subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=60, cwd=cwd or self.dir.name,
                              env=environment(**env))

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def assertShown(self, text, lines, where):
        # Not assertIn: the page itself would fill the message.
        self.assertTrue(as_shown(lines) in text, "%s does not show:\n%s" % (where, "\n".join(lines)))


class Options(PageTest):
    def setUp(self):
        super().setUp()
        self.page = page("options.md")

    def test_the_help_texts_are_shown_as_printed(self):
        help = self.run_program("--help")
        self.assertEqual(help.returncode, 0, help.stderr)
        lines = help.stdout.rstrip("\n").splitlines()
        self.assertShown(self.page, lines, "options.md")

        expert = self.run_program("--hhelp")
        self.assertEqual(expert.returncode, 0, expert.stderr)
        expert_lines = expert.stdout.rstrip("\n").splitlines()
        extra = [line for line in expert_lines if line not in lines]
        self.assertEqual(len(extra), 5, extra)
        self.assertShown(self.page, extra, "options.md")
        first = expert_lines.index(extra[0])
        self.assertIn("--fast-ram", expert_lines[first - 1])
        self.assertIn("--simlimit", expert_lines[first + len(extra)])

    def test_the_parameter_listing_is_shown_as_printed_with_or_without_the_vepu_server(self):
        for args in ((), ("-S",)):
            with self.subTest(args):
                result = self.run_program("-l", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                listed = [line for line in result.stdout.splitlines() if line and not line.startswith("#")]
                self.assertTrue(any(line.startswith("REMOTE_CONNECTION.VEPUServer.") for line in listed), listed)
                self.assertShown(self.page, listed, "options.md")

    def test_the_connection_types_are_shown_as_printed(self):
        result = self.run_program("--kova-connect", "help")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        listing = result.stderr[result.stderr.index("Supported connection types:"):].rstrip("\n").splitlines()
        self.assertShown(self.page, listing, "options.md")

    def test_the_json_listing_goes_to_the_current_directory_and_the_set_parameter_log_stays_empty(self):
        result = self.run_program("--dump-params", "-C", "sys.cpu0.clock_hz=5", "-o", "listing.txt")
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "listing.txt")))
        with open(os.path.join(self.dir.name, "parameter_list.json")) as f:
            text = f.read()
        shown = next(block for block in indented_blocks(self.page) if block[0] == "{")
        self.assertEqual(shown[-1], "...")
        self.assertEqual(text.splitlines()[:len(shown) - 1], shown[:-1])
        values = {entry["parameter_name"]: entry["value"] for entry in json.loads(text)["parameter_list"]}
        self.assertEqual(values["sys.cpu0.clock_hz"], "0x5")

        result = self.run_program("-q", "--list-set-params", "set.txt", "-a", HELLO)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.path.getsize(os.path.join(self.dir.name, "set.txt")), 0)


class Plugins(PageTest):
    def test_loading_reports_what_the_page_shows(self):
        text = page("plugins.md")
        name = os.path.basename(COUNTER)
        counted = "sys.cpu0: 5801 instructions"
        # (case, options, environment, directory, status, lines that the page shows on standard error, counted)
        cases = [
            ("--plugin with a bare name that is not in the current directory", ["--plugin", name], {}, None, 1,
             ["rv32-platform: '%s': plug-in not found with path: %s" % (name, name)], False),
            ("a bare name that is in no place searched", [], {"CV_PLUGINS": name}, None, 0,
             ['When loading plugin "%s":' % name,
              "Error loading plugin: ./%s: cannot open shared object file: No such file or directory" % name], False),
            ("a bare name in the current directory", [], {"CV_PLUGINS": name}, os.path.dirname(COUNTER), 0, [], True),
            ("a library that is no plug-in", ["--plugin", LIBRARY], {}, None, 0,
             ["Plugin does not contain GetRQInterface or Kova entry points.Is this really a valid plugin ?"], False),
        ]
        for case, options, env, cwd, status, shown, counts in cases:
            with self.subTest(case):
                result = self.run_program("-q", "-a", HELLO, *options, cwd=cwd, **env)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                if shown:
                    self.assertShown(text, shown, "plugins.md")
                for line in shown:
                    self.assertIn(line + "\n", result.stderr)
                self.assertEqual(GREETING in result.stdout, status == 0, result.stdout)
                self.assertEqual(counted in result.stdout + result.stderr, counts, result.stdout + result.stderr)

    def test_an_entry_named_vole_loads_and_prints_nothing(self):
        plain = self.run_program("-q", "-a", HELLO)
        for entry in ("vole", "vole=%s" % COUNTER):
            with self.subTest(entry):
                result = self.run_program("-q", "-a", HELLO, CV_PLUGINS=entry)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (plain.returncode, plain.stdout, plain.stderr))


class Hosting(PageTest):
    PORT_LINE = re.compile(r"Kova server started listening to port \d+\n")

    def signal_rows(self):
        """(signal, the row's status column) of each row of the table of endings that names a signal."""
        text = page("hosting.md")
        table = text[text.index("| ending | status of `rv32-platform` |"):]
        rows = []
        for line in table.splitlines():
            if not line.startswith("|"):
                break
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            named = re.search(r"\bSIG[A-Z]+\b", cells[0])
            if named:
                rows.append((getattr(signal, named.group(0)), cells[1]))
        return rows

    def status_after(self, number, *args):
        """The status of a run that waits for a debugger and gets the signal."""
        process = subprocess.Popen([PROGRAM, "-I", "-p", "-a", HELLO, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, cwd=self.dir.name, env=environment(),
                                   preexec_fn=default_console_signals)
        try:
            output = ""
            while not self.PORT_LINE.search(output):
                line = process.stdout.readline()
                self.assertTrue(line, "the server did not start: " + output)
                output += line
            process.send_signal(number)
            out, err = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        self.assertIn("Stopping simulation...", out, err)
        return process.returncode

    def test_each_signal_ends_the_run_with_the_status_that_the_page_gives(self):
        rows = self.signal_rows()
        self.assertEqual({number for number, _ in rows},
                         {signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM})
        for number, status in rows:
            with self.subTest(signal.Signals(number).name):
                given = [int(n) for n in re.findall(r"\d+", status)]
                self.assertEqual(self.status_after(number), given[0], status)
                if "when the run counted an error" in status:
                    # A dump outside memory is such an error.
                    self.assertEqual(self.status_after(number, "--dump", "d.bin@0x10,16"), given[1], status)
                    self.assertFalse(os.path.exists(os.path.join(self.dir.name, "d.bin")))


class CpiFiles(PageTest):
    def setUp(self):
        super().setUp()
        self.page = page("cpi.md")

    def run_cpi(self, *args):
        result = self.run_program("-q", "--stat", "-C", "sys.cpu0.clock_hz=1000000", *args, "-a", HELLO)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(GREETING, result.stdout)
        return result

    def test_refused_files_report_what_the_page_shows(self):
        ambiguous, ambiguous_report = block_after(self.page, "DefineClass B Mask=0x707F Value=0x2003 ISet=R32")
        same, same_report = block_after(self.page, "Defaults ISet=R32 Cpi=1")
        for name, lines, report in (("ambiguous.cpi", ambiguous, ambiguous_report), ("same.cpi", same, same_report)):
            with self.subTest(name):
                self.write(name, "\n".join(lines) + "\n")
                result = self.run_cpi("--cpi-file", name)
                printed = (result.stdout + result.stderr).splitlines()
                for line in report:
                    self.assertIn(line, printed)
                self.assertIn("Simulated time                          : 0.005801s", printed)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

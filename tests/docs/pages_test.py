#!/usr/bin/env python3
"""Runs what the pages of docs/ show of rv32-platform beside their "$ COMMAND" samples (samples_test.py runs those):
the help texts, the parameter listings, plug-in loading, refused CPI files, bad loader parameters and the Kova
handshake, and checks that the program prints, sends and exits with what the pages say.

Usage: pages_test.py DOCS_DIR PROGRAM FIRMWARE_DIR COUNTER_PLUGIN LIBRARY"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

DOCS, PROGRAM, FIRMWARE, COUNTER, LIBRARY = sys.argv[1:6]
HELLO = os.path.join(FIRMWARE, "hello.elf")
SPIN = os.path.join(FIRMWARE, "spin.elf")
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


class CpiFileOption(PageTest):
    def test_a_cpi_file_that_is_not_there_ends_the_run_before_it_starts(self):
        text = page("cpi.md")
        command = "$ rv32-platform -q --cpi-file nosuch.cpi -a build/release/firmware/hello.elf"
        block = next(block for block in indented_blocks(text) if block[0] == command)
        shown = block[1:block.index("$ echo $?")]
        self.assertEqual(block[block.index("$ echo $?") + 1], "1")
        self.assertIn("with status 1", text)
        result = self.run_program("-q", "--cpi-file", "nosuch.cpi", "-a", HELLO)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(result.stderr.splitlines()[-len(shown):], shown)
        self.assertEqual(result.stdout, "")


class LoaderParameters(PageTest):
    def packets(self, parameters):
        """The packets that loading the firmware sends, with these loader parameters."""
        result = self.run_program("-q", "-a", HELLO, OBJECT_LOADER_VERBOSE="0x20",
                                  OBJECT_LOADER_PARAMETERS=parameters)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.count("ObjectLoader: putPacket("), result.stderr

    def test_each_bad_item_is_reported_and_skipped(self):
        text = page("loader.md")
        self.assertIn("A bad item is reported on standard error\nand skipped, so the parameter keeps the value it had",
                      text)
        elf = "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"%s\", \"%s\"): value must be %s"
        srec = ("format specific loader 'S-Record': loader parameter '%s' takes 1 or 0, yes or no, on or off, true or "
                "false, not '%s'")
        # (variable, item, image, report)
        cases = [
            ("OBJECT_LOADER_PARAMETERS", "putPacketChunks=x", HELLO,
             'ObjectLoader::setLoaderParameter("putPacketChunks", "x"): value must be a number'),
            ("OBJECT_LOADER_PARAMETERS", "putPacketChunks", HELLO,
             'ObjectLoader::setLoaderParameter("putPacketChunks", ""): value must be a number'),
            ("OBJECT_LOADER_PARAMETERS_ELF", "useVirtualAddresses=x", HELLO,
             elf % ("useVirtualAddresses", "x", "0, 1, 2 or 3")),
            ("OBJECT_LOADER_PARAMETERS_ELF", "tryToLoadExtLineInfo=99", HELLO,
             elf % ("tryToLoadExtLineInfo", "99", "-1 or a shift from 0 to 63")),
            ("OBJECT_LOADER_PARAMETERS_ELF", "putLineInfoIntoSimulator=on", HELLO,
             elf % ("putLineInfoIntoSimulator", "on", "a number")),
            ("OBJECT_LOADER_PARAMETERS_S_Record", "newSectionOnS0=x",
             os.path.join(FIRMWARE, "hello.srec"), srec % ("newSectionOnS0", "x")),
        ]
        for variable, item, image, report in cases:
            with self.subTest(variable=variable, item=item):
                result = self.run_program("-q", "-a", image, **{variable: item})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Error setting parameter from environment variable %s:\n%s\n" % (variable, report),
                              result.stderr)
                self.assertEqual(result.stdout, GREETING)

        # What a skipped item leaves: the firmware still goes in one packet a segment.
        chunked, errors = self.packets("putPacketChunks=1")
        self.assertNotIn("Error setting parameter", errors)
        self.assertGreater(self.packets("putPacketChunks=0")[0], 10 * chunked)
        for bad in ("putPacketChunks=x", "putPacketChunks=0x", "putPacketChunks=1e3"):
            with self.subTest(bad):
                sent, errors = self.packets(bad)
                self.assertEqual(sent, chunked)
                self.assertIn("value must be a number", errors)


class KovaHandshake(PageTest):
    def setUp(self):
        super().setUp()
        self.platform = subprocess.Popen([PROGRAM, "-q", "-I", "-p", "-a", SPIN], stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True, env=environment())
        self.addCleanup(self.stop_platform)
        for line in self.platform.stdout:
            started = re.search(r"Kova server started listening to port (\d+)", line)
            if started:
                self.port = int(started.group(1))
                return
        self.fail("the Kova server did not start")

    def stop_platform(self):
        self.platform.kill()
        self.platform.communicate()

    def connect(self):
        connection = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.addCleanup(connection.close)
        return connection

    @staticmethod
    def receive(connection, size):
        """What the server sends, up to size bytes or until it closes the connection."""
        received = b""
        while len(received) < size:
            chunk = connection.recv(size - len(received))
            if not chunk:
                break
            received += chunk
        return received

    def test_each_handshake_of_the_page_gets_the_answer_that_it_shows(self):
        text = page("kova.md")
        section = text[text.index("### Handshake"):text.index("### Framing")]
        sent = [line for block in indented_blocks(section) for line in block]
        exchanges = [(sent[k][4:], sent[k + 1][4:]) for k in range(0, len(sent), 2)]
        self.assertTrue(all(line.startswith(">>> ") for line in sent[::2]), sent)
        self.assertTrue(all(line.startswith("<<< ") for line in sent[1::2]), sent)
        self.assertEqual(len(exchanges), 3)
        for request, answer in exchanges:
            with self.subTest(request):
                wire = request.replace("\\r\\n", "\r\n").encode()
                expected = answer.replace("\\r\\n", "\r\n").encode()
                connection = self.connect()
                connection.sendall(wire)
                # A refusal closes the connection after its answer, so a byte more is never read; an acceptance
                # keeps the connection open.
                refused = "200 OK" not in answer
                self.assertEqual(self.receive(connection, len(expected) + (1 if refused else 0)), expected)

    def test_a_head_without_its_empty_line_gets_no_answer_until_the_empty_line_comes(self):
        waiting = self.connect()
        waiting.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n")
        # Once a later client has its answer, the server has had its turn at the first head too.
        later = self.connect()
        later.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n")
        accepted = b"KovaRpc/1.0 200 OK\r\nSupported-Formats: KovaU64Json, KovaJson, JsonRpcOverHttp\r\n\r\n"
        self.assertEqual(self.receive(later, len(accepted)), accepted)
        waiting.setblocking(False)
        with self.assertRaises(BlockingIOError):
            waiting.recv(1)
        waiting.settimeout(30)
        waiting.sendall(b"\r\n")
        self.assertEqual(self.receive(waiting, len(accepted)), accepted)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Drives rv32-platform's command line: plug-ins, the debug servers and whether they hold the run, the run limits, and
console signals.

Usage: test_cli.py PROGRAM FIRMWARE_DIR PLUGIN TRACE_PLUGIN"""
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from kova_client import KovaClient  # noqa: E402

PROGRAM, FIRMWARE, PLUGIN, TRACE_PLUGIN = sys.argv[1:5]
RAM = 0x80000000
HELLO = os.path.join(FIRMWARE, "hello.elf")
GREETING = "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n"
LOOP = struct.pack("<I", 0x0000006F)  # jal x0, 0: a program that never ends
PORT_LINE = re.compile(r"(Kova|VEPU) server started listening to port (\d+)")
CONNECTION_HELP = (
    "Supported connection types:\n"
    "tcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]\n"
    "  Start TCP server on the first free port in the range [PORT..ENDPORT]. Default for PORT is 7100. Default for "
    "ENDPORT is PORT + 63. Only local connections are allowed, unless allowRemote is specified.\n"
    "\n"
    "socketfd=FD\n"
    "  Use socket file descriptor FD as an established UNIX domain socket connection.\n"
    "\n"
    "General parameters:\n"
    "  verbose=N: Increase verbose level of KovaServer to level N (0..3).\n")


def environment():
    # Options alone decide what runs; nothing is inherited from the caller's settings.
    return {name: value for name, value in os.environ.items()
            if name not in ("HX_ENABLE_VEPU_LOG", "KOVA_START_SERVER", "KOVA_PRINT_PORT_NUMBER")}


def run(*args, timeout=60):
    return subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=timeout, env=environment())


def default_console_signals():
    # A test runner may start tests with SIGINT ignored, and the platform keeps a signal that it finds ignored.
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


class Platform:
    """The program running beside the test, its standard output read as it comes."""

    def __init__(self, *args):
        self.process = subprocess.Popen([PROGRAM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        bufsize=0, env=environment(), preexec_fn=default_console_signals)
        self.out = b""

    def read(self, seconds):
        """Waits up to that long for output; False when none came or the output has ended."""
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        chunk = os.read(self.process.stdout.fileno(), 65536) if ready else b""
        self.out += chunk
        return bool(chunk)

    def await_line(self, pattern, seconds=60):
        """The match of the first line that matches, or None when the output ended or time ran out first."""
        lines = 0
        while True:
            complete = self.out.decode(errors="replace").splitlines(keepends=True)
            for line in complete[lines:]:
                if not line.endswith("\n"):
                    break
                lines += 1
                match = re.search(pattern, line)
                if match:
                    return match
            if not self.read(seconds):
                return None

    def quiet_for(self, seconds):
        """Whether the program prints nothing more and keeps running for that long."""
        before = len(self.out)
        self.read(seconds)
        return len(self.out) == before and self.process.poll() is None

    def finish(self, timeout=60):
        out, err = self.process.communicate(timeout=timeout)
        return (self.out + out).decode(errors="replace"), err.decode(errors="replace"), self.process.returncode

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def platform(self, *args):
        platform = Platform(*args)
        self.addCleanup(platform.close)
        return platform

    def loop(self):
        return "%s@0x%x" % (self.file("loop.bin", LOOP), RAM)

    def signal_while_waiting(self, number, *args):
        """Sends the signal to a run that waits for a Kova client, and gives its output, errors and status."""
        platform = self.platform("-I", "-p", *args)
        port = platform.await_line(PORT_LINE)
        self.assertIsNotNone(port, platform.out)
        # Calls are answered from the first drain on, after elaboration and the load: the signal comes while the run
        # waits.
        client = KovaClient(int(port.group(2)))
        self.addCleanup(client.close)
        client.register()
        client.call("simulation_waitForInstantiation")
        platform.process.send_signal(number)
        return platform.finish()

    def test_options_before_the_help_act_before_it_and_a_refused_option_stops_them_all(self):
        # A translator level that is not one ends the run with its error before the help is printed.
        result = run("-O", "fast1", "-h")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertTrue(result.stderr.endswith("rv32-platform 'fast1' invalid value\n"), result.stderr)
        self.assertNotIn("Usage:", result.stdout)

        # The deprecation line, on standard error, comes before the help on standard output.
        merged = subprocess.run([PROGRAM, "--trace-plugin", "X", "-h"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60, env=environment())
        self.assertEqual(merged.returncode, 0, merged.stdout)
        lines = merged.stdout.splitlines()
        deprecation = lines.index("rv32-platform: --trace-plugin is deprecated. Use --plugin instead.")
        usage = lines.index("Usage: rv32-platform [OPTION]... [APPLICATION]...")
        self.assertLess(deprecation, usage)
        self.assertEqual(lines.count(lines[deprecation]), 1)

        # An option that the parser refuses ends the run before any option acts.
        result = run("-O", "fast1", "--trace-plugin", "X", "--no-such-option", "-h")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines()[-2:], [
            "rv32-platform: unrecognized option `--no-such-option'",
            "Try 'rv32-platform --help' for more information."])
        self.assertNotIn("invalid value", result.stderr)
        self.assertNotIn("deprecated", result.stderr)
        self.assertNotIn("Usage:", result.stdout)

    def test_a_plugin_counts_the_instructions_that_the_statistics_count(self):
        for spec in (PLUGIN, "Counter=" + PLUGIN):
            with self.subTest(spec):
                result = run("-q", "--plugin", spec, "-a", HELLO, "--stat")
                self.assertEqual(result.returncode, 0, result.stderr)
                counted = re.search(r"^sys\.cpu0: (\d+) instructions$", result.stdout, re.M)
                self.assertIsNotNone(counted, result.stdout)
                executed = re.search(r"^sys\.cpu0 .*\(\s*(\d+) Inst\)$", result.stdout, re.M)
                self.assertEqual(counted.group(1), executed.group(1))

    def test_a_plugin_that_is_not_there_ends_the_run_before_it_starts(self):
        missing = os.path.join(self.dir.name, "missing.so")
        result = run("-q", "--plugin", "Counter=" + missing, "-a", HELLO)
        self.assertEqual(result.returncode, 1)
        self.assertIn("'Counter=%s': plug-in not found with path: %s" % (missing, missing), result.stderr)
        self.assertNotIn("Hello", result.stdout)

    def test_a_debug_server_or_plugin_that_cannot_start_fails_the_run(self):
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = str(taken.getsockname()[1])
        kova = "Error: Starting Kova TCP server failed: KovaErrorExceptionRequest(errorCode="
        registration = "Error: register plug-ins failed: rv32-platform (during RegisterInstances)"
        vepu = "REMOTE_CONNECTION.VEPUServer."
        # A Kova server that did not start leaves the firmware running at once, without waiting for a debugger; a
        # plug-in that did not register, the VEPU server among them, stops the run before anything runs. Either way
        # the program's status says that the run failed.
        cases = [
            (("-I", "--kova-port", port), [kova + "E_socket_error, message=Error starting TCP server."], True),
            (("-I", "--kova-port-range", "5:2"),
             [kova + "E_internal_error, message=KovaSocket::bindAndListen(): Invalid ports specified"], True),
            (("--kova-connect", "bogus"), [kova + 'E_not_connected, message=Exactly one out of "tcpserver"'], True),
            (("--kova-connect", "socketfd=99"),
             [kova + "E_socket_error, message=Error initializing server on socketfd."], True),
            (("--kova-connect", "tcpserver,port=abc"),
             [kova + "E_syntax_error, message=Parse error in uint value 'abc' of parameter 'port'"], True),
            (("-S", "-C", vepu + "enable_remote_vepu=1", "-C", vepu + "port=" + port),
             ["Error: REMOTE_CONNECTION.VEPUServer: failed to bind to specified port (%s)" % port,
              registration], False),
            (("--plugin", "PcTrace=" + TRACE_PLUGIN), [registration], False),
        ]
        for args, reports, runs in cases:
            with self.subTest(" ".join(args)):
                result = run("-q", *args, "-a", HELLO)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                for report in reports:
                    self.assertIn(report, result.stderr)
                self.assertEqual(GREETING in result.stdout, runs, result.stdout)

    def test_a_kova_connection_help_is_reported_and_ends_the_run(self):
        result = run("-q", "--kova-connect", "help", "-a", HELLO)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn('Error: TCP server not started because "help" was specified: \n\n' + CONNECTION_HELP,
                      result.stderr)
        self.assertNotIn("Hello", result.stdout)

    def test_a_cpi_file_name_that_would_start_another_plugin_entry_is_refused(self):
        result = run("-q", "--cpi-file", "cpi.txt;Counter=" + PLUGIN, "-a", HELLO, "--stat")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines()[-1], "rv32-platform: --cpi-file: invalid value.")
        # The library named after the ';' never ran: it would have printed its count.
        self.assertNotIn("instructions", result.stdout)
        self.assertNotIn("Hello", result.stdout)

    def test_a_model_parameter_outside_its_range_ends_the_run_before_it_starts(self):
        # The clock as the RAM size, whether -C or -f sets it.
        for name, value, why in (("clock_hz", "0", "value is out of range"),
                                 ("clock_hz", "-5", "value is out of range"),
                                 ("clock_hz", "1000000000001", "value is out of range"),
                                 ("clock_hz", "fast", "invalid integer value"),
                                 ("ram_size", "100", "value is out of range")):
            assignment = "sys.cpu0.%s=%s" % (name, value)
            config = self.file("params.cfg", (assignment + "\n").encode())
            for option, argument, refusal in (
                    ("-C", assignment, "--parameter: parameter sys.cpu0.%s not set" % name),
                    ("-f", config, "%s:1: Could not set parameter 'sys.cpu0.%s'" % (config, name))):
                with self.subTest(option + " " + assignment):
                    result = run("-q", option, argument, "-a", HELLO)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn("%s: '%s'" % (why, value), result.stderr)
                    self.assertIn(refusal, result.stderr)
                    self.assertNotIn("Hello", result.stdout)
        fastest = run("-q", "--stat", "-C", "sys.cpu0.clock_hz=1000000000000", "-a", HELLO)
        self.assertEqual(fastest.returncode, 0, fastest.stderr)
        self.assertIn(GREETING, fastest.stdout)

    def test_a_parameter_listing_is_a_configuration_file_and_json_keeps_the_number_as_written(self):
        listing = os.path.join(self.dir.name, "params.cfg")
        result = subprocess.run([PROGRAM, "-q", "-C", "sys.cpu0.clock_hz=0x10", "--dump-params"], capture_output=True,
                                text=True, timeout=60, cwd=self.dir.name, env=environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.dir.name, "parameter_list.json")) as f:
            records = {record["parameter_name"]: record for record in json.load(f)["parameter_list"]}
        self.assertEqual(records["sys.cpu0.clock_hz"]["value"], "0x10")
        self.assertEqual(records["sys.cpu0.clock_hz"]["mode"], "run-time ")

        result = run("-q", "-C", "sys.cpu0.clock_hz=0x10", "--list-params", "-o", listing)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Hello", result.stdout)
        result = run("-q", "-f", listing, "-a", HELLO, "--stat")
        self.assertEqual(result.returncode, 0, result.stderr)
        executed = int(re.search(r"\(\s*(\d+) Inst\)", result.stdout).group(1))
        simulated = float(re.search(r"^Simulated time\s*: ([0-9.]+)s$", result.stdout, re.M).group(1))
        # At 16 Hz each instruction takes 1/16 s.
        self.assertAlmostEqual(simulated, executed / 16, places=5)

    def test_data_comes_back_unchanged_through_a_dump(self):
        # Sizes on both sides of the loader's and the dump's buffer sizes, by space name and number, with and
        # without the instance.
        sizes = [1, 511, 512, 513, 4095, 4096, 4097, 70000]
        options = []
        files = []
        for i, size in enumerate(sizes):
            data = bytes((j * 31 + i) & 0xFF for j in range(size))
            address = 0x80200000 + i * 0x20000
            space = "Memory:" if i % 2 == 0 else "0:"
            instance = "sys.cpu0=" if i % 3 == 0 else ""
            source = self.file("data-%d.bin" % size, data)
            dump = os.path.join(self.dir.name, "dump-%d.bin" % size)
            options += ["--data", "%s%s@%s0x%x" % (instance, source, space, address),
                        "--dump", "%s%s@%s0x%x,%d" % (instance, dump, space, address, size)]
            files.append((source, dump))
        result = run("-q", "-a", HELLO, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count("arning"), 0, result.stderr)
        for source, dump in files:
            with self.subTest(os.path.basename(source)):
                self.assertEqual(subprocess.run(["cmp", source, dump]).returncode, 0)

    def test_a_bad_location_or_pattern_warns_and_writes_nothing(self):
        source = self.file("data.bin", b"\xAA" * 64)
        dump = os.path.join(self.dir.name, "dump.bin")
        result = run("-q", "-a", HELLO,
                     "--data", "%s@0x80300000x" % source,
                     "--data", "sys.cpu*[=%s@0x80300040" % source,
                     "--data", "%s@Flash:0x80300080" % source,
                     "--dump", "%s@0x80300000,192" % dump)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("'%s': invalid address: '0x80300000x'" % source, result.stderr)
        self.assertIn("target instance not found: 'sys.cpu*['", result.stderr)
        self.assertIn("memory space not found: 'Flash'", result.stderr)
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), bytes(192))

    def test_a_kova_server_holds_the_run_until_a_client_runs_it(self):
        platform = self.platform("-q", "-I", "-p", "-a", HELLO)
        port = platform.await_line(PORT_LINE)
        self.assertIsNotNone(port, platform.out)
        self.assertEqual(port.group(1), "Kova")
        client = KovaClient(int(port.group(2)))
        self.addCleanup(client.close)
        self.assertTrue(client.handshake.startswith(b"KovaRpc/1.0 200 OK\r\n"), client.handshake)
        client.register()
        # Without -R nothing runs until the client asks.
        self.assertTrue(platform.quiet_for(1.0))
        client.call("simulationTime_run")
        out, err, status = platform.finish()
        self.assertEqual(status, 0, err)
        self.assertIn(GREETING, out)

    def test_with_run_a_server_does_not_hold_the_run(self):
        for server, name in (("-I", "Kova"), ("-S", "VEPU")):
            with self.subTest(server):
                result = run("-q", server, "-p", "-R", "-a", HELLO)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, "%s server started listening to port \\d+\n" % name)
                self.assertIn(GREETING, result.stdout)

    def test_each_limit_ends_a_run_with_its_message(self):
        cases = [("--cyclelimit", "12345", "Cycle limit has been exceeded.", 0),
                 ("--simlimit", "0.0001", "Simulated time has been exceeded.", 0),
                 ("--timelimit", "0.3", "Run time has been exceeded.", 1),
                 ("--cpulimit", "0.3", "CPU time has been exceeded.", 1)]
        for option, value, message, status in cases:
            with self.subTest(option):
                result = run("--data", self.loop(), option, value)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn("Simulation is stopping. Reason: " + message, result.stdout)

    def test_a_server_ignores_the_cycle_and_simulated_time_limits_but_not_the_wall_clock(self):
        # The wall clock runs also while the simulation waits for a debugger's run.
        for server, name, start in (("-I", "--kova-server", ["-R"]), ("-S", "--vepu-server", ["-R"]),
                                    ("-I", "--kova-server", [])):
            with self.subTest(server=server, start=start):
                result = run(server, *start, "--data", self.loop(), "--cyclelimit", "5", "--simlimit", "0.0001",
                             "--timelimit", "0.5")
                for option in ("--cyclelimit", "--simlimit"):
                    self.assertIn("rv32-platform: command line option %s ignored because %s option specified\n"
                                  % (option, name), result.stderr)
                self.assertNotIn("Cycle limit", result.stdout)
                self.assertNotIn("Simulated time has been exceeded", result.stdout)
                self.assertIn("Run time has been exceeded.", result.stdout)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)

    def test_a_console_signal_ends_a_run_that_waits_for_a_client(self):
        with open(HELLO.replace(".elf", ".bin"), "rb") as f:
            image = f.read()
        # SIGHUP and SIGTERM stand for the console's closing and the system's shutdown, with their numbers.
        for number, status in ((signal.SIGINT, 0), (signal.SIGQUIT, 1), (signal.SIGHUP, 2), (signal.SIGTERM, 6)):
            with self.subTest(signal.Signals(number).name):
                dump = os.path.join(self.dir.name, "dump-%d.bin" % number)
                out, err, code = self.signal_while_waiting(number, "-a", HELLO,
                                                           "--dump", "%s@0x%x,%d" % (dump, RAM, len(image)))
                self.assertEqual(code, status, out + err)
                # The process ends without its exit handlers, so a sanitizer's report shows only in the text.
                for report in ("ThreadSanitizer", "AddressSanitizer", "runtime error"):
                    self.assertNotIn(report, err)
                self.assertIn("Stopping simulation...", out)
                self.assertNotIn("Hello", out)
                with open(dump, "rb") as f:
                    self.assertEqual(f.read(), image)

    def test_a_dump_that_fails_leaves_no_file_and_fails_the_run_also_after_ctrl_c(self):
        good = os.path.join(self.dir.name, "good.bin")
        failed = os.path.join(self.dir.name, "failed.bin")
        cases = [("outside memory", "%s@0x10,16" % failed,
                  "memory dump error: Failed to dump memory from instance 'sys.cpu0'"),
                 ("past the end of the address space", "%s@0xfffffffffffffff0,32" % failed,
                  "memory dump error: Failed to dump memory from instance 'sys.cpu0'"),
                 ("unknown memory space", "%s@Flash:0x%x,16" % (failed, RAM),
                  "parameter error: Failed for instance 'sys.cpu0': memory space 'Flash' is not found"),
                 ("unknown instance", "sys.gpu=%s@0x%x,16" % (failed, RAM),
                  "memory dump error: target instance 'sys.gpu' not found")]
        for case, spec, warning in cases:
            for interrupted in (False, True):
                with self.subTest(case, interrupted=interrupted):
                    # A dump of an earlier run, and one that a killed run left unfinished, must not pass for it.
                    for path in (failed, failed + ".partial"):
                        with open(path, "wb") as f:
                            f.write(b"an earlier run")
                    dumps = ["--dump", spec, "--dump", "%s@0x%x,64" % (good, RAM)]
                    if interrupted:
                        out, err, code = self.signal_while_waiting(signal.SIGINT, "-q", "-a", HELLO, *dumps)
                    else:
                        result = run("-q", "-a", HELLO, *dumps)
                        out, err, code = result.stdout, result.stderr, result.returncode
                    self.assertEqual(code, 1, out + err)
                    self.assertIn("Warning: " + warning, err)
                    self.assertFalse(os.path.exists(failed), case)
                    self.assertFalse(os.path.exists(failed + ".partial"), case)
                    self.assertEqual(os.path.getsize(good), 64)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Drives rv32-platform as a user does, through its command line, and checks its output, files and exit status.

Usage: test_platform.py PROGRAM FIRMWARE_DIR PLUGIN"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from elf_images import claim_zero_fill_32, claim_zero_fill_64  # noqa: E402

PROGRAM, FIRMWARE, PLUGIN = sys.argv[1:4]
RAM = 0x80000000
GREETING = "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n"


def run(*args, timeout=30):
    return subprocess.run([PROGRAM, "-q", *args], capture_output=True, text=True, timeout=timeout)


def program(*words):
    """A little-endian image of RV32I instruction words."""
    return struct.pack("<%dI" % len(words), *words)


def addi(rd, rs1, imm):
    return (imm & 0xFFF) << 20 | rs1 << 15 | rd << 7 | 0x13


ECALL = 0x00000073
LOOP = 0x0000006F  # jal x0, 0: a program that never ends


def exit_with(status):
    return program(addi(10, 0, status), addi(17, 0, 93), ECALL)


class Platform(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_boots_the_same_firmware_from_each_image_format(self):
        for name in ("hello.elf", "hello.srec", "hello.hex"):
            with self.subTest(name):
                result = run("-a", os.path.join(FIRMWARE, name))
                self.assertEqual(result.stdout.split(GREETING[:5], 1)[-1], GREETING[5:])
                self.assertEqual(result.returncode, 0, result.stderr)
                # A plain run complains of nothing: no missing plug-in, no registry of other processes.
                for complaint in ("rror", "arning", "not found", "WARNING"):
                    self.assertNotIn(complaint, result.stdout + result.stderr)

    def test_the_program_s_exit_status_and_faults_become_the_exit_status(self):
        cases = [
            ("exit 5", exit_with(5), [], 5, None),
            ("illegal instruction", program(0xFFFFFFFF), [], 1, "illegal instruction at PC 0x80000000"),
            ("load outside memory", program(0x00000003 | 1 << 7), [], 1, "access to 0x00000000 outside memory"),
            # The start option moves the PC past the illegal first word.
            ("--start", program(0xFFFFFFFF) + exit_with(7), ["--start", "0x80000004"], 7, None),
        ]
        for name, image, extra, status, message in cases:
            with self.subTest(name):
                result = run("--data", "%s@0x%x" % (self.file("image.bin", image), RAM), *extra)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                if message is not None:
                    self.assertIn("sys.cpu0: " + message, result.stdout + result.stderr)

    def test_clock_parameter_sets_the_simulated_time_of_each_instruction(self):
        config = self.file("half.cfg", b"# the core at half its speed\nsys.cpu0.clock_hz=50000000\n")
        times = {}
        for name, option in (("default", []), ("-C", ["-C", "sys.cpu0.clock_hz=50000000"]), ("-f", ["-f", config])):
            result = run("-a", os.path.join(FIRMWARE, "hello.elf"), "--stat", *option)
            self.assertEqual(result.returncode, 0, result.stderr)
            line = next(l for l in result.stdout.splitlines() if l.startswith("Simulated time"))
            times[name] = float(line.split(":")[1].strip().rstrip("s"))
        self.assertGreater(times["default"], 0)
        for name in ("-C", "-f"):
            self.assertAlmostEqual(times[name], 2 * times["default"], delta=2e-6, msg=name)

    def test_vepu_log_records_the_calls_to_the_core(self):
        # The switch comes from the command line alone: the variable must not be inherited.
        env = {name: value for name, value in os.environ.items() if name != "HX_ENABLE_VEPU_LOG"}
        result = subprocess.run([PROGRAM, "-q", "-L", "-a", os.path.join(FIRMWARE, "hello.elf"), "--stat"],
                                capture_output=True, text=True, timeout=30, cwd=self.dir.name, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(GREETING, result.stdout)
        logs = [name for name in os.listdir(self.dir.name) if name.startswith("VEPUlog-sys.cpu0-")]
        self.assertEqual(len(logs), 1, os.listdir(self.dir.name))
        path = os.path.join(self.dir.name, logs[0])
        # The log is a complete XML document, closed when the run ended.
        root = xml.etree.ElementTree.parse(path).getroot()
        self.assertTrue(root.tag.startswith("VEPUlog-sys.cpu0-"), root.tag)
        self.assertIn("VEPUXfaceAddCallback", [call.tag for call in root])
        if shutil.which("xmllint"):
            lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True, timeout=30)
            self.assertEqual(lint.returncode, 0, lint.stderr)

    def test_without_the_switch_no_call_is_logged(self):
        env = {name: value for name, value in os.environ.items() if name != "HX_ENABLE_VEPU_LOG"}
        result = subprocess.run([PROGRAM, "-q", "-a", os.path.join(FIRMWARE, "hello.elf")],
                                capture_output=True, text=True, timeout=30, cwd=self.dir.name, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([name for name in os.listdir(self.dir.name) if name.startswith("VEPUlog-")], [])

    def test_a_breakpoint_ends_a_run_without_a_debugger(self):
        # The breakpoint sits before main, so nothing is printed.
        result = run("-a", os.path.join(FIRMWARE, "hello.elf"), "-b", "sys.cpu0=0x80000008", "--stat")
        self.assertNotIn("Hello", result.stdout)
        inst = next(l for l in result.stdout.splitlines() if l.startswith("sys.cpu0"))
        self.assertIn("(           2 Inst)", inst)

    def test_dump_writes_the_memory_that_the_program_left(self):
        with open(os.path.join(FIRMWARE, "hello.bin"), "rb") as f:
            image = f.read()
        dump = os.path.join(self.dir.name, "dump.bin")
        result = run("-a", os.path.join(FIRMWARE, "hello.elf"), "--dump", "%s@0x%x,%d" % (dump, RAM, len(image)))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), image)

    def test_listings_describe_the_core(self):
        instances = run("--list-instances").stdout
        self.assertIn("sys.cpu0", instances)
        self.assertIn("uart", instances)
        registers = run("--list-regs").stdout
        for name in ("x0 ", "x31 ", "pc ", "DATA ", "TXCOUNT "):
            self.assertIn("Register " + name, registers)
        memory = run("--list-memory").stdout
        self.assertIn("[0x80000000..0x83FFFFFF]", memory)
        params = run("--list-params").stdout
        for name in ("cpu0.ram_size", "cpu0.clock_hz"):
            self.assertIn(name, params)

    def instructions(self, output):
        line = next(l for l in output.splitlines() if l.startswith("sys.cpu0"))
        return int(line.split("(")[1].split()[0])

    def test_the_four_limits_end_a_program_that_never_ends(self):
        loop = "%s@0x%x" % (self.file("loop.bin", program(LOOP)), RAM)
        # The cycle limit is exact; the simulated-time limit stops the core within its slice of 10000 instructions;
        # the CPU and wall-clock limits count as errors.
        cases = [("--cyclelimit", "12345", 0), ("--simlimit", "0.0001", 0), ("-T", "0.3", 1), ("--cpulimit", "0.3", 1)]
        for option, value, status in cases:
            with self.subTest(option):
                result = run("--data", loop, option, value, "--stat")
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                count = self.instructions(result.stdout)
                if option == "--cyclelimit":
                    self.assertEqual(count, 12345)
                elif option == "--simlimit":
                    self.assertTrue(10000 <= count <= 20000, count)
                else:
                    self.assertGreater(count, 0)

    def test_a_cycle_limit_beyond_the_program_lets_it_exit(self):
        result = run("-a", os.path.join(FIRMWARE, "hello.elf"), "--cyclelimit", "1000000", "--stat")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(GREETING, result.stdout)

    def test_ctrl_c_stops_the_run_and_prints_the_statistics(self):
        # Prints "running" and loops: the line shows that the run, and with it the console handler, is there.
        store = lambda: 2 << 20 | 1 << 15 | 0x23  # sb x2, 0(x1)
        text = [word for c in "running\n" for word in (addi(2, 0, ord(c)), store())]
        image = program(0x10000 << 12 | 1 << 7 | 0x37, *text, LOOP)  # lui x1, 0x10000 first
        loop = "%s@0x%x" % (self.file("loop.bin", image), RAM)
        process = subprocess.Popen([PROGRAM, "-q", "--data", loop, "--stat"], stdout=subprocess.PIPE, text=True)
        try:
            while process.stdout.readline() not in ("running\n", ""):
                pass
            process.send_signal(signal.SIGINT)
            output, _ = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 0)
        self.assertGreater(self.instructions(output), 0)

    def test_an_image_that_claims_zero_fill_beyond_ram_starts_at_once_warns_and_runs(self):
        with open(os.path.join(FIRMWARE, "hello.elf"), "rb") as f:
            elf = f.read()
        # The time of a plain run of the same build bounds the start: sanitizer builds are slower all through.
        start = time.monotonic()
        self.assertEqual(run("-a", os.path.join(FIRMWARE, "hello.elf")).returncode, 0)
        bound = max(1.0, 10 * (time.monotonic() - start))
        for name, image in (("32-bit, 3.75 GiB more", claim_zero_fill_32(elf, 0xF0000000)),
                            ("64-bit, 1 TiB more", claim_zero_fill_64(elf, 1 << 40))):
            with self.subTest(name):
                path = self.file("claims.elf", image)
                process = subprocess.Popen([PROGRAM, "-q", "-a", path], stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, text=True)
                start = time.monotonic()
                # A platform that does not start in good time is ended, which ends its output too.
                watchdog = threading.Timer(30 + bound, process.kill)
                watchdog.start()
                try:
                    # Until the firmware's first line, or the end of the output.
                    lines = [process.stdout.readline()]
                    while lines[-1] and not lines[-1].startswith(GREETING[:5]):
                        lines.append(process.stdout.readline())
                    started = time.monotonic() - start
                    output = "".join(lines) + process.stdout.read()
                    process.wait(timeout=30)
                finally:
                    watchdog.cancel()
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                    process.stdout.close()
                self.assertLess(started, bound, output)
                self.assertIn("Warning: load application failed: '%s'" % path, output)
                self.assertRegex(output, re.escape(path) + r": \d+ bytes of zero fill at 0x[0-9a-f]+ reach outside RAM")
                self.assertTrue(output.endswith(GREETING), output)
                self.assertEqual(process.returncode, 0, output)

    def test_an_unreadable_application_fails_the_run(self):
        result = run("-a", os.path.join(self.dir.name, "missing.elf"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("missing.elf", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Drives rv32-plain-platform, the example on the host without a simulation kernel, as a user and two debuggers do:
it loads a plug-in and runs the firmware, and a Kova client and a VEPU client debug the same core at once. On a
Windows build the program runs under Wine, started by the launcher given; the clients speak to it over loopback.

Usage: test_plain_platform.py [--launcher PROGRAM] PROGRAM FIRMWARE_DIR PLUGIN"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "remote"))
sys.path.insert(0, os.path.join(SOURCE, "examples", "scripts"))
from kova_registers import KovaClient, stopped, wait_for  # noqa: E402
from remote_client_test import Client, list_targets  # noqa: E402

ARGS = sys.argv[1:]
LAUNCHER = []
if ARGS[:1] == ["--launcher"]:
    LAUNCHER, ARGS = [ARGS[1]], ARGS[2:]
PROGRAM, FIRMWARE, PLUGIN = ARGS[:3]
RAM = 0x80000000
GREETING = "Hello from RV32I\nfib(30) = 832040\nsum of squares 1..100 = 338350\n"
CORE = "sys.cpu0"
PC = 32
TIMEOUT = 60


def addi(rd, rs1, imm):
    return (imm & 0xFFF) << 20 | rs1 << 15 | rd << 7 | 0x13


def looping_image():
    """Prints "running" and then loops at RAM + 4 * 17 for ever."""
    store = 2 << 20 | 1 << 15 | 0x23  # sb x2, 0(x1)
    text = [word for c in "running\n" for word in (addi(2, 0, ord(c)), store)]
    words = [0x10000 << 12 | 1 << 7 | 0x37, *text, 0x0000006F]  # lui x1, 0x10000 first; jal x0, 0 last
    return struct.pack("<%dI" % len(words), *words), RAM + 4 * (len(words) - 1)


def start(*args):
    return subprocess.Popen([*LAUNCHER, PROGRAM, "-q", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)


def read_until(process, predicate):
    """The lines read up to the first that meets predicate; fails when the output ends first."""
    lines = []
    while True:
        line = process.stdout.readline()
        if not line:
            raise AssertionError("the output ended first: %r" % "".join(lines))
        lines.append(line.replace("\r\n", "\n"))
        if predicate(line):
            return lines


def ports(lines):
    found = {}
    for line in lines:
        for server in ("Kova", "VEPU"):
            prefix = "%s server started listening to port " % server
            if line.startswith(prefix):
                found[server] = int(line[len(prefix):])
    return found


class PlainPlatform(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.process = None

    def tearDown(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def finish(self):
        output, _ = self.process.communicate(timeout=TIMEOUT)
        return output.replace("\r\n", "\n")

    def test_runs_the_firmware_with_a_plug_in_while_both_servers_listen(self):
        # -R runs at once; the program then ends by itself, although both servers still listen.
        self.process = start("-I", "-S", "-p", "-R", "--plugin", PLUGIN, "-a", os.path.join(FIRMWARE, "hello.elf"))
        output = self.finish()
        self.assertEqual(self.process.returncode, 0, output)
        self.assertIn(GREETING, output)
        # The plug-in counts what the core ran.
        self.assertIn("sys.cpu0: 5801 instructions", output)
        self.assertEqual(set(ports(output.splitlines(True))), {"Kova", "VEPU"}, output)

    def test_a_kova_and_a_vepu_client_debug_the_same_core(self):
        image, loop = looping_image()
        path = os.path.join(self.dir.name, "loop.bin")
        with open(path, "wb") as f:
            f.write(image)
        self.process = start("-I", "-S", "-p", "--data", "%s@0x%x" % (path, RAM))
        found = ports(read_until(self.process, lambda line: line.startswith("VEPU server")))
        self.assertEqual(set(found), {"Kova", "VEPU"})

        kova = KovaClient("127.0.0.1", found["Kova"], timeout=TIMEOUT)
        me = kova.register("client.plainhost")
        kova.call("simulation_waitForInstantiation")
        kova.subscribe(me, "KOVA_SIMULATION_TIME_EVENT")
        # The server holds the run until a client starts it.
        kova.call("simulationTime_run")
        read_until(self.process, lambda line: line.rstrip("\r\n") == "running")
        kova.call("simulationTime_stop")
        self.assertIsNotNone(wait_for(kova, stopped, time.monotonic() + TIMEOUT))
        kova.sock.settimeout(TIMEOUT)
        core = kova.call("instanceRegistry_getInstanceInfoByName", instName="component." + CORE)["instId"]
        resources = {r["name"]: r["rscId"] for r in kova.call("resource_getList", instId=core)}

        self.assertEqual(list_targets(found["VEPU"]), [CORE])
        vepu = Client(found["VEPU"], version=(7, 1), target=CORE)
        self.assertEqual(vepu.read_registers([PC]), [loop])
        self.assertEqual(kova.call("resource_read", instId=core, rscIds=[resources["pc"]])["data"], [loop])
        # What one debugger writes, the other reads.
        vepu.write_register(10, 0xCAFEF00D)
        self.assertEqual(kova.call("resource_read", instId=core, rscIds=[resources["x10"]])["data"], [0xCAFEF00D])

        kova.call("simulation_requestShutdown")
        output = self.finish()
        vepu.sock.close()
        kova.sock.close()
        self.assertEqual(self.process.returncode, 0, output)

    def test_a_console_interrupt_stops_the_run(self):
        image, _ = looping_image()
        path = os.path.join(self.dir.name, "loop.bin")
        with open(path, "wb") as f:
            f.write(image)
        self.process = start("--data", "%s@0x%x" % (path, RAM), "--stat")
        read_until(self.process, lambda line: line.rstrip("\r\n") == "running")
        self.process.send_signal(signal.SIGINT)
        output = self.finish()
        self.assertEqual(self.process.returncode, 0, output)
        self.assertIn("Inst", output)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])

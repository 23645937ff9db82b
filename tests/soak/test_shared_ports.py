#!/usr/bin/env python3
"""A soak's platforms share the machine with everybody else's: a neighbour whose client addresses a platform by the
first port of a default range, as docs/hosting.md does ("--port 7100"), ends whichever platform holds that port. The
soak's runs must not be among them, and the neighbour's own platform must get the end instead.

The test needs a network namespace of its own, in which those port numbers reach only its own platforms; it runs
itself in one and is skipped (status 77) where the system gives none.

Usage: test_shared_ports.py PROGRAM FIRMWARE_DIR SCRIPTS_DIR"""
import fcntl
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import soak  # noqa: E402
import vepu_client as vepu  # noqa: E402

PROGRAM, FIRMWARE, SCRIPTS = (os.path.abspath(path) for path in sys.argv[1:4])
SKIPPED = 77
INSIDE = "SOAK_PORTS_TEST_INSIDE"
PROMPTLY = 60  # seconds for a platform to start or to end once it is told to


def loopback_up():
    """Brings up the loopback interface of a new network namespace, which starts down."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh14x", b"lo", 0)
        flags = struct.unpack("16sh14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh14x", b"lo", flags | iff_up))


class Neighbour:
    """A platform started as a newcomer starts it, its Kova and VEPU ports read from its output."""

    def __init__(self, directory):
        self.process = subprocess.Popen([PROGRAM, "-I", "-S", "-p", "-a", os.path.join(FIRMWARE, "spin.elf")],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=directory)
        self.ports = {}
        self.output = []
        ready = threading.Event()
        self.reader = threading.Thread(target=self._read, args=(ready,), daemon=True)
        self.reader.start()
        ready.wait(PROMPTLY)

    def _read(self, ready):
        for line in self.process.stdout:
            self.output.append(line)
            if "listening to port" in line:
                self.ports[line.split()[0]] = int(line.split()[-1])
                if len(self.ports) == 2:
                    ready.set()
        ready.set()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.reader.join(PROMPTLY)
        self.process.stdout.close()


def kova_by_the_guide(port):
    """The guide's script with the guide's port: it runs the simulation, stops it, shows the registers and ends it."""
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, "kova_registers.py"), "--port", str(port),
                           "--run-for", "0.5", "--shutdown"], capture_output=True, text=True, timeout=PROMPTLY)


def vepu_by_the_default(port):
    """A debugger that selects the simulation on the broker channel and releases it with a shutdown."""
    client = vepu.Client(port, target=vepu.BROKER_CHANNEL, timeout=PROMPTLY)
    client.call(vepu.SELECT_SIMULATION, struct.pack("<I", 1) + client.addr(0x11) + client.addr(0x22) + b"\1\1\1")
    client.send(struct.pack("<III", 0, vepu.SHUTDOWN, 1))
    client.close()


def first_to_end(*processes):
    """The first of the processes to end, or None when none ends promptly."""
    deadline = time.monotonic() + PROMPTLY
    while time.monotonic() < deadline:
        for process in processes:
            if process.poll() is not None:
                return process
        time.sleep(0.01)
    return None


class SharedPorts(unittest.TestCase):
    def test_a_neighbour_that_addresses_the_default_ports_never_ends_a_soak_run(self):
        cases = [
            ("Kova, as docs/hosting.md drives it", "Kova", kova_by_the_guide),
            ("VEPU, from the first port of its range", "VEPU", vepu_by_the_default),
        ]
        for name, server, neighbour_client in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                # The soak's platform starts first, and so would take the first free port of a default range.
                run = soak.Platform(PROGRAM, directory, soak.firmware(None), dump=False)
                neighbour = Neighbour(directory)
                try:
                    self.assertEqual(len(run.ports), 2, run.errors())
                    self.assertEqual(len(neighbour.ports), 2, "".join(neighbour.output))
                    neighbour_client(soak.DEFAULT_RANGES[server][0])
                    # The neighbour's platform got the end, and ends as the guide says; the soak's run goes on.
                    first = first_to_end(run.process, neighbour.process)
                    self.assertTrue(first is neighbour.process, "%s (ports %r, the neighbour's %r):\n%s" % (
                        "nothing ended" if first is None else "the neighbour's client ended the soak's run",
                        run.ports, neighbour.ports, run.errors()))
                    self.assertEqual(neighbour.process.returncode, 0, "".join(neighbour.output))
                    client = soak.Answers(run.ports["Kova"], PROMPTLY)
                    client.register("client.soak.after")
                    self.assertIsNone(client.call("simulationTime_get").get("error"), run.errors())
                    client.close()
                    self.assertIsNone(run.process.poll(), run.errors())
                finally:
                    neighbour.close()
                    run.close()


def main():
    if os.environ.get(INSIDE) != "1":
        # As root, a network namespace needs no user namespace; otherwise one maps this user to root in it.
        namespace = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
        try:
            probe = subprocess.run([*namespace, "true"], capture_output=True, timeout=PROMPTLY)
        except OSError as error:
            probe = error
        if not isinstance(probe, subprocess.CompletedProcess) or probe.returncode != 0:
            print("skipped: no network namespace of its own: %r" % (probe,))
            sys.exit(SKIPPED)
        sys.exit(subprocess.run([*namespace, sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                                env=dict(os.environ, **{INSIDE: "1"})).returncode)
    loopback_up()
    unittest.main(argv=sys.argv[:1])


if __name__ == "__main__":
    main()

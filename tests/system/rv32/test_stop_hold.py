"""A debugger's continue that arrives while a stop is still inside a model's debug_stop supersedes that stop: the
simulation keeps running, and the stop's time-out neither reports the target nor pauses the run.

Usage: test_stop_hold.py HOST_PROGRAM (stop-hold-host, whose target "held" keeps the stop open until a run comes)."""
import os
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import vepu_client as vepu  # noqa: E402

PROGRAM = sys.argv[1]
RAM = 0x80000000
TIMEOUT_SECONDS = 1  # the shortest stop time-out there is
HOLD_LINE = "held: inside debug_stop"
TIMEOUT_TEXT = "Simulation suspended before these target(s) could reach debug point"
WAIT = 30.0


class Host:
    """The host program with its VEPU server; its output is collected as it comes."""

    def __init__(self, image):
        env = dict(os.environ, RB_DOV_STOP_TIMEOUT_SEC=str(TIMEOUT_SECONDS))
        self.process = subprocess.Popen([PROGRAM, "-q", "-S", "-R", "-p", "--data", "%s@0x%x" % (image, RAM)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def output(self):
        with self.changed:
            return "\n".join(self.lines)

    def wait_line(self, condition):
        with self.changed:
            found = []

            def seen():
                found.extend(l for l in self.lines if condition(l))
                return found or self.process.poll() is not None

            self.changed.wait_for(seen, timeout=WAIT)
            if not found:
                raise AssertionError("no such line:\n" + "\n".join(self.lines))
            return found[0]

    def wait_text(self, text, seconds):
        """Whether text was printed within seconds."""
        with self.changed:
            return self.changed.wait_for(lambda: any(text in l for l in self.lines), timeout=seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(WAIT)
        self.reader.join(WAIT)
        self.process.stdout.close()


class StopHeldInsideTheModel(unittest.TestCase):
    def test_a_continue_during_the_held_stop_is_not_paused_by_its_timeout(self):
        with tempfile.TemporaryDirectory() as scratch:
            image = os.path.join(scratch, "loop.bin")
            with open(image, "wb") as f:
                f.write(struct.pack("<I", 0x0000006F))  # jal x0, 0
            host = Host(image)
            try:
                port = vepu.port_from_line(host.wait_line(lambda l: vepu.port_from_line(l) is not None))
                debugger = vepu.Client(port, version=(7, 1), target="held", timeout=WAIT)
                # Another target's halt makes the controller stop "held", which keeps the stop open.
                host.wait_line(lambda l: l == HOLD_LINE)
                self.assertEqual(debugger.call(vepu.CONTINUE), struct.pack("<I", vepu.STATUS_OK))
                # The time-out's report comes before its pause; within three time-outs there must be none.
                self.assertFalse(host.wait_text(TIMEOUT_TEXT, 3 * TIMEOUT_SECONDS), host.output())
                mode, status = struct.unpack("<II", debugger.call(14))
                self.assertEqual((mode, status), (vepu.MODE_RUN, vepu.STATUS_OK), host.output())
                debugger.close()
            finally:
                host.stop()
            self.assertNotIn("Sanitizer", host.output())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

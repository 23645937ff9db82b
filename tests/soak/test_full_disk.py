"""A full disk during a dump, a listing or a checkpoint is reported and fails the run: it never looks like success.

Two full disks that need no privileges: /dev/full, where every write fails, and a file size limit (RLIMIT_FSIZE,
with SIGXFSZ ignored so that the write fails instead of killing the process), under which a real file fills up.

Usage: test_full_disk.py PROGRAM"""
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
LIMIT = 1024  # bytes that any one file of the process may reach


def size_limited():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


class FullDisk(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.loop = os.path.join(self.dir.name, "loop.bin")
        with open(self.loop, "wb") as f:
            f.write(soak.firmware(None))

    def run_platform(self, *args, limited=False, stdout=subprocess.PIPE):
        return subprocess.run([PROGRAM, "-q", *args], stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=60,
                              cwd=self.dir.name, preexec_fn=size_limited if limited else None)

    def test_every_write_that_fills_the_disk_fails_the_run(self):
        run = ["--data", "%s@0x%x" % (self.loop, soak.RAM), "--cyclelimit", "100"]
        big = "%s@0x%x,%d" % (os.path.join(self.dir.name, "dump.bin"), soak.RAM, 16 * LIMIT)
        cases = [
            ("dump to /dev/full", [*run, "--dump", "/dev/full@0x%x,16" % soak.RAM], False, "memory dump"),
            ("dump past the size limit", [*run, "--dump", big], True, "memory dump"),
            ("listing into /dev/full", ["--list-regs", "-o", "/dev/full"], False, "/dev/full"),
            ("listings past the size limit", ["--list-regs", "--list-memory", "--list-instances", "-o",
                                              os.path.join(self.dir.name, "listing.txt")], True, "listing.txt"),
            ("parameter listing into /dev/full", ["--list-params", "-o", "/dev/full"], False, "/dev/full"),
            ("parameter dump past the size limit", ["--dump-params", "-C", "sys.cpu0.clock_hz=7"], True,
             "parameter_list.json"),
        ]
        for name, args, limited, named in cases:
            with self.subTest(name):
                result = self.run_platform(*args, limited=limited)
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 1, output[-2000:])
                self.assertIn(named, output)

    def test_a_listing_to_a_full_standard_output_fails_the_run(self):
        with open("/dev/full", "w") as full:
            result = self.run_platform("--list-regs", stdout=full)
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        self.assertIn("standard output", result.stderr)

    def test_a_checkpoint_that_fills_the_disk_is_refused(self):
        platform = subprocess.Popen([PROGRAM, "-q", "-I", "-p", "--data", "%s@0x%x" % (self.loop, soak.RAM)],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=self.dir.name,
                                    preexec_fn=size_limited)
        try:
            port = None
            for line in platform.stdout:
                if "Kova server started listening to port" in line:
                    port = int(line.split()[-1])
                    break
            self.assertIsNotNone(port)
            client = soak.Answers(port, 30)
            client.register("client.checkpoint")
            core = soak.result(client.call("instanceRegistry_getInstanceInfoByName", instName=soak.CORE))["instId"]
            # Written memory goes into the checkpoint: more of it than a file may hold.
            for offset in range(0, 4 * LIMIT, 256):
                soak.result(client.call("memory_write", instId=core, spaceId=0, address=soak.RAM + 0x1000 + offset,
                                        byteWidth=1, count=256, data=soak.words_of(os.urandom(256))))
            saved = os.path.join(self.dir.name, "checkpoint")
            os.mkdir(saved)
            answer = client.call("checkpoint_save", instId=core, checkpointDir=saved)
            self.assertIsNotNone(answer.get("error"), answer)
            client.call("simulation_requestShutdown")
            client.sock.close()
        finally:
            platform.kill()
            platform.wait()
            platform.stdout.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

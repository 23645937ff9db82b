#!/usr/bin/env python3
"""A failed soak can be read from its own report: it names a run whose platform ended before the soak asked it to, and
it holds what the platform that a failure names printed, whatever the failure was.

The platform here is a stand-in that the soak starts as it would start rv32-platform: it listens where the soak
told it to, prints its ports and some last words, and ends at once with status 0, before any end is asked for.

Usage: test_soak_reports.py"""
import os
import subprocess
import sys
import tempfile
import unittest

SOAK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "soak.py")
LAST_WORDS = "the stand-in's last words"

STAND_IN = r'''#!%s
import socket, sys
args = sys.argv[1:]
if "--cyclelimit" in args:
    sys.exit(0)  # the soak's measure of speed
# The first free port of each block that the soak gives, else any free one.
kova = args[args.index("--kova-port-range") + 1].split(":")[0] if "--kova-port-range" in args else "0"
vepu = next((a.split("=")[1] for a in args if a.startswith("REMOTE_CONNECTION.VEPUServer.port=")), "0")
listeners = []
for name, first in (("Kova", int(kova)), ("VEPU", int(vepu))):
    for port in range(first, first + 64) if first else [0]:
        listener = socket.socket()
        try:
            listener.bind(("127.0.0.1", port))
            break
        except OSError:
            listener.close()
    listener.listen()
    listeners.append(listener)
    print("%%s server started listening to port %%d" %% (name, listener.getsockname()[1]), flush=True)
print(%r, file=sys.stderr, flush=True)
'''


class Reports(unittest.TestCase):
    def test_a_failure_is_reported_with_the_output_of_the_platform_it_names(self):
        # With this seed a run lives 1.8 s before the soak asks for its end: the stand-in has long ended by then.
        run = ["--runs", "1", "--phases", "runs", "--run-seconds", "10", "--seed", "1"]
        early = "FAIL run 0 (%s): the platform had ended with status 0 before its end was asked for"
        cases = [(road, ["--roads", road, *run], early % road, "FAIL run 0: the platform's output:")
                 for road in ("vepu-shutdown", "kova-shutdown", "ctrl-c")]
        cases.append(("platforms side by side", ["--runs", "0", "--phases", "parallel", "--parallel", "2"],
                      "FAIL parallel: platform 0 did not answer", "FAIL parallel: platform 0's output:"))
        with tempfile.TemporaryDirectory() as directory:
            program = os.path.join(directory, "stand-in")
            with open(program, "w") as f:
                f.write(STAND_IN % (sys.executable, LAST_WORDS))
            os.chmod(program, 0o755)
            for name, options, failure, header in cases:
                with self.subTest(name):
                    result = subprocess.run([sys.executable, SOAK, program, *options], capture_output=True,
                                            text=True, timeout=300)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(failure, result.stdout)
                    self.assertIn(header, result.stdout)
                    report = result.stdout[result.stdout.index(header):].split("\nFAIL ")[0]
                    self.assertIn(LAST_WORDS, report, result.stdout)


if __name__ == "__main__":
    unittest.main()

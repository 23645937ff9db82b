#!/usr/bin/env python3
"""bench_table.py against stand-ins of benchmark programs: it creates the folder that keeps their JSON, tables their
figures, and exits with status 1 when a program fails or cannot be started, after tabling the others.

Usage: bench_table_test.py SCRIPT"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv[1]

# A benchmark program that writes one median to the file named by --benchmark_out, as the benchmark library does.
STAND_IN = """#!%s
import json, sys
out = next(a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--benchmark_out="))
median = {"name": "BM_RegisterReadAgainstEcho_median", "run_name": "BM_RegisterReadAgainstEcho",
          "run_type": "aggregate", "aggregate_name": "median", "real_time": 80.0, "time_unit": "us", "ratio": 1.1}
with open(out, "w") as f:
    json.dump({"benchmarks": [median]}, f)
""" % sys.executable

FAILING = """#!%s
import sys
sys.stderr.write("no such benchmark fixture\\n")
sys.exit(3)
""" % sys.executable


class BenchTable(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def program(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def table(self, *args):
        return subprocess.run([sys.executable, SCRIPT, "--repetitions", "1", *args], capture_output=True, text=True,
                              timeout=30)

    def test_keeps_the_json_in_a_folder_it_creates_and_tables_the_figures(self):
        good = self.program("remote_bench", STAND_IN)
        json_dir = os.path.join(self.dir.name, "build", "bench-json")
        result = self.table("--json-dir", json_dir, good)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(json_dir, "remote_bench.json")))
        row = [line for line in result.stdout.splitlines() if "BM_RegisterReadAgainstEcho" in line]
        self.assertEqual(len(row), 1, result.stdout)
        cells = [cell.strip() for cell in row[0].strip("|").split("|")]
        self.assertEqual(cells, ["remote_bench", "BM_RegisterReadAgainstEcho", "80 us", "72.7 us", "1.10",
                                 "at most 1.3x an echo", "met"])

    def test_a_program_that_fails_or_cannot_start_fails_the_script_after_the_table(self):
        cases = [
            ("fails", self.program("trace_bench", FAILING), "trace_bench failed with status 3"),
            ("missing", os.path.join(self.dir.name, "missing_bench"), "missing_bench could not be started"),
        ]
        good = self.program("remote_bench", STAND_IN)
        for name, bad, report in cases:
            with self.subTest(name):
                result = self.table(bad, good)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("BM_RegisterReadAgainstEcho", result.stdout)
                self.assertIn(report, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/env python3
"""scripts/fuzz, run in a scratch checkout whose fuzz targets are stand-ins that the test holds until it lets each
end: no more than JOBS of them run at once, as many as JOBS allows do, and each is reported by its exit status.

Usage: fuzz_test.py FUZZ_SCRIPT"""
import os
import selectors
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.abspath(sys.argv[1])

# A stand-in target: marks itself running, tells the test how many run with it and what it was handed, and ends
# with the status that the test then writes to it.
TARGET = r"""#!/usr/bin/env bash
name=$(basename "$0")
touch "$FUZZ_TEST_STATE/running/$name"
count=$(ls "$FUZZ_TEST_STATE/running" | wc -l)
echo "$name $count $*" >"$FUZZ_TEST_STATE/started"
read -r status <"$FUZZ_TEST_STATE/end-$name"
rm "$FUZZ_TEST_STATE/running/$name"
exit "$status"
"""


class Fuzz(unittest.TestCase):
    def setUp(self):
        self.checkout()

    def checkout(self):
        self.dir = tempfile.mkdtemp(prefix="fuzz test ")
        self.addCleanup(shutil.rmtree, self.dir)
        os.makedirs(os.path.join(self.dir, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.dir, "scripts", "fuzz"))
        self.bin = os.path.join(self.dir, "build", "fuzz", "bin")
        os.makedirs(self.bin)
        self.state = os.path.join(self.dir, "state")
        os.makedirs(os.path.join(self.state, "running"))
        os.mkfifo(os.path.join(self.state, "started"))
        # Opened for reading and writing, the pipe stays open between the targets' lines. Read without a buffer of
        # the file object's own, so that a line that has come is either here or readable on the pipe.
        self.started = os.open(os.path.join(self.state, "started"), os.O_RDWR)
        self.addCleanup(os.close, self.started)
        self.received = b""

    def targets(self, names, program=TARGET):
        for name in names:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(program)
            os.chmod(path, 0o755)
            os.mkfifo(os.path.join(self.state, "end-" + name))
        os.makedirs(os.path.join(self.dir, "fuzz", "corpus", names[0]))  # seeds for one target only

    def start(self, jobs):
        env = dict(os.environ, FUZZ_TEST_STATE=self.state, SECONDS_PER_TARGET="7")
        for name in ("JOBS", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT"):  # the last two would change what nproc says
            env.pop(name, None)
        if jobs is not None:
            env["JOBS"] = jobs
        script = subprocess.Popen([os.path.join(self.dir, "scripts", "fuzz")], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.addCleanup(script.communicate)
        self.addCleanup(script.kill)
        return script

    def next_start(self, script):
        while b"\n" not in self.received:
            # A script that fails writes to standard error and ends; it must not leave the test waiting for a target.
            with selectors.DefaultSelector() as selector:
                selector.register(self.started, selectors.EVENT_READ)
                selector.register(script.stderr, selectors.EVENT_READ)
                ready = [key.fileobj for key, _ in selector.select()]
            if self.started not in ready:
                script.kill()
                self.fail("scripts/fuzz ended before its targets:\n%s%s" % script.communicate())
            self.received += os.read(self.started, 4096)
        line, self.received = self.received.split(b"\n", 1)
        name, count, *args = line.decode().split()
        return name, int(count), args

    def end(self, name, status):
        with open(os.path.join(self.state, "end-" + name), "w") as f:
            f.write("%d\n" % status)

    @staticmethod
    def at_once(names, jobs):
        # Without JOBS, as many as the cores that this process may run on.
        return min(len(names), int(jobs) if jobs is not None else len(os.sched_getaffinity(0)))

    def run_all(self, names, jobs, fail=()):
        """Lets the targets end oldest first, each as soon as JOBS of them have started or no more are to come, and
        returns the counts that each saw at its start, the arguments of each, and the script's result."""
        self.targets(names)
        script = self.start(jobs)
        at_once = self.at_once(names, jobs)
        counts, args, held = {}, {}, []
        while len(counts) < len(names):
            name, count, arguments = self.next_start(script)
            counts[name], args[name] = count, arguments
            held.append(name)
            if len(held) == at_once or len(counts) == len(names):
                oldest = held.pop(0)
                self.end(oldest, 1 if oldest in fail else 0)
        for name in held:
            self.end(name, 1 if name in fail else 0)
        out, err = script.communicate(timeout=60)
        return counts, args, (script.returncode, out, err)

    def test_no_more_targets_run_at_once_than_jobs_and_jobs_of_them_do(self):
        names = ["%s_fuzz" % letter for letter in "abcdefg"]
        for jobs in ("1", "3", "12", None):
            with self.subTest(JOBS=jobs):
                self.checkout()
                counts, _, (status, out, err) = self.run_all(names, jobs)
                self.assertEqual(status, 0, out + err)
                # The last of the first JOBS to start finds the others still held.
                self.assertEqual(max(counts.values()), self.at_once(names, jobs), counts)
                self.assertEqual(sorted(out.splitlines()), ["fuzz: %s clean (0 log lines)" % name for name in names])

    def test_each_target_is_reported_by_its_status_and_a_fault_fails_the_run(self):
        names = ["a_fuzz", "b_fuzz", "c_fuzz"]
        counts, args, (status, out, err) = self.run_all(names, "2", fail={"b_fuzz"})
        self.assertEqual(status, 1, out + err)
        self.assertIn("fuzz: b_fuzz FOUND A FAULT, see build/fuzz/b_fuzz.log and build/fuzz/artifacts/", out)
        self.assertIn("fuzz: a_fuzz clean (0 log lines)", out)
        self.assertIn("fuzz: c_fuzz clean (0 log lines)", out)
        root = self.dir
        self.assertEqual(" ".join(args["a_fuzz"]), "-max_total_time=7 -artifact_prefix=%s/build/fuzz/artifacts/a_fuzz- "
                         "%s/build/fuzz/corpus/a_fuzz %s/fuzz/corpus/a_fuzz" % (root, root, root))
        self.assertEqual(" ".join(args["c_fuzz"]), "-max_total_time=7 -artifact_prefix=%s/build/fuzz/artifacts/c_fuzz- "
                         "%s/build/fuzz/corpus/c_fuzz" % (root, root))

    def test_jobs_that_are_no_positive_number_are_refused(self):
        self.targets(["a_fuzz"], "#!/bin/sh\nexit 0\n")  # one that ran would not be held
        for jobs in ("0", "-2", "x", "2 "):
            with self.subTest(JOBS=jobs):
                result = subprocess.run([os.path.join(self.dir, "scripts", "fuzz")], capture_output=True, text=True,
                                        env=dict(os.environ, JOBS=jobs, FUZZ_TEST_STATE=self.state), timeout=60)
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertIn("fuzz: JOBS must be a positive number, not '%s'" % jobs, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

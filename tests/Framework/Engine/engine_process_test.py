"""Ends a whole engine process from outside while a Kova client and a VEPU client are connected.

Usage: engine_process_test.py HOST_PROGRAM. Each case starts the host with both servers, connects both clients,
creates a synchronous stream on the end-of-simulation phase and ends the process one way. The first case also
saves and restores the engine's checkpoint through Kova and measures the CPU time of a paused simulation. Every
wait has a bound, so a hang fails the case instead of blocking; the process is killed then.
"""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import vepu_client  # noqa: E402
from kova_client import ENGINE_INSTANCE, KovaClient, KovaError, is_stop  # noqa: E402

WAIT = 15.0  # seconds; the bound of every single wait
PROMPT = 5.0  # seconds; the bound of the process's end once it was asked to end
END_OF_SIMULATION = "KOVA_SIM_PHASE_END_OF_SIMULATION"


class Failure(Exception):
    pass


def check(what, condition):
    if not condition:
        raise Failure(what)


class Host:
    """The process under test, with its standard output read on a thread so that no read can block the test."""

    def __init__(self, program, mode, marshal):
        args = [program, mode] + ([] if marshal else ["nomarshal"])
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.output = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self.output.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def wait_line(self, prefix):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure("no line '%s...' within %gs" % (prefix, WAIT))
            if line is None:
                raise Failure("the process ended before printing '%s...'" % prefix)
            if line.startswith(prefix):
                return line

    def port(self, server):
        return int(self.wait_line(server + " server started listening to port ").rsplit(" ", 1)[1])

    def ended(self):
        """The exit status, once the process has ended promptly."""
        try:
            status = self.proc.wait(timeout=PROMPT)
        except subprocess.TimeoutExpired:
            raise Failure("the process did not end within %gs" % PROMPT)
        self.reader.join(WAIT)  # the rest of its output
        return status

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def kova_closed(kova):
    """True when the server closes the connection within the bound; what came meanwhile is kept."""
    try:
        kova.wait_closed(WAIT)
        return True
    except TimeoutError:
        return False


def checkpoint_round_trip(kova):
    """Saves the engine's checkpoint through Kova, changes the scheduler settings in the file, restores it and saves
    again: the second file holds the changed settings."""
    directory = tempfile.mkdtemp(prefix="engine_checkpoint_")
    try:
        first, second = os.path.join(directory, "first"), os.path.join(directory, "second")
        os.mkdir(first)
        os.mkdir(second)
        kova.call("checkpoint_save", ENGINE_INSTANCE, checkpointDir=first)
        root = os.path.join(first, "SIMULATIONENGINE-root")
        with open(root) as saved:
            data = json.load(saved)
        settings = data["dov::Scheduler"][0]
        check("the host's quantum and latency saved",
              (settings["global_quantum"], settings["min_sync_latency"]) == (1000, 10))
        settings["global_quantum"], settings["min_sync_latency"] = 4321, 17
        with open(root, "w") as changed:
            json.dump(data, changed)
        kova.call("checkpoint_restore", ENGINE_INSTANCE, checkpointDir=first)
        kova.call("checkpoint_save", ENGINE_INSTANCE, checkpointDir=second)
        with open(os.path.join(second, "SIMULATIONENGINE-root")) as again:
            settings = json.load(again)["dov::Scheduler"][0]
        check("the restore set the quantum and the latency",
              (settings["global_quantum"], settings["min_sync_latency"]) == (4321, 17))
    finally:
        shutil.rmtree(directory)


def paused_cpu(host, kova):
    """CPU seconds the process uses over two seconds of pause, with both servers and both clients connected."""
    # The stop takes effect when the host pauses, which a loaded machine may delay: wait for the host to say so.
    kova.subscribe("KOVA_SIMULATION_TIME_EVENT")
    kova.call("simulationTime_stop", ENGINE_INSTANCE)
    kova.wait_for(is_stop)
    ticks = kova.call("simulationTime_get", ENGINE_INSTANCE)["ticks"]
    time.sleep(0.2)
    check("simulated time stands still", kova.call("simulationTime_get", ENGINE_INSTANCE)["ticks"] == ticks)
    before = host.cpu_seconds()
    time.sleep(2.0)
    return host.cpu_seconds() - before


def phase_events(kova):
    return [n for n in kova.notifications if n.get("method") == "ec_phase"]


def run_case(program, mode, marshal, ending, measure=False):
    host = Host(program, mode, marshal)
    try:
        kova_port = host.port("Kova")
        vepu_port = host.port("VEPU")
        host.wait_line("running")
        vepu = vepu_client.Client(vepu_port, target="sys.cpu", timeout=WAIT)
        kova = KovaClient(kova_port, timeout=WAIT)
        kova.register("client.process")
        # The stream's events are requests that the client answers as it reads them.
        kova.subscribe(END_OF_SIMULATION, ENGINE_INSTANCE, sync=True, ecFunc="ec_phase")
        if measure:
            checkpoint_round_trip(kova)
            figure = paused_cpu(host, kova)
            print("     paused with both servers and clients: %.3f s of CPU in 2 s" % figure)
            check("a paused simulation uses no CPU", figure <= 0.1)

        # The request that ends the run may stay unanswered: the process can end before its answer.
        if ending == "shutdown":
            kova.start("simulation_requestShutdown", ENGINE_INSTANCE)
            expected = 0
        elif ending == "fastExit":
            kova.start("simulation_fastExit", ENGINE_INSTANCE, exitStatus=3)
            expected = 3
        else:
            host.proc.stdin.write(b"exit 4\n")
            host.proc.stdin.flush()
            expected = 4
        closed = kova_closed(kova)
        status = host.ended()
        check("exit status %d (got %d)" % (expected, status), status == expected)
        check("the Kova client sees the connection closed", closed)
        check("the VEPU client sees the connection closed", vepu.closed_by_server())
        if ending == "shutdown":
            check("the synchronous stream got phase 19", len(phase_events(kova)) == 1)
            check("the teardown ran to its end", "ended" in host.output)
        else:
            check("an exit emits no phase", not phase_events(kova))
    except Exception:
        print("\n".join("     | " + line for line in host.output))
        raise
    finally:
        host.kill()


CASES = [
    ("end", True, "shutdown", True),
    ("end", False, "shutdown", False),
    ("unregister", True, "shutdown", False),
    ("unregister", False, "shutdown", False),
    ("end", True, "fastExit", False),
    ("end", False, "fastExit", False),
    ("exit", True, "exit", False),
    ("exit", False, "exit", False),
]


def main():
    failed = 0
    for mode, marshal, ending, measure in CASES:
        name = "%s by %s, marshalling %s" % (mode, ending, "on" if marshal else "off")
        start = time.monotonic()
        try:
            run_case(sys.argv[1], mode, marshal, ending, measure)
            print("ok   %s (%.2f s)" % (name, time.monotonic() - start), flush=True)
        except (Failure, KovaError, EOFError, OSError, KeyError, TimeoutError, AssertionError) as error:
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(error).__name__, error), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

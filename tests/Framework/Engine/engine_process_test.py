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
import struct
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_client import Connection  # noqa: E402

WAIT = 15.0  # seconds; the bound of every single wait
PROMPT = 5.0  # seconds; the bound of the process's end once it was asked to end
GREETING_ACCEPTED = 123456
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
        threading.Thread(target=self._read, daemon=True).start()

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
            return self.proc.wait(timeout=PROMPT)
        except subprocess.TimeoutExpired:
            raise Failure("the process did not end within %gs" % PROMPT)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class VepuClient:
    """A debugger that is greeted and then holds its connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        (length,) = struct.unpack("<I", self.exactly(4))
        greeting = self.exactly(length)
        check("VEPU greeting", struct.unpack_from("<I", greeting)[0] == GREETING_ACCEPTED)

    def exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def closed(self):
        try:
            while self.sock.recv(4096):
                pass
            return True
        except socket.timeout:
            return False
        except ConnectionError:
            return True


def kova_closed(kova):
    """True when the server closes the connection; the methods of the requests that came meanwhile."""
    methods = []
    try:
        while True:
            methods.append(kova.message().get("method"))
    except (EOFError, ConnectionError):
        return True, methods
    except socket.timeout:
        return False, methods


def subscribe(kova):
    source = kova.call(1, "event_getEventSource", name=END_OF_SIMULATION)
    check("end-of-simulation source found", "result" in source)
    stream = kova.call(1, "eventStream_create", evSrcId=source["result"]["evSrcId"], ecInstId=kova.inst_id,
                       ecFunc="ec_phase", syncEc=True)
    check("synchronous stream created", "result" in stream)


def paused_cpu(host, kova):
    """CPU seconds the process uses over two seconds of pause, with both servers and both clients connected."""
    check("run stopped", "error" not in kova.call(1, "simulationTime_stop"))
    ticks = [kova.call(1, "simulationTime_get")["result"]["ticks"] for _ in range(2)]
    time.sleep(0.2)
    check("simulated time stands still", kova.call(1, "simulationTime_get")["result"]["ticks"] == ticks[1])
    before = host.cpu_seconds()
    time.sleep(2.0)
    return host.cpu_seconds() - before


def checkpoint_round_trip(kova):
    """Saves the engine's checkpoint through Kova, changes the scheduler settings in the file, restores it and saves
    again: the second file holds the changed settings."""
    directory = tempfile.mkdtemp(prefix="engine_checkpoint_")
    try:
        first, second = os.path.join(directory, "first"), os.path.join(directory, "second")
        os.mkdir(first)
        os.mkdir(second)
        check("checkpoint saved", "error" not in kova.call(1, "checkpoint_save", checkpointDir=first))
        root = os.path.join(first, "SIMULATIONENGINE-root")
        with open(root) as saved:
            data = json.load(saved)
        settings = data["dov::Scheduler"][0]
        check("the host's quantum and latency saved",
              (settings["global_quantum"], settings["min_sync_latency"]) == (1000, 10))
        settings["global_quantum"], settings["min_sync_latency"] = 4321, 17
        with open(root, "w") as changed:
            json.dump(data, changed)
        check("checkpoint restored", "error" not in kova.call(1, "checkpoint_restore", checkpointDir=first))
        check("checkpoint saved again", "error" not in kova.call(1, "checkpoint_save", checkpointDir=second))
        with open(os.path.join(second, "SIMULATIONENGINE-root")) as again:
            settings = json.load(again)["dov::Scheduler"][0]
        check("the restore set the quantum and the latency",
              (settings["global_quantum"], settings["min_sync_latency"]) == (4321, 17))
    finally:
        shutil.rmtree(directory)


def send_frame(kova, message):
    text = json.dumps(message).encode()
    kova.sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")


def send(kova, method, **params):
    """A request to the engine whose answer nobody waits for: the process may end before it comes."""
    params["instId"] = 1
    send_frame(kova, {"jsonrpc": "2.0", "id": (kova.inst_id << 32) | 0xFFFF, "method": method, "params": params})


def answer_phase(kova):
    """Waits for the end-of-simulation callback and answers it; true when it came."""
    while True:
        try:
            message = kova.message()
        except (EOFError, ConnectionError, socket.timeout):
            return False
        if message.get("method") == "ec_phase":
            send_frame(kova, {"jsonrpc": "2.0", "id": message["id"], "result": None})
            return True


def run_case(program, mode, marshal, ending, measure=False):
    host = Host(program, mode, marshal)
    try:
        kova_port = host.port("Kova")
        vepu_port = host.port("VEPU")
        host.wait_line("running")
        vepu = VepuClient(vepu_port)
        kova = Connection(kova_port)
        kova.sock.settimeout(WAIT)
        subscribe(kova)
        if measure:
            checkpoint_round_trip(kova)
        figure = paused_cpu(host, kova) if measure else None
        if figure is not None:
            print("     paused with both servers and clients: %.3f s of CPU in 2 s" % figure)
            check("a paused simulation uses no CPU", figure <= 0.1)

        if ending == "shutdown":
            send(kova, "simulation_requestShutdown")
            check("the synchronous stream got phase 19", answer_phase(kova))
            expected = 0
        elif ending == "fastExit":
            send(kova, "simulation_fastExit", exitStatus=3)
            expected = 3
        else:
            host.proc.stdin.write(b"exit 4\n")
            host.proc.stdin.flush()
            expected = 4
        status = host.ended()
        check("exit status %d (got %d)" % (expected, status), status == expected)
        closed, methods = kova_closed(kova)
        check("the Kova client sees the connection closed", closed)
        if ending != "shutdown":
            check("an exit emits no phase", "ec_phase" not in methods)
        check("the VEPU client sees the connection closed", vepu.closed())
        if ending == "shutdown":
            check("the teardown ran to its end", "ended" in host.output)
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
        except (Failure, EOFError, OSError, KeyError) as error:
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(error).__name__, error), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""Clients of rv32-platform that never read their sockets, or that try to slip past the count of what the process
owes them: each holds back only itself, the simulation thread serves everyone else all the while, and nobody stays
held back once nothing is owed.

Usage: test_kova_holdback.py PROGRAM FIRMWARE_DIR HELD_PLUGIN"""
import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import test_kova  # noqa: E402
from kova_client import ENGINE_INSTANCE, KovaClient  # noqa: E402

CORE = test_kova.CORE
RAM = test_kova.RAM
ANSWER_WITHIN = 5  # seconds; a frozen simulation thread misses this by far
STILL = 1  # seconds without progress, after which a sender counts as held back


def frame(message):
    text = json.dumps(message, separators=(",", ":")).encode()
    return b"KovaJson:%d:" % len(text) + text + b"\n"


def ping(request_id, target, data=None):
    params = {"instId": target}
    if data is not None:
        params["data"] = data
    return frame({"jsonrpc": "2.0", "id": request_id, "method": "instance_ping", "params": params})


class Pour:
    """Sends bytes on a client's socket from a thread of its own as the platform takes them, and optionally reads
    and drops what comes back; `still` once everything is sent or nothing was taken for a while."""

    def __init__(self, client, data, drain=False):
        self.client = client
        self.data = data
        self.sent = 0
        self.at = time.monotonic()
        self.stopping = threading.Event()
        client.sock.settimeout(0.1)
        self.writer = threading.Thread(target=self._write, daemon=True)
        self.writer.start()
        self.reader = threading.Thread(target=self._drain, daemon=True) if drain else None
        if self.reader is not None:
            self.reader.start()

    def _write(self):
        view = memoryview(self.data)
        while self.sent < len(self.data) and not self.stopping.is_set():
            try:
                self.sent += self.client.sock.send(view[self.sent:self.sent + 0x10000])
                self.at = time.monotonic()
            except socket.timeout:
                pass
            except OSError:
                return

    def _drain(self):
        while not self.stopping.is_set():
            try:
                if not self.client.sock.recv(0x10000):
                    return
            except socket.timeout:
                pass
            except OSError:
                return

    def still(self):
        return self.sent == len(self.data) or time.monotonic() - self.at > STILL

    def stop(self):
        self.stopping.set()
        self.writer.join()
        if self.reader is not None:
            self.reader.join()


def silent_client(port, name):
    """A registered client with a small receive buffer that never reads again."""
    client = KovaClient(port)
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.register(name)
    return client


class HoldBack(unittest.TestCase):
    def start(self):
        self.platform = test_kova.Platform("-S", "-R", "-a", os.path.join(test_kova.FIRMWARE, "spin.elf"))
        self.clients = []
        self.pours = []
        self.other = KovaClient(self.platform.port)
        self.clients.append(self.other)
        self.other.register("client.other")

    def end(self):
        for pour in self.pours:
            pour.stop()
        for client in self.clients:
            client.close()
        test_kova.Kova.end(self, self.platform)

    def client(self, name=None):
        client = KovaClient(self.platform.port) if name is None else silent_client(self.platform.port, name)
        if name is None:
            client.register("client.caller")
        self.clients.append(client)
        return client

    def assert_served(self, what):
        """The engine answers another client within moments, on the simulation thread, and a newcomer registers."""
        for _ in range(3):
            answer = self.other.answer(self.other.start("simulationTime_get", ENGINE_INSTANCE), timeout=ANSWER_WITHIN)
            self.assertIn("ticks", answer.get("result", {}), "%s: %s" % (what, answer))
        with KovaClient(self.platform.port, timeout=ANSWER_WITHIN) as late:
            self.assertGreater(late.register("client.late"), 1, what)

    def pour_until_still(self, client, data, drain=False, held=True):
        """Sends data until the platform takes no more of it; held: it must stop taking long before the end."""
        pour = Pour(client, data, drain)
        self.pours.append(pour)
        deadline = time.monotonic() + 60
        while not pour.still():
            self.assertLess(time.monotonic(), deadline, "the sender was never held back")
            time.sleep(0.05)
        if held:
            self.assertLess(pour.sent, len(data) // 2, "the sender was read without limit")
        return pour

    # Each case sets up clients that misbehave; the others must be served meanwhile.

    def flood_of_large_requests(self):
        silent = self.client("client.silent")
        flooder = self.client()
        data = "d" * (200 * 1024)
        burst = b"".join(ping(flooder.next_id(), silent.inst_id, data) for _ in range(400))
        self.pour_until_still(flooder, burst)

    def one_huge_request(self):
        silent = self.client("client.silent")
        flooder = self.client()
        self.pour_until_still(flooder, ping(flooder.next_id(), silent.inst_id, "h" * (16 * 2**20)), held=False)

    def a_huge_answer_never_read(self):
        greedy = self.client("client.greedy")
        core = greedy.instance(CORE)
        # 16 MiB of RAM away from the firmware, of words that take twenty digits each as JSON.
        address, count = RAM + 16 * 2**20, 16 * 2**20
        self.other.call("memory_write", core, spaceId=0, address=address, byteWidth=8, count=count // 8,
                        data=[2**64 - 1] * (count // 8))
        greedy.sock.sendall(frame({"jsonrpc": "2.0", "id": greedy.next_id(), "method": "memory_read", "params": {
            "instId": core, "spaceId": 0, "address": address, "byteWidth": 1, "count": count}}))

    def one_id_again_and_again(self):
        silent = self.client("client.silent")
        flooder = self.client()
        request_id = flooder.next_id()
        one = ping(request_id, silent.inst_id)
        self.pour_until_still(flooder, one * (48 * 2**20 // len(one)))

    def fake_answers_behind_each_request(self):
        silent = self.client("client.silent")
        flooder = self.client()
        burst = bytearray()
        data = "f" * 1024
        while len(burst) < 48 * 2**20:
            request_id = flooder.next_id()
            burst += ping(request_id, silent.inst_id, data)
            burst += frame({"jsonrpc": "2.0", "id": request_id, "result": None})
        self.pour_until_still(flooder, bytes(burst), drain=True)

    def answers_nobody_asked_for(self):
        # Answers to requests never sent to their sender, for a client that never reads: dropped where they come in,
        # they neither wait on that client's socket nor reach it.
        silent = self.client("client.silent")
        flooder = self.client()
        data = "a" * (200 * 1024)
        unasked = silent.inst_id * 2**32 + 2**31
        self.pour_until_still(flooder, b"".join(frame({"jsonrpc": "2.0", "id": unasked + k, "result": data})
                                                for k in range(64)), drain=True, held=False)
        answer = silent.answer(silent.start("simulationTime_get", ENGINE_INSTANCE), timeout=ANSWER_WITHIN)
        self.assertIn("ticks", answer.get("result", {}), answer)
        self.assertEqual([], sorted(silent.answers), "answers that nobody asked for reached the client")

    def calls_answered_to_a_client_that_never_reads(self):
        # Calls whose ids name a client that never reads as their caller: their answers wait on that client's
        # socket, and hold back the client that made the calls until they are sent.
        silent = self.client("client.silent")
        flooder = self.client()
        caller = silent.inst_id * 2**32 + 2**31
        self.pour_until_still(flooder, b"".join(
            frame({"jsonrpc": "2.0", "id": caller + k, "method": "instance_ping", "params": {
                "instId": ENGINE_INSTANCE, "payload": "p" * (32 * 1024)}}) for k in range(1000)))

    def calls_for_a_caller_that_is_nobody(self):
        caller = self.client()
        nobody = 0x7777 * 2**32
        caller.sock.sendall(b"".join(frame({"jsonrpc": "2.0", "id": nobody + k, "method": "simulationTime_get",
                                            "params": {"instId": ENGINE_INSTANCE}}) for k in range(1, 65)))
        answer = caller.answer(caller.start("simulationTime_get", ENGINE_INSTANCE), timeout=ANSWER_WITHIN)
        self.assertIn("ticks", answer.get("result", {}), answer)

    def test_no_client_that_never_reads_or_fakes_answers_holds_anyone_else(self):
        for case in (self.flood_of_large_requests, self.one_huge_request, self.a_huge_answer_never_read,
                     self.one_id_again_and_again, self.fake_answers_behind_each_request, self.answers_nobody_asked_for,
                     self.calls_answered_to_a_client_that_never_reads,
                     self.calls_for_a_caller_that_is_nobody):
            with self.subTest(case.__name__):
                self.start()
                try:
                    case()
                    self.assert_served(case.__name__)
                finally:
                    self.end()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

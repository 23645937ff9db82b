"""Clients of rv32-platform that push the Kova server to its limits: calls back to clients that never answer them,
nested as deep as the simulation thread allows, requests nested deeper than the server parses, and a flood of
garbage. Each costs only the client that sends it.

Usage: test_kova_limits.py PROGRAM FIRMWARE_DIR HELD_PLUGIN"""
import json
import os
import re
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import test_kova  # noqa: E402
from kova_client import ENGINE_INSTANCE, KovaClient  # noqa: E402

ANSWER_WITHIN = 5  # seconds; a locked engine misses this by far
NESTED_CALLS = 64  # how many calls the simulation thread waits for at once
E_INTERNAL_ERROR = 0xEF00
E_MALFORMATTED_REQUEST = -177
TOO_DEEP = "JSON value nested too deeply"


def u64_string(text):
    """A short U64JSON string: its length byte, its bytes, zeros up to whole words, and the string tag in the top
    byte unless the seventh byte of the text stands there."""
    data = text.encode()
    assert len(data) < 7 or data[6] >= 0x20
    raw = (bytes([len(data)]) + data).ljust((len(data) // 8 + 1) * 8, b"\0")
    words = list(struct.unpack("<%dQ" % (len(raw) // 8), raw))
    if len(data) < 7:
        words[0] |= 0x2000000000000000
    return words


def u64_nested_arrays(depth):
    """[[...[]...]]: each array's header counts its words, and each but the innermost holds one element."""
    words = []
    for level in range(depth, 0, -1):
        words += [0xA000000000000000 | (2 * level), 1 if level > 1 else 0]
    return words


def u64_request(request_id, target, method, members):
    body = []
    for name, value in members:
        body += u64_string(name) + value
    params = [0xB000000000000000 | (len(body) + 2), len(members)] + body
    message = [request_id, target] + u64_string(method) + params
    return [0xE020000000000000 | (len(message) + 1)] + message


class U64JsonClient:
    """The least client of the KovaU64Json framing: whole messages as lists of words."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WITHIN)
        self.sock.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaU64Json\r\n\r\n")
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            self._receive()
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        assert head.startswith(b"KovaRpc/1.0 200"), head

    def _receive(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("closed")
        self.pending += chunk

    def send(self, words):
        payload = struct.pack("<%dQ" % len(words), *words)
        self.sock.sendall(b"KovaU64Json:" + struct.pack("<I", len(payload)) + payload + b"\n")

    def read(self):
        while len(self.pending) < 16:
            self._receive()
        length, = struct.unpack_from("<I", self.pending, 12)
        while len(self.pending) < 16 + length + 1:
            self._receive()
        words = struct.unpack_from("<%dQ" % (length // 8), self.pending, 16)
        self.pending = self.pending[16 + length + 1:]
        return words

    def close(self):
        self.sock.close()


class Limits(unittest.TestCase):
    def setUp(self):
        self.platform = test_kova.Platform("-R", "-a", os.path.join(test_kova.FIRMWARE, "spin.elf"))
        self.addCleanup(test_kova.Kova.end, self, self.platform)
        self.other = self.client("client.other")

    def client(self, name):
        client = KovaClient(self.platform.port, timeout=ANSWER_WITHIN)
        self.addCleanup(client.close)
        client.register(name)
        return client

    def assert_served(self, what):
        """The engine answers another client on the simulation thread, and a newcomer registers."""
        answer = self.other.answer(self.other.start("simulationTime_get", ENGINE_INSTANCE))
        self.assertIn("ticks", answer.get("result", {}), "%s: %s" % (what, answer))
        with KovaClient(self.platform.port, timeout=ANSWER_WITHIN) as late:
            self.assertGreater(late.register("client.late"), 1, what)

    def shut_down(self):
        """Ends the run, so that everything the platform logged has been written."""
        self.other.call("simulation_requestShutdown")
        self.assertEqual(self.platform.wait(), 0)
        return self.platform.output()

    def call_back_unanswered(self, client, count):
        """The client asks the engine for `count` pings back and reads the engine's pings without answering them;
        returns the ids of its pings and of the engine's pings back."""
        pings = [client.start("instance_ping2", ENGINE_INSTANCE, recursive=1) for _ in range(count)]
        callbacks = []
        while len(callbacks) < count:
            message = client.read_message()  # the client's own reading would answer the engine's pings
            if message.get("method") == "instance_ping2":
                callbacks.append(message["id"])
            elif "id" in message:
                client.answers[message["id"]] = message
        return pings, callbacks

    def test_calls_back_that_nobody_answers_lock_out_no_one(self):
        # One client takes every nested call that the engine may wait for.
        deaf = self.client("client.deaf")
        self.call_back_unanswered(deaf, NESTED_CALLS)
        self.assert_served("with %d calls back unanswered" % NESTED_CALLS)
        self.assert_served("again")
        # Its leaving ends every call back that waits for it, so the nesting unwinds and the run ends as asked.
        deaf.close()
        self.assert_served("after it left")
        self.shut_down()

    def test_calls_back_unwind_when_answered_or_when_their_client_leaves(self):
        # Two clients that pass the limit together, neither of them alone.
        first, second = self.client("client.first"), self.client("client.second")
        pings, callbacks = self.call_back_unanswered(first, 40)
        beyond, _ = self.call_back_unanswered(second, 40)
        # Past the limit the engine calls back without waiting, and answers at once.
        for request_id in beyond[NESTED_CALLS - 40:]:
            self.assertEqual(second.answer(request_id)["result"]["errors"], [E_INTERNAL_ERROR])
        self.assert_served("beyond the limit")
        # The first answers its calls back; they unwind only once the second's, above them, end.
        for request_id in callbacks:
            first.send({"jsonrpc": "2.0", "id": request_id, "result": {}})
        self.assert_served("with the lower calls back answered")
        second.close()
        for request_id in pings:
            result = first.answer(request_id)["result"]
            self.assertEqual(result.get("numCallsOk"), 1, result)
            self.assertNotIn("errors", result)
        self.assert_served("after the second client left")

    def test_a_late_answer_to_a_client_that_left_reaches_no_newcomer_that_has_its_id(self):
        # A client asks another and leaves before the answer; a newcomer gets its freed instId and, counting its
        # request ids as the convention has it, the same ids.
        callee = self.client("client.callee")
        leaving = KovaClient(self.platform.port, timeout=ANSWER_WITHIN)
        leaving.register("client.leaving")
        leaving.next_id()
        for _ in range(2):
            leaving.start("instance_ping2", callee.inst_id, data="for the client that left")
        asked = [callee.read_message(), callee.read_message()]
        leaving.close()
        while leaving.inst_id in {info["instId"] for info in self.other.call("instanceRegistry_getList")}:
            time.sleep(0.05)
        newcomer = self.client("client.newcomer")
        self.assertEqual(newcomer.inst_id, leaving.inst_id, "the freed instId is given out again")
        newcomer.next_id()
        mine = newcomer.start("instance_ping2", callee.inst_id, data="for the newcomer")
        self.assertEqual(mine, asked[0]["id"])
        # The callee answers the request of the client that left, then the newcomer's with the same id, then the
        # other request of the client that left, whose id the newcomer has not used yet.
        mine_asked = callee.read_message()
        for message in (asked[0], mine_asked, asked[1]):
            callee.send({"jsonrpc": "2.0", "id": message["id"], "result": {"data": message["params"]["data"]}})
        # The callee's messages are routed in the order it sent them, so its call to the newcomer comes after
        # anything of its answers that reaches the newcomer.
        behind = callee.start("instance_ping2", newcomer.inst_id)
        self.assertEqual(newcomer.answer(mine)["result"]["data"], "for the newcomer")
        newcomer.wait_for(lambda message: message.get("id") == behind)
        self.assertEqual(newcomer.answers, {}, "answers meant for the client that left reached the newcomer")
        self.assertIn("result", callee.answer(behind))

    def test_a_request_nested_too_deeply_is_answered_and_the_connection_goes_on(self):
        client = self.client("client.deep")
        cases = [
            ("arrays", 500, "[" * 500 + "]" * 500, True),
            ("objects", 500, '{"a":' * 500 + "1" + "}" * 500, True),
            ("arrays", 100000, "[" * 100000 + "]" * 100000, True),
            ("arrays, id last", 100000, "[" * 100000 + "]" * 100000, False),
            ("arrays within the limit", 200, "[" * 200 + "]" * 200, True),
        ]
        for what, depth, payload, id_first in cases:
            with self.subTest(what=what, depth=depth):
                request_id = client.next_id()
                members = ['"jsonrpc":"2.0"', '"method":"instance_ping"',
                           '"params":{"instId":%d,"payload":%s}' % (ENGINE_INSTANCE, payload)]
                members.insert(0 if id_first else 3, '"id":%d' % request_id)
                text = ("{" + ",".join(members) + "}").encode()
                client.sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")
                answer = client.answer(request_id)
                if depth <= 256:
                    self.assertEqual(answer.get("result"), json.loads(payload), "answered in full")
                else:
                    self.assertEqual(answer.get("error"), {"code": E_MALFORMATTED_REQUEST, "message": TOO_DEEP})
                self.assertEqual(client.call("instance_ping", ENGINE_INSTANCE, payload=7), 7)
        # A notification nested too deeply has nobody to answer; the connection goes on.
        client.notify("instance_ping", ENGINE_INSTANCE, payload=[[[[[[[[[[[[]]]]]]]]]]]])
        text = ('{"jsonrpc":"2.0","method":"instance_ping","params":{"payload":%s}}' % ("[" * 500 + "]" * 500)).encode()
        client.sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")
        self.assertEqual(client.call("instance_ping", ENGINE_INSTANCE, payload=8), 8)
        # Binary frames carry their sizes, so any depth is answered in full.
        binary = U64JsonClient(self.platform.port)
        self.addCleanup(binary.close)
        binary.send(u64_request(1, 0, "instanceRegistry_registerInstance", [("instName", u64_string("deep"))]))
        caller = binary.read()[4 + 2 + 1]  # the result object's first member value: instId
        request_id = (caller << 32) | 1
        payload = u64_nested_arrays(100000)
        binary.send(u64_request(request_id, ENGINE_INSTANCE, "instance_ping", [("payload", payload)]))
        answer = binary.read()
        self.assertEqual((answer[1], answer[3]), (request_id, 0))
        self.assertEqual(list(answer[4:]), payload)
        self.assertIn(TOO_DEEP, self.shut_down())

    def test_a_flood_of_garbage_or_damaged_frames_is_logged_in_a_few_lines(self):
        floods = [
            ("garbage", b"Kova" * (2**20 // 4)),
            ("lengths that do not parse", b"KovaJson:x" * (2**20 // 10)),
            ("frames without their line feed", b"KovaJson:2:{}X" * (2**20 // 14)),
        ]
        clients = []
        for what, flood in floods:
            client = self.client("client.flood")
            clients.append(client)
            client.sock.sendall(flood)
            # The frame behind the flood is found and answered.
            self.assertEqual(client.call("instance_ping", ENGINE_INSTANCE, payload=what), what)
        log = self.shut_down()
        lines = re.findall(r"Skipping (\d+) bytes of received garbage\. Re-syncing\.\n", log)
        self.assertEqual(sum(int(n) for n in lines), len(floods[0][1]) + len(floods[1][1]) // 10)
        # A few lines for each read, against one or two for every piece skipped.
        logged = sum(len(line) + 1 for line in log.splitlines() if "handleIncomingMessagesFromClient" in line)
        received = sum(len(flood) for _, flood in floods)
        self.assertLess(logged * 100, received, "%d bytes logged for %d received" % (logged, received))
        for repeated in ("Parse error in parsing length of KovaJson message. (%d times in one read)",
                         "KovaJson: Missing trailing LF after message. (%d times in one read)"):
            counts = [int(n) for n in re.findall(re.escape(repeated).replace("%d", r"(\d+)"), log)]
            self.assertTrue(counts, repeated)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

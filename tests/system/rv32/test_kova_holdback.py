"""Clients of rv32-platform that never read their sockets, flood others, or try to slip past the count of what the
process owes them: a client that does not read is closed once more than its bound waits for it, a client that asks
for more than it takes is held back, and nobody else waits for either.

Usage: test_kova_holdback.py PROGRAM FIRMWARE_DIR HELD_PLUGIN"""
import json
import os
import select
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import test_kova  # noqa: E402
from kova_client import ENGINE_INSTANCE, GLOBAL_INSTANCE, KovaClient, fields, is_time_event  # noqa: E402

CORE = test_kova.CORE
RAM = test_kova.RAM
# Seconds that another client's engine call may take beyond the cost of the case's own work, measured in the same
# run with a client that reads; a frozen simulation thread misses this by far.
ANSWER_WITHIN = 5
STILL = 1  # seconds without progress, after which a sender counts as held back
MIB = 2**20
SEND_LIMIT = 0xA00000  # the default of KOVA_SEND_BUFFER_LIMIT
NOT_READING = "which does not read"


def frame(message):
    text = json.dumps(message, separators=(",", ":")).encode()
    return b"KovaJson:%d:" % len(text) + text + b"\n"


def ping(request_id, target, data=None):
    params = {"instId": target}
    if data is not None:
        params["data"] = data
    return frame({"jsonrpc": "2.0", "id": request_id, "method": "instance_ping", "params": params})


def notes(target, data, count):
    return frame({"jsonrpc": "2.0", "method": "client_note", "params": {"instId": target, "data": data}}) * count


def kova_thread_seconds(pid):
    """CPU seconds that the Kova server's event thread has used so far."""
    ticks = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as comm:
                if comm.read().strip() != "CV Kova Events":
                    continue
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])  # utime, stime
        except (FileNotFoundError, ProcessLookupError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def resident_bytes(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s for %d" % (field, pid))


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


class Answering:
    """Reads a client's socket on a thread of its own and answers every request that comes; what the test sends on
    the same socket goes through `send`, so that frames never interleave."""

    def __init__(self, client, result=None):
        self.client = client
        self.result = result
        self.lock = threading.Lock()
        self.requests = 0
        self.asked = []  # the requests answered
        self.ended = None  # what ended the reading
        client.sock.settimeout(None)  # one mode for both threads: the reader waits in select
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def send(self, data):
        with self.lock:
            self.client.sock.sendall(data)

    def _read(self):
        while True:
            try:
                if not self.client.pending and not select.select([self.client.sock], [], [], 0.1)[0]:
                    continue
                message = self.client.read_message()
            except (OSError, EOFError, ValueError) as error:
                self.ended = error
                return
            if message.get("method") is not None and message.get("id") is not None:
                self.asked.append(message)
                self.send(frame({"jsonrpc": "2.0", "id": message["id"], "result": self.result}))
                self.requests += 1

    def stop(self):
        try:
            self.client.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.reader.join()


def silent_client(port, name):
    """A registered client with a small receive buffer that never reads again."""
    client = KovaClient(port)
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.register(name)
    return client


class HoldBack(unittest.TestCase):
    def start(self, *args, env=None):
        self.platform = test_kova.Platform("-S", "-R", "-a", os.path.join(test_kova.FIRMWARE, "spin.elf"), *args,
                                           env=env)
        self.clients = []
        self.pours = []
        self.threads = []
        self.other = KovaClient(self.platform.port)
        self.clients.append(self.other)
        self.other.register("client.other")
        self.within = ANSWER_WITHIN

    def end(self):
        for pour in self.pours:
            pour.stop()
        for thread in self.threads:
            thread.stop()
        for client in self.clients:
            client.close()
        test_kova.Kova.end(self, self.platform)

    def client(self, name=None):
        client = KovaClient(self.platform.port) if name is None else silent_client(self.platform.port, name)
        if name is None:
            client.register("client.caller")
        self.clients.append(client)
        return client

    def answering(self, name, result=None, subscribe=None):
        """A registered client that answers every request on a thread of its own; subscribe: the source and
        instance of a synchronous event stream it creates first."""
        client = KovaClient(self.platform.port)
        self.clients.append(client)
        client.register(name)
        if subscribe is not None:
            client.subscribe(*subscribe, sync=True)
        answering = Answering(client, result)
        self.threads.append(answering)
        return answering

    def measure(self, work):
        """Allows the cost of work, done now with clients that read, on top of the engine's time to answer."""
        began = time.monotonic()
        work()
        self.within = ANSWER_WITHIN + 3 * (time.monotonic() - began)

    def engine_call(self, client=None, method="simulationTime_get", within=None, **params):
        client = client or self.other
        began = time.monotonic()
        answer = client.answer(client.start(method, ENGINE_INSTANCE, **params), timeout=within or self.within)
        return answer, time.monotonic() - began

    def assert_served(self, what):
        """The engine answers another client within moments, on the simulation thread, and a newcomer registers."""
        for _ in range(3):
            answer, _ = self.engine_call()
            self.assertIn("ticks", answer.get("result", {}), "%s: %s" % (what, answer))
        with KovaClient(self.platform.port, timeout=self.within) as late:
            self.assertGreater(late.register("client.late"), 1, what)

    def listed(self):
        return {info["instId"] for info in self.other.call("instanceRegistry_getList")}

    def assert_gone(self, inst_id, what):
        """The instance is unregistered, once the work queued before its removal is done."""
        deadline = time.monotonic() + 60
        while inst_id in self.listed():
            self.assertLess(time.monotonic(), deadline, "%s is still registered" % what)
            time.sleep(0.05)

    def pour_until_still(self, client, data, drain=False):
        """Sends data until the platform takes no more of it, or all of it."""
        pour = Pour(client, data, drain)
        self.pours.append(pour)
        deadline = time.monotonic() + 120
        while not pour.still():
            self.assertLess(time.monotonic(), deadline, "the pour never stood still")
            time.sleep(0.05)
        return pour

    # The cases of clients that never read or fake answers; the others must be served meanwhile.

    def flood_of_large_requests(self):
        silent = self.client("client.silent")
        flooder = self.client()
        data = "d" * (200 * 1024)
        burst = b"".join(ping(flooder.next_id(), silent.inst_id, data) for _ in range(400))
        self.pour_until_still(flooder, burst, drain=True)
        self.assert_gone(silent.inst_id, "the client that never reads")
        self.assertEqual(1, self.platform.output().count(NOT_READING), self.platform.output())

    def one_huge_request(self):
        reader = self.answering("client.reader")
        data = "h" * (16 * MIB)

        def to_a_reader():
            before = reader.requests
            self.other.sock.sendall(ping(self.other.next_id(), reader.client.inst_id, data))
            while reader.requests == before:
                time.sleep(0.01)
        self.measure(to_a_reader)
        silent = self.client("client.silent")
        flooder = self.client()
        self.pour_until_still(flooder, ping(flooder.next_id(), silent.inst_id, data))

    def a_huge_answer_never_read(self):
        greedy = self.client("client.greedy")
        core = greedy.instance(CORE)
        # 16 MiB of RAM away from the firmware, of words that take twenty digits each as JSON.
        address, count = RAM + 16 * MIB, 16 * MIB
        self.other.call("memory_write", core, spaceId=0, address=address, byteWidth=8, count=count // 8,
                        data=[2**64 - 1] * (count // 8))
        read = {"instId": core, "spaceId": 0, "address": address, "byteWidth": 1, "count": count}
        self.measure(lambda: self.other.call("memory_read", **read))
        greedy.sock.sendall(frame({"jsonrpc": "2.0", "id": greedy.next_id(), "method": "memory_read",
                                   "params": read}))

    def one_id_again_and_again(self):
        silent = self.client("client.silent")
        flooder = self.client()
        request_id = flooder.next_id()
        one = ping(request_id, silent.inst_id)
        self.pour_until_still(flooder, one * (48 * MIB // len(one)), drain=True)
        self.assert_gone(silent.inst_id, "the client that never reads")

    def fake_answers_behind_each_request(self):
        silent = self.client("client.silent")
        flooder = self.client()
        burst = bytearray()
        data = "f" * 1024
        while len(burst) < 48 * MIB:
            request_id = flooder.next_id()
            burst += ping(request_id, silent.inst_id, data)
            burst += frame({"jsonrpc": "2.0", "id": request_id, "result": None})
        self.pour_until_still(flooder, bytes(burst), drain=True)
        self.assert_gone(silent.inst_id, "the client that never reads")

    def answers_nobody_asked_for(self):
        # Answers to requests never sent to their sender, for a client that never reads: they go to that client,
        # within its bound, and cost nobody else.
        silent = self.client("client.silent")
        flooder = self.client()
        data = "a" * (200 * 1024)
        unasked = silent.inst_id * 2**32 + 2**31
        self.pour_until_still(flooder, b"".join(frame({"jsonrpc": "2.0", "id": unasked + k, "result": data})
                                                for k in range(256)), drain=True)
        self.assert_gone(silent.inst_id, "the client that never reads")

    def calls_answered_to_a_client_that_never_reads(self):
        # Calls whose ids name a client that never reads as their caller: their answers go to that client, which
        # is closed once more than its bound waits for it.
        silent = self.client("client.silent")
        flooder = self.client()
        caller = silent.inst_id * 2**32 + 2**31
        self.pour_until_still(flooder, b"".join(
            frame({"jsonrpc": "2.0", "id": caller + k, "method": "instance_ping", "params": {
                "instId": ENGINE_INSTANCE, "payload": "p" * (32 * 1024)}}) for k in range(1000)), drain=True)
        self.assert_gone(silent.inst_id, "the client that never reads")

    def calls_for_a_caller_that_is_nobody(self):
        caller = self.client()
        nobody = 0x7777 * 2**32
        caller.sock.sendall(b"".join(frame({"jsonrpc": "2.0", "id": nobody + k, "method": "simulationTime_get",
                                            "params": {"instId": ENGINE_INSTANCE}}) for k in range(1, 65)))
        answer = caller.answer(caller.start("simulationTime_get", ENGINE_INSTANCE), timeout=self.within)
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

    # A client that is held back, or that sends to a client that never reads.

    def flood_until_held(self, flooder, target):
        """Sends 1 MiB requests to target, one at a time, each followed by a call to the engine, until that call
        goes unanswered or the platform stops reading (the flooder is held back), or 40 MiB have gone."""
        flooder.sock.settimeout(self.within)
        for _ in range(40):
            ping_id, call_id = flooder.next_id(), flooder.next_id()
            try:
                flooder.sock.sendall(ping(ping_id, target, "x" * MIB) + frame({
                    "jsonrpc": "2.0", "id": call_id, "method": "simulationTime_get",
                    "params": {"instId": ENGINE_INSTANCE}}))
                flooder.answer(call_id, timeout=STILL)
            except (TimeoutError, socket.timeout):
                return True
        return False

    def test_a_held_client_that_ends_is_noticed_and_costs_no_cpu(self):
        def by_a_client_that_never_reads(leaving):
            deaf = self.client("client.deaf")
            self.flood_until_held(leaving, deaf.inst_id)

        def by_its_own_answers(leaving):
            # It asks for far more than it reads: its requests then wait, and once enough wait it is read no
            # further.
            core = leaving.instance(CORE)
            leaving.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            leaving.sock.sendall(b"".join(frame({"jsonrpc": "2.0", "id": leaving.next_id(), "method": "memory_read",
                                                 "params": {"instId": core, "spaceId": 0, "address": RAM,
                                                            "byteWidth": 1, "count": MIB}})
                                          for _ in range(200)))

        for held_by in (by_a_client_that_never_reads, by_its_own_answers):
            for ending in ("close", "half-close"):
                with self.subTest(held_by.__name__, ending=ending):
                    self.start()
                    try:
                        leaving = self.client()
                        held_by(leaving)
                        if ending == "close":
                            leaving.sock.close()
                        else:
                            leaving.sock.shutdown(socket.SHUT_WR)
                        before = kova_thread_seconds(self.platform.process.pid)
                        time.sleep(3)  # the window in which the event thread's CPU time is measured
                        spent = kova_thread_seconds(self.platform.process.pid) - before
                        self.assertLess(spent, 0.3, "the Kova event thread spun after a held client left")
                        self.assert_gone(leaving.inst_id, "the client that left")
                        self.assert_served(held_by.__name__)
                    finally:
                        self.end()

    def test_a_synchronous_subscriber_that_floods_a_client_that_never_reads_still_answers(self):
        for source in ("KOVA_SIMULATION_TIME_EVENT", "KOVA_INSTANCE_REGISTRY_CHANGED"):
            with self.subTest(source):
                self.start()
                try:
                    pings = 40
                    # What the server's reading of the flood costs in this run, with a receiver that reads: the
                    # subscriber's answers to its events arrive behind the flood on its socket.
                    reader = self.answering("client.reader")
                    sender = self.client()

                    def to_a_reader():
                        sender.sock.sendall(b"".join(ping(sender.next_id(), reader.client.inst_id, "x" * MIB)
                                                     for _ in range(pings)))
                        self.engine_call(sender, within=sender.timeout)
                    self.measure(to_a_reader)
                    deaf = self.client("client.deaf")
                    target = ENGINE_INSTANCE if source == "KOVA_SIMULATION_TIME_EVENT" else GLOBAL_INSTANCE
                    subscriber = self.answering("client.subscriber", subscribe=(source, target))
                    flood = threading.Thread(target=lambda: [
                        subscriber.send(ping(subscriber.client.next_id(), deaf.inst_id, "x" * MIB))
                        for _ in range(pings)], daemon=True)
                    flood.start()
                    flood.join(timeout=self.within)
                    self.assertFalse(flood.is_alive(), "the subscriber's flood is not read")
                    if target == ENGINE_INSTANCE:
                        # The simulation stops and runs again, each once the subscriber has answered its event.
                        for method, running in (("simulationTime_stop", False), ("simulationTime_run", True)):
                            self.engine_call(method=method)
                            deadline = time.monotonic() + self.within
                            while not any(is_time_event(m) and fields(m).get("RUNNING") is running
                                          for m in subscriber.asked):
                                self.assertLess(time.monotonic(), deadline, "%s: no event answered (%s)"
                                                % (method, subscriber.ended))
                                time.sleep(0.01)
                            subscriber.asked.clear()
                            answer, _ = self.engine_call()
                            self.assertIs(running, answer["result"]["running"], method)
                    self.assert_served(source)
                finally:
                    self.end()

    def test_notifications_to_a_client_that_never_reads_hold_nobody_else(self):
        self.start()
        try:
            data = "n" * 200000
            reader = self.answering("client.reader")
            sender = self.client()

            def to_a_reader():
                sender.sock.sendall(notes(reader.client.inst_id, data, 100))
                self.engine_call(sender)
            self.measure(to_a_reader)
            deaf = self.client("client.deaf")
            self.pour_until_still(sender, notes(deaf.inst_id, data, 100), drain=True)
            for _ in range(3):
                _, took = self.engine_call()
                self.assertLess(took, 2 + self.within - ANSWER_WITHIN, "another client's engine call waited")
            self.assert_served("notifications")
        finally:
            self.end()

    def test_answers_to_a_client_that_never_reads_cost_the_process_its_bound(self):
        # Few sanitizer builds keep freed memory aside; this one measures what the process holds.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=16"]))
        self.start(env=env)
        try:
            answerer = self.answering("client.answerer", result="r" * 200000)
            deaf = self.client("client.deaf")
            pid = self.platform.process.pid
            before = resident_bytes(pid, "VmRSS")
            with open("/proc/%d/clear_refs" % pid, "w") as refs:
                refs.write("5")  # the peak from here on
            self.pour_until_still(deaf, b"".join(ping(deaf.next_id(), answerer.client.inst_id)
                                                 for _ in range(2000)))
            # Until the answers to what it had sent are all made.
            deadline = time.monotonic() + 120
            answered, at = answerer.requests, time.monotonic()
            while time.monotonic() - at < STILL:
                self.assertLess(time.monotonic(), deadline, "the answers never stood still")
                time.sleep(0.1)
                if answerer.requests != answered:
                    answered, at = answerer.requests, time.monotonic()
            grown = resident_bytes(pid, "VmHWM") - before
            self.assertLess(grown, 150 * MIB, "the process grew by %d MiB" % (grown // MIB))
            self.assert_gone(deaf.inst_id, "the client that never reads")
            self.assert_served("answers")
        finally:
            self.end()

    def test_an_answer_on_another_connection_of_the_caller_reaches_its_caller(self):
        self.start()
        try:
            asked = KovaClient(self.platform.port)
            self.clients.append(asked)
            asked.register("client.asked")
            answers_for_it = self.client()
            request_id = self.other.start("client_question", asked.inst_id)
            question = asked.read_message()
            self.assertEqual(request_id, question["id"])
            answers_for_it.send({"jsonrpc": "2.0", "id": question["id"], "result": 42})
            self.assertEqual(42, self.other.answer(request_id, timeout=self.within)["result"])
            self.assert_served("an answer on another connection")
        finally:
            self.end()

    def test_a_send_limit_of_0_or_1_throttles_and_serves(self):
        for limit in ("0", "1"):
            with self.subTest(limit):
                self.start(env=dict(os.environ, KOVA_SEND_BUFFER_LIMIT=limit, KOVA_TCP_SEND_BUFFER_LIMIT=limit))
                try:
                    self.other.subscribe("KOVA_SIMULATION_TIME_EVENT", ENGINE_INSTANCE)
                    # Running first, so that the stop is a change that the events report.
                    deadline = time.monotonic() + 60
                    while not self.engine_call()[0]["result"]["running"]:
                        self.assertLess(time.monotonic(), deadline, "the firmware never ran")
                        time.sleep(0.05)
                    self.engine_call(method="simulationTime_stop")
                    self.other.wait_for(is_time_event, timeout=self.within)
                    core = self.other.instance(CORE)
                    data = self.other.call("memory_read", core, spaceId=0, address=RAM, byteWidth=1, count=MIB)
                    self.assertTrue(data["data"])
                    self.assert_served("send limit " + limit)
                finally:
                    self.end()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

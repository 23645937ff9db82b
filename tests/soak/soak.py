#!/usr/bin/env python3
"""Soaks rv32-platform on loopback: many debuggers at once, hostile ones among them, runs ended by every road.

Usage: soak.py PROGRAM [--seed N] [--long] [--runs N] [--connections N] [--parallel N] [--prompt SECONDS]

Three phases, each bounded in time, all traffic to 127.0.0.1:
- runs: each run starts the platform with both servers and a dump, lets CLIENTS clients of both protocols work on
  it at random (hostile ones among them, and synchronous watchers of the registry and the time that come and go),
  and ends it at a random moment by one of its roads: the program's exit, a
  shutdown request (Kova or VEPU), the wall-clock limit, or Ctrl-C. The process must exit promptly with the road's
  status and leave a complete dump in which each well-behaved client's memory holds what it wrote. Among the Kova
  clients are a synchronous subscriber of the registry's and the engine's time events that answers each of them,
  silent clients that never answer what is sent to them, pingers that send them requests and must still get their
  own calls answered at once, a prankster that calls the built-in callbacks of the global instance and of the
  engine (fake registry events among them) and must be refused without harm, and flooders that pour large requests,
  each followed by a fake answer of its own, on a client that never reads, and must still find the engine answering
  at once on another connection of theirs.
- churn: one platform sees CONNECTIONS connections come and go; afterwards its descriptors and threads are those
  of the start, and its resident memory has stopped growing.
- parallel: PARALLEL platforms start at once, some are killed with SIGKILL; every other one gets ports of its own
  and answers for its own memory, and so do those started after the kills.

Every platform of the soak listens on ports of its own blocks, away from the default ranges, where the platforms
and clients of everybody else on the machine meet: a client there that addresses a platform by a port number must
not end a run of the soak, nor a soak's client a platform of theirs. A failed run's report holds the platform's
output and when each failure came, seen from the run's start and from the moment its end was asked for.

The seed is printed first; passing it again repeats the same choices (the timing of threads still varies).
Exits 0 when every check held, else 1 with the failures listed."""
import argparse
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from kova_client import E_UNKNOWN_EVENT_STREAM_ID, ENGINE_INSTANCE, GLOBAL_INSTANCE, KovaClient, KovaError  # noqa: E402
import vepu_client as vepu  # noqa: E402

RAM = 0x80000000
REGIONS = RAM + 0x10000  # each well-behaved client owns REGION_SIZE bytes from here on
REGION_SIZE = 0x100
CLIENTS = 48  # room for every client of KINDS
DUMP_SIZE = 0x10000 + CLIENTS * REGION_SIZE
EXIT_STATUS = 3
CORE = "component.sys.cpu0"
PC_REGISTER = 32
CALL_TIMEOUT = 30.0
# The statuses of the roads: the wall-clock limit counts as an error of the run.
ROAD_STATUS = {"exit": EXIT_STATUS, "kova-shutdown": 0, "vepu-shutdown": 0, "limit": 1, "ctrl-c": 0}
ROADS = list(ROAD_STATUS)
# Clients whose calls must all be answered while the run goes on.
CHECKED = ("kova", "vepu", "subscriber", "pinger", "prankster", "flooder")
# Callbacks that only the global instance may send; any other sender is refused.
REGISTRY_CALLBACK = "ec_KovaInstance_KOVA_INSTANCE_REGISTRY_CHANGED"
BUILT_IN_CALLBACKS = ("ec_KovaInstance_UNREGISTERED", "ec_KovaInstance_KOVA_SHUTDOWN_LEAVE", REGISTRY_CALLBACK)
# The most requests that one pinger leaves unanswered at a time, and how long its own call to the engine may take
# meanwhile: runs are short, so a call held up until the silent clients leave would otherwise go unnoticed.
MAX_OWED = 256
# A flooder's requests: large ones, far more of them than the send limit takes, each followed by a fake answer.
FLOOD_DATA = "f" * (200 * 1024)
FLOOD_REQUESTS = 200
PINGER_PROMPT = 1.5
# The most of a failed platform's output that a report shows: its end, where the failure is.
REPORT_TAIL = 64 * 1024


class Failure(Exception):
    """A call answered with an error."""


class Mismatch(Exception):
    """Memory that does not hold what its client wrote: a fault at any moment."""


# ---- the firmware


def encode_i(rd, rs1, imm, opcode=0x13, funct3=0):
    return (imm & 0xFFF) << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode


def firmware(iterations):
    """Counts t0 down from iterations and exits with EXIT_STATUS; None loops for ever."""
    if iterations is None:
        return struct.pack("<I", 0x0000006F)  # jal x0, 0
    upper, lower = (iterations + 0x800) >> 12, iterations & 0xFFF
    words = [
        (upper & 0xFFFFF) << 12 | 5 << 7 | 0x37,  # lui t0, upper
        encode_i(5, 5, lower),  # addi t0, t0, lower
        encode_i(5, 5, -1),  # loop: addi t0, t0, -1
        0xFE029EE3,  # bne t0, x0, loop
        encode_i(10, 0, EXIT_STATUS),  # addi a0, x0, EXIT_STATUS
        encode_i(17, 0, 93),  # addi a7, x0, 93
        0x00000073,  # ecall
    ]
    return struct.pack("<%dI" % len(words), *words)


# ---- ports

# Where a platform's servers listen by default, and where guides, scripts and other people's clients look for one:
# the platforms of everybody on the machine come and go there, and a client that addresses a platform by a port
# number of these ranges reaches whichever platform holds that number at the time.
DEFAULT_RANGES = {"Kova": range(7100, 7164), "VEPU": range(7000, 7064)}
BLOCK = 64  # the ports of one server's own block: room for every platform of the parallel phase
LOWEST_BLOCK_PORT = 20000
_blocks = []
_blocks_lock = threading.Lock()  # guards _blocks: platforms of the parallel phase start on threads of their own


def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def own_blocks():
    """The first ports of the Kova and the VEPU block in which every platform of this soak listens, chosen once: out
    of the default ranges and below the ports that the system gives to clients, and free when chosen. A platform
    takes the first free port of its block, so another soak that chose the same block only moves it along."""
    with _blocks_lock:
        if not _blocks:
            _blocks.extend(choose_blocks())
        return tuple(_blocks)


def choose_blocks():
    """A free pair of blocks, at random among those between LOWEST_BLOCK_PORT and the ports for clients."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            clients_from = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        clients_from = 32768
    starts = range(LOWEST_BLOCK_PORT, max(LOWEST_BLOCK_PORT + 1, clients_from - 2 * BLOCK + 1), 2 * BLOCK)
    pick = random.SystemRandom()
    start = pick.choice(starts)
    for _ in range(100):
        if all(free(port) for port in range(start, start + 2 * BLOCK)):
            break
        start = pick.choice(starts)
    return [start, start + BLOCK]


def listening_options(blocks):
    """The options that put a platform's servers on their blocks, on 127.0.0.1."""
    kova, vepu = blocks
    return ["--kova-port-range", "%d:%d" % (kova, kova + BLOCK - 1),
            "-C", "REMOTE_CONNECTION.VEPUServer.enable_remote_vepu=1",
            "-C", "REMOTE_CONNECTION.VEPUServer.listen_address=127.0.0.1",
            "-C", "REMOTE_CONNECTION.VEPUServer.port=%d" % vepu,
            "-C", "REMOTE_CONNECTION.VEPUServer.range=%d" % (BLOCK - 1)]


# ---- the platform process


class Platform:
    """One rv32-platform with both servers on the soak's own blocks of ports, its ports read from its output."""

    def __init__(self, program, workdir, image, extra=(), dump=True, env=None):
        self.workdir = workdir
        self.image_path = os.path.join(workdir, "image.bin")
        with open(self.image_path, "wb") as f:
            f.write(image)
        self.dump_path = os.path.join(workdir, "dump.bin")
        args = [program, "-q", "-I", "-S", "-R", "-p", "--data", "%s@0x%x" % (self.image_path, RAM),
                *listening_options(own_blocks())]
        if dump:
            args += ["--dump", "%s@0x%x,%d" % (self.dump_path, RAM, DUMP_SIZE)]
        self.stderr = open(os.path.join(workdir, "stderr.txt"), "w+")
        self.process = subprocess.Popen([*args, *extra], stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                        cwd=workdir, start_new_session=True, env=env)
        self.pid = self.process.pid
        self.ports = {}
        self.output = []
        ready = threading.Event()
        self.reader = threading.Thread(target=self._read, args=(ready,), daemon=True)
        self.reader.start()
        ready.wait(60)

    def _read(self, ready):
        for line in self.process.stdout:
            self.output.append(line)
            words = line.split()
            if "listening to port" in line:
                self.ports[words[0]] = int(words[-1])
                if len(self.ports) == 2:
                    ready.set()
        ready.set()

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def close(self):
        self.kill()
        self.reader.join(10)
        self.process.stdout.close()
        self.stderr.close()

    def errors(self):
        """Its standard output and standard error, also once it is closed."""
        with open(self.stderr.name) as f:
            return "".join(self.output) + f.read()

    def report(self):
        """What explains a failed run: a sanitizer's first report, else the end of the output."""
        text = self.errors()
        for mark in ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            at = text.find(mark)
            if at >= 0:
                return text[max(0, at - 200):at + 40000]
        if len(text) > REPORT_TAIL:
            return "[the first %d characters left out]\n" % (len(text) - REPORT_TAIL) + text[-REPORT_TAIL:]
        return text

    def counts(self):
        """Open descriptors, threads and resident KiB."""
        fds = len(os.listdir("/proc/%d/fd" % self.pid))
        tasks = len(os.listdir("/proc/%d/task" % self.pid))
        with open("/proc/%d/status" % self.pid) as f:
            rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        return fds, tasks, rss


# ---- clients


class Answers(KovaClient):
    """A Kova client with one call outstanding at a time, which holds that every answer is to that call: an answer to
    no call, or a second one, is a fault. Notifications are read and dropped."""

    def __init__(self, port, timeout):
        super().__init__(port, timeout=timeout)

    def call(self, method, instId=None, **params):
        """The whole answer message, with "result" or "error"."""
        message = self.answer(self.start(method, instId, **params))
        self.notifications.clear()
        if self.answers:
            raise Failure("%s: an answer to no pending call, id %r" % (method, next(iter(self.answers))))
        return message

    def register(self, name="client.soak", uniquify=True):
        try:
            return super().register(name, uniquify)
        except Exception as e:
            if isinstance(e, (EOFError, OSError)):
                raise
            raise Failure("registration refused: %r" % (e,))


def result(answer):
    if answer.get("error") is not None:
        raise Failure("refused: %r" % (answer["error"],))
    return answer.get("result")


def words_of(data):
    padded = data + b"\0" * (-len(data) % 8)
    return list(struct.unpack("<%dQ" % (len(padded) // 8), padded))


def vepu_frame(payload):
    return struct.pack("<I", len(payload)) + payload


# A version 2.0 call of 64 KiB from the start of RAM: call, address (kind, space, address), count, unit, side effects.
VEPU_READ_64K = struct.pack("<II", 0, 25) + struct.pack("<III", 0, 0, RAM) + struct.pack("<III", 65536, 1, 0)


def bytes_of(words, count):
    return struct.pack("<%dQ" % len(words), *words)[:count]


class Worker(threading.Thread):
    """One client of the run; kind says how it behaves."""

    def __init__(self, run, index, kind, rng):
        super().__init__(daemon=True)
        self.run_ = run
        self.index = index
        self.kind = kind
        self.rng = rng
        self.region = REGIONS + index * REGION_SIZE
        self.confirmed = bytes(REGION_SIZE)  # what a dump must hold, unless pending got there first
        self.pending = None
        self.failure = None
        self.failed_at = None
        self.calls = 0
        self.ended_at = None

    def fail(self, text):
        if self.failure is None:
            self.failure = "client %d (%s): %s" % (self.index, self.kind, text)
            self.failed_at = time.monotonic()

    def run(self):
        try:
            getattr(self, "behave_" + self.kind.replace("-", "_"))()
        except socket.timeout:
            if self.kind in CHECKED:
                self.fail("a call was not answered within %gs" % CALL_TIMEOUT)
        except Mismatch as e:
            self.fail(str(e))
        except (Failure, EOFError, OSError, AssertionError) as e:
            # Refusals and closed connections are the end of the run reaching this client; before it, a fault.
            self.ended_at = time.monotonic()
            if self.kind in CHECKED and self.run_.alive_at(self.ended_at, grace=1.0):
                self.fail("%s while the run went on: %r" % ("refused" if isinstance(e, Failure) else "dropped", e))
        except Exception as e:  # a fault of the soak itself must be seen too
            self.fail("unexpected %r" % (e,))

    def going(self):
        return not self.run_.stopping.is_set()

    # well-behaved Kova client: memory, registers, events, run and stop

    def behave_kova(self):
        client = Answers(self.run_.ports["Kova"], CALL_TIMEOUT)
        me = client.register("client.soak%d" % self.index)
        core = result(client.call("instanceRegistry_getInstanceInfoByName", instName=CORE))["instId"]
        resources = result(client.call("resource_getList", instId=core))
        pc = next(r["rscId"] for r in resources if r["name"] == "pc")
        streams = []
        while self.going():
            action = self.rng.choice(["read", "write", "write", "register", "subscribe", "stop-run", "time"])
            if action == "stop-run" and not self.run_.run_control.is_set():
                action = "time"
            self.calls += 1
            if action == "read":
                self.kova_check_read(client, core)
            elif action == "write":
                data = bytes(self.rng.getrandbits(8) for _ in range(REGION_SIZE))
                offset = self.rng.randrange(0, REGION_SIZE, 8)
                count = self.rng.randrange(1, REGION_SIZE - offset + 1)
                self.pending = self.confirmed[:offset] + data[:count] + self.confirmed[offset + count:]
                answer = client.call("memory_write", instId=core, spaceId=0, address=self.region + offset,
                                     byteWidth=1, count=count, data=words_of(data[:count]))
                if answer.get("error") is not None or answer["result"].get("error"):
                    raise Failure("memory_write failed: %r" % (answer,))
                self.confirmed, self.pending = self.pending, None
                self.kova_check_read(client, core)
            elif action == "register":
                answer = client.call("resource_read", instId=core, rscIds=[pc])
                if answer.get("error") is not None:
                    raise Failure("resource_read failed: %r" % (answer,))
            elif action == "subscribe":
                # A few streams at a time: each one is one more notification of every run and stop.
                source = result(client.call("event_getEventSource", name="KOVA_SIMULATION_TIME_EVENT"))
                streams.append(result(client.call("eventStream_create", evSrcId=source["evSrcId"], ecInstId=me)))
                if len(streams) > 3 or self.rng.random() < 0.5:
                    result(client.call("eventStream_destroy", esId=streams.pop(0)))
            elif action == "stop-run":
                client.call("simulationTime_stop")
                client.call("simulationTime_run")
            else:
                client.call("simulationTime_get")
        client.sock.close()

    def kova_check_read(self, client, core):
        answer = client.call("memory_read", instId=core, spaceId=0, address=self.region, byteWidth=1,
                             count=REGION_SIZE)
        if answer.get("error") is not None or answer["result"].get("error"):
            raise Failure("memory_read failed: %r" % (answer,))
        if bytes_of(answer["result"]["data"], REGION_SIZE) != self.confirmed:
            raise Mismatch("memory at 0x%x does not hold what this client wrote" % self.region)

    # well-behaved VEPU client: memory, registers, stop, step and continue

    def behave_vepu(self):
        client = vepu.Client(self.run_.ports["VEPU"], version=(7, 1), target="sys.cpu0")
        client.sock.settimeout(CALL_TIMEOUT)
        while self.going():
            action = self.rng.choice(["read", "write", "write", "register", "stop-step-continue"])
            if action == "stop-step-continue" and not self.run_.run_control.is_set():
                action = "register"
            self.calls += 1
            client.callbacks.clear()
            if action == "read":
                self.vepu_check_read(client)
            elif action == "write":
                data = bytes(self.rng.getrandbits(8) for _ in range(REGION_SIZE))
                offset = self.rng.randrange(REGION_SIZE)
                count = self.rng.randrange(1, REGION_SIZE - offset + 1)
                self.pending = self.confirmed[:offset] + data[:count] + self.confirmed[offset + count:]
                body = client.call(24, client.address(self.region + offset) + struct.pack("<II", count, 1) +
                                   data[:count] + b"\0")
                if body != struct.pack("<II", count, 0):
                    raise Failure("memory write answered %r" % (body,))
                self.confirmed, self.pending = self.pending, None
                self.vepu_check_read(client)
            elif action == "register":
                client.read_registers([PC_REGISTER])
            else:
                client.call(18)
                client.call(15, struct.pack("<I", self.rng.randrange(1, 100)) + b"\0\0")
                client.call(17)
        client.sock.close()

    def vepu_check_read(self, client):
        data, status = client.read_memory(self.region, REGION_SIZE)
        if status != 0:
            raise Failure("memory read answered status %d" % status)
        if data != self.confirmed:
            raise Mismatch("memory at 0x%x does not hold what this client wrote (status %d)" % (self.region, status))

    # Kova clients that others wait for, or that wait for others

    def behave_subscriber(self):
        """Subscribes synchronously to the registry's changes and to the engine's time event, and answers each event
        as it is read (the client answers every request it reads); now and then it makes a call, and renews a
        stream."""
        client = Answers(self.run_.ports["Kova"], CALL_TIMEOUT)
        me = client.register("client.soak.subscriber%d" % self.index)
        sources = [("KOVA_INSTANCE_REGISTRY_CHANGED", GLOBAL_INSTANCE), ("KOVA_SIMULATION_TIME_EVENT", ENGINE_INSTANCE)]
        streams = {}
        for name, inst in sources:
            source = result(client.call("event_getEventSource", instId=inst, name=name))
            streams[name] = result(client.call("eventStream_create", instId=inst, evSrcId=source["evSrcId"],
                                               ecInstId=me, syncEc=True))
        while self.going():
            self.calls += 1
            client.receive(0.1)
            client.notifications.clear()
            if client.answers:
                raise Failure("an answer to no pending call, id %r" % (next(iter(client.answers)),))
            if self.rng.random() < 0.1:
                result(client.call("instanceRegistry_getList", prefix="client"))
            if self.rng.random() < 0.05:
                name, inst = self.rng.choice(sources)
                result(client.call("eventStream_destroy", instId=inst, esId=streams[name]))
                source = result(client.call("event_getEventSource", instId=inst, name=name))
                streams[name] = result(client.call("eventStream_create", instId=inst, evSrcId=source["evSrcId"],
                                                   ecInstId=me, syncEc=True))
        client.sock.close()

    def behave_silent(self):
        """A registered client that reads what comes and never answers any of it."""
        client = KovaClient(self.run_.ports["Kova"], timeout=CALL_TIMEOUT)
        client.register("client.soak.silent%d" % self.index)
        client.sock.settimeout(0.2)
        while self.going():
            try:
                client.read_message()
            except socket.timeout:
                pass
        client.sock.close()

    def behave_pinger(self):
        """Sends bursts of requests to the silent clients, which they never answer, and between them calls the engine:
        what others owe this client must not hold up its own calls."""
        client = KovaClient(self.run_.ports["Kova"], timeout=CALL_TIMEOUT)
        client.register("client.soak.pinger%d" % self.index)
        owed = set()

        def call(method, instId=None, **params):
            message = client.answer(client.start(method, instId, **params))
            client.notifications.clear()
            for request_id in [r for r in client.answers if r in owed]:
                owed.discard(request_id)
                del client.answers[request_id]
            if client.answers:
                raise Failure("%s: an answer to no pending call, id %r" % (method, next(iter(client.answers))))
            return result(message)

        while self.going():
            self.calls += 1
            silent = [i["instId"] for i in call("instanceRegistry_getList", prefix="client.soak")
                      if i["instName"].startswith("client.soak.silent")]
            if silent and len(owed) < MAX_OWED:
                target = self.rng.choice(silent)
                for k in range(self.rng.randrange(1, 80)):
                    owed.add(client.start("instance_ping", target, payload=k))
            started = time.monotonic()
            try:
                call("simulationTime_get", ENGINE_INSTANCE)
            except (EOFError, OSError):
                # Also the end of the run: then only a call that had waited long before it counts.
                if self.run_.alive_at(started + PINGER_PROMPT):
                    self.fail("with %d requests owed to it, its call to the engine was not answered within %gs" %
                              (len(owed), PINGER_PROMPT))
                raise
        client.sock.close()

    def behave_prankster(self):
        """Calls the built-in callbacks of the global instance and of the engine, directly or in a batch, which must
        refuse them: among them fake registry events that say the prankster left. The registry, the engine, their
        properties and the prankster's own streams of their events must be as before."""
        client = Answers(self.run_.ports["Kova"], CALL_TIMEOUT)
        own = client.register("client.soak.prankster%d" % self.index)
        streams = []
        for source, owner in (("KOVA_INSTANCE_REGISTRY_CHANGED", GLOBAL_INSTANCE),
                              ("KOVA_SIMULATION_TIME_EVENT", ENGINE_INSTANCE)):
            info = result(client.call("event_getEventSource", instId=owner, name=source))
            streams.append((owner, result(client.call("eventStream_create", instId=owner, evSrcId=info["evSrcId"],
                                                      ecInstId=own))))
        while self.going():
            self.calls += 1
            target = self.rng.choice([GLOBAL_INSTANCE, ENGINE_INSTANCE])
            method = self.rng.choice(BUILT_IN_CALLBACKS)
            event_fields = {"EVENT": "removed", "INST_ID": own} if method == REGISTRY_CALLBACK else {}
            event = dict(esId=self.rng.randrange(8), fields=event_fields, time=0, sInstId=GLOBAL_INSTANCE)
            how = self.rng.choice(["notify", "call", "batch"])
            if how == "notify":
                client.notify(method, target, **event)
            elif how == "call":
                if client.call(method, instId=target, **event).get("error") is None:
                    raise Failure("%s on instance %d was carried out" % (method, target))
            else:
                inner = {"jsonrpc": "2.0", "id": 1, "method": method, "params": dict(event, instId=target)}
                through = self.rng.choice([GLOBAL_INSTANCE, ENGINE_INSTANCE])
                answered = result(client.call("batch_call", instId=through, calls=[inner]))["results"][0]
                if answered.get("error") is None:
                    raise Failure("%s on instance %d was carried out in a batch of instance %d" %
                                  (method, target, through))
            for owner, esId in streams:
                # Not every source reports a state, but each knows its streams.
                state = client.call("eventStream_getState", instId=owner, esId=esId).get("error") or {}
                if state.get("code") == E_UNKNOWN_EVENT_STREAM_ID:
                    raise Failure("its stream %d of instance %d is gone" % (esId, owner))
            result(client.call("simulationTime_get", instId=ENGINE_INSTANCE))
            for info in result(client.call("instanceRegistry_getList", prefix="framework", getProperties=True)):
                if "instId" not in info.get("properties", {}):
                    raise Failure("instance %d lost its properties: %r" % (info["instId"], info))
        client.sock.close()

    def behave_flooder(self):
        """Pours large requests on a client of its own that never reads, each followed by an answer of its own id, as
        if the recipient had answered; it reads and drops what comes back. Only the flooder may be held back: on a
        third connection the engine must answer it at once all the while. Now and then it starts afresh."""
        prompt = Answers(self.run_.ports["Kova"], CALL_TIMEOUT)
        prompt.register("client.soak.flooder%d.prompt" % self.index)
        while self.going():
            deaf = KovaClient(self.run_.ports["Kova"], timeout=CALL_TIMEOUT)
            deaf.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            target = deaf.register("client.soak.flooder%d.deaf" % self.index)
            flood = KovaClient(self.run_.ports["Kova"], timeout=CALL_TIMEOUT)
            flood.register("client.soak.flooder%d" % self.index)
            burst = bytearray()
            for _ in range(FLOOD_REQUESTS):
                request_id = flood.next_id()
                for message in ({"jsonrpc": "2.0", "id": request_id, "method": "instance_ping",
                                 "params": {"instId": target, "data": FLOOD_DATA}},
                                {"jsonrpc": "2.0", "id": request_id, "result": None}):
                    text = json.dumps(message).encode()
                    burst += b"KovaJson:%d:" % len(text) + text + b"\n"
            stay = time.monotonic() + self.rng.uniform(0.5, 3.0)
            done = threading.Event()

            def pour():
                view = memoryview(burst)
                sent = 0
                while sent < len(burst) and not done.is_set():
                    try:
                        sent += flood.sock.send(view[sent:sent + 0x10000])
                    except socket.timeout:
                        pass
                    except OSError:
                        return

            def drain():
                while not done.is_set():
                    try:
                        if not flood.sock.recv(65536):
                            return
                    except socket.timeout:
                        pass
                    except OSError:
                        return

            flood.sock.settimeout(0.1)
            threads = [threading.Thread(target=pour, daemon=True), threading.Thread(target=drain, daemon=True)]
            for thread in threads:
                thread.start()
            try:
                while time.monotonic() < stay and self.going():
                    self.calls += 1
                    started = time.monotonic()
                    try:
                        result(prompt.call("simulationTime_get", instId=ENGINE_INSTANCE))
                    except (EOFError, OSError):
                        if self.run_.alive_at(started + PINGER_PROMPT):
                            self.fail("while it flooded a client that never reads, its call to the engine on "
                                      "another connection was not answered within %gs" % PINGER_PROMPT)
                        raise
                    if time.monotonic() - started > PINGER_PROMPT and self.run_.alive_at(started + PINGER_PROMPT):
                        self.fail("while it flooded a client that never reads, the engine took %.1fs to answer" %
                                  (time.monotonic() - started))
            finally:
                done.set()
                for thread in threads:
                    thread.join(CALL_TIMEOUT)
                deaf.close()
                flood.close()
        prompt.close()

    # hostile clients: each costs only its own connection

    def hostile_socket(self):
        port = self.run_.ports[self.rng.choice(["Kova", "VEPU"])]
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        return sock, port == self.run_.ports["Kova"]

    def behave_garbage(self):
        while self.going():
            sock, kova = self.hostile_socket()
            head = b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson, KovaU64Json\r\n\r\n" if kova else b""
            if self.rng.random() < 0.5:
                head = b""
            junk = bytes(self.rng.getrandbits(8) for _ in range(self.rng.randrange(1, 4096)))
            try:
                sock.sendall(head + junk)
                sock.settimeout(self.rng.choice([0.05, 0.5]))
                while sock.recv(65536):
                    pass
            except OSError:
                pass
            sock.close()

    def behave_killed(self):
        """Sends a call, or part of one, and disappears with a reset, without reading the answer."""
        while self.going():
            sock, kova = self.hostile_socket()
            if kova:
                sock.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n")
                call = b'{"jsonrpc":"2.0","id":1,"method":"instanceRegistry_getList","params":{"instId":0}}'
                frame = b"KovaJson:%d:" % len(call) + call + b"\n"
            else:
                frame = vepu_frame(struct.pack("<I", 7) + b"sys.cpu0\0") + vepu_frame(VEPU_READ_64K)
            cut = self.rng.randrange(1, len(frame) + 1)
            try:
                sock.sendall(frame[:cut])
            except OSError:
                pass
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            time.sleep(self.rng.random() * 0.05)

    def behave_deaf(self):
        """Asks for much and stops reading, then closes."""
        while self.going():
            sock, kova = self.hostile_socket()
            if kova:
                sock.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n")
                call = (b'{"jsonrpc":"2.0","id":1,"method":"resource_getList","params":{"instId":%d}}' %
                        self.rng.randrange(1, 8))
                request = b"KovaJson:%d:" % len(call) + call + b"\n"
            else:
                sock.sendall(vepu_frame(struct.pack("<I", 7) + b"sys.cpu0\0"))
                request = vepu_frame(VEPU_READ_64K)
            sock.settimeout(0.5)
            deadline = time.monotonic() + self.rng.random() * 2
            try:
                while time.monotonic() < deadline and self.going():
                    sock.sendall(request * 16)
            except OSError:
                pass
            sock.close()


    def behave_watcher(self):
        """Watches the registry and the simulation time synchronously, answering each event as it comes, and now
        and then leaves and comes back: every registration, removal, run and stop waits for its answers."""
        while self.going():
            client = KovaClient(self.run_.ports["Kova"], timeout=CALL_TIMEOUT)
            try:
                client.register("client.soak.watcher%d" % self.index)
                for source in ("KOVA_INSTANCE_REGISTRY_CHANGED", "KOVA_SIMULATION_TIME_EVENT"):
                    client.subscribe(source, sync=True)
                stay = time.monotonic() + self.rng.uniform(0.1, 2.0)
                while time.monotonic() < stay and self.going():
                    client.receive(0.1)
                    client.notifications.clear()
            except KovaError as e:
                raise Failure(str(e))
            finally:
                client.close()


KINDS = (["kova"] * 10 + ["vepu"] * 10 + ["garbage"] * 4 + ["killed"] * 4 + ["deaf"] * 4 + ["subscriber"] +
         ["silent"] * 2 + ["pinger"] * 2 + ["prankster"] + ["watcher"] * 2 + ["flooder"])
assert len(KINDS) <= CLIENTS


# ---- the phases


class Run:
    """One run of the platform with its clients, ended by one road."""

    def __init__(self, args, rng, number, road, workdir):
        self.args = args
        self.rng = rng
        self.number = number
        self.road = road
        self.workdir = workdir
        self.stopping = threading.Event()
        # While set, well-behaved clients also stop, step and resume the core.
        self.run_control = threading.Event()
        self.run_control.set()
        self.trigger_at = None
        self.exited_at = None
        self.ports = {}

    def alive_at(self, moment, grace=0.0):
        """Whether the run had not yet been told to end at moment."""
        if self.road == "exit":
            return False  # the program decides when it ends
        return self.trigger_at is None or moment + grace < self.trigger_at

    def execute(self):
        failures = []
        lifetime = self.rng.uniform(0.5, self.args.run_seconds)
        iterations = None
        extra = []
        if self.road == "exit":
            # Two instructions an iteration: the program ends after about lifetime seconds of running.
            iterations = max(1000, int(lifetime * self.args.instructions_per_second / 2))
        elif self.road == "limit":
            extra = ["-T", "%.2f" % lifetime]
            # The limit counts from the start of the simulation, which comes after this moment.
            self.trigger_at = time.monotonic() + lifetime
        platform = Platform(self.args.program, self.workdir, firmware(iterations), extra)
        try:
            self.observe(platform, lifetime, failures)
        finally:
            platform.close()
        if failures:
            # What the platform said explains the failure, whatever it was: it goes with it.
            failures.append("run %d: the platform's output:\n%s" % (self.number, platform.report()))
        return failures

    def observe(self, platform, lifetime, failures):
        """Runs the clients on the started platform, ends the run by its road and adds what failed."""
        self.ports = platform.ports
        if len(self.ports) != 2:
            failures.append("run %d: the servers did not start" % self.number)
            return
        workers = [Worker(self, i, kind, random.Random(self.rng.getrandbits(32))) for i, kind in
                   enumerate(KINDS)]
        for worker in workers:
            worker.start()
        start = time.monotonic()
        if self.road in ("exit", "limit"):
            status = platform.wait(lifetime)
            if status is None and self.road == "exit":
                # Clients that keep stopping the core would put the end off without bound.
                self.run_control.clear()
            if status is None:
                status = platform.wait(max(60.0, self.args.run_seconds * 8) + self.args.prompt)
            self.exited_at = time.monotonic()
        else:
            time.sleep(lifetime)
            self.trigger_at = time.monotonic()
            ended = platform.process.poll()
            if ended is None:
                self.trigger(platform)
            else:
                # Its ports may be someone else's by now, who must not get this end.
                failures.append("run %d (%s): the platform had ended with status %d before its end was asked for" %
                                (self.number, self.road, ended))
            status = platform.wait(self.args.prompt)
            self.exited_at = time.monotonic()
            if status is not None and self.exited_at - self.trigger_at > self.args.prompt:
                status = None
        self.stopping.set()
        if status is None:
            failures.append("run %d (%s): did not exit within %gs" % (self.number, self.road, self.args.prompt))
            failures.append("run %d: the threads of the hung platform:\n%s" % (self.number, stacks(platform.pid)))
            try:
                os.kill(platform.pid, signal.SIGABRT)
            except ProcessLookupError:
                pass  # it ended while its threads were listed: the failure is reported all the same
            platform.wait(10)
        elif status != ROAD_STATUS[self.road]:
            failures.append("run %d (%s): exit status %d, expected %d" %
                            (self.number, self.road, status, ROAD_STATUS[self.road]))
        for worker in workers:
            worker.join(CALL_TIMEOUT + 10)
            if worker.is_alive():
                failures.append("run %d: client %d (%s) hangs" % (self.number, worker.index, worker.kind))
            elif worker.failure:
                failures.append("run %d (%s): %s (%s)" % (self.number, self.road, worker.failure,
                                                          self.moment(worker.failed_at, start)))
        if status is not None:
            failures += self.check_dump(platform, workers)
        calls = sum(w.calls for w in workers)
        print("run %3d %-13s %5.1fs status %s, %d calls" %
              (self.number, self.road, time.monotonic() - start, status, calls), flush=True)

    def moment(self, at, start):
        """When at was, in the run's own terms."""
        text = "%.2fs into the run" % (at - start)
        if self.trigger_at is not None:
            text += ", %.2fs %s its end was asked for" % (abs(self.trigger_at - at),
                                                         "before" if at < self.trigger_at else "after")
        return text

    def trigger(self, platform):
        if self.road == "ctrl-c":
            os.kill(platform.pid, signal.SIGINT)
            return
        try:
            if self.road == "kova-shutdown":
                client = Answers(self.ports["Kova"], CALL_TIMEOUT)
                client.register("client.soak.shutdown")
                client.call("simulation_requestShutdown")
            else:
                broker = vepu.Client(self.ports["VEPU"], target="_BROKER_CHANNEL_")
                broker.call(163, struct.pack("<I", 1) + broker.addr(0x11) + broker.addr(0x22) + b"\1\1\1")
                broker.send(struct.pack("<III", 0, 161, 1))
        except (OSError, EOFError, AssertionError):
            pass  # the end may close the connection before its answer

    def check_dump(self, platform, workers):
        name = "run %d (%s): " % (self.number, self.road)
        try:
            with open(platform.dump_path, "rb") as f:
                dump = f.read()
        except OSError as e:
            return [name + "no dump: %s" % e]
        if len(dump) != DUMP_SIZE:
            return [name + "the dump has %d bytes, not %d" % (len(dump), DUMP_SIZE)]
        failures = []
        with open(platform.image_path, "rb") as f:
            image = f.read()
        if dump[:len(image)] != image:
            failures.append(name + "the dump does not start with the image")
        for worker in workers:
            if worker.kind not in ("kova", "vepu"):
                continue
            held = dump[worker.region - RAM:worker.region - RAM + REGION_SIZE]
            if held != worker.confirmed and held != worker.pending:
                failures.append(name + "the dump of client %d's memory is neither its last write nor the one in "
                                "flight" % worker.index)
        return failures


def stacks(pid):
    """The threads' stacks of a hung process, when a debugger is at hand."""
    try:
        result = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"], capture_output=True,
                                text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "no stacks: %r" % (e,)
    return "\n".join(l for l in result.stdout.splitlines() if l.startswith(("Thread", "#")))


def short_session(rng, ports):
    """One connection that comes and goes: polite, hostile or cut off."""
    kind = rng.choice(["kova", "vepu", "garbage", "reset", "half"])
    port = ports["VEPU" if kind == "vepu" or (kind != "kova" and rng.random() < 0.5) else "Kova"]
    try:
        if kind == "kova":
            client = Answers(port, CALL_TIMEOUT)
            client.register("client.churn")
            client.call("instanceRegistry_getInstanceInfoByName", instName=CORE)
            client.sock.close()
        elif kind == "vepu":
            client = vepu.Client(port, version=(7, 1), target="sys.cpu0")
            client.sock.settimeout(CALL_TIMEOUT)
            client.read_memory(RAM, 16)
            client.sock.close()
        else:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            sock.sendall(bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 256))))
            if kind == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif kind == "half":
                sock.shutdown(socket.SHUT_WR)
                sock.settimeout(1)
                try:
                    while sock.recv(4096):
                        pass
                except OSError:
                    pass
            sock.close()
    except socket.timeout:
        return "a %s session was not answered" % kind
    except (OSError, EOFError):
        if kind in ("kova", "vepu"):
            return "a %s session was dropped" % kind
    return None


def churn(args, rng, workdir):
    """Connections come and go; the process ends with the descriptors and threads it had."""
    # Under AddressSanitizer freed memory waits in a quarantine, which would look like growth: none is kept here.
    options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    platform = Platform(args.program, workdir, firmware(None), dump=False, env=dict(os.environ, ASAN_OPTIONS=options))
    failures = []
    try:
        if len(platform.ports) != 2:
            failures.append("churn: the servers did not start")
            return failures
        # The first sessions start what the server starts once (threads, listeners, caches).
        for _ in range(50):
            short_session(rng, platform.ports)
        baseline = settle(platform, None)
        samples = []
        lock = threading.Lock()
        remaining = [args.connections]
        problems = []

        def work(seed):
            local = random.Random(seed)
            while True:
                with lock:
                    if remaining[0] == 0:
                        return
                    remaining[0] -= 1
                    done = args.connections - remaining[0]
                problem = short_session(local, platform.ports)
                if problem:
                    with lock:
                        problems.append(problem)
                if done % max(1, args.connections // 10) == 0:
                    with lock:
                        samples.append(platform.counts()[2])

        threads = [threading.Thread(target=work, args=(rng.getrandbits(32),)) for _ in range(16)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - start
        failures += ["churn: " + p for p in sorted(set(problems))]
        after = settle(platform, baseline)
        if after[:2] != baseline[:2]:
            failures.append("churn: %d descriptors and %d threads after %d connections, %d and %d before" %
                            (after[0], after[1], args.connections, baseline[0], baseline[1]))
        samples.append(after[2])
        # Memory may grow while allocators and caches warm up, but not over the second half of the connections.
        half = samples[len(samples) // 2]
        growth = samples[-1] - half
        if growth > args.rss_slack_kib:
            failures.append("churn: resident memory grew by %d KiB over the last %d connections (%s KiB)" %
                            (growth, args.connections // 2, samples))
        print("churn: %d connections in %.1fs; fds %d, threads %d; resident KiB %s" %
              (args.connections, elapsed, after[0], after[1], samples), flush=True)
        if platform.process.poll() is not None:
            failures.append("churn: the platform died")
    finally:
        platform.close()
        if failures:
            failures.append("churn: the platform's output:\n%s" % platform.report())
    return failures


def settle(platform, target, seconds=15.0):
    """The counts once descriptors and threads reach target (or stop changing when there is none)."""
    deadline = time.monotonic() + seconds
    previous = None
    while True:
        counts = platform.counts()
        if target is not None and counts[:2] == target[:2]:
            return counts
        if target is None and previous is not None and counts[:2] == previous[:2]:
            return counts
        if time.monotonic() > deadline:
            return counts
        previous = counts
        time.sleep(0.2)


def parallel(args, rng, workdir):
    """Platforms started at once get ports of their own and do not disturb each other, nor those after them."""
    failures = []
    failed = set()  # the platforms that a failure names
    platforms = []

    def start(index):
        directory = os.path.join(workdir, "p%d" % index)
        os.makedirs(directory, exist_ok=True)
        # Each platform keeps its own number in memory, for its clients to recognise it.
        image = firmware(None) + struct.pack("<I", 0x5A000000 | index)
        return Platform(args.program, directory, image, dump=False)

    def mark_of(platform):
        client = Answers(platform.ports["Kova"], CALL_TIMEOUT)
        client.register("client.parallel")
        core = client.call("instanceRegistry_getInstanceInfoByName", instName=CORE)["result"]["instId"]
        answer = client.call("memory_read", instId=core, spaceId=0, address=RAM + 4, byteWidth=1, count=4)
        kova_mark = struct.unpack("<I", bytes_of(answer["result"]["data"], 4))[0]
        client.sock.close()
        remote = vepu.Client(platform.ports["VEPU"], version=(7, 1), target="sys.cpu0")
        remote.sock.settimeout(CALL_TIMEOUT)
        data, _ = remote.read_memory(RAM + 4, 4)
        remote.sock.close()
        return kova_mark, struct.unpack("<I", data)[0]

    try:
        results = [None] * args.parallel
        starters = [threading.Thread(target=lambda i=i: results.__setitem__(i, start(i))) for i in
                    range(args.parallel)]
        victims = set(rng.sample(range(args.parallel), args.parallel // 4))
        for t in starters:
            t.start()
        for t in starters:
            t.join()
        platforms = list(results)
        for i in victims:
            os.kill(platforms[i].pid, signal.SIGKILL)
        later = [start(args.parallel + i) for i in range(max(1, args.parallel // 4))]
        platforms += later
        survivors = [(i, p) for i, p in enumerate(platforms) if i not in victims]
        ports = {}
        for i, platform in survivors:
            if len(platform.ports) != 2:
                failures.append("parallel: platform %d did not start its servers" % i)
                failed.add(i)
                continue
            for name, port in platform.ports.items():
                if (name, port) in ports:
                    failures.append("parallel: platforms %d and %d both have %s port %d" %
                                    (ports[(name, port)], i, name, port))
                    failed.update((ports[(name, port)], i))
                ports[(name, port)] = i
            try:
                marks = mark_of(platform)
            except (OSError, EOFError, AssertionError, Failure, KeyError) as e:
                failures.append("parallel: platform %d did not answer: %r" % (i, e))
                failed.add(i)
                continue
            if marks != (0x5A000000 | i,) * 2:
                failures.append("parallel: platform %d answered with the memory of another: %r" % (i, marks))
                failed.add(i)
        for _, platform in survivors:
            os.kill(platform.pid, signal.SIGINT)
        for i, platform in survivors:
            status = platform.wait(args.prompt)
            if status != 0:
                failures.append("parallel: platform %d ended with %r after Ctrl-C" % (i, status))
                failed.add(i)
        print("parallel: %d platforms, %d killed, %d started after; %d distinct ports" %
              (args.parallel, len(victims), len(later), len(ports)), flush=True)
    finally:
        for platform in platforms:
            if platform is not None:  # None: its start failed, which is reported on its own
                platform.close()
        for i in sorted(failed):
            failures.append("parallel: platform %d's output:\n%s" % (i, platforms[i].report()))
    return failures


def instructions_per_second(program, workdir):
    """The core's speed in this build, from a run that ends at a cycle limit."""
    image = os.path.join(workdir, "speed.bin")
    with open(image, "wb") as f:
        f.write(firmware(None))
    count = 2000000
    start = time.monotonic()
    subprocess.run([program, "-q", "--data", "%s@0x%x" % (image, RAM), "--cyclelimit", str(count)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return count / max(time.monotonic() - start, 1e-3)


def main():
    # Started as a shell's background job, this process would hand an ignored Ctrl-C on to every platform, which
    # then could not be ended by that road: a handler of its own is reset to the default in each child.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--long", action="store_true", help="the long form: 200 runs, 10,000 connections")
    parser.add_argument("--runs", type=int, default=None)
    parser.add_argument("--connections", type=int, default=None)
    parser.add_argument("--parallel", type=int, default=32)
    parser.add_argument("--run-seconds", type=float, default=3.0, help="longest life of a run before its end")
    parser.add_argument("--prompt", type=float, default=15.0, help="seconds within which an ended run must exit")
    parser.add_argument("--rss-slack-kib", type=int, default=4096)
    parser.add_argument("--kinds", default=None, help="comma-separated kinds of client to keep (for diagnosis)")
    parser.add_argument("--roads", default=None, help="comma-separated roads to take (for diagnosis)")
    parser.add_argument("--phases", default="runs,churn,parallel")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.runs = args.runs if args.runs is not None else (200 if args.long else 10)
    args.connections = args.connections if args.connections is not None else (10000 if args.long else 1000)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print("soak seed %d (repeat with --seed %d)" % (seed, seed), flush=True)
    rng = random.Random(seed)
    global KINDS, ROADS
    if args.kinds:
        KINDS = [k for k in KINDS if k in args.kinds.split(",")]
    if args.roads:
        ROADS = args.roads.split(",")
    phases = args.phases.split(",")
    if "runs" not in phases:
        args.runs = 0
    failures = []
    with tempfile.TemporaryDirectory(prefix="soak-") as workdir:
        args.instructions_per_second = instructions_per_second(args.program, workdir)
        for number in range(args.runs):
            road = ROADS[number % len(ROADS)] if number < len(ROADS) else rng.choice(ROADS)
            directory = os.path.join(workdir, "run%d" % number)
            os.makedirs(directory)
            failures += Run(args, rng, number, road, directory).execute()
        if "churn" in phases:
            os.makedirs(os.path.join(workdir, "churn"))
            failures += churn(args, rng, os.path.join(workdir, "churn"))
        if "parallel" in phases:
            failures += parallel(args, rng, workdir)
    for failure in failures:
        print("FAIL " + failure)
    print("soak seed %d: %d failures" % (seed, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

"""Debugs rv32-platform over its VEPU server, as a debugger written against the wire protocol does.

The debugger's side uses only socket and struct (tests/python/vepu_client.py). It loads the firmware, stops it at a
breakpoint, steps, changes its memory, reads the UART, and ends the platform through the broker channel, while a
Kova client watches the same run.

Usage: test_vepu.py PROGRAM FIRMWARE_DIR"""
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
from vepu_client import (ADD_CALLBACK, BROKER_CHANNEL, CB_KILL_INTERFACE, CB_MODE_CHANGE, CONTINUE,  # noqa: E402
                         EXEC_STOP, LOAD_APP, MEM_READ, MODE_BPT, MODE_RUN, MODE_STOP, SINGLE_STEP, STATUS_GENERAL,
                         STATUS_ILLEGAL, STATUS_OK, Client, list_targets, lstr, port_from_line, release_simulation,
                         select_simulation)
from kova_client import ENGINE_INSTANCE, KovaClient, KovaError, is_start, is_stop  # noqa: E402

PROGRAM, FIRMWARE = sys.argv[1:3]
ELF = os.path.join(FIRMWARE, "hello.elf")
SPIN = os.path.join(FIRMWARE, "spin.elf")
RAM = 0x80000000
PC, A0 = 32, 10
KOVA_LINE = "Kova server started listening to port "
HELLO = b"Hello from RV32I\n"
STATUS_UNSUPPORTED_ARGUMENT = 5
# How long the platform may take to answer or to end.
PROMPTLY = 15


def elf_symbols(path):
    """The symbols of a little-endian 32-bit ELF file, by name."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:6] == b"\x7fELF\x01\x01", "not a little-endian 32-bit ELF file"
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2E)
    sections = [struct.unpack_from("<10I", data, shoff + k * shentsize) for k in range(shnum)]
    symbols = {}
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 2:  # the symbol table
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize):
            name, value = struct.unpack_from("<II", data, at)
            end = data.index(b"\0", strings + name)
            symbols[data[strings + name:end].decode()] = value
    return symbols


def exit_call(image):
    """The address of the start-up code's exit call, which follows main: the instruction that loads 93 into a7."""
    load_93 = 93 << 20 | 17 << 7 | 0x13  # addi a7, zero, 93
    words = struct.unpack("<%dI" % (len(image) // 4), image[:len(image) // 4 * 4])
    return RAM + 4 * words.index(load_93)


def elf_image(entry, segments):
    """A little-endian 32-bit RISC-V executable whose loadable segments are (address, data, size in memory), in that
    order, with a section table of the name table alone, which the loader requires."""
    names = b"\0.shstrtab\0"
    data_at = 52 + 32 * len(segments)
    headers, data = b"", b""
    for address, contents, memsz in segments:
        headers += struct.pack("<8I", 1, data_at + len(data), address, address, len(contents), memsz, 7, 4)
        data += contents
    names_at = data_at + len(data)
    sections_at = names_at + len(names)
    sections = bytes(40) + struct.pack("<10I", 1, 3, 0, 0, names_at, len(names), 0, 0, 1, 0)
    header = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
        "<HHIIIIIHHHHHH", 2, 243, 1, entry, 52, sections_at, 0, 52, 32, len(segments), 40, 2, 1)
    return header + headers + data + names + sections


def last_error(client):
    """The target's last error text (call 3)."""
    body = client.call(3, struct.pack("<I", 512))
    length, = struct.unpack_from("<I", body)
    assert struct.unpack_from("<I", body, 4 + length) == (STATUS_OK,), body
    return body[4:4 + length].split(b"\0", 1)[0].decode()


SYMBOLS = elf_symbols(ELF)
MAIN = SYMBOLS["main"]
with open(os.path.join(FIRMWARE, "hello.bin"), "rb") as image_file:
    IMAGE = image_file.read()
EXIT_CALL = exit_call(IMAGE)


class Platform:
    """rv32-platform with its debug servers; standard output is read on a thread of its own, line by line."""

    def __init__(self, *args, env=None):
        self.process = subprocess.Popen([PROGRAM, "-q", "--vepu-server", "--print-port-number", *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env=None if env is None else {**os.environ, **env})
        self.lines = queue.Queue()
        self.output = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.vepu_port = None

    def wait_for_port(self):
        self.vepu_port = port_from_line(self.wait_for_line(lambda line: port_from_line(line) is not None))

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def new_lines(self):
        """The lines printed since the last look, without waiting for more."""
        lines = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return lines
            if line is None:
                self.lines.put(None)  # for the next reader: the output has ended
                return lines
            self.output.append(line)
            lines.append(line)

    def wait_for_line(self, condition, timeout=PROMPTLY):
        """The first line not yet seen that meets the condition; fails at the end of output or the time-out."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no such line within %ss; output: %r" % (timeout, "".join(self.output)))
            if line is None:
                raise AssertionError("the output ended without such a line: %r" % "".join(self.output))
            self.output.append(line)
            if condition(line):
                return line

    def text(self):
        """All output until the process has ended."""
        self.reader.join(PROMPTLY)
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return "".join(self.output)
            if line is not None:
                self.output.append(line)

    def wait(self):
        """The exit status; the process must end promptly."""
        return self.process.wait(timeout=PROMPTLY)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def register_numbers(port, target):
    """Register numbers by name, from the register map (call 28) as a version 2.0 debugger decodes it."""
    client = Client(port, target=target)
    try:
        body = client.call(28, struct.pack("<III", 0xFFFFFFFF, 0, 64))
    finally:
        client.close()
    count, status = struct.unpack_from("<II", body)
    assert status == STATUS_OK, status
    numbers, at = {}, 8
    for _ in range(count):
        name_end = body.index(b"\0", at)
        name = body[at:name_end].decode()
        at = body.index(b"\0", name_end + 1) + 1  # after the description
        number, _, _, kind = struct.unpack_from("<IIII", body, at)
        at += 16 + (4 if kind == 1 else 0)
        numbers[name] = number
    assert at == len(body), "bytes left over in the register map"
    return numbers


def modes(client, count):
    """The next count modeChange callbacks as (mode, breakpoint) pairs."""
    return [struct.unpack("<II", client.callback(CB_MODE_CHANGE)) for _ in range(count)]


def debugger(port):
    """A version 7.1 debugger of the core that receives every callback."""
    core = Client(port, version=(7, 1), target="sys.cpu0", timeout=PROMPTLY)
    assert core.call(ADD_CALLBACK, b"\1" * 16) == struct.pack("<I", STATUS_OK)
    return core


def step(client, count):
    assert client.call(SINGLE_STEP, struct.pack("<I", count) + b"\0\0") == struct.pack("<I", STATUS_OK)
    assert modes(client, 2) == [(MODE_RUN, 0), (MODE_STOP, 0)]


def run_to_breakpoint(client, address):
    number, status = client.set_breakpoint(address)
    assert status == STATUS_OK and number != 0, (number, status)
    assert client.call(CONTINUE) == struct.pack("<I", STATUS_OK)
    assert modes(client, 2) == [(MODE_RUN, 0), (MODE_BPT, number)]
    assert client.read_registers([PC]) == [address]
    return number


def kova_port(platform):
    line = next((l for l in platform.output if l.startswith(KOVA_LINE)), None)
    assert line is not None, platform.output
    return int(line[len(KOVA_LINE):])


class VepuServer(unittest.TestCase):
    def start(self, *args, env=None):
        platform = Platform(*args, env=env)
        self.addCleanup(platform.close)
        platform.wait_for_port()
        return platform

    def client(self, client):
        """Closes the client's socket at the end of the test."""
        self.addCleanup(client.sock.close)
        return client

    def test_a_debugger_loads_the_firmware_stops_it_steps_and_ends_the_platform(self):
        platform = self.start()
        port = platform.vepu_port
        self.assertEqual(list_targets(port), ["sys.cpu0", "uart"])
        core = self.client(debugger(port))

        core.write_register(5, 0xCAFEF00D)
        core.write_register(0, 0x1234)
        self.assertEqual(core.read_registers([5, 0]), [0xCAFEF00D, 0])
        pattern = bytes(range(256)) * 4
        self.assertEqual(core.write_memory(RAM + 0x10000, pattern), (len(pattern), STATUS_OK))
        self.assertEqual(core.read_memory(RAM + 0x10000, len(pattern)), (pattern, STATUS_OK))

        core.write_register(PC, RAM + 0x100)
        self.assertEqual(core.call(LOAD_APP, lstr(ELF) + b"\1\0" + lstr("")), struct.pack("<I", STATUS_OK))
        self.assertEqual(core.read_registers([PC]), [SYMBOLS["_start"]])
        self.assertEqual(core.read_memory(MAIN, 64), (IMAGE[MAIN - RAM:MAIN - RAM + 64], STATUS_OK))

        run_to_breakpoint(core, MAIN)
        # The program has not yet printed anything: main prints first.
        self.assertNotIn("Hello", "".join(platform.output))
        step(core, 1)
        self.assertEqual(core.read_registers([PC]), [MAIN + 4])

        broker = self.client(Client(port, target=BROKER_CHANNEL, timeout=PROMPTLY))
        self.assertEqual(select_simulation(broker), 1)
        release_simulation(broker)
        self.assertEqual(core.callback(CB_KILL_INTERFACE), b"")
        self.assertTrue(core.closed_by_server())
        self.assertEqual(platform.wait(), 0, platform.text())
        self.assertNotIn("Hello", platform.text())

    def test_with_shutdown_on_release_a_release_without_its_flag_ends_the_simulation(self):
        platform = self.start("--shutdown-on-release", "-a", ELF)
        broker = self.client(Client(platform.vepu_port, version=(7, 1), target=BROKER_CHANNEL, timeout=PROMPTLY))
        self.assertEqual(select_simulation(broker), 1)
        release_simulation(broker, shutdown=False)
        self.assertEqual(platform.wait(), 0, platform.text())
        self.assertNotIn("Hello", platform.text())

    def test_a_program_changed_by_the_debugger_exits_with_its_own_status(self):
        # The firmware checks fib(30); the debugger makes it compute fib(10) instead, so main returns 3.
        platform = self.start("-a", ELF)
        core = self.client(debugger(platform.vepu_port))
        run_to_breakpoint(core, MAIN)
        index = SYMBOLS["fibonacciIndex"]
        self.assertEqual(core.read_memory(index, 4), (struct.pack("<I", 30), STATUS_OK))
        self.assertEqual(core.write_memory(index, struct.pack("<I", 10)), (4, STATUS_OK))
        # The breakpoint at main stays: the run goes on from it, past its address, to the exit call after main.
        run_to_breakpoint(core, EXIT_CALL)
        self.assertEqual(core.read_registers([A0]), [3])
        results, status = core.read_memory(SYMBOLS["results"], 12)
        self.assertEqual((struct.unpack("<3I", results), status), ((55, 338350, 0x600DF00D), STATUS_OK))

        # The program ends the run, perhaps before the reply to the call that resumed it is sent.
        core.send_call(CONTINUE)
        self.assertEqual(core.callback(CB_KILL_INTERFACE), b"")
        self.assertTrue(core.closed_by_server())
        self.assertEqual(platform.wait(), 3, platform.text())
        self.assertIn("fib(30) = 55\n", platform.text())

    def test_the_uart_is_debugged_beside_the_core_while_a_kova_client_watches(self):
        platform = self.start("-a", ELF, "-I", "-p")
        kova = self.client(KovaClient(kova_port(platform), timeout=PROMPTLY))
        kova.register("client.test")
        kova.call("simulation_waitForInstantiation")
        kova.subscribe("KOVA_SIMULATION_TIME_EVENT")

        port = platform.vepu_port
        core = self.client(debugger(port))
        run_to_breakpoint(core, MAIN)
        # The Kova client sees the run start and stop, and the core where the debugger stopped it.
        kova.wait_for(is_start)
        kova.wait_for(is_stop)
        cpu = kova.instance("component.sys.cpu0")
        resources = {r["name"]: r["rscId"] for r in kova.call("resource_getList", instId=cpu)}
        self.assertEqual(kova.call("resource_read", instId=cpu, rscIds=[resources["pc"]])["data"], [MAIN])

        registers = register_numbers(port, "uart")
        self.assertLessEqual({"DATA", "TXCOUNT"}, set(registers))
        uart = self.client(Client(port, version=(7, 1), target="uart", timeout=PROMPTLY))
        uart_registers = [registers["DATA"], registers["TXCOUNT"]]
        self.assertEqual(uart.read_registers(uart_registers), [0, 0])
        # Step until main has sent its first line; each step shows the UART's last byte and count so far.
        sent = 0
        for _ in range(100):
            step(core, 16)
            data, sent = uart.read_registers(uart_registers)
            if sent:
                self.assertEqual(data, HELLO[min(sent, len(HELLO)) - 1])
            if sent >= len(HELLO):
                break
        self.assertGreaterEqual(sent, len(HELLO))
        platform.wait_for_line(lambda line: line == HELLO.decode())
        uart.write_register(registers["TXCOUNT"], 0)
        self.assertEqual(uart.read_registers([registers["TXCOUNT"]]), [0])

        kova.call("simulation_requestShutdown")
        self.assertEqual(core.callback(CB_KILL_INTERFACE), b"")
        self.assertEqual(platform.wait(), 0, platform.text())

    def test_ram_answers_units_of_1_2_4_and_8_bytes_alike_over_kova_and_vepu(self):
        platform = self.start("-a", ELF, "-I", "-p")
        kova = self.client(KovaClient(kova_port(platform), timeout=PROMPTLY))
        kova.register("client.test")
        kova.call("simulation_waitForInstantiation")
        core = self.client(debugger(platform.vepu_port))
        run_to_breakpoint(core, MAIN)
        cpu = kova.instance("component.sys.cpu0")
        space, = kova.call("memory_getMemorySpaces", instId=cpu)
        self.assertEqual((space["supportedByteWidths"], space["endianness"]), (0xF, "little"))

        def kova_write(address, data, unit):
            words = list(struct.unpack("<%dQ" % (len(data) // 8), data))
            answer = kova.call("memory_write", instId=cpu, spaceId=0, address=address, byteWidth=unit,
                               count=len(data) // unit, data=words)
            self.assertFalse(answer.get("error"), answer)

        def kova_read(address, size, unit):
            answer = kova.call("memory_read", instId=cpu, spaceId=0, address=address, byteWidth=unit,
                               count=size // unit)
            self.assertFalse(answer.get("error"), answer)
            return b"".join(struct.pack("<Q", word) for word in answer["data"])

        def vepu_write(address, data, unit):
            self.assertEqual(core.write_memory(address, data, unit), (len(data) // unit, STATUS_OK))

        def vepu_read(address, size, unit):
            data, status = core.read_memory(address, size // unit, unit)
            self.assertEqual(status, STATUS_OK)
            return data

        address, size = RAM + 0x10000, 32
        writers, readers = {"Kova": kova_write, "VEPU": vepu_write}, {"Kova": kova_read, "VEPU": vepu_read}
        units = (1, 2, 4, 8)
        seed = 0
        for writer, write in writers.items():
            for unit in units:
                seed += 1
                data = bytes((seed * 37 + k * 11) & 0xFF for k in range(size))
                write(address, data, unit)
                for reader, read in readers.items():
                    for read_unit in units:
                        with self.subTest(written="%s in units of %d" % (writer, unit),
                                          read="%s in units of %d" % (reader, read_unit)):
                            self.assertEqual(read(address, size, read_unit), data)

        # A unit not aligned to its size is refused.
        self.assertEqual(core.read_memory(address + 2, 1, 4), (b"", STATUS_UNSUPPORTED_ARGUMENT))

        kova.call("simulation_requestShutdown")
        self.assertEqual(core.callback(CB_KILL_INTERFACE), b"")
        self.assertEqual(platform.wait(), 0, platform.text())


    def test_ram_holds_what_the_image_says_after_each_load_in_both_packet_modes(self):
        ram_end = RAM + (64 << 20)
        data = struct.pack("<I", 0x0000006F) + bytes(range(1, 253))  # jal x0, 0: the core loops at the entry
        stripes = b"\xaa" * 256
        across = bytes(range(0x40, 0x60))  # 16 bytes inside RAM, 16 past its end
        zero_fill = 0x3000  # a piece of a page, whole pages, and a piece of one more
        image = elf_image(RAM, [(RAM, data, len(data) + zero_fill),
                                (RAM + 0x10000, stripes, len(stripes)),
                                (RAM + 0x10000, b"", len(stripes)),
                                (ram_end - 16, across, len(across))])
        # What the file says, by range.
        expected = [("data", RAM, data), ("zero fill after data", RAM + len(data), bytes(zero_fill)),
                    ("zero fill over data", RAM + 0x10000, bytes(len(stripes))),
                    ("inside RAM of the segment across its end", ram_end - 16, across[:16])]
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "reload.elf")
            with open(path, "wb") as f:
                f.write(image)
            for mode in ("putPacketChunks=1", "putPacketChunks=0"):
                with self.subTest(mode):
                    self.check_reloads(path, mode, expected, ram_end)

    def check_reloads(self, path, mode, expected, ram_end):
        platform = self.start("-I", "-p", env=dict(os.environ, OBJECT_LOADER_PARAMETERS=mode))
        kova_line = next((l for l in platform.output if l.startswith(KOVA_LINE)), None)
        self.assertIsNotNone(kova_line, platform.output)
        kova = self.client(KovaClient(int(kova_line[len(KOVA_LINE):]), timeout=PROMPTLY))
        kova.register("client.test")
        kova.call("simulation_waitForInstantiation")
        cpu = kova.instance("component.sys.cpu0")
        core = self.client(debugger(platform.vepu_port))
        problems = []

        def read(address, size):
            answer = kova.call("memory_read", instId=cpu, spaceId=0, address=address, byteWidth=1, count=size)
            self.assertFalse(answer.get("error"), answer)
            return b"".join(struct.pack("<Q", word) for word in answer["data"])[:size]

        def load(when):
            # The piece past RAM's end fails the load, which keeps what it loaded and names the bytes outside.
            status = core.call(LOAD_APP, lstr(path) + b"\1\0" + lstr(""))
            error = last_error(core)
            warning = "%s: 16 bytes at 0x%x reach outside RAM" % (path, ram_end)
            if (status, error) != (struct.pack("<I", STATUS_GENERAL), warning):
                problems.append("%s answers %r, %r" % (when, status, error))
            problems.extend("%s: %s" % (when, name) for name, address, data in expected
                            if read(address, len(data)) != data)

        load("the first load")
        # A debugger's bytes over every range; the reload brings back what the file says.
        for _, address, data in expected:
            scribble = b"\x55" * len(data) + bytes(-len(data) % 8)
            words = list(struct.unpack("<%dQ" % (len(scribble) // 8), scribble))
            answer = kova.call("memory_write", instId=cpu, spaceId=0, address=address, byteWidth=1, count=len(data),
                               data=words)
            self.assertFalse(answer.get("error"), answer)
        load("the reload")
        self.assertEqual(problems, [])

        kova.call("simulation_requestShutdown")
        self.assertEqual(core.callback(CB_KILL_INTERFACE), b"")
        self.assertEqual(platform.wait(), 0, platform.text())


# The line of the communication log (VEPU_COMM_LOG 1 or more) with which the server closes a channel that took no
# byte of what waits for it.
STALLED = "send stalled"
# The longest that another client may wait for an answer while one client reads slowly or not at all.
UNHINDERED = 2.0


class Watcher:
    """Another debugger and a Kova client: every 0.5 s, on a thread of their own, the one reads the pc and the other
    asks for the simulation time. Keeps the longest wait for an answer."""

    def __init__(self, platform):
        self.vepu = Client(platform.vepu_port, version=(7, 1), target="sys.cpu0", timeout=PROMPTLY)
        self.kova = KovaClient(kova_port(platform), timeout=PROMPTLY)
        self.kova.register("client.watcher")
        self.kova.call("simulation_waitForInstantiation")
        self.longest = 0.0
        self.answers = 0
        self.failure = None
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        try:
            while not self.stopped.wait(0.5):
                for ask in (lambda: self.vepu.read_registers([PC]),
                            lambda: self.kova.call("simulationTime_get", ENGINE_INSTANCE)):
                    began = time.monotonic()
                    ask()
                    self.longest = max(self.longest, time.monotonic() - began)
                    self.answers += 1
        except Exception as failure:  # the test reports it
            self.failure = failure

    def finish(self):
        """The longest wait; fails when a question went unanswered."""
        self.stopped.set()
        self.thread.join(2 * PROMPTLY)
        self.vepu.close()
        self.kova.close()
        assert not self.thread.is_alive(), "a question of the watcher is still unanswered"
        assert self.failure is None, "the watcher failed: %r" % self.failure
        assert self.answers > 0
        return self.longest


def read_frame(sock, rate=None):
    """One frame, read at once or at about rate bytes a second, as a debugger behind a slow link does."""
    began = time.monotonic()
    data = bytearray()
    wanted = 4
    while len(data) < wanted:
        chunk = sock.recv(min(wanted - len(data), 16384))
        if not chunk:
            raise EOFError
        data += chunk
        if wanted == 4 and len(data) >= 4:
            wanted = 4 + struct.unpack_from("<I", data)[0]
        ahead = 0 if rate is None else began + len(data) / rate - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
    return bytes(data[4:])


class ClientsThatDoNotRead(unittest.TestCase):
    """A debugger that reads slowly or not at all costs only itself: the others, the simulation and Kova are served
    meanwhile, and the server closes its channel once nothing of what waits for it leaves for SERVER_VEPU_TIMEOUT
    (5 s)."""

    def setUp(self):
        self.platform = Platform("-I", "-a", SPIN, env={"VEPU_COMM_LOG": "1"})
        self.addCleanup(self.platform.close)
        self.platform.wait_for_port()
        self.addCleanup(self.end)
        self.port = self.platform.vepu_port
        self.watcher = Watcher(self.platform)

    def end(self):
        """Ends the platform through Kova and checks that no sanitizer complained meanwhile."""
        try:
            with KovaClient(kova_port(self.platform), timeout=PROMPTLY) as client:
                client.register("client.cleanup")
                client.call("simulation_requestShutdown")
            self.platform.wait()
        except (OSError, EOFError, KovaError, subprocess.TimeoutExpired):
            pass
        self.assertNotIn("Sanitizer", self.platform.text())

    def client(self, **options):
        client = Client(self.port, version=(7, 1), target="sys.cpu0", timeout=PROMPTLY, **options)
        self.addCleanup(client.close)
        return client

    def wait_for_stalls(self, count):
        for _ in range(count):
            self.platform.wait_for_line(lambda line: STALLED in line, timeout=2 * PROMPTLY)

    def test_clients_that_never_read_large_replies_are_closed_and_cost_nobody_else(self):
        sizes = [64 << 20, 16 << 20, 16 << 20]
        # The reads cost the server's thread some time by themselves, which a client that takes its replies at once
        # measures (seconds with a sanitizer): the watcher may wait that long behind them, and no longer.
        prompt = self.client()
        began = time.monotonic()
        for size in sizes:
            prompt.send_call(MEM_READ, prompt.memory_read_fields(RAM, size))
            self.assertEqual(len(read_frame(prompt.sock)), 24 + size)
        work = time.monotonic() - began
        greedy = [self.client(cramped=True) for _ in sizes]
        for client, size in zip(greedy, sizes):
            client.send_call(MEM_READ, client.memory_read_fields(RAM, size))
        self.wait_for_stalls(len(greedy))
        for client in greedy:
            self.assertTrue(client.closed_by_server())
        self.assertLess(self.watcher.finish(), UNHINDERED + work)

    def test_a_client_that_reads_a_large_reply_slowly_keeps_its_channel_and_costs_nobody_else(self):
        slow = self.client(cramped=True)
        address, size = RAM + (16 << 20), 4 << 20
        pattern = bytes((k * 7 + (k >> 12)) & 0xFF for k in range(size))
        self.assertEqual(slow.write_memory(address, pattern), (size, STATUS_OK))
        slow.send_call(MEM_READ, slow.memory_read_fields(address, size))
        # At 512 KiB a second the reply takes 8 s, longer than a channel may take nothing; every bit of it counts.
        reply = read_frame(slow.sock, 512 << 10)
        sequence, kind, call_id, count = struct.unpack_from("<4I", reply, 4)
        self.assertEqual((struct.unpack_from("<I", reply)[0], sequence, kind, call_id, count),
                         (3, slow.sequence, 0, MEM_READ, size))
        self.assertTrue(reply[20:20 + size] == pattern, "the reply's bytes differ from those written")
        self.assertEqual((struct.unpack_from("<I", reply, 20 + size)[0], len(reply)), (STATUS_OK, 24 + size))
        # The channel serves on, and the watcher was answered promptly all the while.
        slow.read_registers([PC])
        self.assertLess(self.watcher.finish(), UNHINDERED)
        self.assertNotIn(STALLED, "".join(self.platform.output))

    def test_a_client_that_ends_its_sending_after_large_reads_gets_every_reply_in_order(self):
        client = self.client()
        program, status = client.read_memory(RAM, 4)
        self.assertEqual(status, STATUS_OK)
        sizes = [16 << 20, 4, 8 << 20]
        # The server's thread serves one of these reads at a time, and the watcher may wait behind one of them: as
        # long as the longest of them takes this client, which reads each at once (seconds with a sanitizer).
        began = time.monotonic()
        client.send_call(MEM_READ, client.memory_read_fields(RAM, max(sizes)))
        self.assertEqual(len(read_frame(client.sock)), 24 + max(sizes))
        work = time.monotonic() - began
        first = client.sequence + 1
        for size in sizes:
            client.send_call(MEM_READ, client.memory_read_fields(RAM, size))
        client.sock.shutdown(socket.SHUT_WR)
        began = time.monotonic()
        for sequence, size in enumerate(sizes, first):
            reply = read_frame(client.sock)
            work, began = max(work, time.monotonic() - began), time.monotonic()
            self.assertEqual((struct.unpack_from("<5I", reply), len(reply)),
                             ((3, sequence, 0, MEM_READ, size), 24 + size))
            self.assertEqual(reply[20:24], program)
        self.assertTrue(client.closed_by_server())
        deadline = time.monotonic() + PROMPTLY
        while self.watcher.answers == 0 and time.monotonic() < deadline:
            time.sleep(0.1)  # the watcher asks every 0.5 s
        self.assertLess(self.watcher.finish(), UNHINDERED + work)

    def test_deaf_clients_with_callbacks_cost_nobody_else_while_another_debugger_runs_and_stops(self):
        deaf = [self.client(cramped=True) for _ in range(5)]
        for client in deaf:
            self.assertEqual(client.call(ADD_CALLBACK, b"\1" * 16), struct.pack("<I", STATUS_OK))
        core = self.client()
        self.assertEqual(core.call(ADD_CALLBACK, b"\1" * 16), struct.pack("<I", STATUS_OK))
        # Steps, runs and stops, each with its mode changes (28 bytes each) for every deaf channel, until each of them
        # has held more than the path to it takes, and has been closed for taking nothing of the rest.
        deadline = time.monotonic() + 4 * PROMPTLY
        stalls = 0
        while stalls < len(deaf):
            self.assertLess(time.monotonic(), deadline, "%d of the deaf channels closed" % stalls)
            for _ in range(100):
                step(core, 1)
            self.assertEqual(core.call(CONTINUE), struct.pack("<I", STATUS_OK))
            self.assertEqual(modes(core, 1), [(MODE_RUN, 0)])
            self.assertEqual(core.call(EXEC_STOP), struct.pack("<I", STATUS_OK))
            self.assertEqual(modes(core, 1), [(MODE_STOP, 0)])
            stalls += sum(STALLED in line for line in self.platform.new_lines())
        for client in deaf:
            self.assertTrue(client.closed_by_server())
        step(core, 1)
        self.assertLess(self.watcher.finish(), UNHINDERED)


def memory(pid, field="VmRSS"):
    """The memory the process holds now (VmRSS) or has held at most since the last reset_peak (VmHWM), in bytes;
    None where /proc does not say."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def reset_peak(pid):
    """Makes VmHWM start again from what the process holds now; False where the system cannot."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def has_bytes(sock):
    """Whether anything waits to be read on the socket, without reading it."""
    timeout = sock.gettimeout()
    sock.setblocking(False)
    try:
        return len(sock.recv(1, socket.MSG_PEEK)) > 0
    except (BlockingIOError, InterruptedError):
        return False
    finally:
        sock.settimeout(timeout)


class UnfinishedFrame:
    """A client that announces a frame and sends all of it but the last byte, on a thread of its own, as far as the
    server lets TCP take it."""

    def __init__(self, port, payload):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=PROMPTLY)
        read_frame(self.sock)  # the greeting
        self.sock.settimeout(None)
        self.sock.sendall(struct.pack("<I", len(payload) + 1))
        self.sent = 0
        self.data = memoryview(payload)  # shared by the senders, never copied
        self.thread = threading.Thread(target=self._send, daemon=True)
        self.thread.start()

    def _send(self):
        try:
            while self.sent < len(self.data):
                self.sent += self.sock.send(self.data[self.sent:self.sent + (1 << 20)])
        except OSError:
            pass  # closed by the test

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # ends the send that TCP holds
        except OSError:
            pass
        self.thread.join(PROMPTLY)
        self.sock.close()


def settle(progress):
    """Waits until progress() has stopped growing for a second, as a sender held back by TCP does."""
    last, since = progress(), time.monotonic()
    deadline = since + 4 * PROMPTLY
    while time.monotonic() - since < 1.0 and time.monotonic() < deadline:
        time.sleep(0.1)
        now = progress()
        if now != last:
            last, since = now, time.monotonic()


class OneBudgetForAllClients(unittest.TestCase):
    """What the server holds for its clients (frames being received, replies waiting to be sent) stays within
    SERVER_VEPU_BUFFER_LIMIT and one frame, however many channels ask for more; the calls that would pass it wait,
    and nobody else does. The budget is set low, so that a few channels show what many would at the default."""

    BUDGET = 32 << 20
    SIZE = 16 << 20  # two fit in the budget
    CHANNELS = 16  # holding SIZE each, they would hold eight budgets

    def start(self, timeout_ms=5000, comm_log=1):
        self.platform = Platform("-I", "-a", SPIN, env={"VEPU_COMM_LOG": str(comm_log),
                                                        "SERVER_VEPU_TIMEOUT": str(timeout_ms),
                                                        "SERVER_VEPU_BUFFER_LIMIT": str(self.BUDGET)})
        self.addCleanup(self.platform.close)
        self.platform.wait_for_port()
        self.addCleanup(self.end)
        self.port = self.platform.vepu_port
        self.watcher = Watcher(self.platform)

    end = ClientsThatDoNotRead.end
    client = ClientsThatDoNotRead.client

    def calibrate(self):
        """What holding SIZE bytes costs this build's process, and how long the server takes to read them for a
        client that takes its reply at once; a prompt read of SIZE measures both."""
        before = self.measure()
        prompt = self.client()
        began = time.monotonic()
        prompt.send_call(MEM_READ, prompt.memory_read_fields(RAM, self.SIZE))
        self.assertEqual(len(read_frame(prompt.sock)), 24 + self.SIZE)
        work = time.monotonic() - began
        return max(self.grown(before), self.SIZE // 2) / self.SIZE, work

    def measure(self):
        """Starts a measurement of the process's memory: what it holds now."""
        pid = self.platform.process.pid
        if memory(pid) is None or not reset_peak(pid):
            self.skipTest("the process's memory is read from /proc")
        return memory(pid)

    def grown(self, before):
        """How much more the process has held at most since the measurement began."""
        return memory(self.platform.process.pid, "VmHWM") - before

    def newcomer_reads_the_pc(self):
        began = time.monotonic()
        newcomer = self.client()
        self.assertEqual(len(newcomer.read_registers([PC])), 1)
        return time.monotonic() - began

    def assert_held_within_the_budget(self, grown, cost):
        # The budget, a reply or a frame more, and what growing a buffer briefly takes beside it.
        bound = cost * (self.BUDGET + 2 * self.SIZE)
        self.assertLess(grown, bound, "the server grew by %.0f MiB, more than %.0f MiB" % (grown / 2**20,
                                                                                          bound / 2**20))

    def test_unfinished_frames_of_many_channels_stay_within_the_budget_and_nobody_else_waits(self):
        self.start()
        cost, work = self.calibrate()
        before = self.measure()
        payload = struct.pack("<II", 0, 99) + bytes(self.SIZE - 9)
        senders = [UnfinishedFrame(self.port, payload) for _ in range(self.CHANNELS)]
        for sender in senders:
            self.addCleanup(sender.close)
        settle(lambda: sum(sender.sent for sender in senders))
        waited = self.newcomer_reads_the_pc()
        self.assert_held_within_the_budget(self.grown(before), cost)
        self.assertLess(max(self.watcher.finish(), waited), 1.0 + work)

    def test_large_replies_of_many_channels_that_do_not_read_stay_within_the_budget_and_nobody_else_waits(self):
        self.start(timeout_ms=60000)  # no channel is closed, and so nothing is given back, while this is measured
        cost, work = self.calibrate()
        before = self.measure()
        deaf = [self.client(cramped=True) for _ in range(self.CHANNELS)]
        for client in deaf:
            client.send_call(MEM_READ, client.memory_read_fields(RAM, self.SIZE))
        settle(lambda: sum(has_bytes(client.sock) for client in deaf))
        waited = self.newcomer_reads_the_pc()
        served = sum(has_bytes(client.sock) for client in deaf)
        self.assertGreater(served, 0)
        self.assertLessEqual(served, self.BUDGET // self.SIZE + 1, "more replies were made than the budget holds")
        self.assert_held_within_the_budget(self.grown(before), cost)
        self.assertLess(max(self.watcher.finish(), waited), 1.0 + work)

    def test_readers_that_keep_reading_get_every_byte_while_others_hold_the_budget_and_stall(self):
        self.start(timeout_ms=1000)  # the shortest stall limit
        address, size = RAM + (16 << 20), 3 << 20
        pattern = bytes((k * 13 + (k >> 11)) & 0xFF for k in range(size))
        writer = self.client()
        self.assertEqual(writer.write_memory(address, pattern), (size, STATUS_OK))
        # The watcher may wait behind one of the large reads below, as long as a prompt reader takes for it.
        began = time.monotonic()
        writer.send_call(MEM_READ, writer.memory_read_fields(RAM, self.SIZE))
        self.assertEqual(len(read_frame(writer.sock)), 24 + self.SIZE)
        work = time.monotonic() - began
        # Readers that ask for more than the budget holds in all, so that the last ones wait their turn, and
        # channels that ask for large replies and never read, closed one after the other as they stall.
        readers = [Client(self.port, version=(7, 1), target="sys.cpu0", timeout=8 * PROMPTLY, cramped=True)
                   for _ in range(12)]
        for client in readers:
            self.addCleanup(client.close)
        deaf = [self.client(cramped=True) for _ in range(6)]
        for client in readers:
            client.send_call(MEM_READ, client.memory_read_fields(address, size))
        for client in deaf:
            client.send_call(MEM_READ, client.memory_read_fields(RAM, self.SIZE))
        results = [None] * len(readers)

        def read(index):
            try:
                results[index] = read_frame(readers[index].sock, 640 << 10)
            except (OSError, EOFError) as failure:
                results[index] = failure

        threads = [threading.Thread(target=read, args=(k,), daemon=True) for k in range(len(readers))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(8 * PROMPTLY)
        for index, reply in enumerate(results):
            self.assertIsInstance(reply, bytes, "reader %d: %r" % (index, reply))
            self.assertEqual(len(reply), 24 + size)
            self.assertTrue(reply[20:20 + size] == pattern, "reader %d got other bytes" % index)
        for client in readers:
            client.read_registers([PC])  # every reader still has its channel
        stalls = "".join(self.platform.output).count(STALLED)
        for _ in range(len(deaf) - stalls):
            self.platform.wait_for_line(lambda line: STALLED in line, timeout=4 * PROMPTLY)
        self.assertNotIn(STALLED, "".join(self.platform.new_lines()))
        self.assertTrue(all(client.closed_by_server() for client in deaf))
        self.assertLess(self.watcher.finish(), UNHINDERED + work)

    def dispatches_since_the_last_look(self, marker, channels):
        """How often the server has taken up a call of each channel (communication log level 2) since the last
        look: a call of marker's, then its line, show that the server has logged all it took up before."""
        marker.read_registers([PC])
        line = "Received data on Channel ID = %d\n"
        self.platform.wait_for_line(lambda text: text.endswith(line % channels[marker]))
        seen, self.looked = self.platform.output[getattr(self, "looked", 0):], len(self.platform.output)
        others = [channel for client, channel in channels.items() if client is not marker]
        return [sum(text.endswith(line % channel) for text in seen) for channel in others]

    def test_calls_whose_frames_hold_room_are_answered_although_their_replies_pass_the_budget(self):
        self.start(comm_log=2)
        # Bypass calls with commands too long to run, each in a frame of SIZE and asking for a response of SIZE:
        # their frames fill the budget before the first of them is served, so that none of their replies fits.
        command = b"x" * (self.SIZE - 64) + b"\0"
        fields = struct.pack("<I", len(command)) + command + struct.pack("<I", self.SIZE)
        # What one of them costs the server, for a client that takes its reply at once.
        prompt = self.client()
        began = time.monotonic()
        prompt.send_call(6, fields)
        self.assertEqual(len(read_frame(prompt.sock)), 16 + self.SIZE + 4)
        work = time.monotonic() - began
        clients = [self.client() for _ in range(self.BUDGET // self.SIZE + 1)]
        for client in clients:
            client.sock.settimeout(PROMPTLY + len(clients) * work)  # each waits behind the others' work at most
        # The channels' ids, in the order in which the watcher, prompt and the clients connected.
        connected = "New client connected, Channel ID = "
        ids = [int(self.platform.wait_for_line(lambda text: connected in text).split(connected)[1])
               for _ in range(2 + len(clients))]
        channels = dict(zip([prompt] + clients, ids[1:]))
        self.dispatches_since_the_last_look(prompt, channels)
        frames = [struct.pack("<IIIII", 16 + len(fields), 3, 1, 0, 6) + fields for _ in clients]
        sent = [0] * len(clients)
        ended = [False] * len(clients)  # the last byte was sent for it before go
        go = threading.Event()

        def send(index):
            data, sock = memoryview(frames[index]), clients[index].sock
            try:
                while sent[index] < len(data) - 1:
                    sent[index] += sock.send(data[sent[index]:len(data) - 1])
                go.wait()
                if not ended[index]:
                    sock.sendall(data[-1:])
            except OSError:
                pass  # closed by the server, which the replies below show

        threads = [threading.Thread(target=send, args=(k,), daemon=True) for k in range(len(clients))]
        for thread in threads:
            thread.start()
        settle(lambda: sum(sent))
        # The frames that the server holds whole but for their last byte end at once, so that their calls are
        # taken up together and all but one wait for their turn.
        for index, client in enumerate(clients):
            if sent[index] == len(frames[index]) - 1:
                client.sock.sendall(frames[index][-1:])
                ended[index] = True
        go.set()
        began = time.monotonic()
        for index, client in enumerate(clients):
            reply = read_frame(client.sock)
            self.assertEqual(len(reply), 16 + self.SIZE + 4, "client %d" % index)
            self.assertEqual(struct.unpack_from("<I", reply, 16 + self.SIZE)[0], STATUS_ILLEGAL)
        # What one of these calls cost on average, while the watcher asked: under load, or under a sanitizer, one
        # call's work differs from the next by more than the watcher's own wait.
        each = max(work, (time.monotonic() - began) / len(clients))
        # A call that waits for its turn is taken up when its frame is whole and again when its turn comes, but not
        # at each pass meanwhile: every time costs the decoding of its whole frame, which others would wait for.
        self.assertLessEqual(max(self.dispatches_since_the_last_look(prompt, channels)), 2)
        for thread in threads:
            thread.join(PROMPTLY)
        for client in clients:
            client.read_registers([PC])  # every channel is still open
            client.close()
        # Nothing of what they held is lost: a read of the largest size in the budget is served at once.
        reader = self.client()
        reader.send_call(MEM_READ, reader.memory_read_fields(RAM, self.SIZE))
        self.assertEqual(len(read_frame(reader.sock)), 24 + self.SIZE)
        # The watcher waited behind one of these calls at most, never behind all of them.
        self.assertLess(self.watcher.finish(), UNHINDERED + 2 * each)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)

"""Debugs rv32-platform over Kova as a client on a socket does: run control, registers and memory of the running
and the paused core, instruction events, checkpoints of the core and of the engine, the simulation's phases and the
program's exit status, clients that call while a plug-in loads, and clients that leave while the server waits for
the answers of others.

Usage: test_kova.py PROGRAM FIRMWARE_DIR HELD_PLUGIN"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from kova_client import (E_INVALID_CONTEXT, E_NOT_CONNECTED, E_SIMULATION_RUNNING, ENGINE_INSTANCE,  # noqa: E402
                         GLOBAL_INSTANCE, KovaClient, KovaClosed, KovaError, fields, is_start, is_stop)

PROGRAM, FIRMWARE, HELD_PLUGIN = sys.argv[1:4]
CORE = "component.sys.cpu0"
RAM = 0x80000000
LOOP = 0x80000024  # the spin program's loop: s0 += 1, store it, s2 += s3, ...
CONTROL = 0x80010000  # the spin program's control block: iterations, command, checksum
REGISTERS = ["x%d" % k for k in range(32)] + ["pc"]
PHASES = ["KOVA_SIM_PHASE_" + name for name in (
    "RESET_ENTER", "RESET", "RESET_LEAVE", "END_OF_SIMULATION", "TERMINATE_ENTER", "TERMINATE", "TERMINATE_LEAVE")]


def elf_symbols(path):
    """The named symbols of a 32-bit little-endian ELF file: name -> value."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:6] == b"\x7fELF\x01\x01", path
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x2E)
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + k * shentsize) for k in range(shnum)]
    symbols = {}
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 2:  # SHT_SYMTAB
            continue
        strings = sections[link][4]
        for at in range(offset, offset + size, entsize):
            name, value = struct.unpack_from("<II", data, at)
            end = data.index(b"\0", strings + name)
            if end > strings + name:
                symbols[data[strings + name:end].decode()] = value
    return symbols


def image_word(image, address):
    return struct.unpack_from("<I", image, address - RAM)[0]


class Platform:
    """rv32-platform with its Kova server, waiting for a client; its output is collected as it comes."""

    def __init__(self, *args, env=None):
        self.process = subprocess.Popen([PROGRAM, "-q", "-I", "-p", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, env=env)
        self.lines = []
        self.port = None
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        with self.changed:
            self.changed.wait_for(lambda: self.port is not None or self.process.poll() is not None, timeout=30)
        if self.port is None:
            self.stop()
            raise AssertionError("no port line:\n" + self.output())

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line)
                if line.startswith("Kova server started listening to port "):
                    self.port = int(line.split()[-1])
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def output(self):
        with self.changed:
            return "".join(self.lines)

    def wait_output(self, text, timeout=30):
        with self.changed:
            if not self.changed.wait_for(lambda: text in "".join(self.lines), timeout=timeout):
                raise AssertionError("%r not printed:\n%s" % (text, "".join(self.lines)))

    def wait(self, timeout=30):
        status = self.process.wait(timeout=timeout)
        self.reader.join(timeout=timeout)
        if not self.reader.is_alive():
            self.process.stdout.close()
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.wait()


class Session:
    """A registered client of the platform, with the core's instance and its registers by name."""

    def __init__(self, platform):
        self.client = KovaClient(platform.port)
        self.client.register("client.test")
        self.client.call("simulation_waitForInstantiation")
        self.client.subscribe("KOVA_SIMULATION_TIME_EVENT")
        self.core = self.client.instance(CORE)
        self.rsc = {r["name"]: r["rscId"] for r in self.client.call("resource_getList", self.core)}

    def call(self, method, instId=None, **params):
        return self.client.call(method, instId, **params)

    def run(self):
        self.call("simulationTime_run")
        return self.client.wait_for(is_start)

    def wait_stop(self):
        return self.client.wait_for(is_stop)

    def stop(self):
        self.call("simulationTime_stop")
        return self.wait_stop()

    def registers(self, names=REGISTERS):
        read = self.call("resource_read", self.core, rscIds=[self.rsc[name] for name in names])
        return dict(zip(names, read["data"]))

    def write_register(self, name, value):
        self.call("resource_write", self.core, rscIds=[self.rsc[name]], data=[value])

    def read_words(self, address, count):
        """Words of memory, read as units of four bytes, which come packed into 64-bit words."""
        read = self.call("memory_read", self.core, spaceId=0, address=address, byteWidth=4, count=count)
        self.assert_no_unit_errors(read)
        data = b"".join(struct.pack("<Q", word) for word in read["data"])
        return list(struct.unpack_from("<%dI" % count, data))

    def write_words(self, address, words):
        data = struct.pack("<%dI" % len(words), *words)
        data += b"\0" * (-len(data) % 8)
        packed = list(struct.unpack("<%dQ" % (len(data) // 8), data))
        written = self.call("memory_write", self.core, spaceId=0, address=address, byteWidth=4, count=len(words),
                            data=packed)
        self.assert_no_unit_errors(written)

    @staticmethod
    def assert_no_unit_errors(answer):
        if isinstance(answer, dict) and answer.get("error"):
            raise AssertionError("units failed: %r" % answer["error"])

    def running(self):
        return self.call("simulationTime_get")["running"]

    def state(self):
        """What a checkpoint must bring back: every register and the spin program's control block."""
        return self.registers(), self.read_words(CONTROL, 3)


def sums(registers):
    """How many times the spin program has added s3 to s2: once per iteration counted in s0, except when it
    paused between the count and the sum."""
    between = registers["pc"] in (LOOP + 4, LOOP + 8)
    return registers["x8"] - (1 if between else 0)


def stored_count(registers):
    """The count the spin program has stored: the one in s0, except when it paused between the count and the store."""
    return registers["x8"] - (1 if registers["pc"] == LOOP + 4 else 0)


def phases(client):
    """The phase events kept so far, in the order they came, by source name; they are taken out of the list."""
    def is_phase(n):
        return n.get("method", "").startswith("ec_KOVA_SIM_PHASE_")
    taken = [n["method"][3:] for n in client.notifications if is_phase(n)]
    client.notifications = [n for n in client.notifications if not is_phase(n)]
    return taken


class Kova(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def directory(self, name):
        path = os.path.join(self.dir.name, name)
        os.mkdir(path)
        return path

    def platform(self, *args):
        platform = Platform(*args)
        self.addCleanup(self.end, platform)
        session = Session(platform)
        self.addCleanup(session.client.close)
        return platform, session

    def end(self, platform):
        """Shuts a platform down that still runs, and checks that no sanitizer complained meanwhile."""
        if platform.process.poll() is None:
            try:
                with KovaClient(platform.port) as client:
                    client.register("client.cleanup")
                    client.call("simulation_requestShutdown")
                platform.wait()
            except (OSError, EOFError, KovaError, subprocess.TimeoutExpired):
                pass
        platform.stop()
        self.assertNotIn("Sanitizer", platform.output())

    def spin(self, *args):
        return self.platform("-a", os.path.join(FIRMWARE, "spin.elf"), *args)

    def wait_until(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.01)

    def test_a_run_right_after_a_stop_is_not_lost(self):
        platform, s = self.spin()
        s.run()
        self.wait_until(lambda: s.read_words(CONTROL, 1)[0] > 1000, "the core does not count")
        # In one batch, the run reaches the engine while the host still runs with the stop pending.
        batch = s.client.call("batch_call", ENGINE_INSTANCE, calls=[
            {"jsonrpc": "2.0", "id": 1, "method": "simulationTime_stop", "params": {}},
            {"jsonrpc": "2.0", "id": 2, "method": "simulationTime_run", "params": {}}])
        self.assertIsNone(batch.get("error"), batch)
        counted = s.read_words(CONTROL, 1)[0]
        self.wait_until(lambda: s.running() and s.read_words(CONTROL, 1)[0] > counted,
                        "the simulation stayed paused after the run")

    def test_registers_and_memory_of_the_running_and_the_paused_core(self):
        platform, s = self.spin()
        self.assertFalse(s.running())
        s.run()
        # Running: the count in memory and in s0 grows between two reads, and writes take effect at once.
        self.wait_until(lambda: s.read_words(CONTROL, 1)[0] > 1000, "the core does not count")
        first = s.read_words(CONTROL, 1)[0]
        self.wait_until(lambda: s.read_words(CONTROL, 1)[0] > first, "the count stands still while running")
        self.assertTrue(s.running())
        self.assertGreater(s.registers(["x8"])["x8"], 0)
        s.write_register("x19", 7)
        self.assertEqual(s.registers(["x19"])["x19"], 7)
        s.write_words(CONTROL + 0x100, [0x12345678, 0x9ABCDEF0])
        self.assertEqual(s.read_words(CONTROL + 0x100, 2), [0x12345678, 0x9ABCDEF0])

        # Paused: the core stands, so registers and memory agree and repeated reads give the same values.
        s.stop()
        self.assertFalse(s.running())
        paused = s.registers()
        self.assertEqual(s.registers(), paused)
        self.assertEqual(s.read_words(CONTROL, 1)[0], stored_count(paused))
        self.assertEqual(paused["x19"], 7)
        self.assertTrue(RAM <= paused["pc"] < RAM + 0x64, hex(paused["pc"]))
        s.write_register("x18", 0)
        s.write_words(CONTROL + 0x100, [1, 2])
        self.assertEqual((s.registers(["x18"])["x18"], s.read_words(CONTROL + 0x100, 2)), (0, [1, 2]))

        # The addend written while running and the sum written while paused decide what the next stretch adds.
        s.run()
        self.wait_until(lambda: s.read_words(CONTROL, 1)[0] > paused["x8"] + 1000, "the core did not go on")
        s.stop()
        resumed = s.registers()
        self.assertEqual(resumed["x18"], 7 * (sums(resumed) - sums(paused)) & 0xFFFFFFFF)

        # A command written while running ends the program with it as exit status, without a stop event. The end
        # is held until this client has answered the phase's synchronous callback.
        s.client.subscribe("KOVA_SIM_PHASE_END_OF_SIMULATION", sync=True)
        s.run()
        s.write_words(CONTROL + 4, [42])
        end = s.client.wait_for(lambda n: n.get("method") == "ec_KOVA_SIM_PHASE_END_OF_SIMULATION")
        self.assertIsNotNone(end.get("id"), end)
        self.assertFalse([n for n in s.client.notifications if is_stop(n)])
        self.assertEqual(platform.wait(), 42, platform.output())

    def test_components_beside_the_traced_system_are_named_under_it(self):
        platform, s = self.spin()
        listed = s.call("instanceRegistry_getList", prefix="component")
        self.assertEqual(sorted(i["instName"] for i in listed), ["component.sys.cpu0", "component.sys.uart"])
        uart = s.client.instance("component.sys.uart")
        self.assertIn("TXCOUNT", [r["name"] for r in s.call("resource_getList", uart)])

    def test_text_beyond_ascii_is_read_as_utf8_and_written_one_byte_per_escape(self):
        platform, _ = self.spin()
        name = "client.caf\u00e9 \U0001f600"
        with KovaClient(platform.port) as client:
            me = client.register(name)
            # json.dumps sent the name as \u escapes, a surrogate pair among them; the server keeps its UTF-8.
            self.assertEqual(client.call("instanceRegistry_getInstanceInfoByName", instName=name)["instId"], me)
            written = client.call("instanceRegistry_getInstanceInfoByInstId", aInstId=me)["instName"]
            self.assertEqual(written, name.encode("utf-8").decode("latin-1"))
            self.assertEqual(written.encode("latin-1").decode("utf-8"), name)

    def test_instruction_events_follow_the_firmware_to_a_breakpoint(self):
        elf = os.path.join(FIRMWARE, "hello.elf")
        with open(os.path.join(FIRMWARE, "hello.bin"), "rb") as f:
            image = f.read()
        main = elf_symbols(elf)["main"]
        _, s = self.platform("-a", elf, "-b", "sys.cpu0=0x%x" % main)
        s.client.subscribe("INST", s.core)
        s.run()
        # Whatever stops the run, the engine gives the reason 1 (UNKNOWN): a breakpoint here, a stop request below.
        self.assertEqual(fields(s.wait_stop()).get("REASON"), 1)
        self.assertEqual(s.registers(["pc"])["pc"], main)

        events = [fields(n) for n in s.client.take_events("ec_INST")]
        self.assertGreater(len(events), 10)
        self.assertEqual(events[0]["PC"], RAM)  # the entry point
        for event in events:
            self.assertEqual(event["OPCODE"], image_word(image, event["PC"]), hex(event["PC"]))
        # Control goes on to the next word except after branches and jumps; the last event is the call of main,
        # and main's first instruction, where the breakpoint holds, has not executed.
        for event, after in zip(events, events[1:]):
            if event["OPCODE"] & 0x7F not in (0x63, 0x67, 0x6F):
                self.assertEqual(after["PC"], event["PC"] + 4, hex(event["PC"]))
        self.assertIn(events[-1]["OPCODE"] & 0x7F, (0x67, 0x6F))
        self.assertNotIn(main, [e["PC"] for e in events])

        # The stream goes on from the breakpoint with main's first instruction.
        s.run()
        s.client.wait_for(lambda n: n.get("method") == "ec_INST", keep=True)
        s.stop()
        self.assertEqual(fields(s.client.take_events("ec_INST")[0])["PC"], main)

    def test_a_restored_checkpoint_runs_to_the_same_state_again(self):
        milestone = elf_symbols(os.path.join(FIRMWARE, "spin.elf"))["milestone"]
        _, s = self.spin("-b", "sys.cpu0=0x%x" % milestone)
        checkpoint = self.directory("core")
        s.run()
        s.wait_stop()
        saved = s.state()
        self.assertEqual((saved[0]["pc"], saved[0]["x8"]), (milestone, 1024))
        s.call("checkpoint_save", s.core, checkpointDir=checkpoint)
        self.assertTrue(os.listdir(checkpoint))

        s.run()
        s.wait_stop()
        later = s.state()
        self.assertEqual((later[0]["pc"], later[0]["x8"]), (milestone, 2048))
        self.assertNotEqual(later[1], saved[1])

        s.call("checkpoint_restore", s.core, checkpointDir=checkpoint)
        self.assertEqual(s.state(), saved)
        s.run()
        s.wait_stop()
        self.assertEqual(s.state(), later)
        with self.assertRaises(KovaError):
            s.call("checkpoint_restore", s.core, checkpointDir=os.path.join(self.dir.name, "missing"))

    def test_the_engine_s_checkpoint_is_json_and_brings_back_the_quantum_and_the_latency(self):
        _, s = self.spin()
        checkpoint = self.directory("engine")
        s.call("checkpoint_save", ENGINE_INSTANCE, checkpointDir=checkpoint)
        root = os.path.join(checkpoint, "SIMULATIONENGINE-root")
        with open(root) as f:
            saved = json.load(f)
        self.assertEqual(saved["component"], "dov::SimulationEngine")
        scheduler = saved["dov::Scheduler"][0]
        for member in ("global_quantum", "min_sync_latency", "current_simulated_time"):
            self.assertIsInstance(scheduler[member], int, saved)

        # Restore values that differ from the platform's, then save again: the second file holds them.
        scheduler["global_quantum"] += 12345
        scheduler["min_sync_latency"] += 678
        with open(root, "w") as f:
            json.dump(saved, f)
        s.call("checkpoint_restore", ENGINE_INSTANCE, checkpointDir=checkpoint)
        again = self.directory("again")
        s.call("checkpoint_save", ENGINE_INSTANCE, checkpointDir=again)
        with open(os.path.join(again, "SIMULATIONENGINE-root")) as f:
            restored = json.load(f)["dov::Scheduler"][0]
        self.assertEqual((restored["global_quantum"], restored["min_sync_latency"]),
                         (scheduler["global_quantum"], scheduler["min_sync_latency"]))

    def test_no_client_can_switch_off_the_events_of_the_global_instance_or_the_engine(self):
        _, s = self.spin()
        c = s.client
        registry = c.call("event_getEventSource", name="KOVA_INSTANCE_REGISTRY_CHANGED")["evSrcId"]
        c.subscribe("KOVA_INSTANCE_REGISTRY_CHANGED")
        # A stream of the global instance's own events whose callback is the engine's shutdown callback.
        c.call("eventStream_create", evSrcId=registry, ecInstId=ENGINE_INSTANCE,
               ecFunc="ec_KovaInstance_KOVA_SHUTDOWN_LEAVE")
        event = dict(fields={}, time=0, sInstId=GLOBAL_INSTANCE)
        for target in (GLOBAL_INSTANCE, ENGINE_INSTANCE):
            for method in ("ec_KovaInstance_UNREGISTERED", "ec_KovaInstance_KOVA_SHUTDOWN_LEAVE"):
                for esId in range(4):
                    with self.assertRaises(KovaError) as refused:
                        c.call(method, target, esId=esId, **event)
                    self.assertEqual(refused.exception.code, E_INVALID_CONTEXT, (method, target))
                    c.notify(method, target, esId=esId, **event)

        # Nothing changed: properties of every instance, a newcomer's calls and its registry event, time events.
        listed = c.call("instanceRegistry_getList", getProperties=True)
        for info in [i for i in listed if not i["connectionInfo"].startswith("socket")]:
            self.assertIn("instId", info.get("properties", {}), info)
        with KovaClient(c.sock.getpeername()[1]) as newcomer:
            newcomer_id = newcomer.register("client.newcomer")
            self.assertIn("ticks", newcomer.call("simulationTime_get", ENGINE_INSTANCE))
            self.assertEqual(newcomer.call("instance_ping", GLOBAL_INSTANCE, payload=7), 7)
        added = c.wait_for(lambda n: n.get("method") == "ec_KOVA_INSTANCE_REGISTRY_CHANGED" and
                           fields(n).get("INST_ID") == newcomer_id and fields(n).get("EVENT") == "added")
        self.assertEqual(fields(added)["INST_NAME"], "client.newcomer")
        s.run()
        s.stop()

    def test_no_client_can_fake_the_registry_events_of_another_instance(self):
        _, s = self.spin()
        a = s.client
        a.subscribe("KOVA_INSTANCE_REGISTRY_CHANGED")
        callback = "ec_KovaInstance_KOVA_INSTANCE_REGISTRY_CHANGED"
        with KovaClient(a.sock.getpeername()[1]) as b:
            b.register("client.prankster")
            registry = b.call("event_getEventSource", name="KOVA_INSTANCE_REGISTRY_CHANGED")["evSrcId"]
            # Streams of the registry's real events that end in the built-in callback of others.
            for victim in (GLOBAL_INSTANCE, ENGINE_INSTANCE, a.inst_id):
                b.call("eventStream_create", evSrcId=registry, ecInstId=victim, ecFunc=callback)
            removed = dict(fields={"EVENT": "removed", "INST_ID": a.inst_id, "INST_NAME": "client.test"}, time=0,
                           sInstId=GLOBAL_INSTANCE)
            for target in (GLOBAL_INSTANCE, ENGINE_INSTANCE, a.inst_id):
                for esId in range(8):
                    with self.assertRaises(KovaError) as refused:
                        b.call(callback, target, esId=esId, **removed)
                    self.assertEqual(refused.exception.code, E_INVALID_CONTEXT, target)
                    b.notify(callback, target, esId=esId, **removed)
                    call = {"jsonrpc": "2.0", "id": 1, "method": callback, "params": dict(removed, instId=target,
                                                                                         esId=esId)}
                    for through in (GLOBAL_INSTANCE, ENGINE_INSTANCE):
                        inner = b.call("batch_call", through, calls=[call])["results"][0]
                        self.assertEqual(inner.get("error", {}).get("code"), E_INVALID_CONTEXT, (target, through))
            # Real events reach the streams above: a third client that comes and goes.
            with KovaClient(a.sock.getpeername()[1]) as passer:
                passer_id = passer.register("client.passer")
            for event in ("added", "removed"):
                a.wait_for(lambda n: n.get("method") == "ec_KOVA_INSTANCE_REGISTRY_CHANGED" and
                           fields(n).get("INST_ID") == passer_id and fields(n).get("EVENT") == event)

        # A keeps its streams: the engine's time events, and the registry's events of a newcomer.
        s.run()
        s.stop()
        with KovaClient(a.sock.getpeername()[1]) as newcomer:
            newcomer_id = newcomer.register("client.newcomer")
        a.wait_for(lambda n: n.get("method") == "ec_KOVA_INSTANCE_REGISTRY_CHANGED" and
                   fields(n).get("INST_ID") == newcomer_id and fields(n).get("EVENT") == "added")
        # What reached A under the callback's name came through B's stream, from the registry itself.
        self.assertEqual([n for n in a.events(callback) if fields(n).get("INST_ID") == a.inst_id], [])

    def test_run_stop_reset_and_shutdown_with_their_phases(self):
        platform, s = self.spin()
        c = s.client
        for phase in PHASES:
            c.subscribe(phase)
        time_base = s.call("simulationTime_get")
        # The platform keeps SystemC's resolution of 1 ps; the rate is rounded, not cut to 999999999999.
        self.assertEqual(time_base["tickHz"], 10**12, time_base)
        threads = s.call("resource_read", ENGINE_INSTANCE, rscIds=[0, 1])["strings"]
        self.assertEqual(len(threads), 2)
        self.assertEqual(threads[0], threads[1])

        s.run()
        self.wait_until(lambda: s.read_words(CONTROL, 1)[0] > 0, "the core does not run")
        with self.assertRaises(KovaError) as refused:
            s.call("simulation_reset", allowPartialReset=True)
        self.assertEqual(refused.exception.code, E_SIMULATION_RUNNING)
        self.assertEqual(fields(s.stop()).get("REASON"), 1)
        # A state change announced while the simulation stands is a time event of its own, with the reason 0x80.
        s.call("simulationTime_notifyStateChanged")
        self.assertEqual(fields(s.wait_stop()).get("REASON"), 0x80)
        before = s.call("simulationTime_get")["ticks"]
        self.assertGreater(before, 0)
        self.assertEqual(phases(c), [])

        s.call("simulation_reset", allowPartialReset=True)
        self.assertEqual(s.call("resource_read", ENGINE_INSTANCE, rscIds=[0, 1])["strings"], threads)
        c.wait_for(lambda n: n.get("method") == "ec_KOVA_SIM_PHASE_RESET_LEAVE", keep=True)
        self.assertEqual(phases(c), PHASES[:3])
        # The core's reset cleared its registers and kept the PC and the RAM.
        stopped = s.registers()
        self.assertEqual([stopped["x%d" % k] for k in range(32)], [0] * 32)
        self.assertTrue(RAM <= stopped["pc"] < RAM + 0x64, hex(stopped["pc"]))

        # Shutdown: the end phases come in order, a later call is refused or finds the connection closed, and
        # the process ends with the program's status.
        s.call("simulation_requestShutdown")
        late = c.start("simulationTime_get")
        c.wait_closed()
        self.assertEqual(phases(c), PHASES[3:])
        if late in c.answers:
            self.assertEqual(c.answers[late].get("error", {}).get("code"), E_NOT_CONNECTED, c.answers[late])
        self.assertEqual(platform.wait(), 0, platform.output())

    def test_errors_answered_on_the_simulation_thread_leave_a_clean_shutdown(self):
        # Each error is thrown and caught on the thread of sc_main, which the kernel has left for its coroutines
        # and come back to before the request runs; the shutdown that follows runs on the same stack.
        platform, s = self.spin()
        stranger = self.directory("stranger")
        s.call("checkpoint_save", ENGINE_INSTANCE, checkpointDir=stranger)
        root = os.path.join(stranger, "SIMULATIONENGINE-root")
        with open(root) as f:
            saved = json.load(f)
        saved["component"] = "component.sys.cpu0"
        with open(root, "w") as f:
            json.dump(saved, f)
        refused = [
            ("memory_read", s.core, dict(spaceId=77, address=RAM, byteWidth=4, count=1)),
            ("checkpoint_restore", ENGINE_INSTANCE, dict(checkpointDir=stranger)),
        ]
        for _ in range(2):
            for method, instance, params in refused:
                with self.subTest(method=method), self.assertRaises(KovaError):
                    s.call(method, instance, **params)
        s.call("simulation_requestShutdown")
        s.client.wait_closed()
        self.assertEqual(platform.wait(), 0, platform.output())
        self.assertNotIn("__asan_handle_no_return", platform.output())

    @unittest.skipUnless(hasattr(os, "mkfifo"), "the held plug-in waits on a named pipe")
    def test_calls_that_come_while_a_plugin_loads_see_its_parameters(self):
        # The plug-in holds its first answer until the test writes into the pipe, so the engine's wait for it
        # runs the requests of a client that came early. Then its own thread asks for the parameters, and it
        # answers the engine only once it has that answer.
        release = os.path.join(self.dir.name, "release")
        os.mkfifo(release)
        platform = Platform("-R", "--plugin", "Held=" + HELD_PLUGIN, "-a", os.path.join(FIRMWARE, "hello.elf"),
                            env=dict(os.environ, HELD_PLUGIN_RELEASE=release, HELD_PLUGIN_ASK="1"))
        self.addCleanup(self.end, platform)
        self.addCleanup(self.release, release)
        platform.wait_output("held plug-in: holding")

        client = KovaClient(platform.port)
        self.addCleanup(client.close)
        client.register("client.early")
        info = client.start("simulation_getInstantiationParameterInfo")
        values = client.start("simulation_setInstantiationParameterValues",
                              data=[{"name": "Held.mode", "value": "early"}])
        # The engine answers this while the plug-in still holds its answer; the two calls before it have reached
        # the engine by then, and must wait for the plug-in's parameters.
        client.call("simulationTime_get", ENGINE_INSTANCE)
        self.assertNotIn(info, client.answers, "answered in the middle of the plug-in's load")
        self.assertNotIn(values, client.answers, "answered in the middle of the plug-in's load")
        # Inside a batch, which waits for it on the engine's thread, the call is answered at once with the
        # parameters as they stand before the load.
        batch = client.call("batch_call", ENGINE_INSTANCE, calls=[
            {"jsonrpc": "2.0", "id": 1, "method": "simulation_getInstantiationParameterInfo", "params": {}}])
        before = [p["name"] for p in batch["results"][0]["result"]]
        self.assertIn("sys.cpu0.clock_hz", before)
        self.assertNotIn("Held.mode", before)

        self.release(release, wait=True)
        # The load waits for the plug-in, so the plug-in's own call does not wait for the load: it is answered at
        # once, with the parameters as they stand, and what it was given is not kept for the others.
        platform.wait_output("held plug-in: listed ")
        own = platform.output().split("held plug-in: listed ", 1)[1].splitlines()[0]
        self.assertEqual(own.split(","), before)
        listed = client.answer(info)
        self.assertIsNone(listed.get("error"), listed)
        mode = [p for p in listed["result"] if p["name"] == "Held.mode"]
        self.assertEqual(len(mode), 1, listed["result"])
        self.assertEqual(mode[0]["parameterInfo"]["defaultString"], "default")
        set_answer = client.answer(values)
        self.assertIsNone(set_answer.get("error"), set_answer)
        platform.wait_output("held plug-in: instantiated with mode=early")
        client.close()
        self.assertEqual(platform.wait(), 0, platform.output())

    @staticmethod
    def release(path, wait=False):
        """Lets the held plug-in answer. With wait, first waits for it to open the pipe; without, does nothing when
        it is not waiting."""
        try:
            fd = os.open(path, os.O_WRONLY if wait else os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return
        try:
            os.write(fd, b"go\n")
        finally:
            os.close(fd)

    def test_calls_owed_by_a_silent_client_hold_up_none_of_the_caller_s_other_calls(self):
        platform, s = self.spin()
        c = s.client
        with KovaClient(platform.port) as silent:
            silent_id = silent.register("client.silent")
            # More calls than the simulation may owe one client, all owed instead by a client that never reads.
            owed = [c.start("instance_ping", silent_id) for _ in range(70)]
            time_base = c.answer(c.start("simulationTime_get", ENGINE_INSTANCE), timeout=5)
            self.assertIn("ticks", time_base.get("result", {}), time_base)
        # Its leaving answers each of them once.
        for request_id in owed:
            lost = c.answer(request_id)
            self.assertEqual(lost.get("error", {}).get("code"), E_NOT_CONNECTED, lost)

    def test_flooding_a_client_that_never_reads_freezes_nothing(self):
        platform, s = self.spin()
        silent = KovaClient(platform.port)
        self.addCleanup(silent.close)
        silent_id = silent.register("client.silent")
        flooder = KovaClient(platform.port)
        self.addCleanup(flooder.close)
        flooder.register("client.flooder")
        # Pings for a client that never reads its socket: far more than the send limit (10 MiB) and what the system
        # buffers on both connections.
        burst = bytearray()
        while len(burst) < 64 * 2**20:
            text = json.dumps({"jsonrpc": "2.0", "id": flooder.next_id(), "method": "instance_ping",
                               "params": {"instId": silent_id}}).encode()
            burst += b"KovaJson:%d:" % len(text) + text + b"\n"
        # Behind the pings, one for the other client: it arrives once the whole flood was read and passed on.
        text = json.dumps({"jsonrpc": "2.0", "id": flooder.next_id(), "method": "instance_ping",
                           "params": {"instId": s.client.inst_id}}).encode()
        burst += b"KovaJson:%d:" % len(text) + text + b"\n"
        progress = {"sent": 0, "at": time.monotonic()}
        stop = threading.Event()

        def flood():
            # Sends as the platform takes the bytes; one that takes nothing for a second holds the flooder back.
            flooder.sock.settimeout(0.1)
            view = memoryview(burst)
            while progress["sent"] < len(burst) and not stop.is_set():
                try:
                    progress["sent"] += flooder.sock.send(view[progress["sent"]:progress["sent"] + 0x10000])
                    progress["at"] = time.monotonic()
                except socket.timeout:
                    pass

        writer = threading.Thread(target=flood, daemon=True)
        writer.start()
        self.addCleanup(writer.join)
        self.addCleanup(stop.set)

        def still():
            held = progress["sent"] < len(burst) and time.monotonic() - progress["at"] > 1
            return held or s.client.events("instance_ping")

        # The engine answers the others all the while, until the flood stands still or was all passed on.
        deadline = time.monotonic() + 60
        calls = 0
        while calls < 5 or not still():
            answer = s.client.answer(s.client.start("simulationTime_get", ENGINE_INSTANCE), timeout=5)
            self.assertIn("ticks", answer.get("result", {}), answer)
            self.assertLess(time.monotonic(), deadline, "the flood never stood still")
            calls += 1
        self.assertEqual(s.client.events("instance_ping"), [], "the flooder was read without limit")
        with KovaClient(platform.port) as late:
            self.assertGreater(late.register("client.late"), 1)
        # Once both have gone, the engine serves on.
        stop.set()
        writer.join()
        flooder.close()
        silent.close()
        answer = s.client.answer(s.client.start("simulationTime_get", ENGINE_INSTANCE), timeout=5)
        self.assertIn("ticks", answer.get("result", {}), answer)

    def test_a_client_that_never_reads_its_answers_starves_nobody(self):
        platform, s = self.spin()
        greedy = KovaClient(platform.port)
        self.addCleanup(greedy.close)
        greedy.register("client.greedy")
        core = greedy.instance(CORE)
        # Answers of 64 KiB of memory each, many times what the send limit and the system's buffers hold.
        ids = []
        burst = b""
        for _ in range(1000):
            ids.append(greedy.next_id())
            text = json.dumps({"jsonrpc": "2.0", "id": ids[-1], "method": "memory_read", "params": {
                "instId": core, "spaceId": 0, "address": RAM, "byteWidth": 1, "count": 0x10000}}).encode()
            burst += b"KovaJson:%d:" % len(text) + text + b"\n"
        writer = threading.Thread(target=greedy.sock.sendall, args=(burst,), daemon=True)
        writer.start()
        # The greedy client reads nothing meanwhile; the others, the engine among them, are served.
        for _ in range(5):
            answer = s.client.answer(s.client.start("simulationTime_get", ENGINE_INSTANCE), timeout=5)
            self.assertIn("ticks", answer.get("result", {}), answer)
        for request_id in ids:
            read = greedy.answer(request_id)
            self.assertEqual(len(read.get("result", {}).get("data", [])), 0x10000 // 8, str(read)[:200])
        writer.join()


class Answering:
    """Reads a client's messages on a thread of its own until stopped, so that the server's requests to it (a
    synchronous event callback, say) are answered as soon as they arrive. The client is the thread's meanwhile."""

    def __init__(self, client):
        self.client = client
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stopping.is_set():
            try:
                self.client.receive(0.05)
            except (KovaClosed, OSError):
                return

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.client


def registry_events(client, event):
    """The INST_IDs of the registry changes of this kind (added, removed) that the client received."""
    return [fields(n)["INST_ID"] for n in client.events("ec_KOVA_INSTANCE_REGISTRY_CHANGED")
            if fields(n)["EVENT"] == event]


class KovaClientsComeAndGo(unittest.TestCase):
    """Clients that leave while others wait for answers: nobody is stalled, and the simulation thread serves on."""

    ANSWER_WITHIN = 10  # seconds; a stuck server misses this by far

    def setUp(self):
        self.platform = Platform()
        self.addCleanup(self.end)
        self.clients = []

    def end(self):
        for client in self.clients:
            client.close()
        Kova.end(self, self.platform)

    def client(self, name=None, uniquify=True):
        client = KovaClient(self.platform.port, timeout=self.ANSWER_WITHIN)
        self.clients.append(client)
        if name is not None:
            client.register(name, uniquify)
        return client

    def watcher(self, name):
        """A client that gets every change of the registry as a request, synchronously."""
        client = self.client(name)
        client.subscribe("KOVA_INSTANCE_REGISTRY_CHANGED", GLOBAL_INSTANCE, sync=True)
        return client

    def leave(self, name):
        client = self.client(name)
        client.close()
        return client.inst_id

    def assert_served(self):
        """A newcomer gets its handshake and registration answered, and the engine answers on the simulation
        thread."""
        client = self.client("client.newcomer")
        self.assertIn("ticks", client.call("simulationTime_get", ENGINE_INSTANCE))
        client.close()

    def test_a_client_leaves_while_another_watches_the_registry_synchronously(self):
        watcher = Answering(self.watcher("client.watcher"))
        gone = self.leave("client.leaving")
        self.assert_served()
        a = watcher.stop()
        self.assertIn(gone, registry_events(a, "removed"))

    def test_a_synchronous_watcher_that_leaves_unanswered_ends_the_wait_and_the_others_are_told(self):
        answering = Answering(self.watcher("client.silent"))
        other = Answering(self.watcher("client.other"))
        silent = answering.stop()
        # The registration of a newcomer waits for both watchers; the silent one reads its event and leaves.
        late = self.client()
        request = late.start("instanceRegistry_registerInstance", instName="client.late")
        event = silent.read_message()
        self.assertEqual(event.get("method"), "ec_KOVA_INSTANCE_REGISTRY_CHANGED", event)
        silent_id = silent.inst_id
        silent.close()
        answer = late.answer(request)
        self.assertIn("result", answer, answer)
        self.assert_served()
        a = other.stop()
        self.assertIn(answer["result"]["instId"], registry_events(a, "added"))
        self.assertIn(silent_id, registry_events(a, "removed"))

    def test_the_platform_ends_promptly_while_a_synchronous_watcher_is_still_connected(self):
        # The server ends the connections in the order they came: the watcher would hear of the first.
        ending = self.client("client.ending")
        watcher = Answering(self.watcher("client.watcher"))
        ending.call("simulation_requestShutdown")
        self.assertEqual(self.platform.wait(timeout=self.ANSWER_WITHIN), 0, self.platform.output())
        watcher.stop()

    def test_a_client_registered_as_the_engine_is_asked_for_the_time_while_another_leaves(self):
        admin = self.client("client.admin")
        admin.call("instanceRegistry_unregisterInstance", aInstId=ENGINE_INSTANCE)
        engine = self.client()
        asked = []
        engine.on_request("simulationTime_get",
                          lambda params: asked.append(params) or {"ticks": 7, "tickHz": 1000, "running": False})
        self.assertEqual(engine.register("framework.SimulationEngine", uniquify=False), ENGINE_INSTANCE)
        answering = Answering(engine)
        self.leave("client.leaving")
        newcomer = self.client("client.newcomer")
        deadline = time.monotonic() + self.ANSWER_WITHIN
        while newcomer.call("instanceRegistry_getList", prefix="client.leaving"):
            self.assertLess(time.monotonic(), deadline, "the client that left stays registered")
            time.sleep(0.01)
        answering.stop()
        # Each change of the registry took its time stamp from the client: its own registration, the leaving
        # client's, the newcomer's, and the removal.
        self.assertEqual(len(asked), 4, asked)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

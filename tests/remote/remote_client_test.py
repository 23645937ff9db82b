#!/usr/bin/env python3
"""A debugger's view of the remote debug server, using only socket and struct.

Starts the test host given as the first argument, then drives it as a debugger would: lists the targets, binds,
announces its protocol version, reads and writes registers and memory, loads an ELF image, sets a breakpoint, runs
to it, steps, survives hostile clients, and ends the simulation through the broker channel.
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

GREETING_ACCEPTED = 123456
STATUS_OK, STATUS_UNKNOWN, STATUS_ILLEGAL, STATUS_UNSUPPORTED = 0, 2, 3, 4
MODE_STOP, MODE_BPT = 0, 2
PC = 15


class Client:
    def __init__(self, port, version=None, target=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sequence = 0
        self.version = 0x20000
        self.callbacks = []
        greeting = self.frame()
        assert struct.unpack_from("<I", greeting)[0] == GREETING_ACCEPTED, greeting
        if target is not None:
            self.send(struct.pack("<I", 7) + target.encode() + b"\0")
            assert self.frame() == struct.pack("<II", 7, 0)
        if version is not None:
            major, minor = version
            command = b"JQDI_VERSION %d.%d\0" % (major, minor)
            self.send(struct.pack("<III", 0, 6, len(command)) + command + struct.pack("<I", 0))
            assert self.frame() == struct.pack("<III", 0, 6, 0)
            self.version = major << 16 | minor

    def send(self, payload):
        self.sock.sendall(struct.pack("<I", len(payload)) + payload)

    def exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def frame(self):
        (length,) = struct.unpack("<I", self.exactly(4))
        return self.exactly(length)

    def enveloped(self):
        return self.version >= 0x70001

    def call(self, call_id, fields=b""):
        """Sends a call and answers the fields of its reply; callbacks that arrive meanwhile are kept."""
        if self.enveloped():
            self.sequence += 1
            self.send(struct.pack("<IIII", 3, self.sequence, 0, call_id) + fields)
        else:
            self.send(struct.pack("<II", 0, call_id) + fields)
        while True:
            message = self.frame()
            words = struct.unpack_from("<II", message)
            if words[0] == 3:
                sequence, kind, reply_id = struct.unpack_from("<III", message, 4)
                body = message[16:]
            else:
                sequence, (kind, reply_id), body = None, words, message[8:]
            if kind == 1:
                self.callbacks.append((reply_id, body))
                continue
            assert kind == 0 and reply_id == call_id, (kind, reply_id, call_id)
            if self.enveloped():
                assert sequence == self.sequence, (sequence, self.sequence)
            return body

    def callback(self, callback_id):
        while True:
            for i, (cid, body) in enumerate(self.callbacks):
                if cid == callback_id:
                    del self.callbacks[i]
                    return body
            message = self.frame()
            if struct.unpack_from("<I", message)[0] == 3:
                message = message[8:]
            kind, cid = struct.unpack_from("<II", message)
            assert kind == 1, kind
            self.callbacks.append((cid, message[8:]))

    def addr(self, value):
        return struct.pack("<I" if self.version == 0x20000 else "<Q", value)

    def address(self, address, space=0):
        return struct.pack("<II", 0, space) + self.addr(address)

    def reg_value(self, number, value=0):
        data = struct.pack("<I", number) + struct.pack("<I", value).ljust(16, b"\0")
        if self.version >= 0x60000:
            data += struct.pack("<H", 0)
        if self.version > 0x20000:
            data += b"\0"
        if self.version >= 0x60000:
            data += struct.pack("<I", 0)
        return data

    def reg_size(self):
        return 20 + (2 if self.version >= 0x60000 else 0) + (1 if self.version > 0x20000 else 0) + (
            4 if self.version >= 0x60000 else 0)

    def read_registers(self, numbers):
        body = self.call(31, struct.pack("<I", len(numbers)) + b"".join(self.reg_value(n) for n in numbers) + b"\0")
        (count,) = struct.unpack_from("<I", body)
        size = self.reg_size()
        assert len(body) == 4 + count * size + 4, "bytes left over in a register read"
        values = [struct.unpack_from("<I", body, 4 + i * size + 4)[0] for i in range(count)]
        assert struct.unpack_from("<I", body, 4 + count * size)[0] == STATUS_OK
        return values

    def write_register(self, number, value):
        body = self.call(30, struct.pack("<I", 1) + self.reg_value(number, value) + struct.pack("<I", 0))
        assert body == struct.pack("<II", 1, STATUS_OK), body

    def side_effects(self):
        return b"\0" if self.version >= 0x60000 else struct.pack("<I", 0)

    def read_memory(self, address, count):
        body = self.call(25, self.address(address) + struct.pack("<II", count, 1) + self.side_effects())
        (actual,) = struct.unpack_from("<I", body)
        assert actual == count, "the server passed on a count it never asked for"
        assert len(body) == 4 + actual + 4
        return body[4:4 + actual], struct.unpack_from("<I", body, 4 + actual)[0]

    def closed_by_server(self):
        try:
            while True:
                self.frame()
        except (EOFError, ConnectionResetError):
            return True
        except socket.timeout:
            return False


def breakpoint_request(client, address):
    return (client.address(address) + client.addr(0) + struct.pack("<I", 1) + b"\0" * 1024 + b"\0" +
            struct.pack("<I", 0) + client.addr(0) + struct.pack("<II", 0, 0) + struct.pack("<I", 0) +
            struct.pack("<III", 0, 0, 0) + b"\0" + struct.pack("<I", 0))


def lstr(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data


def tiny_elf(entry):
    header = b"\x7fELF" + bytes([1, 1, 1]) + b"\0" * 9
    header += struct.pack("<HHIIIIIHHHHHH", 2, 0x28, 1, entry, 0, 0, 0, 52, 0, 0, 0, 0, 0)
    return header


def start_host(host, args=("--cores", "2"), cwd=None, extra_env=None):
    env = dict(os.environ, SERVER_VEPU_PRINT_PORT="1", **(extra_env or {}))
    process = subprocess.Popen([host, *args], stdout=subprocess.PIPE, env=env, text=True, cwd=cwd)
    line = process.stdout.readline()
    prefix = "VEPU server started listening to port "
    assert line.startswith(prefix), line
    return process, int(line[len(prefix):])


def list_targets(port):
    c = Client(port)
    c.send(struct.pack("<II", 0, 1))
    reply = c.frame()
    assert struct.unpack_from("<II", reply) == (0, 1)
    offset = 12  # after the process id
    for _ in range(5):  # host, directory, "Unknown", start time, simulator
        offset = reply.index(b"\0", offset) + 1
    (count,) = struct.unpack_from("<I", reply, offset)
    offset += 4
    names = []
    for _ in range(count):
        end = reply.index(b"\0", offset)
        names.append(reply[offset:end].decode())
        offset = reply.index(b"\0", end + 1) + 1 + 4
    assert struct.unpack_from("<I", reply, offset)[0] == 0 and offset + 4 == len(reply)
    return names


def check_logs(directory):
    """Every call log the run left is well-formed XML."""
    logs = sorted(name for name in os.listdir(directory) if name.startswith("VEPUlog-"))
    assert len(logs) == 2, logs  # one per core
    for name in logs:
        result = subprocess.run(["xmllint", "--noout", os.path.join(directory, name)], capture_output=True, text=True)
        assert result.returncode == 0, (name, result.stderr[:2000])


def main():
    log_dir = tempfile.mkdtemp(prefix="remote_client_logs_")
    process, port = start_host(sys.argv[1], cwd=log_dir, extra_env={"HX_ENABLE_VEPU_LOG": "1"})
    try:
        assert list_targets(port) == ["core0", "core1"]

        core = Client(port, version=(7, 1), target="core0")
        fields = b"\1" * 16
        assert core.call(4, fields) == struct.pack("<I", STATUS_OK)

        core.write_register(3, 0xCAFEF00D)
        assert core.read_registers([3]) == [0xCAFEF00D]

        pattern = bytes(range(64))
        body = core.call(24, core.address(0x100) + struct.pack("<II", 64, 1) + pattern + b"\0")
        assert body == struct.pack("<II", 64, STATUS_OK), body
        assert core.read_memory(0x100, 64) == (pattern, STATUS_OK)

        with tempfile.NamedTemporaryFile(suffix=".elf", delete=False) as image:
            image.write(tiny_elf(0x1000))
        try:
            assert core.call(140, lstr(image.name) + b"\1\0" + lstr("")) == struct.pack("<I", STATUS_OK)
        finally:
            os.unlink(image.name)
        assert core.read_registers([PC]) == [0x1000]
        # Texts that XML must escape reach the call log as data.
        core.call(140, lstr("/nonexistent/<&\"'>.elf") + b"\1\0" + lstr("a<b&c"))

        number, status = struct.unpack("<II", core.call(8, breakpoint_request(core, 0x1040)))
        assert status == STATUS_OK and number != 0

        # An older debugger on the same target at the same time; it keeps version 2.0 whatever others announce.
        old = Client(port, version=(2, 0), target="core0")
        assert old.read_registers([3]) == [0xCAFEF00D]

        assert core.call(17) == struct.pack("<I", STATUS_OK)
        assert core.callback(5) == struct.pack("<II", MODE_BPT, number)
        assert core.read_registers([PC]) == [0x1040]
        assert core.call(15, struct.pack("<I", 1) + b"\0\0") == struct.pack("<I", STATUS_OK)
        assert core.callback(5) == struct.pack("<II", MODE_STOP, 0)
        assert old.read_registers([PC]) == [0x1044]

        # Hostile clients cost only their own connection.
        half = Client(port, target="core0")
        half.sock.sendall(struct.pack("<I", 100) + b"\0" * 10)
        huge = Client(port, target="core0")
        huge.sock.sendall(struct.pack("<I", 0xFFFFFFFF))
        assert huge.closed_by_server()
        body = core.call(24, core.address(0x100) + struct.pack("<II", 100, 1) + b"\xEE" * 4)
        assert body == struct.pack("<II", 0, STATUS_ILLEGAL), "a short write is refused"
        assert core.read_memory(0x100, 64) == (pattern, STATUS_OK), "memory unchanged"
        assert core.call(200) == struct.pack("<I", STATUS_UNKNOWN)
        body = core.call(25, core.address(0) + struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF) + b"\0")
        assert body == struct.pack("<II", 0, 6), body
        old.sock.close()
        half.sock.close()

        # The end: the broker channel selects the simulation and releases it with shutdown.
        broker = Client(port, target="_BROKER_CHANNEL_")
        body = broker.call(163, struct.pack("<I", 1) + broker.addr(0x11) + broker.addr(0x22) + b"\1\1\1")
        assert body == broker.addr(1), body
        broker.send(struct.pack("<III", 0, 161, 1))
        assert core.callback(8) == b""
        assert core.closed_by_server()
        assert process.wait(timeout=30) == 0
        assert "released" in process.stdout.read()
        check_logs(log_dir)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(log_dir, ignore_errors=True)
    print("remote client test passed")


if __name__ == "__main__":
    main()

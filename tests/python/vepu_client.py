"""A debugger's side of the VEPU wire protocol, using only socket and struct.

Tests import it from tests/python. A Client is one channel: it reads the greeting, binds to a target (or to the
broker channel, "_BROKER_CHANNEL_") and announces a protocol version, then sends calls and decodes the fields that
every test needs. Callbacks that arrive between a call and its reply are kept for callback().
"""

import socket
import struct

GREETING_ACCEPTED = 123456
BROKER_CHANNEL = "_BROKER_CHANNEL_"
PORT_LINE = "VEPU server started listening to port "

STATUS_OK, STATUS_GENERAL, STATUS_UNKNOWN, STATUS_ILLEGAL, STATUS_UNSUPPORTED = 0, 1, 2, 3, 4
MODE_STOP, MODE_RUN, MODE_BPT = 0, 1, 2

# Call ids.
ADD_CALLBACK = 4
BPT_SET = 8
SINGLE_STEP = 15
CONTINUE = 17
EXEC_STOP = 18
MEM_WRITE = 24
MEM_READ = 25
REG_WRITE = 30
REG_READ = 31
LOAD_APP = 140
SHUTDOWN = 161  # releases the selected simulation; no reply
SELECT_SIMULATION = 163

# Callback ids.
CB_MODE_CHANGE = 5
CB_KILL_INTERFACE = 8  # the simulation ends; the channel closes after it


def port_from_line(line):
    """The port of the server's start-up line, or None when the line is another one."""
    if not line.startswith(PORT_LINE):
        return None
    return int(line[len(PORT_LINE):])


class Client:
    """One channel to the server on 127.0.0.1:port, bound to target when given, at version (major, minor) when given
    (else 2.0, announced by nobody). Calls from version 7.1 on are enveloped with a sequence number. A cramped
    client's socket holds little: a small receive buffer and small segments, so that a few tens of KiB that it does
    not read fill the whole path from the server (Linux)."""

    def __init__(self, port, version=None, target=None, timeout=10, cramped=False):
        if cramped:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
            self.sock.settimeout(timeout)
            self.sock.connect(("127.0.0.1", port))
        else:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sequence = 0
        self.version = 0x20000
        self.callbacks = []
        self.replies = []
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

    def close(self):
        self.sock.close()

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

    def send_call(self, call_id, fields=b""):
        """Sends a call without waiting for its reply."""
        if self.enveloped():
            self.sequence += 1
            self.send(struct.pack("<IIII", 3, self.sequence, 0, call_id) + fields)
        else:
            self.send(struct.pack("<II", 0, call_id) + fields)

    def call(self, call_id, fields=b""):
        """Sends a call and answers the fields of its reply; callbacks that arrive meanwhile are kept."""
        self.send_call(call_id, fields)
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
        """The fields of the next callback callback_id; other callbacks that arrive first are kept, and so are the
        replies (id and fields) of calls sent with send_call."""
        while True:
            for i, (cid, body) in enumerate(self.callbacks):
                if cid == callback_id:
                    del self.callbacks[i]
                    return body
            message = self.frame()
            if struct.unpack_from("<I", message)[0] == 3:
                message = message[8:]
            kind, cid = struct.unpack_from("<II", message)
            assert kind in (0, 1), kind
            (self.callbacks if kind == 1 else self.replies).append((cid, message[8:]))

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
        body = self.call(REG_READ,
                         struct.pack("<I", len(numbers)) + b"".join(self.reg_value(n) for n in numbers) + b"\0")
        (count,) = struct.unpack_from("<I", body)
        size = self.reg_size()
        assert len(body) == 4 + count * size + 4, "bytes left over in a register read"
        values = [struct.unpack_from("<I", body, 4 + i * size + 4)[0] for i in range(count)]
        status = struct.unpack_from("<I", body, 4 + count * size)[0]
        assert status == STATUS_OK and count == len(numbers), ("register read", count, status)
        return values

    def write_register(self, number, value):
        body = self.call(REG_WRITE, struct.pack("<I", 1) + self.reg_value(number, value) + struct.pack("<I", 0))
        assert body == struct.pack("<II", 1, STATUS_OK), body

    def side_effects(self):
        return b"\0" if self.version >= 0x60000 else struct.pack("<I", 0)

    def memory_read_fields(self, address, count, unit=1):
        """The fields of a memory read (call 25) of count units of unit bytes each."""
        return self.address(address) + struct.pack("<II", count, unit) + self.side_effects()

    def read_memory(self, address, count, unit=1):
        """Answers the bytes of the units read and the status; count units of unit bytes each are asked for."""
        body = self.call(MEM_READ, self.memory_read_fields(address, count, unit))
        (actual,) = struct.unpack_from("<I", body)
        assert actual <= count, "the server passed on a count it never asked for"
        assert len(body) == 4 + actual * unit + 4
        return body[4:4 + actual * unit], struct.unpack_from("<I", body, 4 + actual * unit)[0]

    def write_memory(self, address, data, unit=1):
        """Answers the count of units written and the status; data holds whole units of unit bytes each."""
        body = self.call(MEM_WRITE, self.address(address) + struct.pack("<II", len(data) // unit, unit) + data + b"\0")
        return struct.unpack("<II", body)

    def set_breakpoint(self, address):
        """Answers the breakpoint's number and the status."""
        return struct.unpack("<II", self.call(BPT_SET, breakpoint_request(self, address)))

    def closed_by_server(self):
        try:
            while True:
                self.frame()
        except (EOFError, ConnectionResetError):
            return True
        except socket.timeout:
            return False


def breakpoint_request(client, address):
    """An enabled program breakpoint at address in space 0, with no condition."""
    return (client.address(address) + client.addr(0) + struct.pack("<I", 1) + b"\0" * 1024 + b"\0" +
            struct.pack("<I", 0) + client.addr(0) + struct.pack("<II", 0, 0) + struct.pack("<I", 0) +
            struct.pack("<III", 0, 0, 0) + b"\0" + struct.pack("<I", 0))


def lstr(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data


def list_targets(port):
    """The names of the targets that the server on port offers, from its process information."""
    c = Client(port)
    try:
        c.send(struct.pack("<II", 0, 1))
        reply = c.frame()
    finally:
        c.close()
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


def select_simulation(broker, enables=b"\1\1\1"):
    """Call 163 on the broker channel with two invented callback handles; answers the simulation's handle."""
    body = broker.call(SELECT_SIMULATION, struct.pack("<I", 1) + broker.addr(0x11) + broker.addr(0x22) + enables)
    return struct.unpack("<I" if broker.version == 0x20000 else "<Q", body)[0]


def release_simulation(broker, shutdown=True):
    """Call 161: releases the simulation that select_simulation chose, ending it when shutdown is set."""
    broker.send(struct.pack("<III", 0, SHUTDOWN, 1 if shutdown else 0))

#!/usr/bin/env python3
"""Every record of the protocol, decoded by a debugger at each protocol version, using only socket and struct.

The test host's cores answer the descriptive calls with records whose every byte is 'a', so that each text is as
long as its bound allows; the client decodes each reply field by field and checks that no byte is left over and
that every text has the length its version gives it. Clients of all four versions use one core at once. Then two
runs of the host are asked the same calls of a target that fails every call, and must answer the same bytes.
"""

import struct
import sys

from remote_client_test import Client, lstr, start_host

VERSIONS = [(2, 0), (3, 0), (6, 0), (7, 2)]
A32 = 0x61616161
A64 = 0x6161616161616161


class Reader:
    """Reads the fields of one reply in order; every number of a patterned record must be all 'a'."""

    def __init__(self, body, version, patterned):
        self.body, self.pos, self.v, self.patterned = body, 0, version, patterned
        self.limit = 64 if version < 0x70000 else 1024

    def take(self, n):
        assert self.pos + n <= len(self.body), "reply ends inside a field"
        data = self.body[self.pos:self.pos + n]
        self.pos += n
        return data

    def num(self, fmt, pattern=True):
        (value,) = struct.unpack("<" + fmt, self.take(struct.calcsize(fmt)))
        if self.patterned and pattern:
            expected = {"B": 0x61, "H": 0x6161, "I": A32, "Q": A64}[fmt]
            assert value == expected, (fmt, hex(value), self.pos)
        return value

    def u8(self, pattern=True):
        return self.num("B", pattern)

    def u16(self):
        return self.num("H")

    def u32(self, pattern=True):
        return self.num("I", pattern)

    def u64(self):
        return self.num("Q")

    def addr(self, pattern=True):
        return self.num("I" if self.v == 0x20000 else "Q", pattern)

    def text(self, bound=None):
        """A NUL-terminated text; a patterned one fills its bound (at most 1023 characters for any field)."""
        end = self.body.index(b"\0", self.pos)
        value = self.take(end - self.pos + 1)[:-1]
        if self.patterned:
            longest = 1023 if bound is None else min(bound - 1, 1023)
            assert value == b"a" * longest, (len(value), longest, self.pos)
        return value

    def text_l(self):
        return self.text(self.limit)

    def raw(self, n):
        data = self.take(n)
        if self.patterned:
            assert data == b"a" * n
        return data

    def conditions(self):
        """The whole conditions field: the text, cut to 1023 characters, and zeros after its NUL."""
        data = self.take(1024)
        if self.patterned:
            assert data == b"a" * 1023 + b"\0", data[1000:]
        return data

    def done(self):
        assert self.pos == len(self.body), "%d bytes left over" % (len(self.body) - self.pos)


def location(r):
    r.u32()
    r.addr()


def address(r):
    r.u32()
    location(r)


def bpt_request(r):
    address(r)
    bpt_request_rest(r)


def bpt_request_rest(r):
    """The fields of a breakpoint request after its address."""
    v = r.v
    if v >= 0x60000:
        r.addr()
        r.u32()
        r.conditions()
        r.u8()
        r.u32()
        r.addr()
        r.u32()
        r.u32()
        if v >= 0x70000:
            r.u32()
        r.u32()
        r.u32()
        r.u32()
        r.u8()
        r.u32()
    else:
        r.u32()
        r.raw(256)
        if v > 0x20000:
            r.u32()
            r.u32()
            r.u32()


def bpt_info(r):
    r.u32(pattern=False)
    # The listed breakpoint carries its real address in an otherwise patterned record.
    saved, r.patterned = r.patterned, False
    address(r)
    r.patterned = saved
    bpt_request_rest(r)


def target_features(r):
    v = r.v
    if v >= 0x60000:
        r.text_l()
        r.text_l()
        r.u32()
        r.u8()
        r.u8()
        for _ in range(7):
            r.u32()
        r.u16()
        r.u32()
        if v >= 0x70000:
            r.u8()
            r.u32()
            r.text(1024)
            r.text(1024)
            r.u8()
    else:
        r.text()
        r.text()
        r.u32()
        r.u8()
        r.u8()
        if v in (0x20000, 0x30000):
            assert r.take(32) == b"\xff" * 32
        for _ in range(7):
            r.u32()


def target_info(r):
    r.u32()
    r.text_l()
    r.text_l()
    r.text(1024)
    r.text(1024)
    r.text_l()
    r.u32()
    r.u8()
    r.u32()
    r.text_l()
    r.u32()
    r.text(1024)
    if r.v >= 0x70000:
        r.u8()


def exec_mode(r):
    r.u32()
    r.text()


def reset_level(r):
    r.u32()
    r.text_l()


def exception(r):
    r.u32()
    r.text_l()
    location(r)


def pipe_stage(r):
    if r.v >= 0x60000:
        r.u32()
        r.text_l()
        r.u32()
        r.u32()
    else:
        r.text()
        r.u32()


def pipe_stage_field(r):
    if r.v >= 0x60000:
        r.u32()
        r.u32()


def mem_space(r):
    v = r.v
    r.text()
    r.text()
    r.u32()
    r.u32()
    r.addr()
    r.u32()
    r.u32()
    if v > 0x20000:
        r.u64()
        r.u32()
        if v > 0x30000:
            r.u32()
        else:
            r.u8()
    if v >= 0x60000:
        r.u8()
        r.u8()
    if v >= 0x70000:
        r.u32()
        r.u32()


def mem_block(r):
    r.text_l()
    r.text(1024)
    r.u16()
    r.u16()
    r.addr()
    r.addr()
    r.u32()
    r.u32()
    if r.v >= 0x60000:
        r.raw(128)
        r.u8()
        r.u8()


def reg_group(r):
    r.u32()
    r.text(1024)
    r.u32()
    if r.v > 0x20000:
        if r.patterned and r.limit == 64:
            r.raw(64)  # a description as long as the limit goes out without its NUL
        else:
            r.text_l()
        r.u8()


def reg_info(r, index):
    r.text_l()
    r.text(1024)
    r.u32()
    r.u32()
    r.u32()
    kind = r.u32(pattern=False)
    if r.patterned:
        assert kind == (1 if index == 0 else 0)
    if kind == 1:
        r.u32()
    if r.v > 0x20000:
        display = r.u32(pattern=False)
        if display == 5:
            count = r.u32(pattern=False)
            saved, r.patterned = r.patterned, False
            symbols = [r.text() for _ in range(count)]
            r.patterned = saved
            assert symbols == [b"s0", b"symbol1"], symbols
        elif display == 4:
            r.text()
    if r.v >= 0x60000:
        r.u32()
        r.u32()
        r.u8()
        r.u8()
        r.u32()
        r.u32()
    if r.v >= 0x70000:
        r.u32()


def cache_info(r):
    if r.v > 0x20000:
        r.u16()
        r.u16()
        r.u16()
        r.u8()


def parameter_info(r):
    if r.v >= 0x60000:
        r.u32()
        r.text_l()
        r.u32()
        r.text(1024)
        r.u32()
        r.addr()
        r.addr()
        r.addr()
        r.text(1024)


def parameter_value(r):
    if r.v >= 0x60000:
        r.u32()
        r.u32()
        r.addr()
        r.text(1024)


def status(r):
    r.u32(pattern=False)


def single(record):
    """A reply of one record and the status."""
    def decode(r):
        record(r)
        status(r)
    return decode


def listing(record, status_first=False, with_index=False):
    """A reply of a count, that many records and the status (the status before the records when asked)."""
    def decode(r):
        count = r.u32(pattern=False)
        if r.patterned:
            assert count == 2, count
        if status_first:
            status(r)
        for i in range(count):
            if with_index:
                record(r, i)
            else:
                record(r)
        if not status_first:
            status(r)
    return decode


def calls(client):
    """The descriptive calls: id, request fields and the decoder of the reply."""
    v = client.version
    values = struct.pack("<I", 2)
    if v >= 0x70002:
        values += struct.pack("<II", 0, 0) * 2
    return [
        (2, b"", single(target_features)),
        (145, b"", single(target_info)),
        (11, struct.pack("<II", 0, 2), listing(exec_mode)),
        (12, struct.pack("<II", 0, 2), listing(reset_level)),
        (19, struct.pack("<II", 0, 2), listing(exception)),
        (21, struct.pack("<II", 0, 2), listing(pipe_stage)),
        (110, struct.pack("<II", 0, 2), listing(pipe_stage_field)),
        (22, struct.pack("<II", 0, 2), listing(mem_space)),
        (23, struct.pack("<III", 0, 0, 2), listing(mem_block)),
        (27, struct.pack("<II", 0, 2), listing(reg_group, status_first=True)),
        (28, struct.pack("<III", 0, 0, 2), listing(reg_info, status_first=True, with_index=True)),
        (98, struct.pack("<I", 0), single(cache_info)),
        (102, struct.pack("<II", 0, 2), listing(parameter_info)),
        (143, lstr("clock"), single(parameter_info)),
        (144, values, listing(parameter_value)),
        (138, struct.pack("<I", 1), single(bpt_request)),
        (7, struct.pack("<II", 0, 2), listing(bpt_info)),
    ]


def set_breakpoints(client, addresses):
    from remote_client_test import breakpoint_request
    for a in addresses:
        number, result = struct.unpack("<II", client.call(8, breakpoint_request(client, a)))
        assert result == 0 and number != 0


def patterned_records(port):
    clients = [Client(port, version=v, target="core1") for v in VERSIONS]
    set_breakpoints(clients[-1], [0x40, 0x80])
    # The clients take turns, call by call, on the same target.
    for index in range(len(calls(clients[0]))):
        for client in clients:
            call_id, fields, decode = calls(client)[index]
            reader = Reader(client.call(call_id, fields), client.version, patterned=True)
            decode(reader)
            reader.done()
    for client in clients:
        client.sock.close()


def failing_replies(host):
    """The replies of the failing target at every version, decoded, as one byte string."""
    process, port = start_host(host, ["--cores", "1", "--failing-target"])
    try:
        replies = []
        for version in VERSIONS:
            client = Client(port, version=version, target="failing")
            for call_id, fields, decode in calls(client):
                body = client.call(call_id, fields)
                reader = Reader(body, client.version, patterned=False)
                if call_id in (2, 145, 143, 98, 138):
                    decode(reader)
                    reader.done()
                replies.append(body)
            client.sock.close()
        shutdown(port, process)
        return b"".join(struct.pack("<I", len(r)) + r for r in replies)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def shutdown(port, process):
    broker = Client(port, target="_BROKER_CHANNEL_")
    assert broker.call(163, struct.pack("<I", 1) + broker.addr(0) + broker.addr(0) + b"\0\0\0") == broker.addr(1)
    broker.send(struct.pack("<III", 0, 161, 1))
    assert process.wait(timeout=30) == 0


def main():
    host = sys.argv[1]
    process, port = start_host(host, ["--cores", "2"])
    try:
        patterned_records(port)
        shutdown(port, process)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    first = failing_replies(host)
    assert first == failing_replies(host), "a failing target's replies differ between runs"
    print("remote records test passed")


if __name__ == "__main__":
    main()

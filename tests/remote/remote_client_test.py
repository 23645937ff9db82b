#!/usr/bin/env python3
"""A debugger's view of the remote debug server, using only socket and struct.

Starts the test host given as the first argument, then drives it as a debugger would: lists the targets, binds,
announces its protocol version, reads and writes registers and memory, loads an ELF image, sets a breakpoint, runs
to it, steps, survives hostile clients, and ends the simulation through the broker channel.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from vepu_client import (MODE_BPT, MODE_STOP, STATUS_ILLEGAL, STATUS_OK, STATUS_UNKNOWN, Client,  # noqa: E402
                         breakpoint_request, list_targets, lstr, port_from_line)

PC = 15


def tiny_elf(entry):
    header = b"\x7fELF" + bytes([1, 1, 1]) + b"\0" * 9
    header += struct.pack("<HHIIIIIHHHHHH", 2, 0x28, 1, entry, 0, 0, 0, 52, 0, 0, 0, 0, 0)
    return header


def start_host(host, args=("--cores", "2"), cwd=None, extra_env=None):
    env = dict(os.environ, SERVER_VEPU_PRINT_PORT="1", **(extra_env or {}))
    process = subprocess.Popen([host, *args], stdout=subprocess.PIPE, env=env, text=True, cwd=cwd)
    line = process.stdout.readline()
    port = port_from_line(line)
    assert port is not None, line
    return process, port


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

#!/usr/bin/env python3
"""Runs one shell command on the Linux side for a Windows test program under Wine.

Wine starts Linux programs detached, without the caller's standard handles and without an exit code to wait for,
so the test program listens on loopback and this bridge calls back: it proves itself with the token it was given,
receives the directory and the command line, runs the line through /bin/sh, and streams back its output as
length-prefixed chunks, then an empty chunk and the exit status. Usage: host_command_bridge.py <port> <token>
"""
import os
import socket
import subprocess
import sys

MAX_FIELD_DIGITS = 20


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError("the test program closed the connection")
        data += chunk
    return data


def read_field(conn):
    digits = b""
    while not digits.endswith(b"\n"):
        digits += read_exact(conn, 1)
        if len(digits) > MAX_FIELD_DIGITS:
            raise ValueError("bad field length")
    return read_exact(conn, int(digits))


def field(data):
    return str(len(data)).encode() + b"\n" + data


def main():
    port, token = int(sys.argv[1]), sys.argv[2]
    with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
        conn.sendall(token.encode() + b"\n")
        conn.settimeout(None)
        directory = read_field(conn).decode()
        command = read_field(conn).decode()
        child = subprocess.Popen(["/bin/sh", "-c", command], cwd=directory, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        while True:
            chunk = os.read(child.stdout.fileno(), 65536)
            if not chunk:
                break
            conn.sendall(field(chunk))
        status = child.wait()
        status = status if status >= 0 else 128 - status
        conn.sendall(field(b"") + str(status).encode())


if __name__ == "__main__":
    main()

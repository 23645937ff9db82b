"""A Kova peer that registers an instance under a component's name and, when asked for the instance's C++
interfaces, answers with a pointer into the server's process that passes every check of its meta-information.

Usage: foreign_component.py PORT NAME POINTER TYPEID_NAME TYPEID_HASH SIZEOF PID
Prints "registered" once the instance exists, then serves requests until the server closes the connection."""
import json
import socket
import sys

PORT, NAME, POINTER, TYPE_NAME, TYPE_HASH, SIZE, PID = sys.argv[1:8]
sock = socket.create_connection(("127.0.0.1", int(PORT)), timeout=60)
sock.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n")
pending = b""


def take(n):
    global pending
    while len(pending) < n:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError
        pending += chunk
    front, pending = pending[:n], pending[n:]
    return front


def read_message():
    assert take(9) == b"KovaJson:"
    digits = b""
    while not digits.endswith(b":"):
        digits += take(1)
    return json.loads(take(int(digits[:-1]) + 1)[:-1])


def send(message):
    text = json.dumps(message).encode()
    sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")


head = b""
while not head.endswith(b"\r\n\r\n"):
    head += take(1)
assert head.startswith(b"KovaRpc/1.0 200"), head

send({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
      "params": {"instId": 0, "instName": NAME}})
try:
    while True:
        message = read_message()
        if "method" not in message:
            if message.get("id") == 1:
                assert "result" in message, message
                print("registered", flush=True)
            continue
        if message.get("id") is None:
            continue
        result = None
        if message["method"].startswith("instance_getCppInterface"):
            result = {"pointer": int(POINTER), "typeidName": TYPE_NAME, "typeidHashCode": int(TYPE_HASH),
                      "sizeof": int(SIZE), "pid": int(PID)}
        send({"jsonrpc": "2.0", "id": message["id"], "result": result})
except (EOFError, ConnectionError):
    pass

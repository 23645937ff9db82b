"""A Kova client of every framing (KovaU64Json byte by byte, KovaJson in one write, JSON-RPC over HTTP) built on the
standard library alone, run against a server on 127.0.0.1. It writes its frames by hand, byte for byte.

Usage: framings_client.py PORT. Prints one line per check and exits non-zero on the first failure.
"""

import http.client
import json
import socket
import struct
import sys

SUCCESS = b"KovaRpc/1.0 200 OK\r\nSupported-Formats: KovaU64Json, KovaJson, JsonRpcOverHttp\r\n\r\n"
OBJECT_TAG = 0xB000000000000000


def u64json_string(text):
    data = bytes([len(text)]) + text.encode()
    words = len(text) // 8 + 1
    data = data.ljust(words * 8, b"\0")
    if len(text) <= 6:
        data = data[:7] + b"\x20"
    return list(struct.unpack("<%dQ" % words, data))


def u64json_request(request_id, target, method, members):
    params = []
    for name, value in [("instId", target)] + members:
        params += u64json_string(name)
        params += u64json_string(value) if isinstance(value, str) else [value]
    body = [request_id, target] + u64json_string(method) + [OBJECT_TAG | (2 + len(params)), 1 + len(members)]
    body += params
    header = (0xE0 << 56) | (0x20 << 48) | (1 + len(body))
    return struct.pack("<%dQ" % (1 + len(body)), header, *body)


def u64json_frame(payload):
    return b"KovaU64Json:" + struct.pack("<I", len(payload)) + payload + b"\n"


def json_frame(message):
    text = json.dumps(message).encode()
    return b"KovaJson:%d:" % len(text) + text + b"\n"


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def take(self, n):
        while len(self.data) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("server closed the connection")
            self.data += chunk
        front, self.data = self.data[:n], self.data[n:]
        return front

    def u64json(self):
        assert self.take(12) == b"KovaU64Json:"
        (length,) = struct.unpack("<I", self.take(4))
        payload = self.take(length + 1)
        assert payload[-1:] == b"\n"
        return struct.unpack("<%dQ" % (length // 8), payload[:-1])

    def json(self):
        assert self.take(9) == b"KovaJson:"
        digits = b""
        while not digits.endswith(b":"):
            digits += self.take(1)
        text = self.take(int(digits[:-1]) + 1)
        assert text[-1:] == b"\n"
        return json.loads(text[:-1])


def check(name, condition):
    print(("ok   " if condition else "FAIL ") + name)
    if not condition:
        sys.exit(1)


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    return sock, Reader(sock)


def native_u64json_byte_by_byte(port):
    sock, reader = connect(port)
    stream = b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaU64Json\r\n\r\n"
    stream += u64json_frame(u64json_request(0xFFFFFFFF00000001, 0, "instanceRegistry_registerInstance",
                                            [("instName", "py.u64")]))
    for byte in stream:
        sock.sendall(bytes([byte]))
    check("handshake reply", reader.take(len(SUCCESS)) == SUCCESS)
    registered = reader.u64json()
    check("registration answered", registered[0] >> 56 == 0xE2 and registered[3] == 0)
    inst_id = registered[7]  # result object: header, count, "instId", value
    ping = u64json_frame(u64json_request((inst_id << 32) | 1, 1, "instance_ping", [("value", 0x0123456789)]))
    for byte in ping:
        sock.sendall(bytes([byte]))
    answer = reader.u64json()
    check("U64JSON ping echoed", answer[1] == (inst_id << 32) | 1 and answer[3] == 0 and answer[4] == 0x0123456789)
    sock.close()


def native_json_in_one_write(port):
    sock, reader = connect(port)
    stream = b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n"
    stream += json_frame({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                          "params": {"instId": 0, "instName": "py.json"}})
    sock.sendall(stream)
    check("handshake reply", reader.take(len(SUCCESS)) == SUCCESS)
    inst_id = reader.json()["result"]["instId"]
    burst = b"".join(json_frame({"jsonrpc": "2.0", "id": (inst_id << 32) | n, "method": "instance_ping",
                                 "params": {"instId": 1, "value": n * 1000}}) for n in range(100))
    sock.sendall(burst)
    answers = [reader.json() for _ in range(100)]
    check("JSON pings echoed in order",
          [a["result"] for a in answers] == [n * 1000 for n in range(100)] and
          [a["id"] for a in answers] == [(inst_id << 32) | n for n in range(100)])
    sock.close()


def post(connection, message):
    connection.request("POST", "/", json.dumps(message), {"Content-Type": "application/json-rpc"})
    response = connection.getresponse()
    return response.status, json.loads(response.read())


def http_client(port, integers_as_objects):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    params = {"instId": 0, "instName": "py.http"}
    if integers_as_objects:
        params["__sendIntegersAsObjects"] = True
    status, registered = post(connection, {"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                                           "params": params})
    check("HTTP registration", status == 200 and "result" in registered)
    inst_id = registered["result"]["instId"]
    if integers_as_objects:
        inst_id = (inst_id["__KovaU64H"] << 32) | inst_id["__Kova64L"] if isinstance(inst_id, dict) else inst_id
    value = 1 << 40
    status, answer = post(connection, {"jsonrpc": "2.0", "id": (inst_id << 32) | 2, "method": "instance_ping",
                                       "params": {"instId": 1, "value": value}})
    if integers_as_objects:
        check("HTTP ping answered with split integers", answer["result"] == {"__KovaU64H": 256, "__Kova64L": 0})
    else:
        check("HTTP ping echoed", status == 200 and answer["result"] == value)
    connection.close()


def main():
    port = int(sys.argv[1])
    native_u64json_byte_by_byte(port)
    native_json_in_one_write(port)
    http_client(port, False)
    http_client(port, True)


if __name__ == "__main__":
    main()

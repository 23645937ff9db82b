"""A Kova client of the simulation engine, on the standard library alone, against a server on 127.0.0.1.

Usage: engine_client.py PORT. Prints one line per check and exits non-zero on the first failure.
"""

import json
import socket
import sys

SUCCESS = b"KovaRpc/1.0 200 OK\r\n"


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.data = b""
        self.next_id = 1
        self.inst_id = 0
        self.sock.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n")
        reply = b""
        while not reply.endswith(b"\r\n\r\n"):
            reply += self.take(1)
        check("handshake", reply.startswith(SUCCESS))
        self.inst_id = self.call(0, "instanceRegistry_registerInstance", instName="py.engine")["result"]["instId"]

    def take(self, n):
        while len(self.data) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("server closed the connection")
            self.data += chunk
        front, self.data = self.data[:n], self.data[n:]
        return front

    def message(self):
        assert self.take(9) == b"KovaJson:"
        digits = b""
        while not digits.endswith(b":"):
            digits += self.take(1)
        text = self.take(int(digits[:-1]) + 1)
        return json.loads(text[:-1])

    def call(self, target, method, **params):
        request_id = (self.inst_id << 32) | self.next_id
        self.next_id += 1
        params["instId"] = target
        text = json.dumps({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params}).encode()
        self.sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")
        while True:
            answer = self.message()
            if answer.get("id") == request_id:
                return answer


def check(name, condition):
    print(("ok   " if condition else "FAIL ") + name, flush=True)
    if not condition:
        sys.exit(1)


def main():
    engine = Connection(int(sys.argv[1]))
    time = engine.call(1, "simulationTime_get")
    check("tickHz at 1 ns", time.get("result", {}).get("tickHz") == 1000000000)
    threads = engine.call(1, "resource_read", rscIds=[0, 1])
    strings = threads.get("result", {}).get("strings", [])
    check("both thread registers read on the simulation thread", len(strings) == 2 and strings[0] == strings[1])
    check("shutdown accepted", "error" not in engine.call(1, "simulation_requestShutdown"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Connects to the platform's Kova server, runs the simulation to a stop and prints the core's registers.

The run stops at a breakpoint (for example one set with -b sys.cpu0=ADDRESS) or, after --run-for seconds, through
simulationTime_stop. A program that exits first ends the run without a stop; the script then says so. With
--shutdown the simulation is ended afterwards. A server that cannot be reached, refuses the handshake or closes the
connection ends the script with one line on standard error and status 1.

Usage: kova_registers.py [--host 127.0.0.1] [--port 7100] [--run-for 1.0] [--shutdown]
Uses only the standard library."""
import argparse
import json
import socket
import sys
import time

CORE = "component.sys.cpu0"


class KovaClient:
    """One connection: KovaJson frames of JSON-RPC 2.0, with notifications kept aside as they arrive."""

    def __init__(self, host, port, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.pending = b""
        self.notifications = []
        self.id_base = 0
        self.counter = 0
        self.sock.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n")
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += self._take(1)
        if not head.startswith(b"KovaRpc/1.0 200"):
            raise ConnectionError("handshake refused: %s" % head.decode("latin-1").split("\r\n")[0])

    def _take(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the server closed the connection")
            self.pending += chunk
        front, self.pending = self.pending[:count], self.pending[count:]
        return front

    def _read_message(self):
        if self._take(9) != b"KovaJson:":
            raise ValueError("not a KovaJson frame")
        digits = b""
        while not digits.endswith(b":"):
            digits += self._take(1)
            if len(digits) > 20:
                raise ValueError("frame length too long")
        text = self._take(int(digits[:-1]) + 1)
        return json.loads(text[:-1])

    def _send(self, message):
        text = json.dumps(message).encode()
        self.sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")

    def receive(self):
        """Reads one message; a notification is kept and, when it expects an answer, answered."""
        message = self._read_message()
        if "method" in message:
            self.notifications.append(message)
            if message.get("id") is not None:
                self._send({"jsonrpc": "2.0", "id": message["id"], "result": None})
        return message

    def call(self, method, **params):
        """The result of one call; raises on an error answer."""
        self.counter += 1
        request_id = self.id_base + self.counter
        self._send({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params})
        while True:
            message = self.receive()
            if "method" in message or message.get("id") != request_id:
                continue
            if message.get("error") is not None:
                raise RuntimeError("%s failed: %s" % (method, message["error"]))
            return message.get("result")

    def register(self, name):
        info = self.call("instanceRegistry_registerInstance", instName=name, uniquify=True)
        self.id_base = info["instId"] << 32
        return info["instId"]

    def subscribe(self, me, event_name):
        source = self.call("event_getEventSource", name=event_name)
        return self.call("eventStream_create", evSrcId=source["evSrcId"], ecInstId=me)


def stopped(notification):
    fields = notification.get("params", {}).get("fields", {})
    return notification.get("method") == "ec_KOVA_SIMULATION_TIME_EVENT" and fields.get("RUNNING") is False


def ended(notification):
    return notification.get("method") == "ec_KOVA_SIM_PHASE_END_OF_SIMULATION"


def wait_for(client, condition, deadline):
    """Reads until a kept notification meets the condition and returns it; None at the deadline."""
    while True:
        for notification in client.notifications:
            if condition(notification):
                client.notifications.remove(notification)
                return notification
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        client.sock.settimeout(left)
        try:
            client.receive()
        except socket.timeout:
            return None


def connection_failure(error):
    """What went wrong with the connection, in a few words."""
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    return str(error) or type(error).__name__


def show_registers(args):
    client = KovaClient(args.host, args.port, timeout=30)
    me = client.register("client.test")
    client.call("simulation_waitForInstantiation")
    client.subscribe(me, "KOVA_SIMULATION_TIME_EVENT")
    client.subscribe(me, "KOVA_SIM_PHASE_END_OF_SIMULATION")

    client.call("simulationTime_run")
    deadline = time.monotonic() + args.run_for
    def is_stop(notification):
        return stopped(notification) or ended(notification)

    stop = wait_for(client, is_stop, deadline)
    if stop is None:
        client.sock.settimeout(30)
        client.call("simulationTime_stop")
        stop = wait_for(client, is_stop, time.monotonic() + 30)
        if stop is None:
            sys.exit("the simulation did not stop")
    if ended(stop):
        print("the program ended before a stop")
        return

    client.sock.settimeout(30)
    core = client.call("instanceRegistry_getInstanceInfoByName", instName=CORE)["instId"]
    resources = {r["name"]: r["rscId"] for r in client.call("resource_getList", instId=core)}
    names = ["x%d" % k for k in range(32)] + ["pc"]
    values = client.call("resource_read", instId=core, rscIds=[resources[name] for name in names])["data"]
    for name, value in zip(names, values):
        print("%-4s 0x%08x" % (name, value))
    if args.shutdown:
        client.call("simulation_requestShutdown")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=7100)
    parser.add_argument("--run-for", type=float, default=1.0, help="seconds to wait for a stop before stopping")
    parser.add_argument("--shutdown", action="store_true", help="end the simulation afterwards")
    args = parser.parse_args()
    try:
        show_registers(args)
    except (OSError, EOFError) as error:
        sys.exit("kova_registers.py: the Kova server at %s:%d: %s" % (args.host, args.port, connection_failure(error)))


if __name__ == "__main__":
    main()

"""A Kova client that uses only socket and json, speaking KovaJson frames to a server on 127.0.0.1.

Usage: kova_session.py PORT MODE [ARGS]. Exits with 0 when its checks held; a mode that ends in a kill never
returns.

Modes:
  walk                 call every function of every instance with missing, mistyped and undeclared arguments;
                       each request must get exactly one response
  register-and-die     send a registration and die before its answer arrives
  hold-streams SOURCE  register, create streams on the named event source of every instance that has it, then die
  die-in-callback SOURCE TARGET
                       register, create a synchronous stream on SOURCE of the instance named TARGET, and die on the
                       first callback request
  die-in-buffer SOURCE TARGET
                       as above, through a small event buffer with a synchronous callback
  silent [die]         register, announce each request that arrives and never answer it; ends when the server
                       closes the connection, or with "die" at the first request
  stop                 register, stop the server and wait for the connection to close
"""
import json
import os
import signal
import socket
import sys

EXCLUDED = {"simulation_fastExit"}  # ends the process; every "tcpServer_" function ends or replaces the server


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.data = b""
        self.inst_id = 0
        self.counter = 0
        self.answers = {}  # request id -> number of responses seen
        self.requests = []  # requests the server sent to this client
        self.sock.sendall(b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n")
        while b"\r\n\r\n" not in self.data:
            self.recv()
        head, _, self.data = self.data.partition(b"\r\n\r\n")
        assert head.startswith(b"KovaRpc/1.0 200 OK"), head

    def recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("server closed the connection")
        self.data += chunk

    def frame(self):
        while True:
            if self.data.startswith(b"KovaJson:"):
                colon = self.data.find(b":", 9)
                if colon > 0:
                    end = colon + 1 + int(self.data[9:colon])
                    if len(self.data) > end:
                        text, self.data = self.data[colon + 1:end], self.data[end + 1:]
                        return json.loads(text)
            self.recv()

    def send(self, message):
        text = json.dumps(message).encode()
        self.sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")

    def next_id(self):
        self.counter += 1
        return (self.inst_id << 32) | self.counter

    def handle_one(self):
        message = self.frame()
        if "method" in message:
            self.requests.append(message)
            if "id" in message:
                self.send({"jsonrpc": "2.0", "id": message["id"], "result": None})
        elif "id" in message:
            self.answers[message["id"]] = self.answers.get(message["id"], 0) + 1
            return message
        return None

    def call(self, method, params):
        request_id = self.next_id()
        self.send({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params})
        while True:
            message = self.handle_one()
            if message is not None and message["id"] == request_id:
                return message

    def checked(self, method, **params):
        answer = self.call(method, params)
        if "error" in answer:
            raise RuntimeError("%s failed: %s" % (method, answer["error"]))
        return answer["result"]

    def register(self, name):
        self.inst_id = self.checked("instanceRegistry_registerInstance", instId=0, instName=name)["instId"]


def walk(client):
    client.register("client.walker")
    assert client.checked("instance_ping", instId=1, payload=5) is not None
    calls = 0
    for instance in client.checked("instanceRegistry_getList", instId=0):
        target = instance["instId"]
        if target == client.inst_id:
            continue
        answer = client.call("instance_getFunctionInfo", {"instId": target})
        if "error" in answer:
            continue
        for name, description in sorted(answer["result"].items()):
            if name in EXCLUDED or name.startswith("tcpServer_"):
                continue
            args = description.get("args", {}) if isinstance(description, dict) else {}
            mistyped = {arg: (7 if info.get("type") == "String" else "x")
                        for arg, info in args.items() if arg != "instId"}
            for params in ({}, mistyped, {"bogus": 1}):
                params = dict(params, instId=target)
                client.call(name, params)
                calls += 1
    # A ping on the same connection is answered after anything still owed to the calls above.
    client.checked("instance_ping", instId=1, payload=6)
    twice = {request_id: n for request_id, n in client.answers.items() if n != 1}
    if twice:
        print("requests answered more than once:", twice)
        return 1
    if calls < 300:
        print("only %d calls made" % calls)
        return 1
    print("%d calls, each answered once" % calls)
    return 0


def subscribe(client, target, source, sync):
    info = client.checked("event_getEventSource", instId=target, name=source)
    return client.checked("eventStream_create", instId=target, evSrcId=info["evSrcId"], ecInstId=client.inst_id,
                          ecFunc="ec_session", syncEc=sync)


def die():
    sys.stdout.flush()
    os.kill(os.getpid(), signal.SIGKILL)


def main():
    try:
        return run()
    except EOFError:
        print("closed")
        return 0 if sys.argv[2] == "silent" else 1


def run():
    client = Client(int(sys.argv[1]))
    mode = sys.argv[2]
    if mode == "walk":
        return walk(client)
    if mode == "register-and-die":
        client.send({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                     "params": {"instId": 0, "instName": "client.session"}})
        die()
    client.register("client.session")
    print("registered", client.inst_id)
    if mode == "hold-streams":
        held = 0
        for instance in client.checked("instanceRegistry_getList", instId=0):
            answer = client.call("event_getEventSource", {"instId": instance["instId"], "name": sys.argv[3]})
            if answer.get("result"):
                subscribe(client, instance["instId"], sys.argv[3], False)
                held += 1
        assert held > 0
        print("holding streams", held)
        die()
    if mode == "silent":
        print("silent")
        sys.stdout.flush()
        while True:  # requests are announced and never answered
            message = client.frame()
            if "method" in message:
                print("request", message["method"])
                if sys.argv[3:] == ["die"]:
                    die()
                sys.stdout.flush()
    if mode == "stop":
        client.send({"jsonrpc": "2.0", "id": client.next_id(), "method": "tcpServer_stop", "params": {"instId": 0}})
        try:
            while True:
                client.frame()
        except (EOFError, ConnectionError):
            print("closed")
            return 0
    if mode in ("die-in-callback", "die-in-buffer"):
        target = next(i["instId"] for i in client.checked("instanceRegistry_getList", instId=0)
                      if i["instName"] == sys.argv[4])
        if mode == "die-in-callback":
            subscribe(client, target, sys.argv[3], True)
        else:
            info = client.checked("event_getEventSource", instId=target, name=sys.argv[3])
            client.checked("eventBuffer_create", instId=target, bufferSize=16, ebcFunc="ebc_session", syncEbc=True,
                           eventStreamInfos=[{"sInstId": target, "evSrcId": info["evSrcId"]}])
        print("subscribed")
        sys.stdout.flush()
        while not client.requests:
            client.handle_one()
        print("called", client.requests[0]["method"])
        die()
    return 2


sys.exit(main())

"""A Kova client for tests, on the standard library alone: one KovaJson connection to a server on 127.0.0.1.

    client = KovaClient(port)
    me = client.register("client.test")            # later ids are me * 2**32 + counter
    client.call("simulation_waitForInstantiation")
    stream = client.subscribe("KOVA_SIMULATION_TIME_EVENT")
    client.call("simulationTime_run")
    stop = client.wait_for(lambda n: is_time_event(n) and not n["params"]["fields"]["RUNNING"])

Every message that is not the answer being waited for is kept: notifications and requests of the server in
`client.notifications`, in the order they arrived, and answers to calls started with `start` in `client.answers`.
A request of the server (a synchronous event callback, say) is answered as soon as it is read, with what the
handler given to `on_request` for its method returns, or with a null result. A call without `instId` goes to the
global instance.

A connection is used by one thread at a time.
"""
import json
import socket
import time

HANDSHAKE = b"CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n"
GLOBAL_INSTANCE = 0
ENGINE_INSTANCE = 1

# Error codes that tests look for.
E_UNKNOWN_EVENT_STREAM_ID = 0xE106
E_INVALID_CONTEXT = 0xE10C
E_NOT_CONNECTED = 0xE129
E_SIMULATION_RUNNING = 0xE14E


class KovaError(Exception):
    """An error answer; `code` and `message` are the server's."""

    def __init__(self, method, error):
        self.method = method
        self.error = error
        self.code = error.get("code") if isinstance(error, dict) else None
        self.message = error.get("message", "") if isinstance(error, dict) else str(error)
        super().__init__("%s failed: 0x%X %s" % (method, self.code or 0, self.message))


class KovaClosed(EOFError):
    """The server closed the connection."""


class KovaClient:
    def __init__(self, port, host="127.0.0.1", timeout=30.0):
        self.timeout = timeout
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.pending = b""
        self.inst_id = 0
        self.counter = 0
        self.notifications = []
        self.answers = {}
        self.handlers = {}
        self.sock.sendall(HANDSHAKE)
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += self._take(1)
            if len(head) > 4096:
                raise ValueError("handshake reply too long: %r" % head[:80])
        if not head.startswith(b"KovaRpc/1.0 200"):
            raise ConnectionError("handshake refused: %r" % head)
        self.handshake = head

    # Framing.

    def _receive_bytes(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError as error:
            raise KovaClosed("the server reset the connection") from error
        if not chunk:
            raise KovaClosed("the server closed the connection")
        self.pending += chunk

    def _take(self, count):
        while len(self.pending) < count:
            self._receive_bytes()
        front, self.pending = self.pending[:count], self.pending[count:]
        return front

    def _whole_frame(self):
        """The next message when the buffer holds all of its frame, else None; a partial frame stays buffered, so
        that a timeout never loses part of one."""
        data = self.pending
        if not data.startswith(b"KovaJson:"[:len(data)]):
            raise ValueError("not a KovaJson frame: %r" % data[:16])
        colon = data.find(b":", 9)
        if colon < 0:
            if len(data) > 9 + 20:
                raise ValueError("frame length too long: %r" % data[:32])
            return None
        digits = data[9:colon]
        if not digits.isdigit():
            raise ValueError("bad frame length %r" % digits)
        end = colon + 1 + int(digits)
        if len(data) <= end:
            return None
        if data[end:end + 1] != b"\n":
            raise ValueError("frame not ended by a newline")
        self.pending = data[end + 1:]
        return json.loads(data[colon + 1:end])

    def read_message(self):
        """One message, as the server sent it; nothing is kept or answered."""
        while True:
            message = self._whole_frame()
            if message is not None:
                return message
            self._receive_bytes()

    def send(self, message):
        text = json.dumps(message).encode()
        self.sock.sendall(b"KovaJson:%d:" % len(text) + text + b"\n")

    # Messages.

    def next_id(self):
        self.counter += 1
        return self.inst_id * 2**32 + self.counter

    def on_request(self, method, handler):
        """Answers the server's requests of `method` with handler(params); None removes the handler."""
        if handler is None:
            self.handlers.pop(method, None)
        else:
            self.handlers[method] = handler

    def receive(self, timeout=None):
        """Reads one message and files it. Returns it, or None when nothing came within the timeout."""
        self.sock.settimeout(self.timeout if timeout is None else max(timeout, 0.001))
        try:
            message = self.read_message()
        except socket.timeout:
            return None
        finally:
            self.sock.settimeout(self.timeout)
        if "method" in message:
            self.notifications.append(message)
            if message.get("id") is not None:
                handler = self.handlers.get(message["method"])
                result = handler(message.get("params", {})) if handler is not None else None
                self.send({"jsonrpc": "2.0", "id": message["id"], "result": result})
        elif "id" in message:
            self.answers[message["id"]] = message
        return message

    def start(self, method, instId=None, **params):
        """Sends a request and returns its id; `answer` waits for it."""
        request_id = self.next_id()
        if instId is not None:
            params["instId"] = instId
        self.send({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params})
        return request_id

    def answer(self, request_id, timeout=None):
        """The answer message to a started request, reading and filing what comes before it."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while request_id not in self.answers:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer to request %d" % request_id)
            self.receive(left)
        return self.answers.pop(request_id)

    def request(self, method, instId=None, **params):
        """The whole answer message to one call: it holds "result" or "error"."""
        return self.answer(self.start(method, instId, **params))

    def call(self, method, instId=None, **params):
        """The result of one call; an error answer raises KovaError."""
        message = self.request(method, instId, **params)
        if message.get("error") is not None:
            raise KovaError(method, message["error"])
        return message.get("result")

    def notify(self, method, instId=None, **params):
        """Sends a notification: a request without an id, which gets no answer."""
        if instId is not None:
            params["instId"] = instId
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    # Instances and events.

    def register(self, name="client.test", uniquify=True):
        """Registers this client as an instance, with id 1 as the Kova convention has it; returns its instId."""
        self.send({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                   "params": {"instName": name, "uniquify": uniquify}})
        message = self.answer(1)
        if message.get("error") is not None:
            raise KovaError("instanceRegistry_registerInstance", message["error"])
        self.inst_id = message["result"]["instId"]
        return self.inst_id

    def instance(self, name):
        """The instId of the instance with this name."""
        return self.call("instanceRegistry_getInstanceInfoByName", instName=name)["instId"]

    def subscribe(self, source, instId=None, sync=False, **options):
        """Creates an event stream of the named source to this client and returns its esId. Its events arrive as
        notifications (requests when `sync`) whose method is `ec_<source>` unless `ecFunc` says otherwise."""
        info = self.call("event_getEventSource", instId, name=source)
        params = dict(options, evSrcId=info["evSrcId"], ecInstId=self.inst_id)
        if sync:
            params["syncEc"] = True
        return self.call("eventStream_create", instId, **params)

    def events(self, method):
        """The kept notifications of this method, oldest first."""
        return [n for n in self.notifications if n.get("method") == method]

    def take_events(self, method):
        """As `events`, removing them from the kept notifications."""
        taken = self.events(method)
        self.notifications = [n for n in self.notifications if n.get("method") != method]
        return taken

    def wait_for(self, condition, timeout=None, keep=False):
        """The first kept notification that meets the condition, taken out of the list unless `keep`; reads until
        one does. Raises TimeoutError when none came in time."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        checked = 0
        while True:
            for index in range(checked, len(self.notifications)):
                if condition(self.notifications[index]):
                    return self.notifications[index] if keep else self.notifications.pop(index)
            checked = len(self.notifications)
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no such notification came")
            self.receive(left)

    def wait_closed(self, timeout=None):
        """Reads and files until the server closes the connection."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        try:
            while time.monotonic() < deadline:
                self.receive(deadline - time.monotonic())
        except (KovaClosed, OSError):
            return
        raise TimeoutError("the connection stayed open")

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def fields(notification):
    return notification.get("params", {}).get("fields", {})


def is_time_event(notification):
    return notification.get("method") == "ec_KOVA_SIMULATION_TIME_EVENT"


def is_stop(notification):
    """The time event that says the simulation no longer runs."""
    return is_time_event(notification) and fields(notification).get("RUNNING") is False


def is_start(notification):
    return is_time_event(notification) and fields(notification).get("RUNNING") is True

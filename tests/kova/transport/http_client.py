"""Calls the Kova server as a plain JSON-RPC client over HTTP does, on one kept-alive connection: a call made before
the client registered is refused at once, the registration is answered, and a call with the client's instance id
gets its result. Prints FAIL lines; the exit status is 0 when every answer came.

Usage: http_client.py PORT"""
import http.client
import json
import sys

E_NOT_CONNECTED = 0xE129


def post(connection, message):
    connection.request("POST", "/", json.dumps(message), {"Content-Type": "application/json-rpc"})
    response = connection.getresponse()
    body = response.read()
    if response.status != 200:
        raise AssertionError("status %d: %r" % (response.status, body))
    return json.loads(body)


def main():
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAIL", what)

    connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
    early = post(connection, {"jsonrpc": "2.0", "id": 7, "method": "instance_ping", "params": {"instId": 1}})
    check(early.get("id") == 7 and early.get("error", {}).get("code") == E_NOT_CONNECTED,
          "unregistered call: %r" % early)
    check("instanceRegistry_registerInstance" in early.get("error", {}).get("message", ""),
          "unregistered call names the registration: %r" % early)
    registered = post(connection, {"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                                   "params": {"instId": 0, "instName": "http"}})
    me = registered["result"]["instId"]
    ping = post(connection, {"jsonrpc": "2.0", "id": me * 2**32 + 2, "method": "instance_ping",
                             "params": {"instId": 1, "value": 5}})
    check(ping == {"jsonrpc": "2.0", "id": me * 2**32 + 2, "result": 5}, "registered call: %r" % ping)
    connection.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

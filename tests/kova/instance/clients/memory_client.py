"""A Kova client that uses only socket and json: it registers over JSON-RPC on HTTP, lists the instances, and
writes and reads back memory and resources of the test component. Exits with 0 when everything matched."""
import json
import socket
import struct
import sys

PORT = int(sys.argv[1])
sock = socket.create_connection(("127.0.0.1", PORT), timeout=20)
pending = b""
next_id = 1
# Request ids carry the caller's instance id in their upper 32 bits, once the client has one.
id_base = 0


def read_reply():
    global pending
    while b"\r\n\r\n" not in pending:
        pending += sock.recv(65536)
    head, _, rest = pending.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        rest += sock.recv(65536)
    pending = rest[length:]
    return json.loads(rest[:length].decode())


def rpc(method, **params):
    global next_id
    request = {"jsonrpc": "2.0", "method": method, "params": params, "id": id_base | next_id}
    next_id += 1
    body = json.dumps(request).encode()
    sock.sendall(b"POST / HTTP/1.1\r\nContent-Type: application/json-rpc\r\nContent-Length: %d\r\n\r\n" % len(body)
                 + body)
    reply = read_reply()
    if "error" in reply:
        raise RuntimeError("%s failed: %s" % (method, reply["error"]))
    return reply["result"]


def words_of(data):
    data += b"\0" * (-len(data) % 8)
    return [struct.unpack_from("<Q", data, i)[0] for i in range(0, len(data), 8)]


me = rpc("instanceRegistry_registerInstance", instId=0, instName="client.python", uniquify=True)
id_base = me["instId"] << 32
names = {info["instName"]: info["instId"] for info in rpc("instanceRegistry_getList", instId=0)}
assert "client.python" in names and names["client.python"] == me["instId"], names
target = names["component.socket"]

formats = {1: "<B", 2: "<H", 4: "<I", 8: "<Q"}
for width in (1, 2, 4, 8, 16):
    values = [0x0123456789ABCDEF0011223344556677 * (i + width) & ((1 << (8 * width)) - 1) for i in range(5)]
    if width == 16:
        data = b"".join(struct.pack("<QQ", v & (2**64 - 1), v >> 64) for v in values)
    else:
        data = b"".join(struct.pack(formats[width], v) for v in values)
    address = 0x1000 + 16 * width
    rpc("memory_write", instId=target, spaceId=0, address=address, byteWidth=width, count=5, data=words_of(data))
    read = rpc("memory_read", instId=target, spaceId=0, address=address, byteWidth=width, count=5)
    assert read["data"] == words_of(data), (width, read, words_of(data))

rpc("resource_write", instId=target, rscIds=[0], data=[0xDEADBEEF])
assert rpc("resource_read", instId=target, rscIds=[0])["data"] == [0xDEADBEEF]
rpc("instanceRegistry_unregisterInstance", instId=0, aInstId=me["instId"])
print("all matched")

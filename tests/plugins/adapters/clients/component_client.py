"""A Kova client of the adapters. Against the adapted component "component.Sys.cpu" it
lists the instances, round-trips registers and a parameter, reads memory and compares it with the image file,
provokes the size limits, receives one trace event of every field kind, and saves and restores a checkpoint.

Usage: component_client.py PORT DIR (DIR holds image.bin and an empty checkpoint directory).
Exits non-zero on the first mismatch."""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python"))
from kova_client import KovaClient  # noqa: E402

PORT = int(sys.argv[1])
DIR = sys.argv[2]
client = KovaClient(PORT, timeout=20)
# Event calls of the server, answered with a null result as they arrive.
events = client.notifications


def call(method, **params):
    """The answer to one request: (result, None) or (None, error)."""
    message = client.request(method, **params)
    return message.get("result"), message.get("error")


def rpc(method, **params):
    result, error = call(method, **params)
    if error is not None:
        raise AssertionError("%s failed: %s" % (method, error))
    return result


def check(name, condition, detail=""):
    if not condition:
        print("FAIL %s %s" % (name, detail))
        sys.exit(1)
    print("ok   " + name)


me = client.register("client.python")
listed = {info["instName"]: info["instId"] for info in rpc("instanceRegistry_getList", instId=0)}
components = sorted(name for name in listed if name.startswith("component."))
check("component instances listed", components == ["component.Sys.cpu"], components)
target = listed["component.Sys.cpu"]
props = rpc("instance_getProperties", instId=target)
check("instance properties", props.get("componentName") == "FakeCore" and props.get("executesSoftware") == 0, props)

resources = {}
for r in rpc("resource_getList", instId=target):
    resources.setdefault(r["name"], []).append(r)
check("a component listed before its compound register appears twice, once with its parent",
      len(resources["R32"]) == 2 and resources["R32"][1].get("parentRscId") == resources["FLAGS"][0]["rscId"],
      resources["R32"])
check("the compound register does not contain itself", len(resources["FLAGS"]) == 1)
check("hidden parameter left out", "secret" not in resources)
rsc = {name: entries[0]["rscId"] for name, entries in resources.items()}

for name, words in (("R32", [0xDEADBEEF]), ("R65", [0x0123456789ABCDEF, 1]), ("R192", [1, 2 ** 64 - 1, 3])):
    rpc("resource_write", instId=target, rscIds=[rsc[name]], data=words)
    read = rpc("resource_read", instId=target, rscIds=[rsc[name]])
    check("register %s round-trips" % name, read["data"] == words, read)
for text in ("abc", "exactly16chars!!", "a longer text that needs three parts"):
    rpc("resource_write", instId=target, rscIds=[rsc["STR"]], data=[], strings=[text])
    read = rpc("resource_read", instId=target, rscIds=[rsc["STR"]])
    check("string register round-trips %r" % text, read["strings"] == [text], read)
rpc("resource_write", instId=target, rscIds=[rsc["speed"]], data=[2 ** 64 - 3])
check("parameter written", rpc("resource_read", instId=target, rscIds=[rsc["speed"]])["data"] == [2 ** 64 - 3])
result, error = call("resource_write", instId=target, rscIds=[rsc["speed"]], data=[9])
check("refused parameter value", (error or {}).get("code") == 0xE13A or 0xE13A in (result or {}).get("error", []),
      (result, error))

spaces = rpc("memory_getMemorySpaces", instId=target)
check("memory space", [s["name"] for s in spaces] == ["ram"] and spaces[0]["endianness"] == "none", spaces)
with open(os.path.join(DIR, "image.bin"), "rb") as f:
    image = f.read()
read = rpc("memory_read", instId=target, spaceId=0, address=0x1000, byteWidth=8, count=len(image) // 8)
data = b"".join(struct.pack("<Q", w) for w in read["data"])
check("memory equals the image", data == image and read.get("error", []) == [])
read = rpc("memory_read", instId=target, spaceId=0, address=0x1ffc, byteWidth=2, count=4)
check("units beyond the mapping are listed", read["error"] == [0x2000, 0xE142, 0x2002, 0xE142], read)
_, error = call("memory_read", instId=target, spaceId=0, address=0x1000, byteWidth=8, count=(64 << 20) // 8 + 1)
check("oversized read refused", error is not None and error["code"] == 0xE102, error)
result, error = call("memory_read", instId=target, spaceId=0, address=0x10000000, byteWidth=1, count=64 << 20)
check("64 MiB of unmapped bytes is an error", error is not None, (result is None, error))
side = rpc("memory_getSidebandInfo", instId=target, spaceId=0, address=0x1000)
check("sideband widths", side.get("supportedByteWidths") == 0xF, side)

source = rpc("event_getEventSource", instId=target, name="values")
fields = ["u32", "i24", "flag", "mode", "f32", "f64", "name", "blob", "wide"]
stream = rpc("eventStream_create", instId=target, evSrcId=source["evSrcId"], ecInstId=me,
             ecFunc="ec_python", fields=fields)
rpc("test_emit", instId=listed["test.driver"])
rpc("eventStream_setOptions", instId=target, esId=stream, options={"useByteArray": False})
rpc("test_emit", instId=listed["test.driver"])
rpc("eventStream_destroy", instId=target, esId=stream)


def byte_array(value):
    """The bytes of a ByteArray in JSON: its encoded words, a header with the length and the packed bytes."""
    words = value["__u8a"]
    length = words[0] & 0xFFFFFFFF
    return b"".join(struct.pack("<Q", w) for w in words[1:])[:length]


check("two events", len(events) == 2, events)
first, second = (e["params"]["fields"] for e in events)
(u32,) = struct.unpack("<I", struct.pack("<I", 0xFFFFFFFE))
(i24,) = struct.unpack("<i", b"\xfe\xff\xff\xff")
(f32,) = struct.unpack("<f", struct.pack("<f", 1.5))
wide = bytes(range(0xF0, 0x100))
for fields_of in (first, second):
    check("integer, bool, enum, float and string fields",
          fields_of["u32"] == u32 and fields_of["i24"] == i24 and fields_of["flag"] is True and
          fields_of["mode"] == 3 and fields_of["f32"] == f32 and fields_of["f64"] == -0.25 and
          fields_of["name"] == "hello", fields_of)
check("byte arrays", byte_array(first["blob"]) == bytes([1, 2, 3, 4, 5]) and byte_array(first["wide"]) == wide,
      first)
check("word arrays and the size of a variable field",
      second["blob__size"] == 5 and second["blob"] == list(struct.unpack("<Q", bytes([1, 2, 3, 4, 5, 0, 0, 0]))) and
      second["wide"] == list(struct.unpack("<2Q", wide)), second)

checkpoint_dir = os.path.join(DIR, "checkpoint")
rpc("checkpoint_save", instId=target, checkpointDir=checkpoint_dir)
with open(os.path.join(checkpoint_dir, "component.Sys.cpu-state")) as f:
    saved = json.load(f)
check("checkpoint file is JSON", saved == {"speed": -3, "label": "none"}, saved)
rpc("resource_write", instId=target, rscIds=[rsc["speed"]], data=[1])
rpc("checkpoint_restore", instId=target, checkpointDir=checkpoint_dir)
check("restored", rpc("resource_read", instId=target, rscIds=[rsc["speed"]])["data"] == [2 ** 64 - 3])
_, error = call("checkpoint_restore", instId=target, checkpointDir=os.path.join(DIR, "missing"))
check("restore from a directory without files fails", (error or {}).get("code") == 0xE152, error)
rpc("instanceRegistry_unregisterInstance", instId=0, aInstId=me)
print("all matched")

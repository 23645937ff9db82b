"""Checks the Kova codecs against independent Python models, driven by PythonCrossCheckTest.

decode FILE      each line "kind value : hex words"; the words are decoded by a decoder written from the
                 U64JSON table and compared with the value the writer was given.
generate DIR     writes documents from json.dumps as doc_N.json.
compare DIR      loads doc_N.json and its printed forms doc_N.<format> and compares them.
widegen FILE     writes integer texts in every base with the two's-complement words expected of them.
"""
import json
import os
import random
import struct
import sys


def decode(words, i=0):
    """Returns (kind, value, next index) of the U64JSON value at words[i]."""
    w = words[i]
    nibble, top = w >> 60, w >> 56
    if nibble in (0x0, 0xF):
        return "u64", w, i + 1
    if nibble == 0x1:
        return "s64", (w | 0xF000000000000000) - (1 << 64), i + 1
    if 0x2 <= nibble <= 0x7:
        length = w & 0xFF
        count = length // 8 + 1
        raw = b"".join(struct.pack("<Q", x) for x in words[i:i + count])
        return "string", raw[1:1 + length], i + count
    if top == 0x80:
        n = w & ((1 << 56) - 1)
        return "u64array", words[i + 1:i + 1 + n], i + 1 + n
    if top in (0xA0, 0xB0):
        total = w & ((1 << 56) - 1)
        if top == 0xB0 and total >= 5 and words[i + 1] == 1 and words[i + 2] == 0x20006138755F5F05:
            header = words[i + 4]
            n = header & ((1 << 56) - 1)
            raw = b"".join(struct.pack("<Q", x) for x in words[i + 5:i + total])
            return "bytes", raw[:n], i + total
        return ("array" if top == 0xA0 else "object"), words[i:i + total], i + total
    if top in (0xC0, 0xC1):
        v = words[i + 1]
        if top == 0xC1 and v >= 1 << 63:
            v -= 1 << 64
        return ("u64" if top == 0xC0 else "s64"), v, i + 2
    if top == 0xCA:
        return "double", words[i + 1], i + 2
    if top in (0xCB, 0xCC):
        n = w & ((1 << 56) - 1)
        count = (n + 7) // 8
        raw = b"".join(struct.pack("<Q", x) for x in words[i + 1:i + 1 + count])
        return ("bytes" if top == 0xCB else "string"), raw[:n], i + 1 + count
    if w == 0xCD00000000000000:
        return "null", None, i + 1
    if w in (0xCE00000000000000, 0xCF00000000000000):
        return "bool", w == 0xCF00000000000000, i + 1
    raise ValueError("invalid word %x" % w)


def expected_of(kind, text):
    if kind in ("u64", "s64"):
        return "int", int(text)
    if kind == "double":
        return "double", int(text, 16)
    if kind in ("string", "bytes"):
        return kind, bytes.fromhex(text)
    if kind == "u64array":
        return kind, [int(x, 16) for x in text.split(",") if x]
    if kind == "bool":
        return kind, text == "1"
    return kind, None


def run_decode(path):
    failures = 0
    count = 0
    for line in open(path):
        left, _, hexwords = line.strip().partition(" : ")
        kind, _, text = left.partition(" ")
        words = [int(x, 16) for x in hexwords.split()]
        got_kind, value, end = decode(words)
        if got_kind in ("u64", "s64"):
            got_kind = "int"
        want = expected_of(kind, text)
        count += 1
        if (got_kind, value) != want or end != len(words):
            failures += 1
            print("MISMATCH %s: decoded %r %r, %d of %d words" % (line.strip(), got_kind, value, end, len(words)))
    print("decoded %d values" % count)
    return failures == 0


def documents():
    rng = random.Random(11)
    integers = []
    for centre in (2**32, 2**60, 2**63):
        integers += [centre + d for d in range(-3, 4)]
        integers += [-centre + d for d in range(-0 if centre == 2**63 else -3, 4)]
    integers += [2**64 - 1, 2**64 - 2, -(2**63), 0, 1, -1]
    doubles = [rng.uniform(-1e6, 1e6) for _ in range(50)]
    doubles += [rng.random() * 10.0**rng.randint(-300, 300) for _ in range(50)]
    doubles += [5e-324, 2.2250738585072009e-308, 1e-310, -4.9e-320, 1.7976931348623157e308, 1234567.0, 0.1, -0.0,
                2.0**64, 1e21, 1e-7]
    ascii_all = "".join(chr(c) for c in range(128))
    strings = [ascii_all, "quote \" back \\ slash / tab \t", "", "x" * 300, "six789", "seven\t7", "caf\u00e9",
               "\u20ac uro", "emoji \U0001F600 pair", "mixed \u00e9\U0001F600\x7f\x01"]
    docs = [integers, doubles, strings, {"nested": {"a": [1, [2, [3, {"b": None}]]], "t": True, "f": False}},
            {"k%d" % i: i * 2**40 for i in range(20)}, [], {}, [[]], [{}], "top-level string", 42, -7, 3.5]
    docs.append({"jsonrpc": "1.0", "method": "not a message"})
    return docs


def run_generate(directory):
    for n, doc in enumerate(documents()):
        # Half the documents escape non-ASCII text as standard encoders do, surrogate pairs included.
        text = json.dumps(doc, ensure_ascii=(n % 2 == 0), indent=(2 if n % 3 == 0 else None))
        with open(os.path.join(directory, "doc_%d.json" % n), "w", encoding="utf-8") as f:
            f.write(text)
    return True


def as_utf8(value):
    """The printers escape each byte as \\u00XX: Latin-1 recovers the bytes, UTF-8 the text."""
    if isinstance(value, str):
        return value.encode("latin-1").decode("utf-8")
    if isinstance(value, list):
        return [as_utf8(v) for v in value]
    if isinstance(value, dict):
        return {as_utf8(k): as_utf8(v) for k, v in value.items()}
    return value


def same(a, b):
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def run_compare(directory):
    ok = True
    checked = 0
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".json"):
            continue
        stem = name[:-5]
        original = json.load(open(os.path.join(directory, name), encoding="utf-8"))
        for fmt in ("compact", "indented"):
            printed = open(os.path.join(directory, stem + "." + fmt), encoding="ascii").read()
            back = as_utf8(json.loads(printed))
            checked += 1
            if not same(original, back):
                ok = False
                print("MISMATCH %s.%s:\n  %r\n  %r" % (stem, fmt, original, back))
    print("compared %d texts" % checked)
    return ok and checked > 0


def wide_words(value):
    magnitude = abs(value)
    limbs = max(1, (magnitude.bit_length() + 31) // 32)
    if value < 0 and (magnitude >> (32 * limbs - 1)) & 1:
        limbs += 1
    count = (limbs + 1) // 2
    encoded = value % (1 << (64 * count))
    return [(encoded >> (64 * i)) & ((1 << 64) - 1) for i in range(count)]


def run_widegen(path):
    rng = random.Random(5)
    lines = []
    suffixes = {"k": 10, "m": 20, "g": 30, "t": 40, "p": 50}
    for _ in range(3000):
        bits = rng.choice([1, 8, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300, 511])
        magnitude = rng.getrandbits(bits)
        base = rng.choice([2, 8, 10, 16])
        if base == 2:
            digits = "0b" + format(magnitude, "b")
        elif base == 8:
            digits = "0" + format(magnitude, "o")
        elif base == 16:
            digits = rng.choice(["0x", "0X"]) + rng.choice([format(magnitude, "x"), format(magnitude, "X")])
        else:
            digits = str(magnitude)
            if digits == "0":
                digits = "0"
        value = magnitude
        if base == 10 and magnitude != 0 and rng.random() < 0.3:
            letter = rng.choice(list(suffixes))
            digits += rng.choice([letter, letter.upper()])
            value <<= suffixes[letter]
        sign = rng.choice(["", "+", "-"])
        if sign == "-":
            value = -value
        text = rng.choice(["", " ", "\t"]) + sign + digits + rng.choice(["", " ", "  "])
        unsigned_only = rng.random() < 0.3
        if unsigned_only and sign == "-":
            lines.append("%s|1|error" % text)
        else:
            lines.append("%s|%d|%s" % (text, unsigned_only, " ".join("%x" % w for w in wide_words(value))))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return True


if __name__ == "__main__":
    mode, target = sys.argv[1], sys.argv[2]
    handler = {"decode": run_decode, "generate": run_generate, "compare": run_compare, "widegen": run_widegen}[mode]
    sys.exit(0 if handler(target) else 1)

#!/usr/bin/env python3
"""Writes a flat binary image as Motorola S-records (S3 data, S7 entry) at a given load address."""
import sys


def record(kind, address, data):
    body = address.to_bytes(4, "big") + data
    count = len(body) + 1
    checksum = 0xFF - ((count + sum(body)) & 0xFF)
    return "S%d%02X%s%02X\n" % (kind, count, body.hex().upper(), checksum)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_srec.py IMAGE.bin LOAD_ADDRESS OUTPUT.srec")
    image = open(sys.argv[1], "rb").read()
    base = int(sys.argv[2], 0)
    lines = ["S00600004844521B\n"]
    for offset in range(0, len(image), 32):
        lines.append(record(3, base + offset, image[offset:offset + 32]))
    lines.append(record(7, base, b""))
    with open(sys.argv[3], "w") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()

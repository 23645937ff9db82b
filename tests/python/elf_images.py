"""ELF images of the example's firmware made to claim more memory than they hold, for tests of the image loader."""
import struct


def loadable_segments(elf):
    """The PT_LOAD entries of a 32-bit little-endian ELF file, as (offset in the header table, type, offset, vaddr,
    paddr, filesz, memsz, flags, align)."""
    phoff, = struct.unpack_from("<I", elf, 28)
    phentsize, phnum = struct.unpack_from("<HH", elf, 42)
    entries = [(phoff + k * phentsize,) + struct.unpack_from("<8I", elf, phoff + k * phentsize) for k in range(phnum)]
    return [entry for entry in entries if entry[1] == 1]


def claim_zero_fill_32(elf, extra):
    """The 32-bit ELF file with its last loadable segment claiming extra more bytes in memory than in the file."""
    at, _, _, _, _, _, memsz, _, _ = loadable_segments(elf)[-1]
    patched = bytearray(elf)
    struct.pack_into("<I", patched, at + 20, memsz + extra)
    return bytes(patched)


def claim_zero_fill_64(elf, extra):
    """A 64-bit ELF file with the segments and entry of the 32-bit one, its last segment claiming extra more bytes
    in memory than in the file; a section table of the name table alone, which the loader requires."""
    segments = loadable_segments(elf)
    entry, = struct.unpack_from("<I", elf, 24)
    machine, = struct.unpack_from("<H", elf, 18)
    names = b"\0.shstrtab\0"
    data_at = 64 + 56 * len(segments)
    headers, data = b"", b""
    for k, (_, kind, offset, vaddr, paddr, filesz, memsz, flags, align) in enumerate(segments):
        memsz += extra if k == len(segments) - 1 else 0
        headers += struct.pack("<IIQQQQQQ", kind, flags, data_at + len(data), vaddr, paddr, filesz, memsz, align)
        data += elf[offset:offset + filesz]
    names_at = data_at + len(data)
    sections_at = names_at + len(names)
    sections = bytes(64) + struct.pack("<IIQQQQIIQQ", 1, 3, 0, 0, names_at, len(names), 0, 0, 1, 0)
    header = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack(
        "<HHIQQQIHHHHHH", 2, machine, 1, entry, 64, sections_at, 0, 64, 56, len(segments), 64, 2, 1)
    return header + headers + data + names + sections

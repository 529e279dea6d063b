#!/usr/bin/env python3
"""Writes the seed programs of pe_version_fuzz into fuzz/corpus/pe_version/.

Each seed is the smallest PE file that still reaches a part of the reader:
32- and 64-bit headers, a resource tree with and without a version, a version
under a named entry, a resource section that is not the first, and a version
block whose fixed part is damaged. A real program built by the MinGW tools
sits beside them (copied by hand from the install tests' fixtures).
    fuzz/pe_seeds.py
"""
import os
import struct

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "pe_version")
FILE_ALIGN = 0x200
RSRC_RVA = 0x2000
SUBDIR = 0x80000000


def version_info(ms, ls, signature=0xFEEF04BD):
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    fixed = struct.pack("<13I", signature, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    body = struct.pack("<HHH", 0, len(fixed), 0) + key
    body += b"\0" * (-len(body) % 4) + fixed
    return struct.pack("<H", len(body)) + body[2:]


def directory(entries, named=0):
    """entries: (name field, offset field); the first `named` are named."""
    out = struct.pack("<IIHHHH", 0, 0, 0, 0, named, len(entries) - named)
    for name, offset in entries:
        out += struct.pack("<II", name, offset)
    return out


def resources(leaves, named_version=False):
    """leaves: {type id: data bytes}; one name (id 1) and language (0x409) each.
    The tree is laid out as root, type folders, language folders, data
    entries, a name string, then the data; offsets are from the tree's start."""
    types = sorted(leaves)
    root_size = 16 + 8 * len(types)
    name_at = root_size
    lang_at = name_at + 24 * len(types)
    entry_at = lang_at + 24 * len(types)
    string_at = entry_at + 16 * len(types)
    string = struct.pack("<H", 7) + "VERSION".encode("utf-16-le")
    data_at = string_at + len(string)
    data_at += -data_at % 4

    root = directory([(t, SUBDIR | (name_at + 24 * i)) for i, t in enumerate(types)])
    names = b""
    langs = b""
    entries = b""
    blob = b""
    for i, t in enumerate(types):
        if named_version and t == 16:
            names += directory([(SUBDIR | string_at, SUBDIR | (lang_at + 24 * i))], named=1)
        else:
            names += directory([(1, SUBDIR | (lang_at + 24 * i))])
        langs += directory([(0x409, entry_at + 16 * i)])
        offset = data_at + len(blob)
        entries += struct.pack("<IIII", RSRC_RVA + offset, len(leaves[t]), 0, 0)
        blob += leaves[t] + b"\0" * (-len(leaves[t]) % 4)
    tree = root + names + langs + entries + string
    tree += b"\0" * (data_at - len(tree))
    return tree + blob


def section(name, virtual_address, virtual_size, raw_offset, raw_size):
    return struct.pack("<8sIIIIIIHHI", name, virtual_size, virtual_address, raw_size, raw_offset, 0, 0, 0, 0,
                       0x40000040)


def pe(rsrc, bits=64, text_first=False, resource_directory=True):
    optional_size = 240 if bits == 64 else 224
    sections = []
    raw = b""
    raw_at = FILE_ALIGN
    if text_first:
        code = b"\xc3" + b"\0" * (FILE_ALIGN - 1)
        sections.append(section(b".text", 0x1000, len(code), raw_at, len(code)))
        raw += code
        raw_at += len(code)
    padded = rsrc + b"\0" * (-len(rsrc) % FILE_ALIGN)
    # The virtual size covers more than the raw data, as linkers often write.
    sections.append(section(b".rsrc", RSRC_RVA, len(padded) + 0x800, raw_at, len(padded)))
    raw += padded

    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664 if bits == 64 else 0x14C, len(sections), 0, 0, 0,
                                   optional_size, 0x22)
    directories = [(0, 0)] * 16
    if resource_directory:
        directories[2] = (RSRC_RVA, len(rsrc))
    dirs = b"".join(struct.pack("<II", *d) for d in directories)
    if bits == 64:
        optional = struct.pack("<HBBIIIII", 0x20B, 2, 0, 0, 0, 0, 0x1000, 0x1000)
        optional += struct.pack("<QII", 0x140000000, 0x1000, FILE_ALIGN)
        optional += b"\0" * (108 - len(optional)) + struct.pack("<I", 16) + dirs
    else:
        optional = struct.pack("<HBBIIIIII", 0x10B, 2, 0, 0, 0, 0, 0x1000, 0x1000, 0)
        optional += struct.pack("<III", 0x400000, 0x1000, FILE_ALIGN)
        optional += b"\0" * (92 - len(optional)) + struct.pack("<I", 16) + dirs
    assert len(optional) == optional_size
    headers = dos + coff + optional + b"".join(sections)
    headers += b"\0" * (FILE_ALIGN - len(headers))
    return headers + raw


def main():
    icon = b"\x28\0\0\0" + b"\0" * 36
    seeds = {
        "pe64-version": pe(resources({16: version_info(0x00010004, 0x00020000)})),
        "pe32-version": pe(resources({16: version_info(0x00020000, 0x00000011)}), bits=32),
        "pe64-icon-and-version": pe(resources({3: icon, 16: version_info(0x00030002, 0x00010000)}),
                                    text_first=True),
        "pe64-named-version": pe(resources({16: version_info(0xFFFF0001, 0x00020003)}, named_version=True)),
        "pe64-icon-only": pe(resources({3: icon})),
        "pe64-no-resources": pe(resources({3: icon}), resource_directory=False),
        "pe64-bad-signature": pe(resources({16: version_info(0x00010000, 0, signature=0xFEEF04BC)})),
    }
    os.makedirs(FOLDER, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(FOLDER, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

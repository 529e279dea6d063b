#!/usr/bin/env python3
"""Draws the program's icon and writes Lorvex.ico (256, 64, 48, 32 and 16 px,
32-bit) beside this script and ../web/icon.png (256 x 256 RGBA).

The artwork is defined here as shapes in a unit square: a rounded tile with a
violet-to-blue gradient carrying a white arrow that drops into a tray (get an
app onto this computer). Each pixel's coverage comes from the shapes' signed
distance, so edges are smooth at every size. Standard library only.

    python3 lorvex-desktop/res/icon.py
"""
import math
import os
import struct
import zlib

TILE = (0.06, 0.06, 0.94, 0.94)  # left, top, right, bottom
TILE_RADIUS = 0.22
TOP = (0x8B, 0x5C, 0xF6)  # gradient, top-left
BOTTOM = (0x25, 0x63, 0xEB)  # gradient, bottom-right
STROKE = 0.058  # half the glyph's line width

# The glyph as line segments with round ends: the arrow, then the tray.
GLYPH = [
    ((0.50, 0.22), (0.50, 0.58)),
    ((0.34, 0.43), (0.50, 0.59)),
    ((0.66, 0.43), (0.50, 0.59)),
    ((0.24, 0.60), (0.24, 0.76)),
    ((0.24, 0.76), (0.76, 0.76)),
    ((0.76, 0.76), (0.76, 0.60)),
]


def rounded_rect(x, y, box, radius):
    left, top, right, bottom = box
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, a, b, radius):
    (ax, ay), (bx, by) = a, b
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t) - radius


def coverage(distance, pixel):
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def render(size):
    """Rows of RGBA bytes, top row first."""
    pixel = 1.0 / size
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) * pixel
        for i in range(size):
            x = (i + 0.5) * pixel
            tile = coverage(rounded_rect(x, y, TILE, TILE_RADIUS), pixel)
            if tile <= 0.0:
                row += b"\0\0\0\0"
                continue
            t = max(0.0, min(1.0, (x + y - 0.12) / 1.76))
            color = [TOP[k] + (BOTTOM[k] - TOP[k]) * t for k in range(3)]
            # A soft light from the top keeps the tile from looking flat.
            light = max(0.0, 0.5 - y) * 0.25
            color = [c + (255 - c) * light for c in color]
            glyph = coverage(min(segment(x, y, a, b, STROKE) for a, b in GLYPH), pixel)
            color = [c + (255 - c) * glyph for c in color]
            row += bytes(int(round(c)) for c in color) + bytes([int(round(255 * tile))])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(size, rows):
    """A 32-bit BMP image as an icon stores it: colour rows bottom-up in BGRA, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(
        bytes(b for i in range(0, len(row), 4) for b in (row[i + 2], row[i + 1], row[i], row[i + 3]))
        for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i in range(size):
            if row[i * 4 + 3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + colour + bytes(mask)


def ico(images):
    """images: (size, data) pairs; 256 is stored as PNG, the rest as BMP."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return header + entries + blobs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = []
    big = None
    for size in (256, 64, 48, 32, 16):
        rows = render(size)
        if size == 256:
            big = png(size, rows)
            images.append((size, big))
        else:
            images.append((size, dib(size, rows)))
    with open(os.path.join(here, "Lorvex.ico"), "wb") as out:
        out.write(ico(images))
    with open(os.path.join(here, "..", "web", "icon.png"), "wb") as out:
        out.write(big)


if __name__ == "__main__":
    main()

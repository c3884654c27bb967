#!/usr/bin/env python3
"""Draws the tray icon (a round accent badge with the logo's five level bars) as a 32x32 ICO."""
import struct
import sys
import zlib

SIZE = 32


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    if d > 15.5:
        return (0, 0, 0, 0)
    alpha = 255 if d < 14.8 else int(255 * (15.5 - d) / 0.7)
    # the logo's level bars: short, medium, tall, medium, short
    for left, height in ((7, 6), (11, 12), (15, 18), (19, 11), (23, 5)):
        if left <= x < left + 3 and cy - height / 2 <= y <= cy + height / 2:
            return (30, 32, 36, alpha)
    return (4, 236, 213, alpha)


def png():
    rows = b"".join(b"\0" + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(image):
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(ico(png()))

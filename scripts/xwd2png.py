#!/usr/bin/env python3
"""Converts a 24/32-bit TrueColor XWD screen dump (as Xvfb -fbdir keeps it) to PNG.

    scripts/xwd2png.py screen.xwd screen.png
"""
import struct
import sys
import zlib


def convert(src, dst):
    data = open(src, "rb").read()
    h = struct.unpack(">25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = h[7], h[11], h[12], h[19]
    red_mask, blue_mask = h[14], h[16]
    if bits_per_pixel != 32:
        sys.exit(f"xwd2png: {bits_per_pixel} bits per pixel is not supported")
    # Byte positions of red, green and blue inside a pixel.
    if byte_order == 0:  # least significant byte first
        r, g, b = (2, 1, 0) if red_mask == 0xFF0000 else (0, 1, 2)
    else:
        r, g, b = (1, 2, 3) if red_mask == 0xFF0000 else (3, 2, 1)
    del blue_mask
    offset = header_size + ncolors * 12
    raw = bytearray()
    for y in range(height):
        row = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        px = bytearray(width * 3)
        px[0::3] = row[r::4]
        px[1::3] = row[g::4]
        px[2::3] = row[b::4]
        raw += b"\0" + px

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 6))
    png += chunk(b"IEND", b"")
    with open(dst, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: xwd2png.py SCREEN.xwd SCREEN.png")
    convert(sys.argv[1], sys.argv[2])

#!/usr/bin/env python3
"""Draws static/app_icon.ico: an open book on a rounded indigo square, 16 to 48 px as
bitmaps and 256 px as a PNG image (as Windows keeps its large icons), for Explorer's
large views and the Start menu's tiles."""
import struct
import sys
import zlib


def pixel(x, y, size):
    """RGBA of one pixel; coordinates in 0..1 from the top left."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.18
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # Two pages of an open book, with a spine in the middle.
    top = 0.28 + 0.06 * abs(u - 0.5) * 2
    if 0.16 < u < 0.84 and top < v < 0.74 and abs(u - 0.5) > 0.025:
        if abs(u - 0.5) > 0.08 and int((v - top) * size * 0.9) % 3 == 1 and size >= 32:
            return (196, 200, 238, 255)
        return (250, 248, 240, 255)
    return (67, 56, 202, 255)


def png(size):
    """The image as a PNG of 8-bit RGBA, unfiltered rows: the ICO form of a 256 px image."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + b"".join(struct.pack("BBBB", *pixel(x, y, size)) for x in range(size))
                   for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def image(size):
    if size >= 256:
        return png(size)
    rows = []
    for y in reversed(range(size)):
        row = b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in (pixel(x, y, size) for x in range(size)))
        rows.append(row)
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    and_mask = b"\0" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(out):
    sizes = [16, 24, 32, 48, 64, 256]
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "static/app_icon.ico")

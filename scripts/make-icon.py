#!/usr/bin/env python3
"""Draws static/app_icon.ico: an open book on a rounded indigo square, 16, 32 and 48 px."""
import struct
import sys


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


def image(size):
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
    sizes = [16, 32, 48]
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

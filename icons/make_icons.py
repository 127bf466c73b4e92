#!/usr/bin/env python3
"""Draws the application icon (a light "V" on a violet-to-pink rounded square)
at every size the package needs, as PNG, plus the raw 32 x 32 RGBA window icon
and the Windows and macOS icon files the configuration names (PNG entries)."""
import struct, zlib, os

def pixel(x, y, size):
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.22  # corner radius
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    t = (u + v) / 2
    base = (int(139 + (236 - 139) * t), int(92 + (72 - 92) * t), int(246 + (153 - 246) * t))
    # The letter: two strokes meeting at the bottom centre.
    def near(ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        k = max(0, min(1, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
        return ((u - ax - k * dx) ** 2 + (v - ay - k * dy) ** 2) ** 0.5 < 0.075
    if near(0.28, 0.27, 0.5, 0.74) or near(0.72, 0.27, 0.5, 0.74):
        return (255, 255, 255, 255)
    return base + (255,)

def rgba(size):
    return b"".join(bytes(pixel(x, y, size)) for y in range(size) for x in range(size))

def png(size):
    raw = rgba(size)
    rows = b"".join(b"\0" + raw[y * size * 4:(y + 1) * size * 4] for y in range(size))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")

here = os.path.dirname(os.path.abspath(__file__))
for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)]:
    open(os.path.join(here, name), "wb").write(png(size))
open(os.path.join(here, "32x32.rgba"), "wb").write(rgba(32))

def ico(sizes):
    images = [png(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)

def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in ((kind, png(size)) for kind, size in entries))
    return b"icns" + struct.pack(">I", 8 + len(body)) + body

open(os.path.join(here, "icon.ico"), "wb").write(ico([32, 16, 24, 48, 64, 256]))
open(os.path.join(here, "icon.icns"), "wb").write(icns([(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]))

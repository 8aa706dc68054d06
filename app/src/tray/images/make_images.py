#!/usr/bin/python3
"""Draws the tray's three state images: 64 x 64 RGBA PNGs of a shield-like
disc with a ring, green for Connected, amber for Connecting and
Disconnecting, grey for Disconnected. Run it to redraw them; the build
embeds the PNG files as they are.

usage: make_images.py OUTPUT_FOLDER
"""

import math
import struct
import sys
import zlib

SIZE = 64
COLOURS = {
    "connected": (46, 160, 67),
    "connecting": (230, 162, 36),
    "disconnected": (140, 146, 153),
}


def coverage(distance, radius):
    """How much of a pixel at `distance` from the centre lies inside `radius`."""
    return max(0.0, min(1.0, radius - distance + 0.5))


def pixel(x, y, colour):
    centre = (SIZE - 1) / 2
    distance = math.hypot(x - centre, y - centre)
    outer = coverage(distance, 30)
    ring_out = coverage(distance, 24)
    ring_in = coverage(distance, 19)
    core = coverage(distance, 12)
    # Disc in the colour, a white ring, the colour again, a white core.
    white = (ring_out - ring_in) + core
    r, g, b = colour
    mix = lambda c: round(c * (1 - white) + 255 * white)
    return (mix(r), mix(g), mix(b), round(255 * outer))


def png(colour):
    rows = b""
    for y in range(SIZE):
        rows += b"\x00" + b"".join(struct.pack("4B", *pixel(x, y, colour)) for x in range(SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    for name, colour in COLOURS.items():
        with open(f"{sys.argv[1]}/{name}.png", "wb") as out:
            out.write(png(colour))


if __name__ == "__main__":
    main()

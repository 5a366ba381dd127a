#!/usr/bin/env python3
"""Draws the shipped texture: 128x128, 24-bit BMP, four coloured quadrants under
a large white letter F, so any mirroring or turning of the picture shows."""
import struct
import sys

SIDE = 128
QUADRANTS = {  # (top?, left?) -> (r, g, b)
    (True, True): (220, 40, 40),     # top left: red
    (True, False): (40, 170, 60),    # top right: green
    (False, True): (40, 70, 220),    # bottom left: blue
    (False, False): (235, 200, 30),  # bottom right: yellow
}
WHITE = (255, 255, 255)
# The letter F, in pixels from the top-left corner: (left, top, right, bottom), exclusive ends.
LETTER_F = [(34, 16, 54, 112), (54, 16, 100, 36), (54, 54, 88, 72)]


def colour(x, y):
    """Colour of pixel (x, y), y counted from the top row."""
    for left, top, right, bottom in LETTER_F:
        if left <= x < right and top <= y < bottom:
            return WHITE
    return QUADRANTS[(y < SIDE // 2, x < SIDE // 2)]


def bmp_bytes():
    row_size = (SIDE * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in reversed(range(SIDE)):  # BMP rows run bottom to top
        row = bytearray()
        for x in range(SIDE):
            r, g, b = colour(x, y)
            row += bytes((b, g, r))
        pixels += row + bytes(row_size - len(row))
    offset = 14 + 40
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "assets/texture0001.bmp"
    with open(out, "wb") as f:
        f.write(bmp_bytes())

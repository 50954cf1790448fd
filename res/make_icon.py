#!/usr/bin/env python3
"""Writes Project_Tolvane.ico: one 32x32 image with a 256-colour palette (the program's MAINICON).

A white symbol tile with a black frame, a navy "T" on it and a red arrow pointing into it: a symbol
picture being replaced. Run it again after changing the drawing; the .ico is committed.
"""
import struct
import sys

W = H = 32
TRANSPARENT, BLACK, WHITE, NAVY, RED, GRAY = 0, 1, 2, 3, 4, 5
palette = [(0, 0, 0)] * 256
palette[BLACK] = (0, 0, 0)
palette[WHITE] = (255, 255, 255)
palette[NAVY] = (0, 0, 128)
palette[RED] = (255, 0, 0)
palette[GRAY] = (128, 128, 128)

px = [[TRANSPARENT] * W for _ in range(H)]
# Shadow, tile and frame.
for y in range(6, 31):
    for x in range(8, 31):
        px[y][x] = GRAY
for y in range(4, 29):
    for x in range(6, 29):
        edge = y in (4, 28) or x in (6, 28)
        px[y][x] = BLACK if edge else WHITE
# Navy "T".
for y in range(8, 11):
    for x in range(10, 25):
        px[y][x] = NAVY
for y in range(11, 25):
    for x in range(16, 19):
        px[y][x] = NAVY
# Red arrow from the left into the tile.
for y in range(15, 18):
    for x in range(0, 9):
        px[y][x] = RED
for i in range(5):
    for y in range(16 - i, 17 + i):
        px[y][9 + (4 - i)] = RED

xor = b"".join(bytes(px[y]) for y in reversed(range(H)))
mask_rows = []
for y in reversed(range(H)):
    bits = 0
    for x in range(W):
        if px[y][x] == TRANSPARENT:
            bits |= 1 << (31 - x)
    mask_rows.append(struct.pack(">I", bits))
mask = b"".join(mask_rows)
pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
image = header + pal + xor + mask
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", W, H, 0, 0, 1, 8, len(image), 6 + 16) + image

out = sys.argv[1] if len(sys.argv) > 1 else "Project_Tolvane.ico"
with open(out, "wb") as f:
    f.write(ico)

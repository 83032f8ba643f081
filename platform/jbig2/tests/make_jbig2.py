#!/usr/bin/python3
"""Writes a small JBIG2 file by hand: one 16 x 8 page holding one immediate
generic region coded with MMR (two-dimensional fax coding), about 100 bytes.

Usage: make_jbig2.py OUT.jb2 [--broken]   (--broken cuts the MMR data short)
"""
import struct
import sys

PICTURE = [
    "0000000000000000",
    "0111100001111000",
    "0100010010000100",
    "0100010010000000",
    "0111100010011100",
    "0100000010000100",
    "0100000001111000",
    "0000000000000000",
]

WHITE = ["00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011",
         "10100", "00111", "01000", "001000", "000011", "110100", "110101", "101010"]
BLACK = ["0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101",
         "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
         "0000010111"]
VERTICAL = {-3: "0000011", -2: "000011", -1: "011", 0: "1", 1: "010", 2: "000010", 3: "0000010"}
HORIZONTAL, PASS = "001", "0001"
EOFB = "000000000001" * 2


def find_diff(line, start, color):
    """First position >= start whose pixel is not color (len(line) when none)."""
    x = start
    while x < len(line) and line[x] == color:
        x += 1
    return x


def encode_row(row, ref):
    width = len(row)
    bits = []
    a0 = 0
    a1 = 0 if row[0] else find_diff(row, 0, 0)
    b1 = 0 if ref[0] else find_diff(ref, 0, 0)
    while True:
        b2 = find_diff(ref, b1, ref[b1]) if b1 < width else width
        if b2 >= a1:
            d = b1 - a1
            if -3 <= d <= 3:
                bits.append(VERTICAL[d])
                a0 = a1
            else:
                a2 = find_diff(row, a1, row[a1]) if a1 < width else width
                bits.append(HORIZONTAL)
                if a0 + a1 == 0 or row[a0] == 0:
                    bits += [WHITE[a1 - a0], BLACK[a2 - a1]]
                else:
                    bits += [BLACK[a1 - a0], WHITE[a2 - a1]]
                a0 = a2
        else:
            bits.append(PASS)
            a0 = b2
        if a0 >= width:
            return "".join(bits)
        color = row[a0]
        a1 = find_diff(row, a0, color)
        b1 = find_diff(ref, a0, 1 - color)
        b1 = find_diff(ref, b1, color)


def mmr(picture):
    rows = [[int(c) for c in line] for line in picture]
    ref = [0] * len(rows[0])
    bits = ""
    for row in rows:
        bits += encode_row(row, ref)
        ref = row
    bits += EOFB
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def segment(number, kind, page, data):
    return struct.pack(">IBBBI", number, kind, 0, page, len(data)) + data


def random_access(segments):
    """The same segments with every header first, then their data."""
    headers = b"".join(struct.pack(">IBBBI", n, k, 0, p, len(d)) for n, k, p, d in segments)
    return b"\x97JB2\r\n\x1a\n" + bytes([0x00]) + struct.pack(">I", 1) + headers + b"".join(
        d for _, _, _, d in segments)


def jbig2(picture, broken=False, random=False):
    width, height = len(picture[0]), len(picture)
    page_info = struct.pack(">IIIIBH", width, height, 0, 0, 0, 0)
    region_info = struct.pack(">IIIIB", width, height, 0, 0, 0)
    coded = mmr(picture)
    if broken:
        coded = coded[:2]
    region = region_info + bytes([0x01]) + coded  # generic region flags: MMR
    if random:
        return random_access([(0, 48, 1, page_info), (1, 38, 1, region), (2, 49, 1, b""), (3, 51, 0, b"")])
    out = b"\x97JB2\r\n\x1a\n" + bytes([0x01]) + struct.pack(">I", 1)
    out += segment(0, 48, 1, page_info)
    out += segment(1, 38, 1, region)
    out += segment(2, 49, 1, b"")
    out += segment(3, 51, 0, b"")
    return out


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(jbig2(PICTURE, "--broken" in sys.argv[2:], "--random" in sys.argv[2:]))

"""Pictures made and read by Pillow for the image library's tests.

make DIR          writes the decode cases into DIR and DIR/manifest.txt, one line
                  per case: file width height depth xdpi ydpi alpha; beside each
                  file its pixels as Pillow reads them (file.rgba, RGBA rows top
                  first).
read FILE OUT     writes OUT.txt (width height xdpi ydpi mode) and OUT.rgba.
seal DIR          writes seal pictures for the signer sequence: seal_rgba.png and
                  seal_palette.png.
bombs DIR         writes small files of large pictures for the out-of-memory
                  test: bomb_rgba.png, bomb_progressive.jpg, and the pictures
                  decoded after them: small.png, medium_progressive.jpg.
"""
import os
import struct
import sys
import zlib

from PIL import Image, ImageDraw


def pattern(mode, w, h):
    im = Image.new("RGBA", (w, h), (255, 255, 255, 255))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x * y * 3 + 17) % 256,
                        (x * 17 + y * 23) % 256 if (x + y) % 5 else 0)
    if mode == "RGBA":
        return im
    if mode == "LA":
        return im.convert("LA")
    rgb = im.convert("RGB")
    if mode in ("RGB", "L", "1"):
        return rgb.convert(mode)
    if mode.startswith("P"):
        colours = int(mode[1:] or 256)
        return rgb.quantize(colors=colours)
    if mode == "I;16":
        return rgb.convert("L").convert("I").point(lambda v: v * 257).convert("I;16")
    raise ValueError(mode)


def bmp4(path, w, h, dpi):
    """A 4-bit BMP (Pillow writes none) with a 16-colour palette."""
    stride = ((w * 4 + 31) // 32) * 4
    palette = b"".join(struct.pack("<BBBB", (i * 16) % 256, (i * 53) % 256, (255 - i * 15) % 256, 0)
                       for i in range(16))
    rows = bytearray()
    for y in range(h):  # bottom row first
        row = bytearray(stride)
        for x in range(w):
            v = (x * 3 + y * 7) % 16
            row[x // 2] |= v << 4 if x % 2 == 0 else v
        rows += row
    ppm = int(dpi / 0.0254 + 0.5)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(rows), ppm, ppm, 16, 0)
    off = 14 + 40 + len(palette)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off) + info + palette + rows)


def bmp32(path, w, h, header, compression, alpha_mask):
    """A 32-bit BMP whose fourth bytes vary: 40-byte header (BI_RGB or
    BITFIELDS with three masks after it) or v5 header (masks inside)."""
    rows = bytearray()
    for y in range(h):  # bottom row first
        for x in range(w):
            rows += bytes(((x * 40) % 256, (y * 60) % 256, (x * y * 9) % 256, (x * 50 + y * 30 + 1) % 256))
    masks = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
    info = struct.pack("<IiiHHIIiiII", header, w, h, 1, 32, compression, len(rows), 3780, 3780, 0, 0)
    if header == 40:
        extra = masks if compression == 3 else b""
    else:
        extra = masks + struct.pack("<I", alpha_mask) + b"sRGB" + bytes(header - 60)
    off = 14 + len(info) + len(extra)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off) + info + extra + rows)


def bmp_top_down(path, w, h):
    """A 24-bit BMP stored top row first (negative height)."""
    stride = ((w * 24 + 31) // 32) * 4
    rows = bytearray()
    for y in range(h):  # top row first
        row = bytearray(stride)
        for x in range(w):
            row[3 * x:3 * x + 3] = bytes(((x * 30) % 256, (y * 70) % 256, 200 if y == 0 else 10))
        rows += row
    info = struct.pack("<IiiHHIIiiII", 40, w, -h, 1, 24, 0, len(rows), 3780, 3780, 0, 0)
    off = 14 + 40
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off) + info + rows)


def jpeg_variants(out, lines):
    """JPEGs Pillow reads: CMYK with the Adobe marker, density in dots per cm,
    stray bytes before a marker."""
    path = os.path.join(out, "jpg_cmyk.jpg")
    pattern("RGB", 24, 16).convert("CMYK").save(path, quality=95)
    write_case(lines, path, "jpg_cmyk.jpg", 24, (96, 96))

    path = os.path.join(out, "jpg_dpcm.jpg")
    pattern("RGB", 16, 8).save(path, quality=90, dpi=(300, 300))
    data = bytearray(open(path, "rb").read())
    assert data[6:11] == b"JFIF\0"
    data[13] = 2                              # density unit: dots per cm
    data[14:18] = struct.pack(">HH", 118, 59)  # 299.72 and 149.86 dpi
    open(path, "wb").write(bytes(data))
    write_case(lines, path, "jpg_dpcm.jpg", 24, (300, 150))

    path = os.path.join(out, "jpg_extraneous.jpg")
    pattern("RGB", 16, 16).save(path, quality=90)
    data = open(path, "rb").read()
    at = data.index(b"\xff\xdb")           # the first quantisation table
    open(path, "wb").write(data[:at] + b"\x00\x13\x37" + data[at:])
    write_case(lines, path, "jpg_extraneous.jpg", 24, (96, 96))


def transparency_variants(out, lines):
    """PNGs with a tRNS chunk on grey and on RGB pictures."""
    grey = pattern("L", 12, 6)
    path = os.path.join(out, "png_Ltrns.png")
    grey.save(path, transparency=grey.getpixel((3, 2)))
    write_case(lines, path, "png_Ltrns.png", 8, (96, 96))
    rgb = pattern("RGB", 10, 7)
    path = os.path.join(out, "png_RGBtrns.png")
    rgb.save(path, transparency=rgb.getpixel((4, 1)))
    write_case(lines, path, "png_RGBtrns.png", 24, (96, 96))


CASES = [
    # file, mode, size, save options, depth we expect
    ("bmp_1.bmp", "1", (13, 7), {}, 1),
    ("bmp_L.bmp", "L", (17, 9), {"dpi": (150, 150)}, 8),
    ("bmp_P.bmp", "P", (21, 6), {}, 8),
    ("bmp_rgb.bmp", "RGB", (19, 11), {"dpi": (300, 72)}, 24),
    ("bmp_rgba.bmp", "RGBA", (9, 5), {}, 24),
    ("png_1.png", "1", (23, 5), {}, 1),
    ("png_L.png", "L", (12, 12), {"dpi": (200, 200)}, 8),
    ("png_I16.png", "I;16", (7, 8), {}, 8),
    ("png_P4.png", "P16", (15, 4), {"bits": 4}, 4),
    ("png_P2.png", "P4", (11, 3), {"bits": 2}, 4),
    ("png_P.png", "P", (20, 10), {}, 8),
    ("png_Ptrns.png", "P", (10, 10), {"transparency": 0}, 8),
    ("png_LA.png", "LA", (8, 8), {}, 8),
    ("png_rgb.png", "RGB", (33, 17), {"dpi": (96, 96)}, 24),
    ("png_rgba.png", "RGBA", (31, 13), {"dpi": (150, 150)}, 24),
    ("png_interlaced_rgb.png", "RGB", (18, 14), {"interlace": 1}, 24),
    ("jpg_L.jpg", "L", (16, 16), {"quality": 90}, 8),
    ("jpg_rgb.jpg", "RGB", (40, 24), {"quality": 85, "dpi": (240, 240)}, 24),
    ("jpg_rgb_odd.jpg", "RGB", (29, 31), {"quality": 70}, 24),
]


def dump(im, out_path):
    if im.mode in ("I", "I;16"):
        # 16-bit grey as 8 bits: the high byte of each sample.
        grey = Image.new("L", im.size)
        grey.putdata([v >> 8 for v in im.getdata()])
        im = grey
    with open(out_path, "wb") as f:
        f.write(im.convert("RGBA").tobytes())


def dpi_of(im):
    dpi = im.info.get("dpi")
    if not dpi or not dpi[0]:
        return 96, 96
    return int(round(dpi[0])), int(round(dpi[1]))


def make(out):
    lines = []
    for name, mode, size, opts, depth in CASES:
        path = os.path.join(out, name)
        pattern(mode, *size).save(path, **opts)
        expected_dpi = opts.get("dpi", (96, 96))
        write_case(lines, path, name, depth, expected_dpi)
    path = os.path.join(out, "bmp_4.bmp")
    bmp4(path, 11, 5, 120)
    write_case(lines, path, "bmp_4.bmp", 4, (120, 120))
    path = os.path.join(out, "bmp_topdown.bmp")
    bmp_top_down(path, 7, 4)
    write_case(lines, path, "bmp_topdown.bmp", 24, (96, 96))
    for name, header, compression, alpha_mask in [("bmp_32x.bmp", 40, 0, 0),
                                                   ("bmp_32bf40.bmp", 40, 3, 0),
                                                   ("bmp_v5alpha.bmp", 124, 3, 0xFF000000),
                                                   ("bmp_v5noalpha.bmp", 124, 3, 0)]:
        path = os.path.join(out, name)
        bmp32(path, 6, 5, header, compression, alpha_mask)
        write_case(lines, path, name, 24, (96, 96))
    jpeg_variants(out, lines)
    transparency_variants(out, lines)
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_case(lines, path, name, depth, dpi):
    im = Image.open(path)
    im.load()
    dump(im, path + ".rgba")
    alpha = 1 if im.convert("RGBA").getchannel("A").getextrema()[0] < 255 else 0
    lines.append("%s %d %d %d %d %d %d" % (name, im.width, im.height, depth, dpi[0], dpi[1], alpha))


def read(path, out):
    im = Image.open(path)
    im.load()
    xdpi, ydpi = dpi_of(im)
    with open(out + ".txt", "w") as f:
        f.write("%d %d %d %d %s\n" % (im.width, im.height, xdpi, ydpi, im.mode))
    dump(im, out + ".rgba")


def seal(out):
    im = Image.new("RGBA", (400, 380), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.ellipse((10, 10, 390, 370), outline=(220, 20, 30, 255), width=14)
    d.polygon([(200, 90), (240, 200), (160, 200)], fill=(220, 20, 30, 255))
    im.save(os.path.join(out, "seal_rgba.png"))
    im.convert("RGB").quantize(colors=8).save(os.path.join(out, "seal_palette.png"))


def png_rgba_flat(path, w, h):
    """An RGBA PNG of one colour, compressed row by row (never whole in memory)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    z = zlib.compressobj(9)
    row = b"\0" + bytes((200, 30, 30, 255)) * w
    idat = b"".join(z.compress(row) for _ in range(h)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def bombs(out):
    png_rgba_flat(os.path.join(out, "bomb_rgba.png"), 4096, 4096)
    png_rgba_flat(os.path.join(out, "small.png"), 16, 16)
    for name, side in (("bomb_progressive.jpg", 4096), ("medium_progressive.jpg", 1024)):
        Image.new("RGB", (side, side), (200, 30, 30)).save(os.path.join(out, name), quality=90,
                                                           progressive=True, subsampling=0)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "read":
        read(sys.argv[2], sys.argv[3])
    elif command == "bombs":
        bombs(sys.argv[2])
    elif command == "seal":
        seal(sys.argv[2])
    else:
        sys.exit("unknown command " + command)

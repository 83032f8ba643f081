#!/usr/bin/python3
"""Writes a large OFD package for the opening benchmark: PAGES pages (500 by
default), each with text and path objects and its own picture, about 20 MB
in all.

Usage: make_package.py OUT.ofd [PAGES]
"""
import os
import random
import struct
import sys
import zipfile
import zlib

NS = 'xmlns:ofd="http://www.ofdspec.org/2016"'


def xml(root, inner, attrs=""):
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<{root} {NS} {attrs}>{inner}</{root}>'.encode()


def png(width, height, rng):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + rng.randbytes(width * 3) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def page(index, rng):
    objects = []
    for k in range(120):
        y = 10 + k * 2
        text = "".join(chr(0x4E00 + rng.randrange(2000)) for _ in range(20))
        objects.append(f'<ofd:TextObject ID="{index * 1000 + k}" Font="2" Size="3.5" Boundary="10 {y} 190 4">'
                       f'<ofd:FillColor Value="0 0 0"/><ofd:TextCode X="0" Y="3" DeltaX="g 19 3.5">{text}'
                       f'</ofd:TextCode></ofd:TextObject>')
        objects.append(f'<ofd:PathObject ID="{index * 1000 + 500 + k}" Boundary="10 {y} 190 1">'
                       f'<ofd:AbbreviatedData>M 0 0 L 190 0 L 190 1 C</ofd:AbbreviatedData></ofd:PathObject>')
    objects.append(f'<ofd:ImageObject ID="{index * 1000 + 999}" ResourceID="{100000 + index}" '
                   f'Boundary="10 250 40 40" CTM="40 0 0 40 0 0"/>')
    return xml("ofd:Page", "<ofd:Area><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:Area><ofd:Content>"
               '<ofd:Layer ID="1">' + "".join(objects) + "</ofd:Layer></ofd:Content>")


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    rng = random.Random(7)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("OFD.xml", xml("ofd:OFD", "<ofd:DocBody><ofd:DocInfo><ofd:DocID>bench</ofd:DocID></ofd:DocInfo>"
                                  "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>", 'Version="1.1"'))
        page_list = "".join(f'<ofd:Page ID="{i + 1}" BaseLoc="Pages/Page_{i}/Content.xml"/>' for i in range(pages))
        z.writestr("Doc_0/Document.xml", xml(
            "ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>1</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 297"
            "</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>"
            "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData><ofd:Pages>" + page_list +
            "</ofd:Pages>"))
        z.writestr("Doc_0/PublicRes.xml", xml("ofd:Res", '<ofd:Fonts><ofd:Font ID="2" FontName="宋体"/></ofd:Fonts>',
                                              'BaseLoc="Res"'))
        media = "".join(f'<ofd:MultiMedia ID="{100000 + i}" Type="Image"><ofd:MediaFile>img_{i}.png'
                        f'</ofd:MediaFile></ofd:MultiMedia>' for i in range(pages))
        z.writestr("Doc_0/DocumentRes.xml", xml("ofd:Res", "<ofd:MultiMedias>" + media + "</ofd:MultiMedias>",
                                                'BaseLoc="Res"'))
        for i in range(pages):
            z.writestr(f"Doc_0/Pages/Page_{i}/Content.xml", page(i, rng))
            z.writestr(f"Doc_0/Res/img_{i}.png", png(104, 104, rng), compress_type=zipfile.ZIP_STORED)
    print(f"{out}: {pages} pages, {os.path.getsize(out)} bytes")


if __name__ == "__main__":
    main()

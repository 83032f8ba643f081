#!/usr/bin/python3
"""Writes a PDF of A4 pages, each filled by its own 480 x 640 JPEG of seeded
noise (quality 70, about 170 KB): 300 pages make about 51 MB.

usage: make_pages_pdf.py OUT.pdf [--pages 300] [--seed 1]
Written page by page; the same arguments give the same bytes.
"""
import argparse
import io
import random

from PIL import Image


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    if args.pages < 1:
        ap.error("--pages must be at least 1")
    rng = random.Random(args.seed)
    offsets = {}
    with open(args.out, "wb") as f:
        def obj(num, head, stream=None):
            offsets[num] = f.tell()
            f.write(b"%d 0 obj\n" % num + head)
            if stream is not None:
                f.write(b"\nstream\n" + stream + b"\nendstream")
            f.write(b"\nendobj\n")

        f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(args.pages))
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        obj(2, b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % args.pages)
        content = b"q 595 0 0 842 0 0 cm /Im0 Do Q"
        for i in range(args.pages):
            page, contents, image = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
            picture = Image.frombytes("RGB", (480, 640), rng.randbytes(480 * 640 * 3))
            jpeg = io.BytesIO()
            picture.save(jpeg, "JPEG", quality=70)
            jpeg = jpeg.getvalue()
            obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R"
                      b" /Resources << /XObject << /Im0 %d 0 R >> >> >>" % (contents, image))
            obj(contents, b"<< /Length %d >>" % len(content), content)
            obj(image, b"<< /Type /XObject /Subtype /Image /Width 480 /Height 640 /ColorSpace /DeviceRGB"
                       b" /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>" % len(jpeg), jpeg)
        size = 3 + 3 * args.pages
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for num in range(1, size):
            f.write(b"%010d 00000 n \n" % offsets[num])
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))


if __name__ == "__main__":
    main()

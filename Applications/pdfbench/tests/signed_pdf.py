#!/usr/bin/env python3
"""Makes signed PDF fixtures with the openssl command, and broken variants.

  signed_pdf.py detached OUT KEY.pem CERT.pem [--contents ok|garbage|missing] [--subfilter NAME]
                [--rect "X1 Y1 X2 Y2"]
      a one-page PDF with one "adbe.pkcs7.detached" signature (SHA-256 CMS);
      NAME replaces the sub-filter written (the signature stays the same);
      the rectangle replaces the field's (e.g. "0 0 0 0": no visible box)
  signed_pdf.py tamper IN OUT
      flips one bit inside the first stream (covered by every signature)
  signed_pdf.py append IN OUT
      appends an incremental update (a new Info dictionary) after the signatures
  signed_pdf.py restyle IN OUT
      appends an incremental update that replaces the file's first stream
      (the page content) with a red rectangle
  signed_pdf.py junk IN OUT
      appends bytes that are no incremental update after the signatures
"""
import re
import subprocess
import sys
import tempfile
import os

PLACEHOLDER_HEX = 8192


def build_unsigned(contents_mode, subfilter, rect):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
        b" /Resources << >> /Annots [5 0 R] >>",
        None,  # content stream
        b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [" + rect.encode() + b"]"
        b" /F 4 /P 3 0 R /V 6 0 R >>",
        None,  # signature dictionary
    ]
    content = b"0 0 1 rg 100 100 200 100 re f\n"
    objects[3] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream"
    sig = (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + subfilter.encode() +
           b" /M (D:20240501093000+08'00') /ByteRange [0 0000000000 0000000000 0000000000]")
    if contents_mode != "missing":
        sig += b" /Contents <" + b"0" * PLACEHOLDER_HEX + b">"
    sig += b" >>"
    objects[5] = sig

    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def sign_detached(out_path, key, cert, contents_mode, subfilter, rect):
    pdf = build_unsigned(contents_mode, subfilter, rect)
    br_pos = pdf.index(b"/ByteRange [") + len(b"/ByteRange [")
    br_end = pdf.index(b"]", br_pos)
    if contents_mode == "missing":
        a = b = len(pdf)
    else:
        a = pdf.index(b"/Contents <") + len(b"/Contents ")
        b = a + PLACEHOLDER_HEX + 2
    byte_range = b"0 %010d %010d %010d" % (a, b, len(pdf) - b)
    assert len(byte_range) == br_end - br_pos
    pdf[br_pos:br_end] = byte_range
    if contents_mode == "missing":
        open(out_path, "wb").write(pdf)
        return
    signed = bytes(pdf[:a] + pdf[b:])
    if contents_mode == "garbage":
        der = b"\x30\x82\x01\x00not a pkcs7 signature at all"
    else:
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            sig = os.path.join(tmp, "sig")
            open(data, "wb").write(signed)
            subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", data, "-signer", cert,
                            "-inkey", key, "-outform", "DER", "-out", sig, "-md", "sha256",
                            "-nosmimecap"], check=True)
            der = open(sig, "rb").read()
    hexsig = der.hex().encode().ljust(PLACEHOLDER_HEX, b"0")
    assert len(hexsig) == PLACEHOLDER_HEX
    pdf[a + 1:b - 1] = hexsig
    open(out_path, "wb").write(pdf)


def tamper(src, dst):
    pdf = bytearray(open(src, "rb").read())
    m = re.search(rb"stream\r?\n", pdf)
    start = m.end()
    end = pdf.index(b"endstream", start)
    pdf[(start + end) // 2] ^= 0x01
    open(dst, "wb").write(pdf)


def add_update(src, dst, body_of, with_info):
    """Appends an update defining the objects body_of(size) returns as
    {number: body}; with_info adds a new Info dictionary as object `size`."""
    pdf = open(src, "rb").read()
    prev = int(re.findall(rb"startxref\s+(\d+)", pdf)[-1])
    trailers = re.findall(rb"trailer\s*<<(.*?)>>\s*startxref", pdf, re.S)
    last = trailers[-1]
    size = int(re.search(rb"/Size\s+(\d+)", last).group(1))
    root = re.search(rb"/Root\s+(\d+\s+\d+\s+R)", last).group(1)
    objects = body_of(size)
    out = bytearray(pdf)
    if not out.endswith(b"\n"):
        out += b"\n"
    entries = b""
    for number, body in sorted(objects.items()):
        entries += b"%d 1\n%010d 00000 n \n" % (number, len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n" + entries
    info = b" /Info %d 0 R" % size if with_info else b""
    out += b"trailer\n<< /Size %d /Root %s%s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        max([size] + list(objects)) + 1, root, info, prev, xref)
    open(dst, "wb").write(out)


def append(src, dst):
    add_update(src, dst, lambda size: {size: b"<< /Producer (appended update) >>"}, True)


def restyle(src, dst):
    pdf = open(src, "rb").read()
    first = int(re.search(rb"(\d+) 0 obj\s*<<[^>]*>>\s*stream\r?\n", pdf).group(1))
    content = b"1 0 0 rg 100 100 200 100 re f\n"
    stream = b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream"
    add_update(src, dst, lambda size: {first: stream}, False)


def junk(src, dst):
    pdf = open(src, "rb").read()
    open(dst, "wb").write(pdf + b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /Fit] >>\nendobj\n")


def main(argv):
    if len(argv) >= 5 and len(argv) % 2 == 1 and argv[1] == "detached":
        options = dict(zip(argv[5::2], argv[6::2]))
        sign_detached(argv[2], argv[3], argv[4], options.get("--contents", "ok"),
                      options.get("--subfilter", "adbe.pkcs7.detached"),
                      options.get("--rect", "100 600 250 700"))
    elif len(argv) == 4 and argv[1] == "tamper":
        tamper(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "append":
        append(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "restyle":
        restyle(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "junk":
        junk(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets (committed beside each target;
# run again only to change them). Needs Debian's python3 with Pillow, openssl
# and a built tirvo-softkey (first argument: the build folder).
set -euo pipefail
build=$(cd "${1:?usage: make_seeds.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

b64=$src/utils/tests/fuzz_corpus/base64_hex
img=$src/image/tests/fuzz_corpus/image_decode
dib=$src/image/tests/fuzz_corpus/dib
p7=$src/platform/crypto/tests/fuzz_corpus/pkcs7
ses=$src/platform/crypto/tests/fuzz_corpus/ses
rm -rf "$b64" "$img" "$dib" "$p7" "$ses"
mkdir -p "$b64" "$img" "$dib" "$p7" "$ses"

i=0
for t in 'QUJD' 'QQ==' 'QUI=' '=QUJ' 'QQ==QUJD' '414243' '4e2d6587' 'zz' ' QUJD' '5L2g5aW9'; do
  printf '%s' "$t" > "$b64/seed$((i++))"
done

/usr/bin/python3 - "$img" "$dib" <<'PY'
import io, struct, sys
from PIL import Image
img, dib = sys.argv[1], sys.argv[2]
def pat(mode, w, h):
    im = Image.new("RGBA", (w, h))
    im.putdata([((x * 60) % 256, (y * 80) % 256, (x * y * 30) % 256, 255 if (x + y) % 3 else 0)
                for y in range(h) for x in range(w)])
    return im if mode == "RGBA" else im.convert("RGB").convert(mode)
cases = [("grey.png", "L", {}), ("palette_trns.png", "P", {"transparency": 0}), ("rgba.png", "RGBA", {}),
         ("interlaced.png", "RGB", {"interlace": 1}), ("grey.jpg", "L", {}), ("rgb.jpg", "RGB", {"dpi": (300, 300)}),
         ("progressive.jpg", "RGB", {"progressive": True}), ("cmyk.jpg", "CMYK", {}),
         ("one.bmp", "1", {}), ("palette.bmp", "P", {}), ("rgb.bmp", "RGB", {})]
for name, mode, opts in cases:
    pat(mode, 5, 4).save(f"{img}/{name}", **opts)
data = open(f"{img}/rgba.png", "rb").read()
open(f"{img}/truncated.png", "wb").write(data[:len(data) // 2])
# Packed DIBs: 1, 4, 8, 24 bits (40-byte header), 32 bits with a v5 header.
def packed(bits, w, h, header=40, compression=0, masks=b""):
    stride = ((w * bits + 31) // 32) * 4
    colours = 1 << bits if bits <= 8 else 0
    pal = b"".join(struct.pack("<BBBB", i * 255 // max(1, colours - 1), i * 40 % 256, 200, 0) for i in range(colours))
    rows = bytes((r * 37 + c * 11) % 256 for r in range(h) for c in range(stride))
    info = struct.pack("<IiiHHIIiiII", header, w, h, 1, bits, compression, len(rows), 3780, 3780, 0, 0)
    return info + masks + bytes(header - 40 - len(masks) if header > 40 else 0) + pal + rows
for bits in (1, 4, 8, 24):
    open(f"{dib}/dib{bits}", "wb").write(packed(bits, 7, 3))
v5 = packed(32, 3, 2, 124, 3, struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
open(f"{dib}/dib32v5", "wb").write(v5)
open(f"{img}/dib24", "wb").write(packed(24, 4, 2))
open(f"{img}/dib32v5", "wb").write(v5)
PY

cd "$tmp"
openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -subj /CN=seed -days 2 -out c.pem 2>/dev/null
printf 'seed data' > data
openssl cms -sign -binary -in data -signer c.pem -inkey k.pem -outform DER -out "$p7/detached.p7" 2>/dev/null
openssl cms -sign -binary -nodetach -in data -signer c.pem -inkey k.pem -nocerts -outform DER -out "$p7/attached_nocerts.p7" 2>/dev/null
openssl crl2pkcs7 -nocrl -certfile c.pem -outform DER -out "$p7/certs_only.p7"

export TIRVO_KEY_ROOT=$tmp/keys
serial=$("$build/platform/crypto/tirvo-softkey" new --pin 123456 --so-pin 12345678 --serial SEED0001 2>/dev/null | tail -1)
/usr/bin/python3 -c "from PIL import Image; Image.new('RGB', (8, 8), (200, 0, 0)).save('$tmp/seal.png')"
"$build/platform/crypto/tirvo-softkey" add-seal --serial "$serial" --picture "$tmp/seal.png" --name seed --width 40 --height 40 >/dev/null
cp "$(ls "$TIRVO_KEY_ROOT/$serial/seals/"*.esl | head -1)" "$ses/seal_v4.esl"
head -c 200 "$ses/seal_v4.esl" > "$ses/seal_v4_cut.esl"

/*
 * Turns BMP bytes into a CxImage and a CxImage back into a BMP file. Decoding moves one cursor
 * through the optional file header, the information header and the palette, checks the sizes
 * against the input, then creates the picture and fills in palette, rows, alpha and resolution.
 * That order matters: Create wipes the picture's state, and the row copy relies on the checks
 * before it. Encoding puts a file header before the picture's own packed bitmap and leaves out the
 * alpha channel.
 */
#include "CxBmpCodec.h"

#include <cstring>

#include "CxDibHeader.h"
#include "CxImage.h"

namespace {

constexpr size_t kFileHeaderBytes = 14;

// Fills the rows of a picture already created with the size in info. A top-down source is turned
// over by writing row r to h - 1 - r: with h = 3, source row 0 lands in stored row 2. The caller
// must have checked that rows holds stride * h bytes.
void CopyRows(CxImage& image, const CxDibHeader& info, const uint8_t* rows, uint64_t stride)
{
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    const bool topDown = info.height < 0;
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* src = rows + stride * r;
        uint8_t* dst = image.GetBits(topDown ? h - 1 - r : r);
        if (info.bitCount != 32) {
            std::memcpy(dst, src, image.GetEffWidth());
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
    }
    // The fourth byte is alpha only when the header says so; otherwise it is
    // padding, whatever it holds.
    if (!CxDibHasAlpha(info) || !image.AlphaCreate()) return;
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* src = rows + stride * r;
        uint8_t* a = image.AlphaGetPointer(0, static_cast<int32_t>(topDown ? h - 1 - r : r));
        for (uint32_t x = 0; x < w; ++x) a[x] = src[4 * x + 3];
    }
}

}  // namespace

bool CxBmpCodec::IsPackedDib(const uint8_t* data, size_t size)
{
    if (!data || size < 4) return false;
    const uint32_t n = CxGetLe32(data);
    return n == 40 || n == 108 || n == 124;
}

bool CxBmpCodec::Decode(CxImage& image, const uint8_t* data, size_t size)
{
    if (!data || size == 0) return image.Fail("No BMP data.");
    const bool hasFileHeader = size >= 2 && data[0] == 'B' && data[1] == 'M';
    uint64_t bitsOffset = 0;
    CxByteCursor c(data, size);
    if (hasFileHeader) {
        uint32_t offBits = 0;
        // Ten bytes skipped and four read leave the cursor at byte 14, where the information
        // header starts.
        if (!c.Skip(10) || !c.Read32(offBits)) return image.Fail("Truncated BMP file header.");
        bitsOffset = offBits;
    } else if (!IsPackedDib(data, size)) {
        return image.Fail("Not a BMP picture.");
    }
    CxDibHeader info;
    if (!CxReadDibHeader(c, info)) return image.Fail("Invalid or truncated BMP header.");
    if (const char* refused = CxCheckDibHeader(info, image.GetMaxPixels())) return image.Fail(refused);

    const uint16_t b = info.bitCount;
    const uint32_t colors = CxDibPaletteColors(info);
    const uint8_t* palette = nullptr;
    if (!c.Bytes(palette, 4ull * colors)) return image.Fail("Truncated BMP palette.");
    const uint64_t paletteEnd = static_cast<uint64_t>(c.Position() - data);
    if (!hasFileHeader) bitsOffset = paletteEnd;
    // A gap between palette and pixels is accepted, an offset back into the headers or palette is
    // not. The upper bound also keeps size - bitsOffset below from wrapping.
    if (bitsOffset < paletteEnd || bitsOffset > size) return image.Fail("Invalid BMP pixel offset.");

    const uint32_t w = static_cast<uint32_t>(info.width);
    const uint32_t h = static_cast<uint32_t>(info.height < 0 ? -static_cast<int64_t>(info.height) : info.height);
    const uint64_t stride = CxRowStride(w, b);
    if (stride * h > size - bitsOffset) return image.Fail("Truncated BMP pixel data.");

    // A refusal up to here leaves the old picture in place. Create resets palette and resolution,
    // so both are set after it.
    if (!image.Create(w, h, b == 32 ? 24 : b, CXIMAGE_FORMAT_BMP)) return false;
    for (uint32_t i = 0; i < colors; ++i) {
        const uint8_t* e = palette + 4 * i;
        image.SetPaletteColor(static_cast<uint8_t>(i), RGBQUAD{e[0], e[1], e[2], 0});
    }
    // With a short palette the remaining entries would otherwise keep Create's grey ramp.
    for (uint32_t i = colors; i < image.GetNumColors(); ++i)
        image.SetPaletteColor(static_cast<uint8_t>(i), RGBQUAD{0, 0, 0, 0});
    CopyRows(image, info, data + bitsOffset, stride);
    image.SetXDPI(CxPpmToDpi(info.xppm));
    image.SetYDPI(CxPpmToDpi(info.yppm));
    return true;
}

bool CxBmpCodec::Encode(CxImage& image, std::vector<uint8_t>& out)
{
    const uint8_t* dib = static_cast<const uint8_t*>(image.GetDIB());
    if (!dib) return image.Fail("No picture.");
    const uint64_t dibSize = image.GetSize();
    const uint64_t total = kFileHeaderBytes + dibSize;
    if (total > UINT32_MAX) return image.Fail("Picture too large for BMP.");
    out.assign(static_cast<size_t>(total), 0);
    out[0] = 'B';
    out[1] = 'M';
    CxPutLe32(out.data() + 2, static_cast<uint32_t>(total));
    // Offset of the first row: 14 + 40 = 54 for 24 bits, 14 + 40 + 1024 = 1078 for 8 bits.
    CxPutLe32(out.data() + 10, static_cast<uint32_t>(kFileHeaderBytes + kDibHeaderBytes + 4ull * image.GetNumColors()));
    std::memcpy(out.data() + kFileHeaderBytes, dib, static_cast<size_t>(dibSize));
    return true;
}

/*
 * Parses, checks, measures and writes the header in front of a packed bitmap. Reading only
 * collects the fields and moves the cursor to the palette; whether the values are usable is
 * decided by the separate check, which has to pass before the palette count or a size computed
 * from the header is relied on. The size function runs these steps in that order, while the writer
 * produces the plain 40-byte form.
 */
#include "CxDibHeader.h"

#include "CxImageTypes.h"

namespace {

bool IsInfoHeaderSize(uint32_t n) { return n == 40 || n == 108 || n == 124; }

// With these masks a little-endian pixel lies in memory as blue, green, red and a fourth byte, the
// order a 24-bit row uses.
bool StandardMasks(const uint32_t* m) { return m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF; }

}  // namespace

bool CxReadDibHeader(CxByteCursor& c, CxDibHeader& h)
{
    if (!c.Read32(h.headerSize) || !IsInfoHeaderSize(h.headerSize)) return false;
    uint32_t important = 0;
    if (!c.ReadS32(h.width) || !c.ReadS32(h.height) || !c.Read16(h.planes) || !c.Read16(h.bitCount) ||
        !c.Read32(h.compression) || !c.Read32(h.sizeImage) || !c.ReadS32(h.xppm) || !c.ReadS32(h.yppm) ||
        !c.Read32(h.colorsUsed) || !c.Read32(important))
        return false;
    if (h.headerSize == 40) {
        if (h.compression != kCxBiBitfields) return true;
        for (uint32_t& m : h.masks)
            if (!c.Read32(m)) return false;
        return true;
    }
    // The longer headers carry the masks inside themselves, from byte 40 on with alpha at byte 52,
    // so no separate masks are read after them.
    const uint8_t* rest = nullptr;
    if (!c.Bytes(rest, h.headerSize - 40)) return false;
    for (int i = 0; i < 3; ++i) h.masks[i] = CxGetLe32(rest + 4 * i);
    h.alphaMask = CxGetLe32(rest + 12);
    return true;
}

const char* CxCheckDibHeader(const CxDibHeader& h, uint64_t maxPixels)
{
    if (h.planes != 1) return "Invalid BMP header: planes.";
    const uint16_t b = h.bitCount;
    if (b != 1 && b != 4 && b != 8 && b != 24 && b != 32) return "Unsupported BMP bit depth.";
    if (h.compression != kCxBiRgb && !(h.compression == kCxBiBitfields && b == 32))
        return "Unsupported BMP compression.";
    if (h.compression == kCxBiBitfields && !StandardMasks(h.masks)) return "Unsupported BMP compression.";
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return "Invalid BMP header: size.";
    const uint64_t rows = h.height < 0 ? -static_cast<int64_t>(h.height) : h.height;
    const uint64_t cols = static_cast<uint64_t>(h.width);
    // The side limits are tested first, which keeps cols * rows far from overflowing.
    if (!CxSizeWithinLimits(cols, rows) || cols * rows > maxPixels) return "Picture too large.";
    if (b <= 8 && h.colorsUsed > (1u << b)) return "Invalid BMP header: colours used.";
    return nullptr;
}

// All four conditions must hold. After a 40-byte header alphaMask stays 0, and an uncompressed
// 32-bit picture counts as having no alpha whatever its mask says.
bool CxDibHasAlpha(const CxDibHeader& h)
{
    return h.bitCount == 32 && h.compression == kCxBiBitfields && h.headerSize > 40 && h.alphaMask == 0xFF000000u;
}

// A count of 0 stands for the full palette, so 4 bits give 16 entries. The stored count is
// returned unchecked.
uint32_t CxDibPaletteColors(const CxDibHeader& h)
{
    if (h.bitCount > 8) return 0;
    return h.colorsUsed ? h.colorsUsed : (1u << h.bitCount);
}

uint64_t CxPackedDibSize(const uint8_t* dib, uint64_t maxPixels)
{
    if (!dib) return 0;
    // The header states its own length; the reads stop at what it says.
    CxByteCursor c(dib, SIZE_MAX);
    CxDibHeader h;
    if (!CxReadDibHeader(c, h) || CxCheckDibHeader(h, maxPixels)) return 0;
    const uint64_t head = static_cast<uint64_t>(c.Position() - dib) + 4ull * CxDibPaletteColors(h);
    const uint64_t rows = h.height < 0 ? -static_cast<int64_t>(h.height) : h.height;
    const uint64_t pixels = CxRowStride(static_cast<uint64_t>(h.width), h.bitCount) * rows;
    // A 2 x 2 picture of 24 bits has 8-byte rows and takes 40 + 16 = 56 bytes; an image size field
    // of 20 raises that to 60.
    const uint64_t total = head + (h.sizeImage > pixels ? h.sizeImage : pixels);
    return total > UINT32_MAX ? 0 : total;
}

void CxWriteDibHeader(uint8_t* out, uint32_t width, uint32_t height, uint16_t bitCount, uint32_t sizeImage,
                      int32_t xppm, int32_t yppm, uint32_t colorsUsed)
{
    // Zeroing first also sets the compression field to kCxBiRgb, which is not written below. out
    // must have room for kDibHeaderBytes.
    for (size_t i = 0; i < kDibHeaderBytes; ++i) out[i] = 0;
    CxPutLe32(out + kDibSize, kDibHeaderBytes);
    CxPutLe32(out + kDibWidth, width);
    CxPutLe32(out + kDibHeight, height);
    CxPutLe16(out + kDibPlanes, 1);
    CxPutLe16(out + kDibBitCount, bitCount);
    CxPutLe32(out + kDibSizeImage, sizeImage);
    CxPutLe32(out + kDibXPelsPerMeter, static_cast<uint32_t>(xppm));
    CxPutLe32(out + kDibYPelsPerMeter, static_cast<uint32_t>(yppm));
    CxPutLe32(out + kDibClrUsed, colorsUsed);
}

#include "CxBmpCodec.h"

#include <cstring>

#include "CxBytes.h"
#include "CxImage.h"

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

bool IsInfoHeaderSize(uint32_t n) { return n == 40 || n == 108 || n == 124; }

struct BmpInfo {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    int32_t xppm = 0;
    int32_t yppm = 0;
    uint32_t colorsUsed = 0;
    uint32_t alphaMask = 0;
};

bool ReadInfo(CxByteCursor& c, BmpInfo& info)
{
    uint32_t sizeImage = 0, important = 0;
    const uint8_t* headerStart = c.Position();
    if (!c.Read32(info.headerSize) || !IsInfoHeaderSize(info.headerSize)) return false;
    if (!c.ReadS32(info.width) || !c.ReadS32(info.height) || !c.Read16(info.planes) ||
        !c.Read16(info.bitCount) || !c.Read32(info.compression) || !c.Read32(sizeImage) ||
        !c.ReadS32(info.xppm) || !c.ReadS32(info.yppm) || !c.Read32(info.colorsUsed) || !c.Read32(important))
        return false;
    bool masksInHeader = info.headerSize > 40;
    if (info.compression == kBiBitfields && !masksInHeader) {
        // Colour masks follow a 40-byte header.
        const uint8_t* m = nullptr;
        if (!c.Bytes(m, 12)) return false;
        if (CxGetLe32(m) != 0xFF0000 || CxGetLe32(m + 4) != 0xFF00 || CxGetLe32(m + 8) != 0xFF) return false;
        return true;
    }
    if (masksInHeader) {
        if (c.Remaining() + (c.Position() - headerStart) < info.headerSize) return false;
        const uint8_t* m = headerStart + 40;
        if (info.compression == kBiBitfields &&
            (CxGetLe32(m) != 0xFF0000 || CxGetLe32(m + 4) != 0xFF00 || CxGetLe32(m + 8) != 0xFF))
            return false;
        info.alphaMask = CxGetLe32(m + 12);
        c.Skip(info.headerSize - 40);
    }
    return true;
}

bool CheckInfo(CxImage& image, const BmpInfo& info)
{
    if (info.planes != 1) return image.Fail("Invalid BMP header: planes.");
    const uint16_t b = info.bitCount;
    if (b != 1 && b != 4 && b != 8 && b != 24 && b != 32) return image.Fail("Unsupported BMP bit depth.");
    if (info.compression != kBiRgb && !(info.compression == kBiBitfields && b == 32))
        return image.Fail("Unsupported BMP compression.");
    if (info.width <= 0 || info.height == 0 || info.height == INT32_MIN)
        return image.Fail("Invalid BMP header: size.");
    const uint64_t h = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    if (!CxSizeWithinLimits(static_cast<uint64_t>(info.width), h)) return image.Fail("Picture too large.");
    if (b <= 8 && info.colorsUsed > (1u << b)) return image.Fail("Invalid BMP header: colours used.");
    return true;
}

void CopyRows(CxImage& image, const BmpInfo& info, const uint8_t* rows, uint64_t stride)
{
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    const bool topDown = info.height < 0;
    bool anyAlpha = false;
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* src = rows + stride * r;
        uint8_t* dst = image.GetBits(topDown ? h - 1 - r : r);
        if (info.bitCount != 32) {
            std::memcpy(dst, src, image.GetEffWidth());
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            std::memcpy(dst + 3 * x, src + 4 * x, 3);
            anyAlpha = anyAlpha || src[4 * x + 3] != 0;
        }
    }
    // 32-bit rows carry alpha only when some pixel is not fully transparent.
    const bool useAlpha = info.bitCount == 32 && anyAlpha &&
                          (info.compression == kBiRgb || info.alphaMask == 0xFF000000u);
    if (!useAlpha || !image.AlphaCreate()) return;
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* src = rows + stride * r;
        uint8_t* a = image.AlphaGetPointer(0, static_cast<int32_t>(topDown ? h - 1 - r : r));
        for (uint32_t x = 0; x < w; ++x) a[x] = src[4 * x + 3];
    }
}

}  // namespace

bool CxBmpCodec::IsPackedDib(const uint8_t* data, size_t size)
{
    return data && size >= 4 && IsInfoHeaderSize(CxGetLe32(data));
}

bool CxBmpCodec::Decode(CxImage& image, const uint8_t* data, size_t size)
{
    if (!data || size == 0) return image.Fail("No BMP data.");
    const bool hasFileHeader = size >= 2 && data[0] == 'B' && data[1] == 'M';
    uint64_t bitsOffset = 0;
    CxByteCursor c(data, size);
    if (hasFileHeader) {
        uint32_t offBits = 0;
        if (!c.Skip(10) || !c.Read32(offBits)) return image.Fail("Truncated BMP file header.");
        bitsOffset = offBits;
    } else if (!IsPackedDib(data, size)) {
        return image.Fail("Not a BMP picture.");
    }
    BmpInfo info;
    if (!ReadInfo(c, info)) return image.Fail("Invalid or truncated BMP header.");
    if (!CheckInfo(image, info)) return false;

    const uint16_t b = info.bitCount;
    const uint32_t colors = b <= 8 ? (info.colorsUsed ? info.colorsUsed : (1u << b)) : 0;
    const uint8_t* palette = nullptr;
    if (!c.Bytes(palette, 4ull * colors)) return image.Fail("Truncated BMP palette.");
    const uint64_t paletteEnd = static_cast<uint64_t>(c.Position() - data);
    if (!hasFileHeader) bitsOffset = paletteEnd;
    if (bitsOffset < paletteEnd || bitsOffset > size) return image.Fail("Invalid BMP pixel offset.");

    const uint32_t w = static_cast<uint32_t>(info.width);
    const uint32_t h = static_cast<uint32_t>(info.height < 0 ? -static_cast<int64_t>(info.height) : info.height);
    const uint64_t stride = CxRowStride(w, b);
    if (stride * h > size - bitsOffset) return image.Fail("Truncated BMP pixel data.");

    if (!image.Create(w, h, b == 32 ? 24 : b, CXIMAGE_FORMAT_BMP)) return false;
    for (uint32_t i = 0; i < colors; ++i) {
        const uint8_t* e = palette + 4 * i;
        image.SetPaletteColor(static_cast<uint8_t>(i), RGBQUAD{e[0], e[1], e[2], 0});
    }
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
    CxPutLe32(out.data() + 10, static_cast<uint32_t>(kFileHeaderBytes + kDibHeaderBytes + 4ull * image.GetNumColors()));
    std::memcpy(out.data() + kFileHeaderBytes, dib, static_cast<size_t>(dibSize));
    return true;
}

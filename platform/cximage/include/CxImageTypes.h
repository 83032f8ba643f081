// Plain types, format codes, limits and resolution rules shared by the codec
// layer and the bitmap functions above it.
#pragma once

#include <cmath>
#include <cstdint>

struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
typedef tagRGBQUAD RGBQUAD;

// Format codes; 0 lets the decoder detect the format from the bytes.
enum CxImageFormat : uint32_t {
    CXIMAGE_FORMAT_UNKNOWN = 0,
    CXIMAGE_FORMAT_BMP = 1,
    CXIMAGE_FORMAT_JPG = 2,
    CXIMAGE_FORMAT_PNG = 3,
};

enum CxColorType : uint8_t {
    CX_COLORTYPE_PALETTE = 1,
    CX_COLORTYPE_COLOR = 2,
    CX_COLORTYPE_ALPHA = 4,
};

// Limits checked before any pixel memory is allocated.
constexpr uint32_t kCxMaxDimension = 32767;           // pixels per side
constexpr uint64_t kCxMaxPixels = 64ull << 20;        // width x height
constexpr uint64_t kCxMaxInputBytes = 1ull << 30;     // encoded bytes read from a file
constexpr int32_t kCxDefaultDpi = 96;

// Grey level of a colour (weights 0.114, 0.587, 0.299 in tenths of a thousand).
inline uint8_t CxGrey(uint8_t blue, uint8_t green, uint8_t red)
{
    return static_cast<uint8_t>((117 * blue + 601 * green + 306 * red) >> 10);
}

// Bytes of one stored row, padded to 4 bytes.
inline uint64_t CxRowStride(uint64_t width, uint32_t bpp) { return ((width * bpp + 31) / 32) * 4; }

inline bool CxSizeWithinLimits(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= kCxMaxDimension && height <= kCxMaxDimension &&
           width * height <= kCxMaxPixels;
}

// Dots per inch to pixels per metre; a resolution of 0 or less counts as 96 DPI.
inline int32_t CxDpiToPpm(int32_t dpi)
{
    if (dpi <= 0) return 3780;
    const double ppm = std::floor(dpi * 10000.0 / 254.0 + 0.5);
    return ppm > 2147483647.0 ? 2147483647 : static_cast<int32_t>(ppm);
}

// Pixels per metre to dots per inch; a value that would read as 0 DPI or less
// (unset or nonsense) reads as 96 so that no caller divides by zero.
inline int32_t CxPpmToDpi(int32_t ppm)
{
    const double dpi = std::floor(ppm * 254.0 / 10000.0 + 0.5);
    return dpi <= 0.0 ? kCxDefaultDpi : static_cast<int32_t>(dpi);
}

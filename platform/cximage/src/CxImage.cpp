// Life cycle, bitmap layout, palette and pixel access.
#include "CxImage.h"

#include <algorithm>
#include <cstring>

#include "CxDibHeader.h"

CxImage::CxImage(uint32_t imageType) : m_type(imageType) {}

CxImage::~CxImage() = default;

// The text is copied, so a message taken from a temporary picture outlives that picture. It must
// not be null.
bool CxImage::Fail(const char* text)
{
    m_lastError = text;
    return false;
}

// Returns to the state without a picture. Format code, JPEG quality, pixel cap and last error are
// left alone, which is why a cap set before decoding still holds afterwards.
void CxImage::ClearState()
{
    m_dib.clear();
    m_dib.shrink_to_fit();
    m_alpha.clear();
    m_alpha.shrink_to_fit();
    m_width = m_height = m_effWidth = m_numColors = 0;
    m_bpp = 0;
    m_xdpi = m_ydpi = kCxDefaultDpi;
    m_transIndex = -1;
    m_transColor = RGBQUAD{};
    m_alphaMax = 255;
    m_alphaPalette = false;
}

bool CxImage::Destroy()
{
    ClearState();
    return true;
}

// Arguments are checked before anything is cleared, so a refused call keeps the old picture. A
// successful one drops the alpha channel and transparency settings and puts the resolution back to
// 96 DPI.
void* CxImage::Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imageType)
{
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
        Fail("Unsupported bit depth.");
        return nullptr;
    }
    if (!SizeAllowed(width, height)) {
        Fail("Picture size out of range.");
        return nullptr;
    }
    const uint32_t colors = bpp <= 8 ? (1u << bpp) : 0;
    const uint64_t stride = CxRowStride(width, bpp);
    const uint64_t rows = stride * height;
    // For 5 x 2 pixels at 8 bits the stride is 8, so the block takes 40 + 1024 + 16 = 1080 bytes.
    const uint64_t total = kDibHeaderBytes + 4ull * colors + rows;

    ClearState();
    m_dib.assign(static_cast<size_t>(total), 0);
    // The palette calls further down find their entries through m_dib and m_numColors, so these
    // members must be set first.
    m_width = width;
    m_height = height;
    m_bpp = static_cast<uint16_t>(bpp);
    m_effWidth = static_cast<uint32_t>(stride);
    m_numColors = colors;
    m_type = imageType;

    CxWriteDibHeader(m_dib.data(), width, height, static_cast<uint16_t>(bpp), static_cast<uint32_t>(rows),
                     CxDpiToPpm(m_xdpi), CxDpiToPpm(m_ydpi), colors);
    if (colors == 2) {
        SetPaletteColor(0, RGBQUAD{0, 0, 0, 0});
        SetPaletteColor(1, RGBQUAD{255, 255, 255, 0});
    } else if (colors > 0) {
        SetGrayPalette();
    }
    return m_dib.data();
}

// The array must not lie inside this picture's own buffers, because Create releases them before
// the rows are copied.
bool CxImage::CreateFromArray(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp,
                              uint32_t bytesPerLine, bool flipImage)
{
    if (!pixels) return Fail("No pixel array.");
    const uint32_t depth = bpp == 32 ? 24 : bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return Fail("Unsupported bit depth.");
    if (!SizeAllowed(width, height)) return Fail("Picture size out of range.");
    // Source rows need no padding, just whole bytes: 10 pixels at 1 bit need (10 + 7) / 8 = 2
    // bytes.
    if (bytesPerLine < (static_cast<uint64_t>(width) * bpp + 7) / 8) return Fail("Row length too short.");
    // m_type is passed on because Create would otherwise set the format code to 0.
    if (!Create(width, height, depth, m_type)) return false;
    if (bpp == 32 && !AlphaCreate()) return false;
    for (uint32_t y = 0; y < height; ++y) {
        // Stored row 0 is the bottom one. Without flipImage the first array row becomes the bottom
        // row; with it the first array row becomes the top.
        const uint8_t* src = pixels + static_cast<uint64_t>(flipImage ? height - 1 - y : y) * bytesPerLine;
        uint8_t* dst = GetBits(y);
        if (bpp != 32) {
            std::memcpy(dst, src, (static_cast<uint64_t>(width) * bpp + 7) / 8);
            continue;
        }
        uint8_t* a = AlphaGetPointer(0, static_cast<int32_t>(y));
        for (uint32_t x = 0; x < width; ++x) {
            std::memcpy(dst + 3 * x, src + 4 * x, 3);
            a[x] = src[4 * x + 3];
        }
    }
    return true;
}

// Duplicates pixels, alpha and settings, so the two pictures share no memory. The pixel cap and
// the last error of this object stay its own.
bool CxImage::Copy(const CxImage& src)
{
    if (&src == this) return true;
    m_dib = src.m_dib;
    m_alpha = src.m_alpha;
    m_type = src.m_type;
    m_width = src.m_width;
    m_height = src.m_height;
    m_effWidth = src.m_effWidth;
    m_numColors = src.m_numColors;
    m_bpp = src.m_bpp;
    m_xdpi = src.m_xdpi;
    m_ydpi = src.m_ydpi;
    m_transIndex = src.m_transIndex;
    m_transColor = src.m_transColor;
    m_alphaMax = src.m_alphaMax;
    m_alphaPalette = src.m_alphaPalette;
    m_jpegQuality = src.m_jpegQuality;
    return true;
}

// Takes the pixels (and alpha) of `other`; this object keeps its resolution,
// format and transparency settings.
bool CxImage::AdoptPixels(CxImage& other, bool keepAlpha)
{
    // The old alpha is set aside before the swaps and put back only if other brings none.
    // Afterwards other holds this picture's former bitmap with sizes that no longer match it, so
    // it is fit only to be destroyed or created anew.
    std::vector<uint8_t> alpha;
    if (keepAlpha) alpha.swap(m_alpha);
    m_dib.swap(other.m_dib);
    m_width = other.m_width;
    m_height = other.m_height;
    m_effWidth = other.m_effWidth;
    m_numColors = other.m_numColors;
    m_bpp = other.m_bpp;
    m_alpha.swap(other.m_alpha);
    // Only the pixel count is compared: alpha of a 4 x 6 picture would also pass for 6 x 4.
    // keepAlpha therefore suits operations that leave each pixel where it was.
    if (keepAlpha && m_alpha.empty() && alpha.size() == static_cast<size_t>(m_width) * m_height)
        m_alpha.swap(alpha);
    // The adopted header still carries the resolution of other.
    WriteResolution();
    return true;
}

void CxImage::WriteResolution()
{
    if (m_dib.size() < kDibHeaderBytes) return;
    CxPutLe32(m_dib.data() + kDibXPelsPerMeter, static_cast<uint32_t>(CxDpiToPpm(m_xdpi)));
    CxPutLe32(m_dib.data() + kDibYPelsPerMeter, static_cast<uint32_t>(CxDpiToPpm(m_ydpi)));
}

// The value goes into the member and, if there is a picture, into its header. Set before Create it
// is lost, since Create returns to the default.
void CxImage::SetXDPI(int32_t dpi)
{
    m_xdpi = dpi > 0 ? dpi : kCxDefaultDpi;
    WriteResolution();
}

void CxImage::SetYDPI(int32_t dpi)
{
    m_ydpi = dpi > 0 ? dpi : kCxDefaultDpi;
    WriteResolution();
}

void CxImage::SetJpegQuality(float q) { m_jpegQuality = std::min(100.0f, std::max(1.0f, q)); }

// Combines flags: an 8-bit picture with the plain grey ramp gives 1, other palette pictures give 1
// + 2 = 3, and 24 bits with alpha give 2 + 4 = 6.
uint8_t CxImage::GetColorType() const
{
    if (!IsValid()) return 0;
    uint8_t t = m_bpp <= 8 ? CX_COLORTYPE_PALETTE : CX_COLORTYPE_COLOR;
    if (m_bpp <= 8 && !IsGrayScale()) t |= CX_COLORTYPE_COLOR;
    if (AlphaIsValid()) t |= CX_COLORTYPE_ALPHA;
    return t;
}

// Rows follow header and palette without a gap, m_effWidth bytes apart. The pointer goes stale
// once the bitmap is replaced, as Create, Copy and AdoptPixels do.
uint8_t* CxImage::GetBits(uint32_t row)
{
    if (!IsValid() || row >= m_height) return nullptr;
    return m_dib.data() + kDibHeaderBytes + 4ull * m_numColors + static_cast<uint64_t>(row) * m_effWidth;
}

const uint8_t* CxImage::GetBits(uint32_t row) const { return const_cast<CxImage*>(this)->GetBits(row); }

// Points straight into the bitmap, so writes through it change the picture at once. It is null for
// 24 bits and goes stale like a row pointer.
RGBQUAD* CxImage::GetPalette() const
{
    if (!IsValid() || m_numColors == 0) return nullptr;
    return reinterpret_cast<RGBQUAD*>(const_cast<uint8_t*>(m_dib.data()) + kDibHeaderBytes);
}

RGBQUAD CxImage::GetPaletteColor(uint8_t index) const
{
    const RGBQUAD* pal = GetPalette();
    return pal && index < m_numColors ? pal[index] : RGBQUAD{};
}

void CxImage::SetPaletteColor(uint8_t index, RGBQUAD color)
{
    RGBQUAD* pal = GetPalette();
    if (pal && index < m_numColors) pal[index] = color;
}

void CxImage::SetGrayPalette()
{
    // Also prevents a division by zero below. With 16 entries the steps are 255 / 15 = 17.
    if (m_numColors < 2) return;
    for (uint32_t i = 0; i < m_numColors; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 255 / (m_numColors - 1));
        SetPaletteColor(static_cast<uint8_t>(i), RGBQUAD{v, v, v, 0});
    }
}

// Grey means that each of 256 entries equals its own index, so pixel values can serve as grey
// levels. Pictures of 1 or 4 bits and inverted ramps give false.
bool CxImage::IsGrayScale() const
{
    const RGBQUAD* pal = GetPalette();
    if (!pal) return false;
    for (uint32_t i = 0; i < m_numColors; ++i)
        if (pal[i].rgbBlue != i || pal[i].rgbGreen != i || pal[i].rgbRed != i) return false;
    return m_numColors == 256;
}

// Linear search by squared distance over blue, green and red. The first of equally near entries
// wins, and an exact match ends the search.
uint8_t CxImage::GetNearestIndex(RGBQUAD c) const
{
    const RGBQUAD* pal = GetPalette();
    if (!pal) return 0;
    uint32_t best = 0;
    int64_t bestDist = INT64_MAX;
    for (uint32_t i = 0; i < m_numColors; ++i) {
        const int64_t db = pal[i].rgbBlue - c.rgbBlue, dg = pal[i].rgbGreen - c.rgbGreen,
                      dr = pal[i].rgbRed - c.rgbRed;
        const int64_t d = db * db + dg * dg + dr * dr;
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

bool CxImage::IsInside(int32_t x, int32_t y) const
{
    // The tests for negative values come before the casts, which would turn -1 into a huge
    // unsigned number.
    return IsValid() && x >= 0 && y >= 0 && static_cast<uint32_t>(x) < m_width &&
           static_cast<uint32_t>(y) < m_height;
}

// The leftmost pixel sits in the highest bits. At 4 bits x = 5 is the low half of byte 2; at 1 bit
// x = 10 is byte 1 shifted right by 5.
uint8_t CxImage::GetPixelIndex(int32_t x, int32_t y) const
{
    if (!IsInside(x, y) || m_bpp > 8) return 0;
    const uint8_t* row = GetBits(static_cast<uint32_t>(y));
    switch (m_bpp) {
    case 8: return row[x];
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

// Rewrites just the bits of one pixel and keeps its neighbours in the same byte. Index bits beyond
// the depth are dropped, so 17 is stored as 1 at 4 bits.
void CxImage::SetPixelIndex(int32_t x, int32_t y, uint8_t index)
{
    if (!IsInside(x, y) || m_bpp > 8) return;
    uint8_t* row = GetBits(static_cast<uint32_t>(y));
    switch (m_bpp) {
    case 8: row[x] = index; break;
    case 4: {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (index & 0x0F))
                    : static_cast<uint8_t>((b & 0x0F) | (index << 4));
        break;
    }
    default: {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = (index & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask);
    }
    }
}

RGBQUAD CxImage::GetPixelColor(int32_t x, int32_t y, bool getAlpha) const
{
    if (!IsInside(x, y)) return RGBQUAD{};
    RGBQUAD c{};
    if (m_bpp <= 8) {
        c = GetPaletteColor(GetPixelIndex(x, y));
        if (!m_alphaPalette) c.rgbReserved = 0;
    } else {
        const uint8_t* p = GetBits(static_cast<uint32_t>(y)) + 3 * x;
        c = RGBQUAD{p[0], p[1], p[2], 0};
    }
    // An alpha channel takes precedence over the palette's fourth byte; with neither in use the
    // pixel reads as opaque.
    if (getAlpha && AlphaIsValid()) c.rgbReserved = AlphaGet(x, y);
    else if (getAlpha && !m_alphaPalette) c.rgbReserved = 255;
    return c;
}

// On palette pictures the colour is replaced by the nearest entry, which costs a palette search
// for each call. setAlpha has no effect without an alpha channel, as none is created here.
void CxImage::SetPixelColor(int32_t x, int32_t y, RGBQUAD c, bool setAlpha)
{
    if (!IsInside(x, y)) return;
    if (m_bpp <= 8) {
        SetPixelIndex(x, y, GetNearestIndex(c));
    } else {
        uint8_t* p = GetBits(static_cast<uint32_t>(y)) + 3 * x;
        p[0] = c.rgbBlue;
        p[1] = c.rgbGreen;
        p[2] = c.rgbRed;
    }
    if (setAlpha && AlphaIsValid()) AlphaSet(x, y, c.rgbReserved);
}

void CxImage::SetPixelColor(int32_t x, int32_t y, uint32_t colorRef)
{
    // 0x00FF8000 becomes blue 255, green 128, red 0.
    SetPixelColor(x, y,
                  RGBQUAD{static_cast<uint8_t>(colorRef >> 16), static_cast<uint8_t>(colorRef >> 8),
                          static_cast<uint8_t>(colorRef), 0},
                  false);
}

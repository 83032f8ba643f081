// Alpha channel and transparency.
#include "CxImage.h"

#include <algorithm>

RGBQUAD CxImage::GetTransColor() const
{
    if (m_bpp <= 8 && m_transIndex >= 0) return GetPaletteColor(static_cast<uint8_t>(m_transIndex));
    return m_transColor;
}

bool CxImage::IsTransparent(int32_t x, int32_t y) const
{
    if (!IsInside(x, y)) return false;
    // For palette pictures the index itself is compared. At 24 bits an index of 0 or more merely
    // switches on the comparison with m_transColor.
    if (m_transIndex >= 0) {
        if (m_bpp <= 8) {
            if (GetPixelIndex(x, y) == m_transIndex) return true;
        } else {
            const RGBQUAD c = GetPixelColor(x, y, false);
            if (c.rgbBlue == m_transColor.rgbBlue && c.rgbGreen == m_transColor.rgbGreen &&
                c.rgbRed == m_transColor.rgbRed)
                return true;
        }
    }
    // Once a channel exists it decides alone, and palette alpha is not looked at.
    if (AlphaIsValid()) return AlphaGet(x, y) == 0;
    if (m_alphaPalette && m_bpp <= 8) return GetPaletteColor(GetPixelIndex(x, y)).rgbReserved == 0;
    return false;
}

bool CxImage::AlphaCreate()
{
    if (!IsValid()) return Fail("No picture.");
    // An existing channel keeps its values; a new one starts opaque.
    if (m_alpha.empty()) m_alpha.assign(static_cast<size_t>(m_width) * m_height, 255);
    return true;
}

void CxImage::AlphaSet(uint8_t level)
{
    // Does nothing without a channel.
    std::fill(m_alpha.begin(), m_alpha.end(), level);
}

void CxImage::AlphaSet(int32_t x, int32_t y, uint8_t level)
{
    if (AlphaIsValid() && IsInside(x, y)) m_alpha[static_cast<size_t>(y) * m_width + x] = level;
}

uint8_t CxImage::AlphaGet(int32_t x, int32_t y) const
{
    if (!AlphaIsValid() || !IsInside(x, y)) return 0;
    return m_alpha[static_cast<size_t>(y) * m_width + x];
}

// Alpha rows have no padding, so the next row starts m_width bytes further on. The pointer goes
// stale when the channel is deleted or replaced.
uint8_t* CxImage::AlphaGetPointer(int32_t x, int32_t y)
{
    if (!AlphaIsValid() || !IsInside(x, y)) return nullptr;
    return m_alpha.data() + static_cast<size_t>(y) * m_width + x;
}

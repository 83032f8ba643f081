// Tone and bit depth: negative, grey, depth increase and decrease, thresholds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CxImage.h"

namespace {

uint8_t Grey(const RGBQUAD& c) { return CxGrey(c.rgbBlue, c.rgbGreen, c.rgbRed); }

// The fixed palettes used when reducing depth: black and white, the 16
// standard colours, and a 6x6x6 colour cube followed by 40 greys.
std::vector<RGBQUAD> ReductionPalette(uint32_t bpp, bool grey)
{
    std::vector<RGBQUAD> pal;
    // The grey flag matters for 8 bits alone; the smaller palettes are the same for grey and
    // coloured pictures.
    if (bpp == 1) return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (bpp == 4) {
        static const uint8_t k16[16][3] = {{0, 0, 0}, {0, 0, 128}, {0, 128, 0}, {0, 128, 128}, {128, 0, 0},
                                           {128, 0, 128}, {128, 128, 0}, {192, 192, 192}, {128, 128, 128},
                                           {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0},
                                           {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
        // Entries are listed as blue, green, red, so {0, 0, 128} is a dark red.
        for (const auto& e : k16) pal.push_back(RGBQUAD{e[0], e[1], e[2], 0});
        return pal;
    }
    if (grey) {
        for (int i = 0; i < 256; ++i) pal.push_back(RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0});
        return pal;
    }
    // Blue runs fastest, which puts a cube colour at r * 36 + g * 6 + b. NearestFixed8 computes
    // its results from this layout, so the two must change together.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) pal.push_back(RGBQUAD{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
    // Fills entries 216 to 255 with greys from 8 to 242 in steps of 6.
    for (int i = 0; i < 40; ++i) {
        const uint8_t v = static_cast<uint8_t>(8 + i * 6);
        pal.push_back(RGBQUAD{v, v, v, 0});
    }
    return pal;
}

// Nearest entry of the fixed 8-bit palettes without searching: the cube is a
// grid (round each channel), the greys lie on a line (round the mean).
uint8_t NearestFixed8(const RGBQUAD& c, bool grey)
{
    const int sum = c.rgbBlue + c.rgbGreen + c.rgbRed;
    if (grey) return static_cast<uint8_t>((sum + 1) / 3);
    // Adding 25 rounds to the nearest multiple of 51: 76 gives step 1 (51), 77 gives step 2 (102).
    const int r = (c.rgbRed + 25) / 51, g = (c.rgbGreen + 25) / 51, b = (c.rgbBlue + 25) / 51;
    const auto dist = [&](int vr, int vg, int vb) {
        return (vr - c.rgbRed) * (vr - c.rgbRed) + (vg - c.rgbGreen) * (vg - c.rgbGreen) + (vb - c.rgbBlue) * (vb - c.rgbBlue);
    };
    const int cube = dist(r * 51, g * 51, b * 51);
    // For a grey of 120 the level is (120 - 8 + 3) / 6 = 19, which stands for 122. Its distance of
    // 12 beats the 972 of cube colour 102, so the result is 216 + 19 = 235.
    const int level = std::min(39, std::max(0, (sum / 3 - 8 + 3) / 6));
    const int v = 8 + level * 6;
    if (dist(v, v, v) < cube) return static_cast<uint8_t>(216 + level);
    return static_cast<uint8_t>(r * 36 + g * 6 + b);
}

}  // namespace

// Without a picture m_bpp is 0, so the call reaches IncreaseBpp and fails there.
bool CxImage::ToRgb24() { return m_bpp == 24 || IncreaseBpp(24); }

bool CxImage::Negative()
{
    if (!IsValid()) return Fail("No picture.");
    // Inverting the palette is enough, as pixels hold indices. A grey ramp then runs backwards, so
    // IsGrayScale no longer holds.
    if (m_bpp <= 8) {
        RGBQUAD* pal = GetPalette();
        for (uint32_t i = 0; i < m_numColors; ++i)
            pal[i] = RGBQUAD{uint8_t(255 - pal[i].rgbBlue), uint8_t(255 - pal[i].rgbGreen), uint8_t(255 - pal[i].rgbRed),
                             pal[i].rgbReserved};
        return true;
    }
    for (uint32_t y = 0; y < m_height; ++y) {
        uint8_t* row = GetBits(y);
        // Stops at the last pixel byte and leaves the row padding alone.
        for (uint32_t i = 0; i < 3 * m_width; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
    }
    return true;
}

// Any picture becomes 8 bits with a 256-grey palette.
bool CxImage::GrayScale()
{
    if (!IsValid()) return Fail("No picture.");
    // The result is built in a second picture because the source is still being read; on failure
    // this one stays unchanged.
    CxImage tmp;
    if (!tmp.Create(m_width, m_height, 8, m_type)) return Fail(tmp.GetLastError());
    for (int32_t y = 0; y < static_cast<int32_t>(m_height); ++y) {
        uint8_t* dst = tmp.GetBits(static_cast<uint32_t>(y));
        // Create gave tmp the ramp in which index equals grey level, so the grey can be stored as
        // the index. Pure red gives 306 * 255 >> 10 = 76.
        for (int32_t x = 0; x < static_cast<int32_t>(m_width); ++x) dst[x] = Grey(GetPixelColor(x, y, false));
    }
    // The index refers to the palette that is about to be replaced.
    m_transIndex = -1;
    return AdoptPixels(tmp, true);
}

// Going to 4 or 8 bits copies indices and palette entries, so colours stay exact; going to 24 bits
// looks up the colour of each pixel.
bool CxImage::IncreaseBpp(uint32_t bpp)
{
    if (!IsValid()) return Fail("No picture.");
    if (bpp != 4 && bpp != 8 && bpp != 24) return Fail("Unsupported bit depth.");
    if (bpp < m_bpp) return Fail("Target depth is lower than the current depth.");
    if (bpp == m_bpp) return true;
    CxImage tmp;
    if (!tmp.Create(m_width, m_height, bpp, m_type)) return Fail(tmp.GetLastError());
    // Entries beyond the old palette keep the grey ramp from Create.
    for (uint32_t i = 0; i < m_numColors && i < tmp.GetNumColors(); ++i)
        tmp.SetPaletteColor(static_cast<uint8_t>(i), GetPaletteColor(static_cast<uint8_t>(i)));
    for (int32_t y = 0; y < static_cast<int32_t>(m_height); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(m_width); ++x) {
            if (bpp <= 8) tmp.SetPixelIndex(x, y, GetPixelIndex(x, y));
            else tmp.SetPixelColor(x, y, GetPixelColor(x, y, false), false);
        }
    // Without a palette, transparency is matched by colour, so the entry's colour is saved while
    // the old palette is still there. Index 0 then just marks transparency as on.
    if (bpp == 24 && m_transIndex >= 0) {
        m_transColor = GetPaletteColor(static_cast<uint8_t>(m_transIndex));
        m_transIndex = 0;
    }
    return AdoptPixels(tmp, true);
}

bool CxImage::DecreaseBpp(uint32_t bpp, bool errorDiffusion, const RGBQUAD* palette, uint32_t colorsImportant)
{
    if (!IsValid()) return Fail("No picture.");
    if (bpp != 1 && bpp != 4 && bpp != 8) return Fail("Unsupported bit depth.");
    // Equal depth is allowed, so an 8-bit picture can be mapped to another 8-bit palette.
    if (bpp > m_bpp) return Fail("Target depth is higher than the current depth.");
    std::vector<RGBQUAD> pal;
    // A palette passed in must hold 2^bpp entries, whatever colorsImportant says. The copy allows
    // it to be this picture's own palette.
    if (palette) pal.assign(palette, palette + (1u << bpp));
    const bool fixed8 = !palette && bpp == 8, grey = IsGrayScale();
    if (!palette) pal = ReductionPalette(bpp, grey);
    CxImage tmp;
    if (!tmp.Create(m_width, m_height, bpp, m_type)) return Fail(tmp.GetLastError());
    for (uint32_t i = 0; i < tmp.GetNumColors(); ++i)
        tmp.SetPaletteColor(static_cast<uint8_t>(i), i < pal.size() ? pal[i] : RGBQUAD{});
    // Floyd-Steinberg over top-down rows; errors kept for this row and the next.
    const int32_t w = static_cast<int32_t>(m_width);
    // Each of the two rows has a spare cell at both ends, so pixel x uses cell x + 1 and its
    // neighbours need no edge tests. Values are kept in sixteenths.
    std::vector<int> err(static_cast<size_t>(w + 2) * 3 * 2, 0);
    for (int32_t row = 0; row < static_cast<int32_t>(m_height); ++row) {
        const int32_t y = static_cast<int32_t>(m_height) - 1 - row;
        // The two halves swap roles on every row. The one for the next row still holds used-up
        // errors and must be cleared.
        int* cur = err.data() + (row & 1) * (w + 2) * 3;
        int* next = err.data() + ((row + 1) & 1) * (w + 2) * 3;
        std::fill(next, next + (w + 2) * 3, 0);
        for (int32_t x = 0; x < w; ++x) {
            const RGBQUAD c = GetPixelColor(x, y, false);
            int v[3] = {c.rgbBlue, c.rgbGreen, c.rgbRed};
            // The clamp keeps the sum within a byte for the conversion below.
            for (int k = 0; k < 3 && errorDiffusion; ++k) v[k] = std::min(255, std::max(0, v[k] + cur[(x + 1) * 3 + k] / 16));
            const RGBQUAD want{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), 0};
            // The fixed 8-bit palettes can be computed directly, which saves searching 256 entries
            // for each pixel.
            const uint8_t idx = fixed8 ? NearestFixed8(want, grey) : tmp.GetNearestIndex(want);
            tmp.SetPixelIndex(x, y, idx);
            if (!errorDiffusion) continue;
            const RGBQUAD got = tmp.GetPaletteColor(idx);
            const int e[3] = {v[0] - got.rgbBlue, v[1] - got.rgbGreen, v[2] - got.rgbRed};
            for (int k = 0; k < 3; ++k) {
                // An error of 32 passes on 14 to the right, then 6, 10 and 2 to the left, middle
                // and right of the row below, 32 in total.
                cur[(x + 2) * 3 + k] += e[k] * 7;
                next[x * 3 + k] += e[k] * 3;
                next[(x + 1) * 3 + k] += e[k] * 5;
                next[(x + 2) * 3 + k] += e[k];
            }
        }
    }
    m_transIndex = -1;
    (void)colorsImportant;
    return AdoptPixels(tmp, true);
}

// Black and white (palette 0 black, 1 white): a pixel is white when its grey
// is above a mix of the global mean and the mean of its surrounding box.
bool CxImage::AdaptiveThreshold(int32_t, int32_t boxSize, CxImage*, int32_t bias, float balance)
{
    if (!IsValid()) return Fail("No picture.");
    // A half size of at least 4 means that the box contains the pixel itself, so its area is not 0
    // in the division below.
    if (boxSize < 8) boxSize = 8;
    const uint32_t w = m_width, h = m_height;
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
    uint64_t total = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t g = Grey(GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false));
            grey[static_cast<size_t>(y) * w + x] = g;
            total += g;
        }
    const double globalMean = static_cast<double>(total) / (static_cast<double>(w) * h);
    // Summed-area table for the box means.
    std::vector<uint64_t> sat(static_cast<size_t>(w + 1) * (h + 1), 0);
    // The table has an extra row and column of zeros, and each entry sums the pixels before it in
    // both directions. For rows 1, 2 and 3, 4 the last entry is 4 + 3 + 4 - 1 = 10.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            sat[(y + 1) * static_cast<size_t>(w + 1) + x + 1] = grey[static_cast<size_t>(y) * w + x] +
                sat[y * static_cast<size_t>(w + 1) + x + 1] + sat[(y + 1) * static_cast<size_t>(w + 1) + x] -
                sat[y * static_cast<size_t>(w + 1) + x];
    CxImage tmp;
    if (!tmp.Create(w, h, 1, m_type)) return Fail(tmp.GetLastError());
    const int64_t half = boxSize / 2;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The upper ends are exclusive. At the borders the box shrinks and the mean is taken
            // over what remains: with boxSize 8, x = 2 covers columns 0 to 5.
            const int64_t x0 = std::max<int64_t>(0, x - half), x1 = std::min<int64_t>(w, x + half);
            const int64_t y0 = std::max<int64_t>(0, y - half), y1 = std::min<int64_t>(h, y + half);
            const auto at = [&](int64_t yy, int64_t xx) { return sat[static_cast<size_t>(yy * (w + 1) + xx)]; };
            const double local = static_cast<double>(at(y1, x1) - at(y0, x1) - at(y1, x0) + at(y0, x0)) /
                                 static_cast<double>((x1 - x0) * (y1 - y0));
            // With balance 0.5, a global mean of 100, a local mean of 60 and bias 5 the threshold
            // is 85. A grey equal to the threshold turns black.
            const double t = balance * globalMean + (1.0 - balance) * local + bias;
            const bool white = grey[static_cast<size_t>(y * w + x)] > t;
            tmp.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), white ? 1 : 0);
        }
    m_transIndex = -1;
    return AdoptPixels(tmp, true);
}

// Geometry: crop, expand, shrink, resample, rotate, flip and mirror.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CxImage.h"

namespace {

// An empty picture of the same depth and palette (and an alpha channel when
// the source has one).
bool NewLike(const CxImage& src, CxImage& dst, uint32_t w, uint32_t h, uint32_t bpp)
{
    // On failure the reason is left in dst, which is why callers pass on tmp.GetLastError().
    if (!dst.Create(w, h, bpp, src.GetType())) return false;
    // Copying the palette keeps the indexes valid, so CopyPixel can move them without matching
    // colours. The loop ends at the shorter of the two palettes.
    for (uint32_t i = 0; i < dst.GetNumColors() && i < src.GetNumColors(); ++i)
        dst.SetPaletteColor(static_cast<uint8_t>(i), src.GetPaletteColor(static_cast<uint8_t>(i)));
    return !src.AlphaIsValid() || dst.AlphaCreate();
}

// Copies one pixel (stored coordinates) between pictures of equal depth.
void CopyPixel(const CxImage& s, int32_t sx, int32_t sy, CxImage& d, int32_t dx, int32_t dy)
{
    // Depths above 8 are taken to be 24 bits, three bytes per pixel. The target needs an alpha
    // channel if the source has one, which NewLike provides.
    if (s.GetBpp() <= 8) d.SetPixelIndex(dx, dy, s.GetPixelIndex(sx, sy));
    else std::memcpy(d.GetBits(static_cast<uint32_t>(dy)) + 3 * dx, s.GetBits(static_cast<uint32_t>(sy)) + 3 * sx, 3);
    if (s.AlphaIsValid()) d.AlphaSet(dx, dy, s.AlphaGet(sx, sy));
}

// Channel sums in double, so that weighted or large totals neither overflow nor lose fractions
// before Clamp8 rounds them.
struct Sample {
    double b = 0, g = 0, r = 0, a = 0;
};

// Bilinear sample at top-down source coordinates, edges repeated.
Sample Bilinear(const CxImage& s, double x, double y)
{
    const int32_t w = static_cast<int32_t>(s.GetWidth()), h = static_cast<int32_t>(s.GetHeight());
    // Clamping the position first repeats the edge pixels and keeps both casts below in range.
    x = std::min(std::max(x, 0.0), w - 1.0);
    y = std::min(std::max(y, 0.0), h - 1.0);
    const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
    // In the last column or row the neighbour would lie outside, so it falls back on the same
    // pixel; its weight is 0 there anyway.
    const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    Sample out;
    const int32_t xs[2] = {x0, x1}, ys[2] = {y0, y1};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            // The four weights add up to 1. At x = 1.25 on a whole row, column 1 gets 0.75 and
            // column 2 gets 0.25, and the second row is skipped with weight 0.
            const double wgt = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
            if (wgt == 0) continue;
            // Rows are stored bottom-up, so the top-down row is turned over here.
            const RGBQUAD c = s.GetPixelColor(xs[i], h - 1 - ys[j], true);
            out.b += wgt * c.rgbBlue;
            out.g += wgt * c.rgbGreen;
            out.r += wgt * c.rgbRed;
            out.a += wgt * c.rgbReserved;
        }
    }
    return out;
}

// Adding 0.5 before the truncating cast rounds to nearest: 99.6 becomes 100. The clamp comes
// before the cast to keep the value within a byte.
uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5))); }

void Put(CxImage& d, int32_t x, int32_t yStored, const Sample& s)
{
    d.SetPixelColor(x, yStored, RGBQUAD{Clamp8(s.b), Clamp8(s.g), Clamp8(s.r), Clamp8(s.a)}, true);
}

}  // namespace

// Takes top-down coordinates with right and bottom exclusive, and trims the rectangle to the
// picture. For a picture 100 wide, left -10 and right 30 give columns 0 to 29. Pixels go into a
// separate picture, so this one stays readable until AdoptPixels.
bool CxImage::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!IsValid()) return Fail("No picture.");
    const int64_t w = m_width, h = m_height;
    const int64_t l = std::max<int64_t>(0, left), t = std::max<int64_t>(0, top);
    const int64_t r = std::min<int64_t>(w, right), b = std::min<int64_t>(h, bottom);
    if (l >= r || t >= b) return Fail("Crop rectangle is empty or outside the picture.");
    CxImage tmp;
    if (!NewLike(*this, tmp, static_cast<uint32_t>(r - l), static_cast<uint32_t>(b - t), m_bpp)) return Fail(tmp.GetLastError());
    const int32_t nh = static_cast<int32_t>(b - t);
    for (int32_t y = 0; y < nh; ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(r - l); ++x)
            CopyPixel(*this, static_cast<int32_t>(l + x), static_cast<int32_t>(h - 1 - (t + y)), tmp, x, nh - 1 - y);
    return AdoptPixels(tmp, false);
}

bool CxImage::Expand(int32_t left, int32_t top, int32_t right, int32_t bottom, RGBQUAD canvas)
{
    if (!IsValid()) return Fail("No picture.");
    if (left < 0 || top < 0 || right < 0 || bottom < 0) return Fail("Negative margin.");
    // Computed in 64 bits so that large margins cannot wrap around before SizeAllowed sees the
    // size. The margins must already be known to be non-negative, since a negative one would
    // convert to a huge unsigned value.
    const uint64_t nw = static_cast<uint64_t>(m_width) + left + right;
    const uint64_t nh = static_cast<uint64_t>(m_height) + top + bottom;
    if (!SizeAllowed(nw, nh)) return Fail("Picture size out of range.");
    CxImage tmp;
    if (!NewLike(*this, tmp, static_cast<uint32_t>(nw), static_cast<uint32_t>(nh), m_bpp)) return Fail(tmp.GetLastError());
    canvas.rgbReserved = 255;  // the new margin is opaque
    // A palette picture cannot take a new colour here, so its margin gets the closest entry
    // already in the palette.
    const uint8_t index = tmp.GetNearestIndex(canvas);
    for (uint32_t y = 0; y < nh; ++y)
        for (uint32_t x = 0; x < nw; ++x) {
            if (m_bpp <= 8) tmp.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), index);
            else tmp.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), canvas, false);
            tmp.AlphaSet(static_cast<int32_t>(x), static_cast<int32_t>(y), 255);
        }
    // Stored row 0 is the bottom row, so rows are shifted by the bottom margin, not the top one.
    // Height 10 with top 2 and bottom 3 gives 15 rows: the old ones land on 3 to 12, leaving 13
    // and 14 as the top margin.
    for (uint32_t y = 0; y < m_height; ++y)
        for (uint32_t x = 0; x < m_width; ++x)
            CopyPixel(*this, static_cast<int32_t>(x), static_cast<int32_t>(y), tmp, static_cast<int32_t>(x + left),
                      static_cast<int32_t>(y + bottom));
    return AdoptPixels(tmp, false);
}

// Each target pixel is the plain average of a block of source pixels, and the result is 24 bits
// deep whatever the source was. Enlarging is refused because a block could then be empty and the
// division would be by zero.
bool CxImage::QIShrink(int32_t newWidth, int32_t newHeight)
{
    if (!IsValid()) return Fail("No picture.");
    if (newWidth <= 0 || newHeight <= 0 || static_cast<uint32_t>(newWidth) > m_width ||
        static_cast<uint32_t>(newHeight) > m_height)
        return Fail("Shrink size out of range.");
    CxImage tmp;
    if (!tmp.Create(static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight), 24, m_type) ||
        (AlphaIsValid() && !tmp.AlphaCreate()))
        return Fail(tmp.GetLastError());
    for (int32_t dy = 0; dy < newHeight; ++dy) {
        // A block ends where the next one begins, so no source row is missed or counted twice.
        // Shrinking 10 to 4 gives the limits 0, 2, 5, 7 and 10, that is blocks of 2, 3, 2 and 3.
        const uint32_t y0 = static_cast<uint32_t>(static_cast<uint64_t>(dy) * m_height / newHeight);
        const uint32_t y1 = static_cast<uint32_t>(static_cast<uint64_t>(dy + 1) * m_height / newHeight);
        for (int32_t dx = 0; dx < newWidth; ++dx) {
            const uint32_t x0 = static_cast<uint32_t>(static_cast<uint64_t>(dx) * m_width / newWidth);
            const uint32_t x1 = static_cast<uint32_t>(static_cast<uint64_t>(dx + 1) * m_width / newWidth);
            Sample sum;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x) {
                    // Source and target both use stored rows here, so no row needs turning over.
                    const RGBQUAD c = GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), true);
                    sum.b += c.rgbBlue, sum.g += c.rgbGreen, sum.r += c.rgbRed, sum.a += c.rgbReserved;
                }
            const double n = static_cast<double>(x1 - x0) * (y1 - y0);
            Put(tmp, dx, dy, Sample{sum.b / n, sum.g / n, sum.r / n, sum.a / n});
        }
    }
    return AdoptPixels(tmp, false);
}

// The last two arguments have no effect; sampling is bilinear and the result is 24 bits deep. At
// most four source pixels enter each target pixel, whereas QIShrink averages whole blocks.
bool CxImage::Resample2(int32_t newWidth, int32_t newHeight, int, int)
{
    if (!IsValid()) return Fail("No picture.");
    if (newWidth <= 0 || newHeight <= 0 || !SizeAllowed(static_cast<uint64_t>(newWidth), static_cast<uint64_t>(newHeight)))
        return Fail("Picture size out of range.");
    CxImage tmp;
    if (!tmp.Create(static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight), 24, m_type) ||
        (AlphaIsValid() && !tmp.AlphaCreate()))
        return Fail(tmp.GetLastError());
    const double sx = static_cast<double>(m_width) / newWidth, sy = static_cast<double>(m_height) / newHeight;
    for (int32_t y = 0; y < newHeight; ++y)
        for (int32_t x = 0; x < newWidth; ++x)
            Put(tmp, x, newHeight - 1 - y, Bilinear(*this, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5));
    return AdoptPixels(tmp, false);
}

bool CxImage::Rotate2(float angle, int, int, const RGBQUAD* replColor, bool optimizeRightAngles, bool keepSize)
{
    if (!IsValid()) return Fail("No picture.");
    if (!std::isfinite(angle)) return Fail("Invalid angle.");
    // Brings the angle into one positive turn, so -90 becomes 270 and later k = 3.
    double a = std::fmod(static_cast<double>(angle), 360.0);
    if (a < 0) a += 360.0;
    const double quarters = a / 90.0;
    // The remainder by 4 maps an angle just under 360, which rounds to four quarters, back to k =
    // 0. The value counts only if rightAngle holds.
    const int k = static_cast<int>(std::lround(quarters)) % 4;
    const bool rightAngle = std::fabs(quarters - std::round(quarters)) < 1e-6;
    if (rightAngle && k == 0) return true;
    // A quarter turn swaps width and height, so with keepSize the exact route is open only to half
    // turns and square pictures. The rest goes through RotateFree, which turns the result into 24
    // bits.
    if (rightAngle && optimizeRightAngles && (!keepSize || k == 2 || m_width == m_height)) return RotateRightAngle(k);
    return RotateFree(static_cast<float>(a), replColor ? *replColor : RGBQUAD{0, 0, 0, 0}, keepSize);
}

// Quarter turns counter-clockwise, exact, any depth.
bool CxImage::RotateRightAngle(int k)
{
    const int32_t w = static_cast<int32_t>(m_width), h = static_cast<int32_t>(m_height);
    const uint32_t nw = k == 2 ? m_width : m_height, nh = k == 2 ? m_height : m_width;
    CxImage tmp;
    if (!NewLike(*this, tmp, nw, nh, m_bpp)) return Fail(tmp.GetLastError());
    for (int32_t dy = 0; dy < static_cast<int32_t>(nh); ++dy)
        for (int32_t dx = 0; dx < static_cast<int32_t>(nw); ++dx) {
            int32_t sx, sy;  // top-down
            // Finds the source for each target pixel. For k = 1 and a picture 3 wide and 2 high,
            // target (0, 0) reads source (2, 0): the top right corner moves to the top left.
            if (k == 1) sx = w - 1 - dy, sy = dx;
            else if (k == 2) sx = w - 1 - dx, sy = h - 1 - dy;
            else sx = dy, sy = h - 1 - dx;
            CopyPixel(*this, sx, h - 1 - sy, tmp, dx, static_cast<int32_t>(nh) - 1 - dy);
        }
    return AdoptPixels(tmp, false);
}

// Counter-clockwise by `angle` degrees with bilinear sampling; uncovered
// points get `fill` and, with an alpha channel, alpha 0.
bool CxImage::RotateFree(float angle, const RGBQUAD& fill, bool keepSize)
{
    const double rad = angle * 3.14159265358979323846 / 180.0, c = std::cos(rad), s = std::sin(rad);
    const double w = m_width, h = m_height;
    // Without keepSize the canvas is the bounding box of the turned picture: 100 by 50 at 30
    // degrees gives 111.6 by 93.3, rounded up to 112 by 94. Subtracting 1e-9 stops rounding noise
    // in the sine and cosine from adding a column or row. With keepSize, corners that turn out of
    // the frame are lost.
    const uint64_t nw = keepSize ? m_width : static_cast<uint64_t>(std::ceil(std::fabs(w * c) + std::fabs(h * s) - 1e-9));
    const uint64_t nh = keepSize ? m_height : static_cast<uint64_t>(std::ceil(std::fabs(w * s) + std::fabs(h * c) - 1e-9));
    if (!SizeAllowed(nw, nh)) return Fail("Picture size out of range.");
    CxImage tmp;
    if (!tmp.Create(static_cast<uint32_t>(nw), static_cast<uint32_t>(nh), 24, m_type) ||
        (AlphaIsValid() && !tmp.AlphaCreate()))
        return Fail(tmp.GetLastError());
    // Centres are given in pixel positions, so a width of 5 has its centre at 2. Both pictures
    // turn about their centres.
    const double cdx = (nw - 1) / 2.0, cdy = (nh - 1) / 2.0, csx = (w - 1) / 2.0, csy = (h - 1) / 2.0;
    for (uint64_t dy = 0; dy < nh; ++dy)
        for (uint64_t dx = 0; dx < nw; ++dx) {
            const double x = dx - cdx, y = dy - cdy;
            // Maps target back to source, so each target pixel gets a value and no holes appear.
            // The y axis points down, which is why these signs give a counter-clockwise turn.
            const double sx = c * x - s * y + csx, sy = s * x + c * y + csy;
            const int32_t px = static_cast<int32_t>(dx), py = static_cast<int32_t>(nh - 1 - dy);
            // A pixel covers half a unit on either side of its centre, so positions up to 0.5
            // outside still count as covered and Bilinear clamps them to the edge.
            if (sx < -0.5 || sy < -0.5 || sx > w - 0.5 || sy > h - 0.5)
                tmp.SetPixelColor(px, py, RGBQUAD{fill.rgbBlue, fill.rgbGreen, fill.rgbRed, 0}, true);
            else
                Put(tmp, px, py, Bilinear(*this, sx, sy));
        }
    return AdoptPixels(tmp, false);
}

// Works in place by swapping whole stored rows, padding included, so the depth does not matter.
// With an odd height the middle row stays put. Without flipAlpha the alpha channel keeps its old
// orientation.
bool CxImage::Flip(bool, bool flipAlpha)
{
    if (!IsValid()) return Fail("No picture.");
    for (uint32_t y = 0; y < m_height / 2; ++y)
        std::swap_ranges(GetBits(y), GetBits(y) + m_effWidth, GetBits(m_height - 1 - y));
    if (flipAlpha && AlphaIsValid())
        for (uint32_t y = 0; y < m_height / 2; ++y) {
            uint8_t* a = AlphaGetPointer(0, static_cast<int32_t>(y));
            std::swap_ranges(a, a + m_width, AlphaGetPointer(0, static_cast<int32_t>(m_height - 1 - y)));
        }
    return true;
}

// Swaps pixels from both ends towards the middle, in place; with width 5, columns 0 and 1 trade
// with 4 and 3.
bool CxImage::Mirror(bool, bool mirrorAlpha)
{
    if (!IsValid()) return Fail("No picture.");
    const int32_t w = static_cast<int32_t>(m_width);
    for (int32_t y = 0; y < static_cast<int32_t>(m_height); ++y) {
        for (int32_t x = 0; x < w / 2; ++x) {
            const int32_t o = w - 1 - x;
            // Palette pixels go through the index accessors because below 8 bits several of them
            // share a byte, so swapping bytes would not mirror them.
            if (m_bpp <= 8) {
                const uint8_t i = GetPixelIndex(x, y);
                SetPixelIndex(x, y, GetPixelIndex(o, y));
                SetPixelIndex(o, y, i);
            } else {
                uint8_t* row = GetBits(static_cast<uint32_t>(y));
                std::swap_ranges(row + 3 * x, row + 3 * x + 3, row + 3 * o);
            }
        }
        if (mirrorAlpha && AlphaIsValid()) {
            uint8_t* a = AlphaGetPointer(0, y);
            std::reverse(a, a + w);
        }
    }
    return true;
}

// Codec round trips of the picture layer: every depth through BMP and PNG
// comes back pixel for pixel with its resolution and alpha; JPEG keeps size,
// resolution and colours within its loss; format codes pick the codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "CxImage.h"

namespace {

// A picture of the given depth with a distinct colour pattern and palette.
void MakePicture(CxImage& img, uint32_t w, uint32_t h, uint32_t bpp)
{
    ASSERT_NE(img.Create(w, h, bpp), nullptr) << img.GetLastError();
    for (uint32_t i = 0; i < img.GetNumColors(); ++i)
        img.SetPaletteColor(uint8_t(i), RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13), 0});
    for (int32_t y = 0; y < int32_t(h); ++y)
        for (int32_t x = 0; x < int32_t(w); ++x) {
            // At 8 bpp, pixel (1, 0) takes index 3 and pixel (0, 1) index 5, so a swapped axis or
            // a flipped picture shows up in the comparison.
            if (bpp <= 8) img.SetPixelIndex(x, y, uint8_t((x * 3 + y * 5) % img.GetNumColors()));
            else img.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 9), uint8_t(y * 17), uint8_t(x * y), 0});
        }
}

// The tolerance applies to the colour channels only; alpha, when asked for, must match exactly.
// Pictures of different sizes are unequal before a pixel is read.
bool SamePixels(const CxImage& a, const CxImage& b, int tolerance, bool alpha)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
    for (int32_t y = 0; y < int32_t(a.GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(a.GetWidth()); ++x) {
            const RGBQUAD p = a.GetPixelColor(x, y, alpha), q = b.GetPixelColor(x, y, alpha);
            if (std::abs(p.rgbRed - q.rgbRed) > tolerance || std::abs(p.rgbGreen - q.rgbGreen) > tolerance ||
                std::abs(p.rgbBlue - q.rgbBlue) > tolerance || (alpha && p.rgbReserved != q.rgbReserved))
                return false;
        }
    return true;
}

// Decodes with the unknown format code, so the codec has to be found from the bytes themselves.
// The encoded buffer belongs to the caller of Encode and is released whether or not the decode
// works.
bool RoundTrip(CxImage& img, uint32_t format, CxImage& back)
{
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!img.Encode(data, size, format)) return false;
    const bool ok = back.Decode(data, size, CXIMAGE_FORMAT_UNKNOWN);
    CxImage::FreeMemory(data);
    return ok;
}

TEST(CxImageCodec, LosslessRoundTrips)
{
    struct Case { uint32_t bpp; bool alpha; uint32_t format; } cases[] = {
        {1, false, CXIMAGE_FORMAT_BMP}, {4, false, CXIMAGE_FORMAT_BMP}, {8, false, CXIMAGE_FORMAT_BMP},
        {24, false, CXIMAGE_FORMAT_BMP}, {1, false, CXIMAGE_FORMAT_PNG}, {4, false, CXIMAGE_FORMAT_PNG},
        {8, false, CXIMAGE_FORMAT_PNG}, {24, false, CXIMAGE_FORMAT_PNG}, {24, true, CXIMAGE_FORMAT_PNG},
        {8, true, CXIMAGE_FORMAT_PNG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + (c.alpha ? "+alpha" : "") + " format " + std::to_string(c.format));
        CxImage img;
        // A width of 13 fills no DIB row exactly: 1 bpp needs 2 bytes and 24 bpp needs 39, both
        // padded to a multiple of 4. Mistakes in row length therefore surface as wrong pixels.
        MakePicture(img, 13, 7, c.bpp);
        // Different values for the two axes reveal a swap between them.
        img.SetXDPI(300);
        img.SetYDPI(72);
        if (c.alpha) {
            ASSERT_TRUE(img.AlphaCreate());
            // Gives row 2 a ramp from 0 to 12 * 19 = 228, which still fits a byte; a single marked
            // row also shows whether alpha is flipped along with the pixels.
            for (int32_t x = 0; x < 13; ++x) img.AlphaSet(x, 2, uint8_t(x * 19));
        }
        CxImage back;
        ASSERT_TRUE(RoundTrip(img, c.format, back)) << back.GetLastError();
        EXPECT_EQ(back.GetType(), c.format);
        EXPECT_EQ(back.GetXDPI(), 300);
        EXPECT_EQ(back.GetYDPI(), 72);
        EXPECT_EQ(back.AlphaIsValid(), c.alpha);
        EXPECT_TRUE(SamePixels(img, back, 0, c.alpha));
        // Depth is compared only without alpha, since the 8-bit picture with alpha is written as
        // RGBA and returns with 24 bpp.
        if (!c.alpha) {
            EXPECT_EQ(back.GetBpp(), c.bpp);
        }
    }
}

TEST(CxImageCodec, JpegKeepsSizeResolutionAndColours)
{
    CxImage img;
    ASSERT_NE(img.Create(24, 16, 24), nullptr);
    // One flat colour has no edges for the compression to smear, so a tolerance of 3 per channel
    // is enough. In RGBQUAD order this is blue 40, green 120, red 200.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 24; ++x) img.SetPixelColor(x, y, RGBQUAD{40, 120, 200, 0});
    img.SetXDPI(240);
    img.SetYDPI(240);
    img.SetJpegQuality(95);
    CxImage back;
    ASSERT_TRUE(RoundTrip(img, CXIMAGE_FORMAT_JPG, back)) << back.GetLastError();
    EXPECT_EQ(back.GetType(), uint32_t(CXIMAGE_FORMAT_JPG));
    EXPECT_EQ(back.GetBpp(), 24);
    EXPECT_EQ(back.GetXDPI(), 240);
    EXPECT_TRUE(SamePixels(img, back, 3, false));

    // A grey palette picture has to stay 8-bit grey through JPEG instead of widening to 24 bpp.
    CxImage grey;
    ASSERT_NE(grey.Create(8, 8, 8), nullptr);  // a grey ramp palette
    ASSERT_TRUE(RoundTrip(grey, CXIMAGE_FORMAT_JPG, back));
    EXPECT_EQ(back.GetBpp(), 8);
    EXPECT_TRUE(back.IsGrayScale());
}

TEST(CxImageCodec, FormatCodesAndTransparency)
{
    CxImage img;
    MakePicture(img, 5, 4, 8);
    uint8_t* png = nullptr;
    uint32_t pngSize = 0;
    // Pixel (0, 0) has index 0 and no other pixel of this 5 by 4 picture shares it, so exactly one
    // pixel becomes transparent.
    img.SetTransIndex(int32_t(img.GetPixelIndex(0, 0)));
    ASSERT_TRUE(img.Encode(png, pngSize, CXIMAGE_FORMAT_PNG));
    CxImage back;
    EXPECT_FALSE(back.Decode(png, pngSize, CXIMAGE_FORMAT_BMP)) << "code 1 takes BMP only";
    EXPECT_FALSE(back.IsValid());
    EXPECT_FALSE(back.Decode(png, pngSize, 42));
    ASSERT_TRUE(back.Decode(png, pngSize, CXIMAGE_FORMAT_PNG));
    EXPECT_TRUE(back.IsTransparent(0, 0)) << "the transparent index comes back as alpha 0";
    // Pixel (1, 0) has index 3, beyond the one-entry tRNS table, and so decodes as opaque.
    EXPECT_FALSE(back.IsTransparent(1, 0));
    CxImage::FreeMemory(png);

    // A packed DIB is found with code 0 and code 1.
    CxImage plain;
    MakePicture(plain, 5, 4, 4);
    for (uint32_t code : {0u, 1u}) {
        ASSERT_TRUE(back.Decode(static_cast<uint8_t*>(plain.GetDIB()), plain.GetSize(), code)) << back.GetLastError();
        EXPECT_EQ(back.GetBpp(), 4);
        EXPECT_TRUE(SamePixels(plain, back, 0, false));
    }
}

TEST(CxImageCodec, ArraysWithAlpha)
{
    // Four pixels as blue, green, red, alpha, 8 bytes to a row. The colour goes to a 24 bpp
    // picture and the fourth byte to a separate alpha channel.
    const uint8_t bgra[2 * 2 * 4] = {1, 2, 3, 0, 4, 5, 6, 64, 7, 8, 9, 128, 10, 11, 12, 255};
    CxImage img;
    ASSERT_TRUE(img.CreateFromArray(bgra, 2, 2, 32, 8, false));
    EXPECT_EQ(img.GetBpp(), 24);
    ASSERT_TRUE(img.AlphaIsValid());
    // The second pixel of the first array row, so with the last argument false array row 0 becomes
    // y = 0.
    EXPECT_EQ(img.AlphaGet(1, 0), 64);
    EXPECT_EQ(img.GetPixelColor(0, 1, true).rgbRed, 9);
    EXPECT_TRUE(img.IsTransparent(0, 0));
    // Two pixels of 4 bytes need 8 bytes per row.
    EXPECT_FALSE(img.CreateFromArray(bgra, 2, 2, 32, 7, false)) << "row shorter than the pixels";
    EXPECT_FALSE(img.CreateFromArray(bgra, 2, 2, 16, 8, false));
}

}  // namespace

namespace {

// Squared distance is enough for comparing, and its maximum of 3 * 255 * 255 = 195075 fits an int.
int Distance(const RGBQUAD& a, const RGBQUAD& b)
{
    const int db = a.rgbBlue - b.rgbBlue, dg = a.rgbGreen - b.rgbGreen, dr = a.rgbRed - b.rgbRed;
    return db * db + dg * dg + dr * dr;
}

// Without error diffusion every pixel takes a palette entry as near as any.
TEST(CxImageDepth, ReductionPicksANearestEntry)
{
    for (bool greyPicture : {false, true}) {
        SCOPED_TRACE(greyPicture ? "grey" : "colour");
        CxImage img;
        ASSERT_NE(img.Create(64, 64, 24), nullptr);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                // No wrapping in red or green: they reach at most 63 * 4 + 3 = 255 and 63 * 4 + 2
                // = 254. The colour picture has 4096 different colours, far more than 256 entries
                // can hold, while the grey one uses each level from 0 to 255.
                const uint8_t r = uint8_t(x * 4 + y % 4), g = uint8_t(y * 4 + x % 3), b = uint8_t((x * y) % 256);
                img.SetPixelColor(x, y, greyPicture ? RGBQUAD{r, r, r, 0} : RGBQUAD{b, g, r, 0});
            }
        if (greyPicture) {
            // An 8-bit grey picture is reduced onto the 256 greys.
            ASSERT_TRUE(img.GrayScale());
            ASSERT_TRUE(img.IsGrayScale());
        }
        CxImage source;
        // DecreaseBpp changes img in place, so the wanted colours are kept in a copy.
        source.Copy(img);
        ASSERT_TRUE(img.DecreaseBpp(8, false, nullptr, 0));
        ASSERT_EQ(img.GetBpp(), 8);
        int worse = 0;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                const RGBQUAD want = source.GetPixelColor(x, y, false);
                int best = INT32_MAX;
                for (uint32_t i = 0; i < 256; ++i) best = std::min(best, Distance(want, img.GetPaletteColor(uint8_t(i))));
                // Compares distances and not indexes, so a tie between two equally near entries
                // counts as correct either way.
                if (Distance(want, img.GetPixelColor(x, y, false)) > best) ++worse;
            }
        EXPECT_EQ(worse, 0);
    }
}

}  // namespace

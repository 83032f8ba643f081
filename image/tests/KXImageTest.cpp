// KXImage behaviour: error texts, resolution through the DIB header, pixel
// arrays, threshold, watermark, alpha and the geometry operations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KXImage.h"
#include "KXImagePrivate.h"
#include "TestFiles.h"

namespace {

// A 24-bit picture whose pixel (x, y top-down) is red 10x, green 10y, blue 7.
void MakeRgb(KXImage& img, unsigned w, unsigned h)
{
    // Rows are packed at w * 3 bytes with no padding, matching the stride given to
    // CreateFromArray. Channels are bytes, so coordinates above 25 wrap: 26 gives 260, stored as
    // 4.
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 3];
            p[0] = 7, p[1] = uint8_t(10 * y), p[2] = uint8_t(10 * x);  // BGR
        }
    // A failed ASSERT leaves only this helper; the calling test carries on with whatever img then
    // holds.
    ASSERT_TRUE(img.CreateFromArray(px.data(), w, h, 24, w * 3, true)) << img.GetLastError();
}

// Colour of pixel (x, y top-down) as 0x00RRGGBB.
uint32_t Rgb(KXImage& img, unsigned x, unsigned y)
{
    // GetBits counts rows from the bottom, so in a picture 6 high, y = 0 is row 5.
    unsigned char* row = img.GetBits(img.GetHeight() - 1 - y);
    // The top byte is set, which no 0x00RRGGBB colour has, so a missing row cannot match an
    // expected colour.
    if (!row) return 0xFFFFFFFFu;
    if (img.GetBitDepth() == 24) return (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x];
    // In 4 bits the even x is the high half of the byte; in 1 bit the leftmost pixel is the
    // highest bit. Pixel 10 of a 1-bit row is bit 5 of row[1].
    unsigned idx = img.GetBitDepth() == 8 ? row[x] : img.GetBitDepth() == 4 ? (x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4)
                                                                          : (row[x / 8] >> (7 - x % 8)) & 1;
    // The palette follows the 40-byte header, 4 bytes an entry with blue first, so entry 1 starts
    // at byte 44.
    const uint8_t* pal = static_cast<uint8_t*>(img.GetDIB()) + 40 + 4 * idx;
    return (pal[2] << 16) | (pal[1] << 8) | pal[0];
}

TEST(KXImageErrors, TextsOfTheirCases)
{
    struct Case {
        const char* text;
        std::function<bool(KXImage&)> op;
        bool withPicture;
    };
    // In the cases joined with &&, the first call must succeed to set up the second:
    // Threshold(128) makes the picture 1-bit, which Threshold(100) then refuses. If the first call
    // failed instead, the text comparison would show it.
    const Case cases[] = {
        {"File Path:\"\" is invalid.", [](KXImage& i) { return i.LoadImage(""); }, true},
        {"File Path:\"\" is invalid.", [](KXImage& i) { return i.LoadImage(static_cast<const char*>(nullptr)); }, true},
        {"Target BPP is the same as source BPP.", [](KXImage& i) { return i.ChangeBpp(24); }, true},
        {"Target BPP not support.", [](KXImage& i) { return i.ChangeBpp(16); }, true},
        {"Threshold must between 0 and 255.", [](KXImage& i) { return i.Threshold(0); }, true},
        {"Threshold must between 0 and 255.", [](KXImage& i) { return i.Threshold(255); }, true},
        {"This image was already been Binarized.", [](KXImage& i) { return i.Threshold(128) && i.Threshold(100); }, true},
        {"the rect is out of image.",
         [](KXImage& i) { return i.Watermark(static_cast<unsigned char*>(i.GetDIB()), 50, 50, 5, 5, 255, 0, false, 0); },
         true},
        {"the image has not alpha channel.", [](KXImage& i) { return i.AlphaSet(10); }, true},
        {"The Color To Transparent not Found.",
         [](KXImage& i) { return i.ChangeBpp(1) && i.SetTransColor(0x123456, true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from a new 6 x 4 picture at 24 bits. That makes 24 the "same" depth and
        // puts the point 50, 50 outside.
        KXImage img;
        MakeRgb(img, 6, 4);
        EXPECT_FALSE(c.op(img));
        EXPECT_STREQ(img.GetLastError(), c.text);
        EXPECT_TRUE(img.IsValid()) << "these failures keep the picture";
    }
    KXImage none;
    // On an empty object the missing picture is noticed before the arguments are judged. Otherwise
    // Threshold(0) would leave its range text.
    EXPECT_FALSE(none.ChangeBpp(24));
    EXPECT_FALSE(none.Threshold(0));
    EXPECT_STREQ(none.GetLastError(), "") << "no picture: the text stays as it was";
}

TEST(KXImageErrors, FailedLoadsLeaveNoPicture)
{
    KXImage img;
    // A failed load drops the picture already held, so one is made again before each kind of load
    // to show that it goes.
    MakeRgb(img, 3, 3);
    unsigned char junk[] = "this is no picture at all";
    EXPECT_FALSE(img.Decode(junk, sizeof junk, 0));
    EXPECT_FALSE(img.IsValid());
    EXPECT_STRNE(img.GetLastError(), "");
    EXPECT_EQ(img.GetWidth(), 0u);
    EXPECT_EQ(img.GetDIB(), nullptr);
    EXPECT_EQ(img.GetSize(), 0u);
    EXPECT_EQ(img.GetXDPI(), 0);

    MakeRgb(img, 3, 3);
    TempDir dir;
    EXPECT_FALSE(img.LoadImage(dir.File("missing.bmp").c_str()));
    EXPECT_FALSE(img.IsValid());
    EXPECT_STRNE(img.GetLastError(), "");

    MakeRgb(img, 3, 3);
    EXPECT_FALSE(img.Decode(junk, sizeof junk, 1)) << "code 1 is BMP only";
    EXPECT_FALSE(img.Create(0, 5, 24));
    EXPECT_FALSE(img.IsValid());
}

TEST(KXImageResolution, TravelsThroughTheDibHeader)
{
    KXImage img;
    // A new picture starts at 96 DPI.
    ASSERT_TRUE(img.Create(5, 4, 24));
    EXPECT_EQ(img.GetXDPI(), 96);
    // The pointer is borrowed from img and read again below after SetXDPI and SetYDPI, so it
    // relies on both leaving the block in place. Bytes 24 to 27 hold the horizontal pixels per
    // metre: 96 / 0.0254 = 3779.5, stored as 3780.
    const uint8_t* dib = static_cast<uint8_t*>(img.GetDIB());
    EXPECT_EQ(dib[24] | (dib[25] << 8), 3780);
    // 150 DPI is 5905.5 pixels per metre, but the header holds whole numbers. The value passes
    // through a rounded figure and must still come back as 150.
    img.SetXDPI(150);
    img.SetYDPI(0);
    KXImage other;
    ASSERT_TRUE(other.Decode(static_cast<unsigned char*>(img.GetDIB()), img.GetSize(), 1));
    EXPECT_EQ(other.GetXDPI(), 150);
    EXPECT_EQ(other.GetYDPI(), 96) << "a resolution of 0 is taken as 96";
    // This overload takes a bare pointer, so the size and resolution come from the header.
    ASSERT_TRUE(other.LoadImage(static_cast<unsigned char*>(img.GetDIB())));
    EXPECT_EQ(other.GetXDPI(), 150);

    // A header saying 0 pixels per metre decodes as 96 DPI.
    std::vector<uint8_t> copy(dib, dib + img.GetSize());
    // Eight bytes from 24 cover both the horizontal and the vertical figure.
    std::memset(&copy[24], 0, 8);
    ASSERT_TRUE(other.Decode(copy.data(), unsigned(copy.size()), 1));
    EXPECT_EQ(other.GetXDPI(), 96);
    EXPECT_EQ(other.GetYDPI(), 96);

    // Operations that rebuild the picture keep the resolution.
    img.SetYDPI(200);
    // The steps build on each other. Right and bottom are exclusive, so the 5 x 4 picture becomes
    // 3 x 2, then 8-bit, then 1-bit.
    ASSERT_TRUE(img.Crop(1, 1, 4, 3));
    ASSERT_TRUE(img.ChangeBpp(8));
    ASSERT_TRUE(img.Threshold(100));
    EXPECT_EQ(img.GetXDPI(), 150);
    EXPECT_EQ(img.GetYDPI(), 200);
}

TEST(KXImageArrays, TopDownPixelArrays)
{
    KXImage img;
    MakeRgb(img, 3, 2);
    unsigned char* data = nullptr;
    unsigned size = 0;
    ASSERT_TRUE(img.GetImageArrary(data, size));
    // 3 * 2 * 3 = 18: the array has no row padding, while the DIB's own rows take 12 bytes each.
    ASSERT_EQ(size, 18u);
    // Red comes first here, although MakeRgb handed its pixels over blue first: the third pixel is
    // 20, 0, 7.
    const uint8_t expect[18] = {0, 0, 7, 10, 0, 7, 20, 0, 7, 0, 10, 7, 10, 10, 7, 20, 10, 7};
    EXPECT_EQ(std::memcmp(data, expect, 18), 0);
    KXImage::FreeMemory(data);

    MakeRgb(img, 10, 3);
    ASSERT_TRUE(img.ChangeBpp(1));
    ASSERT_TRUE(img.GetImageArrary(data, size));
    // Ten 1-bit pixels round up to 2 bytes, times 3 rows. Padded DIB rows would give 12.
    EXPECT_EQ(size, 6u) << "2 bytes per row";
    KXImage::FreeMemory(data);

    MakeRgb(img, 4, 4);
    ASSERT_TRUE(img.Create(4, 4, 4));
    // Both outputs start with leftover values to show that a refusal clears them. The pointer is
    // never followed.
    data = reinterpret_cast<unsigned char*>(1);
    size = 9;
    EXPECT_FALSE(img.GetImageArrary(data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // Valid rows are 0 to height - 1, so 4 is one too far in a picture 4 high.
    EXPECT_EQ(img.GetBits(4), nullptr);
    EXPECT_NE(img.GetBits(3), nullptr);
}

TEST(KXImageThreshold, DarkPixelsBecomeBlack)
{
    KXImage img;
    MakeRgb(img, 20, 3);  // grey rises with x through the red channel
    img.SetXDPI(300);
    ASSERT_TRUE(img.Threshold(30));
    EXPECT_EQ(img.GetBitDepth(), 1);
    EXPECT_EQ(img.GetWidth(), 20u);
    EXPECT_EQ(img.GetHeight(), 3u);
    EXPECT_EQ(img.GetXDPI(), 300);
    // grey = (117*7 + 601*g + 306*r) >> 10; the first columns are below 30.
    for (unsigned x = 0; x < 20; ++x) {
        // The weights add up to 1024, so the shift by 10 brings the sum back to 0..255. Column 9
        // gives 28359 >> 10 = 27 and turns black; column 10 gives 31419 >> 10 = 30 and turns
        // white, since a grey equal to the threshold is not dark.
        const int grey = (117 * 7 + 601 * 0 + 306 * int(10 * x)) >> 10;
        EXPECT_EQ(Rgb(img, x, 0), grey < 30 ? 0x000000u : 0xFFFFFFu) << x;
    }
    // The edge cases have fixed answers: 0 without data and 127 without rows. A single-valued
    // picture gives that value.
    EXPECT_EQ(KXImagePrivate::GetThreshold(nullptr, 3, 3), 0);
    std::vector<uint8_t> flat(9, 100), two(10, 50);
    EXPECT_EQ(KXImagePrivate::GetThreshold(flat.data(), 3, 0), 127);
    EXPECT_EQ(KXImagePrivate::GetThreshold(flat.data(), 3, 3), 100);
    // Five pixels of 50 and five of 200 give the midpoint, (50 + 200) / 2 = 125.
    std::fill(two.begin() + 5, two.end(), 200);
    EXPECT_EQ(KXImagePrivate::GetThreshold(two.data(), 10, 1), 125);
}

TEST(KXImageCompose, WatermarkFillAndMerge)
{
    KXImage img;
    ASSERT_TRUE(img.Create(8, 6, 24));
    ASSERT_TRUE(img.Fill(0, 0, 8, 6, 0xFFFFFF));
    // Fill takes its colour with red in the low byte, the reverse of the Rgb helper, so 0x0000FF
    // reads back as 0xFF0000.
    ASSERT_TRUE(img.Fill(0, 0, 2, 1, 0x0000FF));
    EXPECT_EQ(Rgb(img, 0, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(img, 1, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(img, 2, 0), 0xFFFFFFu);
    EXPECT_EQ(Rgb(img, 0, 1), 0xFFFFFFu);
    // The third and fourth numbers are the right and bottom edges, exclusive, not a size. Bottom 1
    // therefore reaches row 0 and leaves row 1 white; a height of 1 counted from -100000 would
    // touch nothing.
    EXPECT_TRUE(img.Fill(7, -100000, 100000, 1, 0x00FF00)) << "points outside are ignored";
    EXPECT_EQ(Rgb(img, 7, 0), 0x00FF00u);
    EXPECT_EQ(Rgb(img, 7, 1), 0xFFFFFFu);

    // The whole block is kept, header included, so a changed header field would show as well as a
    // changed pixel.
    std::vector<uint8_t> before(static_cast<uint8_t*>(img.GetDIB()), static_cast<uint8_t*>(img.GetDIB()) + img.GetSize());
    ASSERT_TRUE(img.MergeAlpha());
    EXPECT_EQ(0, std::memcmp(before.data(), img.GetDIB(), before.size())) << "nothing transparent: unchanged";

    KXImage mark;
    ASSERT_TRUE(mark.Create(3, 2, 24));
    ASSERT_TRUE(mark.Fill(0, 0, 3, 2, 0xFF0000));  // blue
    // A width and height of 0 mean the mark's own size. The 3 x 2 mark at 4, 3 covers x 4..6 and y
    // 3..4, so the checks below take two pixels inside and one just past each far edge.
    ASSERT_TRUE(img.Watermark(static_cast<unsigned char*>(mark.GetDIB()), 4, 3, 0, 0, 255, 0, false, 0));
    EXPECT_EQ(Rgb(img, 4, 3), 0x0000FFu);
    EXPECT_EQ(Rgb(img, 6, 4), 0x0000FFu);
    EXPECT_EQ(Rgb(img, 7, 4), 0xFFFFFFu);
    EXPECT_EQ(Rgb(img, 4, 5), 0xFFFFFFu);

    // Half opacity over white, and a transparent key colour left out.
    ASSERT_TRUE(img.Watermark(static_cast<unsigned char*>(mark.GetDIB()), 0, 3, 2, 2, 128, 0, false, 0));
    // a = 255 * (128 + 1) >> 8 = 128; channel = (s * a + d * (255 - a)) >> 8.
    EXPECT_EQ(Rgb(img, 0, 3), 0x7E7EFEu);
    // The key colour uses the same byte order as Fill, so 0xFF0000 is the mark's blue. Every pixel
    // of the mark matches it, and the white below stays.
    ASSERT_TRUE(img.Watermark(static_cast<unsigned char*>(mark.GetDIB()), 3, 0, 3, 2, 255, 0, true, 0xFF0000));
    EXPECT_EQ(Rgb(img, 3, 0), 0xFFFFFFu);
    EXPECT_FALSE(img.Watermark(static_cast<unsigned char*>(mark.GetDIB()), 100, 0, 0, 0, 255, 0, false, 0));
    EXPECT_STREQ(img.GetLastError(), "the rect is out of image.");

    // Alpha flattened onto white.
    ASSERT_TRUE(mark.AlphaCreate(0));
    // AlphaSet needs an existing channel, so AlphaCreate has to come first. With alpha 0
    // everywhere, flattening turns the blue mark fully white.
    ASSERT_TRUE(mark.AlphaSet(0));
    ASSERT_TRUE(mark.MergeAlpha());
    EXPECT_EQ(Rgb(mark, 0, 0), 0xFFFFFFu);
    // Bit 4 of the colour type marks an alpha channel; MergeAlpha has to remove the channel as
    // well as blend it.
    EXPECT_EQ(mark.GetColorType() & 4, 0);
}

TEST(KXImageGeometry, OperationsTable)
{
    // w, h and depth are what the picture must have after op. A null check means only these and
    // the resolution are tested.
    struct Case {
        const char* what;
        std::function<bool(KXImage&)> op;
        unsigned w, h, depth;
        std::function<void(KXImage&)> check;
    };
    // Every case starts from 6 x 6, where the top-left pixel is 0x000007, so finding 7 tells where
    // that corner went. Crop gives 4 - 1 by 5 - 2, and its first pixel is the old (1, 2): red 10,
    // green 20. Expand gives 1 + 6 + 3 by 2 + 6 + 4. Turning by 45 degrees needs 6 * 1.414 = 8.5,
    // rounded up to 9. The negative of blue 7 is 248, or F8.
    const Case cases[] = {
        {"crop", [](KXImage& i) { return i.Crop(1, 2, 4, 5); }, 3, 3, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 0), (10u << 16) | (20u << 8) | 7); }},
        {"expand", [](KXImage& i) { return i.Expand(1, 2, 3, 4, 0x00FF00); }, 10, 12, 24,
         [](KXImage& i) {
             EXPECT_EQ(Rgb(i, 0, 0), 0x00FF00u);
             EXPECT_EQ(Rgb(i, 1, 2), 7u);
         }},
        {"rotate 90 counter-clockwise", [](KXImage& i) { return i.Rotate(90, 0, false); }, 6, 6, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 5), 7u) << "top-left went to bottom-left"; }},
        {"rotate 180", [](KXImage& i) { return i.Rotate(180, 0, false); }, 6, 6, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 5, 5), 7u); }},
        {"rotate 30 keeps size", [](KXImage& i) { return i.Rotate(30, 0xFFFFFF, true); }, 6, 6, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 0), 0xFFFFFFu) << "corner left uncovered"; }},
        {"rotate 45 grows", [](KXImage& i) { return i.Rotate(45, 0, false); }, 9, 9, 24, nullptr},
        {"flip", [](KXImage& i) { return i.Flip(); }, 6, 6, 24, [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 5), 7u); }},
        {"mirror", [](KXImage& i) { return i.Mirror(); }, 6, 6, 24, [](KXImage& i) { EXPECT_EQ(Rgb(i, 5, 0), 7u); }},
        {"scale down", [](KXImage& i) { return i.Scale(3, 2); }, 3, 2, 24, nullptr},
        {"scale up", [](KXImage& i) { return i.Scale(12, 7); }, 12, 7, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 0), 7u) << "edge repeated"; }},
        {"negative", [](KXImage& i) { return i.Negative(); }, 6, 6, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 0), 0xFFFFF8u); }},
        {"grey", [](KXImage& i) { return i.GrayScale(); }, 6, 6, 8, nullptr},
        {"unsharp mask", [](KXImage& i) { return i.UnsharpMask(); }, 6, 6, 24, nullptr},
        {"adaptive threshold", [](KXImage& i) { return i.AdapThreshold(); }, 6, 6, 1, nullptr},
        {"to 8 bits", [](KXImage& i) { return i.ChangeBpp(8); }, 6, 6, 8, nullptr},
        {"to 1 bit and back to 24", [](KXImage& i) { return i.ChangeBpp(1) && i.ChangeBpp(24); }, 6, 6, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 0), 0u); }},
        {"to 8 bits and 24 again", [](KXImage& i) { return i.GrayScale() && i.ChangeBpp(24); }, 6, 6, 24,
         [](KXImage& i) { EXPECT_EQ(Rgb(i, 0, 0), 0x000000u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KXImage img;
        MakeRgb(img, 6, 6);
        // 120 differs from the 96 a new picture gets, so an operation that rebuilds the picture
        // without copying the resolution fails below.
        img.SetXDPI(120);
        ASSERT_TRUE(c.op(img)) << img.GetLastError();
        EXPECT_EQ(img.GetWidth(), c.w);
        EXPECT_EQ(img.GetHeight(), c.h);
        EXPECT_EQ(img.GetBitDepth(), c.depth);
        EXPECT_EQ(img.GetXDPI(), 120);
        if (c.check) c.check(img);
    }
    KXImage img;
    MakeRgb(img, 6, 6);
    // Unlike a failed load, a refused operation keeps the picture: here a rectangle wholly
    // outside, then a size far too large.
    EXPECT_FALSE(img.Crop(10, 10, 20, 20));
    EXPECT_STRNE(img.GetLastError(), "");
    EXPECT_TRUE(img.IsValid());
    EXPECT_FALSE(img.Scale(100000, 100000));
    EXPECT_TRUE(img.IsValid());
}

TEST(KXImageFiles, SaveLoadAndEncode)
{
    TempDir dir;
    KXImage img;
    MakeRgb(img, 7, 5);
    img.SetXDPI(200);
    img.SetYDPI(200);
    // 1 is BMP, 2 JPEG and 3 PNG.
    for (unsigned format : {1u, 2u, 3u}) {
        SCOPED_TRACE(format);
        // The name has no extension, so LoadImage must recognise the kind from the content.
        const std::string path = dir.File("pic" + std::to_string(format));
        ASSERT_TRUE(img.SaveImage(path.c_str(), format)) << img.GetLastError();
        KXImage back;
        ASSERT_TRUE(back.LoadImage(path.c_str())) << back.GetLastError();
        EXPECT_EQ(back.GetImageFormat(), format);
        EXPECT_EQ(back.GetWidth(), 7u);
        EXPECT_EQ(back.GetXDPI(), 200);
        // JPEG is lossy, so its pixels cannot be compared byte for byte.
        if (format != 2) {
            EXPECT_EQ(back.GetSize(), img.GetSize());
            // At 24 bits there is no palette, so everything after the 40-byte header is pixel rows
            // and row 0 is their start: 5 rows of 21 bytes padded to 24, or 120 bytes.
            EXPECT_EQ(0, std::memcmp(back.GetBits(0), img.GetBits(0), img.GetSize() - 40));
        }
    }
    EXPECT_FALSE(img.SaveImage(dir.File("no/such/folder.bmp").c_str(), 1));
    EXPECT_STRNE(img.GetLastError(), "");
    EXPECT_TRUE(img.IsValid());
    unsigned char* data = nullptr;
    unsigned size = 0;
    // A code that names no format is refused and leaves the output pointer null, so there is
    // nothing to free.
    EXPECT_FALSE(img.Encode(data, size, 77));
    EXPECT_EQ(data, nullptr);
}

TEST(KXImageHelpers, ExtensionsAndRectangles)
{
    // A dot in a folder name counts too, as "a/b.c/file" shows: the path separators play no part.
    // A dot with nothing behind it is no extension.
    struct Ext { const char* path; bool found; const char* ext; } exts[] = {
        {"seal.png", true, "png"}, {"a/b.c/file", true, "c/file"}, {"name.", false, ""},
        {"", false, ""},           {"noext", false, ""},          {".x", true, "x"},
    };
    for (const auto& e : exts) {
        char out[64] = "";
        EXPECT_EQ(FindExtension(e.path, out), e.found) << e.path;
        if (e.found) {
            EXPECT_STREQ(out, e.ext) << e.path;
        }
    }
    // Edges are inclusive: sharing just the corner point 10, 10 counts as meeting, while starting
    // at 11 does not.
    tagRECT a{0, 0, 10, 10}, touching{10, 10, 20, 20}, apart{11, 0, 20, 5};
    EXPECT_TRUE(IsRectIntersect(&a, &touching));
    EXPECT_FALSE(IsRectIntersect(&a, &apart));
    // Each side is clipped by itself: left -5 rises to 0, right 50 drops to 20, bottom 12 drops to
    // 10, and top 3 is already inside.
    tagRECT r{-5, 3, 50, 12};
    LimitInRect(&r, tagRECT{0, 0, 20, 10});
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 20);
    EXPECT_EQ(r.bottom, 10);
}

}  // namespace

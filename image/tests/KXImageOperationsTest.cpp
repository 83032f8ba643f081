// What the tone, depth and size operations do to pixels (not only to sizes),
// and the limits of loading and saving: the seal pixel cap, files that are not
// regular, the mode of a saved file, packed DIBs in every form the decoder
// takes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KXImage.h"
#include "TestFiles.h"

namespace {

// A picture from top-down BGR triples.
void MakeBgr(KXImage& img, unsigned w, unsigned h, const std::vector<uint8_t>& bgr)
{
    // The row step is w * 3, so the triples are packed without padding even where a DIB row would
    // need it.
    ASSERT_TRUE(img.CreateFromArray(const_cast<uint8_t*>(bgr.data()), w, h, 24, w * 3, true)) << img.GetLastError();
}

// Colour of pixel (x, y top-down) as {red, green, blue}, through the palette
// for palette pictures.
std::vector<int> ColourAt(KXImage& img, unsigned x, unsigned y)
{
    // Rows are stored bottom-up, so y = 0 reads the last one.
    const unsigned char* row = img.GetBits(img.GetHeight() - 1 - y);
    const unsigned depth = img.GetBitDepth();
    if (depth == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    // An 8-bit pixel is its own index. A 1-bit pixel is taken from the high end of its byte: x =
    // 10 is bit 5 of byte 1.
    const unsigned idx = depth == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
    // The palette follows the 40-byte header, with blue first in each 4-byte entry.
    const uint8_t* pal = static_cast<uint8_t*>(img.GetDIB()) + 40 + 4 * idx;
    return {pal[2], pal[1], pal[0]};
}

// Adding 0.5 before the cast rounds to nearest: (40, 90, 200) gives 87.59 and so 88.
int Grey601(int r, int g, int b) { return static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b + 0.5); }

TEST(KXImagePixels, GreyWeighsRedGreenBlueAsUsual)
{
    const std::vector<std::vector<int>> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                                                   {0, 0, 0},   {40, 90, 200}, {200, 180, 10}, {128, 128, 128}};
    std::vector<uint8_t> bgr;
    // The table lists red first, the picture needs blue first.
    for (const auto& c : colours) bgr.insert(bgr.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0])});
    KXImage img;
    MakeBgr(img, static_cast<unsigned>(colours.size()), 1, bgr);
    ASSERT_TRUE(img.GrayScale());
    ASSERT_EQ(img.GetBitDepth(), 8);
    for (unsigned x = 0; x < colours.size(); ++x) {
        SCOPED_TRACE(x);
        const auto got = ColourAt(img, x, 0);
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(got[1], got[2]);
        // One step of tolerance leaves room for integer weights that round differently from the
        // floating-point formula.
        EXPECT_NEAR(got[0], Grey601(colours[x][0], colours[x][1], colours[x][2]), 1);
    }
}

TEST(KXImagePixels, ToEightBitsKeepsPaletteColoursExactly)
{
    // Colours of the reduction palette's colour cube (steps of 51) survive
    // exactly; no error is spread to their neighbours.
    const std::vector<std::vector<int>> colours = {{255, 0, 0}, {0, 51, 102}, {255, 255, 255}, {0, 0, 0},
                                                   {153, 204, 51}, {102, 0, 255}};
    std::vector<uint8_t> bgr;
    // Three equal rows give the colours neighbours below as well as beside them, where spread
    // error would show up.
    for (int row = 0; row < 3; ++row)
        for (const auto& c : colours) bgr.insert(bgr.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0])});
    KXImage img;
    MakeBgr(img, 6, 3, bgr);
    ASSERT_TRUE(img.ChangeBpp(8));
    ASSERT_EQ(img.GetBitDepth(), 8);
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 6; ++x) EXPECT_EQ(ColourAt(img, x, y), colours[x]) << x << "," << y;
}

TEST(KXImagePixels, ScaleDownAveragesBlocks)
{
    // 4x4 of four 2x2 blocks, then a 2x2 black and white checkerboard.
    const uint8_t blocks[2][2][3] = {{{0, 0, 200}, {0, 200, 0}}, {{200, 0, 0}, {60, 60, 60}}};
    std::vector<uint8_t> bgr;
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) bgr.insert(bgr.end(), blocks[y / 2][x / 2], blocks[y / 2][x / 2] + 3);
    KXImage img;
    MakeBgr(img, 4, 4, bgr);
    // The blocks are flat, so this shows that each output pixel draws on its own block and nothing
    // leaks in from the next one. A plain pick of one pixel would pass as well; the checkerboard
    // below rules that out.
    ASSERT_TRUE(img.Scale(2, 2));
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 2; ++x) {
            const uint8_t* b = blocks[y][x];
            EXPECT_EQ(ColourAt(img, x, y), (std::vector<int>{b[2], b[1], b[0]})) << x << "," << y;
        }
    KXImage board;
    MakeBgr(board, 2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0});
    ASSERT_TRUE(board.Scale(1, 1));
    // Two black and two white pixels average 127.5, so 127 and 128 both pass, while picking a
    // single pixel would give 0 or 255.
    for (int v : ColourAt(board, 0, 0)) EXPECT_NEAR(v, 127.5, 1);
}

TEST(KXImagePixels, UnsharpMaskSteepensEdgesAndLeavesFlatAreas)
{
    const unsigned w = 40, h = 3;
    std::vector<uint8_t> bgr;
    // The edge lies between columns 19 and 20, with the same grey in all three channels and all
    // rows.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) bgr.insert(bgr.end(), 3, uint8_t(x < w / 2 ? 100 : 150));
    KXImage img;
    MakeBgr(img, w, h, bgr);
    ASSERT_TRUE(img.UnsharpMask());
    for (unsigned y = 0; y < h; ++y) {
        EXPECT_EQ(ColourAt(img, 0, y)[1], 100) << "far from the edge";
        EXPECT_EQ(ColourAt(img, w - 1, y)[1], 150) << "far from the edge";
        EXPECT_LT(ColourAt(img, w / 2 - 1, y)[1], 100) << "dark side of the edge gets darker";
        EXPECT_GT(ColourAt(img, w / 2, y)[1], 150) << "light side of the edge gets lighter";
        // Bounds how far brightness may drop from one column to the next: up to 60 while the
        // overshoot fades, but not at all across the edge itself, where it has to rise.
        for (unsigned x = 1; x < w; ++x)
            EXPECT_LE(ColourAt(img, x - 1, y)[0] - ColourAt(img, x, y)[0], x == w / 2 ? 0 : 60) << x;
    }
}

TEST(KXImagePixels, AdaptiveThresholdSeparatesInkFromPaper)
{
    // Sparse ink on paper of 200: ink black, paper white.
    const unsigned w = 48, h = 24;
    std::vector<uint8_t> bgr;
    // Strokes one pixel wide in columns 5, 17, 29 and 41, four rows out of every six, plus a
    // horizontal one in row 12 from column 31 to 39.
    auto ink = [](unsigned x, unsigned y) { return (x % 12 == 5 && y % 6 < 4) || (y == 12 && x > 30 && x < 40); };
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) bgr.insert(bgr.end(), 3, uint8_t(ink(x, y) ? 20 : 200));
    KXImage img;
    MakeBgr(img, w, h, bgr);
    ASSERT_TRUE(img.AdapThreshold());
    ASSERT_EQ(img.GetBitDepth(), 1);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            EXPECT_EQ(ColourAt(img, x, y)[0], ink(x, y) ? 0 : 255) << x << "," << y;

    // A ramp: the threshold weighs the whole picture's mean with the local one,
    // so the darker half goes black and the lighter half white.
    bgr.clear();
    // Greys run from 60 to 186 in steps of 2, with a mean of 123.
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 64; ++x) bgr.insert(bgr.end(), 3, uint8_t(60 + 2 * x));
    KXImage ramp;
    MakeBgr(ramp, 64, 8, bgr);
    ASSERT_TRUE(ramp.AdapThreshold());
    for (unsigned x = 0; x < 64; ++x) {
        // Columns 30 to 33 hold 120 to 126, too close to the mean for a fixed expectation.
        if (x >= 30 && x <= 33) continue;  // the mean itself
        EXPECT_EQ(ColourAt(ramp, x, 4)[0], x < 32 ? 0 : 255) << x;
    }
}

// A grey PNG of w x h made by the library itself (small: one flat colour).
std::vector<uint8_t> FlatPng(unsigned w, unsigned h)
{
    KXImage img;
    std::vector<uint8_t> px(size_t(w) * h, 0xCC);
    // These checks are EXPECT because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_TRUE(img.CreateFromArray(px.data(), w, h, 8, w, false)) << img.GetLastError();
    unsigned char* data = nullptr;
    unsigned size = 0;
    EXPECT_TRUE(img.Encode(data, size, 3));
    // Copied before FreeMemory, since the encoder's buffer belongs to the library.
    std::vector<uint8_t> out(data, data + size);
    KXImage::FreeMemory(data);
    return out;
}

TEST(KXImageLimits, SealPixelCapRefusesLargePicturesBeforeDecoding)
{
    EXPECT_EQ(KXImage().GetPixelLimit(), KXImage::kDefaultPixelLimit);
    // 4097 x 4096 is 16,781,312 pixels, 4096 above the cap of 16,777,216; 2048 x 8192 meets it
    // exactly and must pass.
    std::vector<uint8_t> over = FlatPng(4097, 4096);  // just over 16 Mi pixels
    std::vector<uint8_t> at = FlatPng(2048, 8192);     // exactly 16 Mi pixels
    KXImage seal;
    seal.SetPixelLimit(KXImage::kSealPixelLimit);
    EXPECT_FALSE(seal.Decode(over.data(), static_cast<unsigned>(over.size()), 0));
    EXPECT_STREQ(seal.GetLastError(), "Picture too large.");
    EXPECT_FALSE(seal.IsValid());
    // The same object is used again, so a refusal must not block the next picture.
    EXPECT_TRUE(seal.Decode(at.data(), static_cast<unsigned>(at.size()), 0)) << seal.GetLastError();
    EXPECT_EQ(seal.GetPixelLimit(), KXImage::kSealPixelLimit) << "kept across pictures";
    // The cap also holds for pictures made without decoding.
    EXPECT_FALSE(seal.Create(4097, 4096, 24));
    // Scale needs a picture to work on, so one is loaded again after the refused Create; otherwise
    // the next refusal could come from having none.
    EXPECT_TRUE(seal.Decode(at.data(), static_cast<unsigned>(at.size()), 0));
    EXPECT_FALSE(seal.Scale(4097, 4096));

    KXImage general;
    // The same bytes decode under the default cap, which proves that the refusal above was due to
    // the limit and not to the file.
    EXPECT_TRUE(general.Decode(over.data(), static_cast<unsigned>(over.size()), 0)) << general.GetLastError();
    // Neither zero nor a value far above the default changes the limit, so it cannot be switched
    // off this way.
    general.SetPixelLimit(0);
    EXPECT_EQ(general.GetPixelLimit(), KXImage::kDefaultPixelLimit);
    general.SetPixelLimit(1ull << 40);
    EXPECT_EQ(general.GetPixelLimit(), KXImage::kDefaultPixelLimit);
}

TEST(KXImageLimits, LoadRefusesFifosAndDevicesWithoutBlocking)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe that has no writer would normally block, reading the device would never end,
    // and a directory is no regular file either.
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.Path()}) {
        SCOPED_TRACE(path);
        KXImage img;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(img.LoadImage(path.c_str()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a blocking read would never end
        EXPECT_FALSE(img.IsValid());
        EXPECT_STRNE(img.GetLastError(), "");
    }
}

TEST(KXImageLimits, SaveKeepsTheReplacedFilesModeElseUmask)
{
    TempDir dir;
    std::vector<uint8_t> bgr(3 * 4, 90);
    KXImage img;
    MakeBgr(img, 2, 2, bgr);
    auto modeOf = [](const std::string& p) {
        // Zero stands for a failed stat and matches none of the modes expected below.
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    const std::string kept = dir.File("kept.png");
    // The old content need not be a picture; the file exists only to lend its mode.
    WriteBytes(kept, bgr.data(), bgr.size());
    ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
    ASSERT_TRUE(img.SaveImage(kept.c_str(), 3)) << img.GetLastError();
    EXPECT_EQ(modeOf(kept), 0600u);
    // A second mode shows that it is taken from the replaced file and is not a fixed 0600.
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(img.SaveImage(kept.c_str(), 1));
    EXPECT_EQ(modeOf(kept), 0640u);

    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        const mode_t old = umask(mask);
        // The mask in the name makes each round create a new file, so no earlier mode can be
        // inherited.
        const std::string fresh = dir.File("fresh" + std::to_string(mask) + ".bmp");
        const bool saved = img.SaveImage(fresh.c_str(), 1);
        // The umask belongs to the whole process, so it is put back before the assertion, which
        // may leave the test early.
        umask(old);
        ASSERT_TRUE(saved) << img.GetLastError();
        // A mask of 022 gives 0644, 077 gives 0600 and 002 gives 0664.
        EXPECT_EQ(modeOf(fresh), 0666u & ~mask);
    }
}

// A packed DIB with a v5 header, BITFIELDS and an alpha mask: 2x1, 32 bits.
std::vector<uint8_t> V5Dib()
{
    // A 124-byte header and two 4-byte pixels, which need no row padding.
    std::vector<uint8_t> d(124 + 8, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 124), put32(4, 2), put32(8, 1);
    d[12] = 1, d[14] = 32;
    // Compression 3 is BITFIELDS, followed by the image size of 8 bytes and both resolutions.
    put32(16, 3), put32(20, 8), put32(24, 3780), put32(28, 3780);
    // Masks for red, green, blue and alpha. Stored low byte first, a pixel therefore reads blue,
    // green, red, alpha.
    put32(40, 0xFF0000), put32(44, 0xFF00), put32(48, 0xFF), put32(52, 0xFF000000);
    // The first pixel is opaque, the second fully transparent.
    const uint8_t px[8] = {10, 20, 30, 255, 40, 50, 60, 0};
    std::memcpy(d.data() + 124, px, 8);
    return d;
}

TEST(KXImageLimits, LoadImageTakesEveryDibFormDecodeTakes)
{
    std::vector<uint8_t> v5 = V5Dib();
    KXImage viaDecode, viaLoad;
    ASSERT_TRUE(viaDecode.Decode(v5.data(), static_cast<unsigned>(v5.size()), 1)) << viaDecode.GetLastError();
    // LoadImage gets no length and has to work from the header alone, yet must give the same bytes
    // as Decode.
    ASSERT_TRUE(viaLoad.LoadImage(v5.data())) << viaLoad.GetLastError();
    EXPECT_EQ(viaLoad.GetWidth(), 2u);
    EXPECT_EQ(viaLoad.GetSize(), viaDecode.GetSize());
    EXPECT_EQ(0, std::memcmp(viaLoad.GetDIB(), viaDecode.GetDIB(), viaDecode.GetSize()));
    EXPECT_TRUE(viaLoad.GetColorType() & 4) << "alpha from the v5 mask";

    // A refused header says why, not that there was no data.
    std::vector<uint8_t> rle = v5;
    rle[16] = 1;  // RLE8
    KXImage refused;
    EXPECT_FALSE(refused.LoadImage(rle.data()));
    EXPECT_STREQ(refused.GetLastError(), "Unsupported BMP compression.");
    std::vector<uint8_t> sixteen = v5;
    // The compression field is cleared as well, so that the depth is the reason for the refusal.
    sixteen[14] = 16;
    sixteen[16] = 0;
    EXPECT_FALSE(refused.LoadImage(sixteen.data()));
    EXPECT_STREQ(refused.GetLastError(), "Unsupported BMP bit depth.");
    EXPECT_FALSE(refused.IsValid());
}

}  // namespace

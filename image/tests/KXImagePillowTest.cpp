// KXImage judged by Pillow: pictures Pillow writes decode to the same size,
// depth, resolution and pixels; BMP files KXImage writes read back in Pillow
// with the same pixels and resolution; the signers' seal sequence survives the
// trip through a packed DIB.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "DIBAPI.h"
#include "KXImage.h"
#include "TestFiles.h"

namespace {

struct Rgba {
    std::vector<uint8_t> r, g, b;  // top-down
};

// Colour planes of the picture's own DIB, rows top first.
Rgba PlanesOf(KXImage& img)
{
    unsigned char *R = nullptr, *G = nullptr, *B = nullptr, *I = nullptr;
    GetArrayRGBI_OA(img.GetDIB(), R, G, B, I, 7);
    Rgba out;
    const size_t w = img.GetWidth(), h = img.GetHeight();
    for (size_t t = 0; R && t < h; ++t) {
        const size_t row = (h - 1 - t) * w;
        out.r.insert(out.r.end(), R + row, R + row + w);
        out.g.insert(out.g.end(), G + row, G + row + w);
        out.b.insert(out.b.end(), B + row, B + row + w);
    }
    FreeRGBI(R), FreeRGBI(G), FreeRGBI(B);
    return out;
}

// Counts pixels whose colour differs from Pillow's RGBA reading by more than tolerance.
size_t CountMismatches(const Rgba& ours, const std::vector<uint8_t>& pillow, int tolerance)
{
    size_t bad = 0;
    for (size_t i = 0; i < ours.r.size() && 4 * i + 3 < pillow.size(); ++i) {
        const int d = std::max({std::abs(ours.r[i] - pillow[4 * i]), std::abs(ours.g[i] - pillow[4 * i + 1]),
                                std::abs(ours.b[i] - pillow[4 * i + 2])});
        if (d > tolerance) ++bad;
    }
    return bad + (ours.r.size() * 4 == pillow.size() ? 0 : 1);
}

// What flattening onto white gives for one Pillow RGBA pixel channel.
uint8_t OnWhite(uint8_t s, uint8_t a)
{
    if (a == 0) return 255;
    if (a == 255) return s;
    return static_cast<uint8_t>((s * a + 255 * (255 - a)) >> 8);
}

struct PillowReading {
    unsigned w = 0, h = 0;
    int xdpi = 0, ydpi = 0;
    std::string mode;
    std::vector<uint8_t> rgba;
};

PillowReading ReadWithPillow(const TempDir& dir, const std::string& file)
{
    PillowReading r;
    const std::string out = dir.File("reading");
    if (!RunPillow({"read", file, out})) return r;
    std::ifstream txt(out + ".txt");
    txt >> r.w >> r.h >> r.xdpi >> r.ydpi >> r.mode;
    r.rgba = ReadBytes(out + ".rgba");
    return r;
}

class PillowCases : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ASSERT_TRUE(RunPillow({"make", s_dir->Path()})) << "Pillow could not make the cases";
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static TempDir* s_dir;
};
TempDir* PillowCases::s_dir = nullptr;

TEST_F(PillowCases, DecodesLikePillow)
{
    std::ifstream manifest(s_dir->File("manifest.txt"));
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        std::istringstream in(line);
        std::string name;
        unsigned w, h, depth;
        int xdpi, ydpi, alpha;
        if (!(in >> name >> w >> h >> depth >> xdpi >> ydpi >> alpha)) continue;
        SCOPED_TRACE(name);
        ++cases;
        std::vector<uint8_t> bytes = ReadBytes(s_dir->File(name));
        const std::vector<uint8_t> pillow = ReadBytes(s_dir->File(name + ".rgba"));
        const bool bmp = name.rfind("bmp", 0) == 0;
        for (unsigned format : bmp ? std::vector<unsigned>{0, 1} : std::vector<unsigned>{0}) {
            KXImage img;
            ASSERT_TRUE(img.Decode(bytes.data(), static_cast<unsigned>(bytes.size()), format)) << img.GetLastError();
            EXPECT_EQ(img.GetWidth(), w);
            EXPECT_EQ(img.GetHeight(), h);
            EXPECT_EQ(img.GetBitDepth(), depth);
            EXPECT_EQ(img.GetXDPI(), xdpi);
            EXPECT_EQ(img.GetYDPI(), ydpi);
            // Both sides decode JPEG with libjpeg-turbo; allow one step for rounding all the same.
            const int tolerance = name.rfind("jpg", 0) == 0 ? 1 : 0;
            EXPECT_EQ((img.GetColorType() & 4) != 0, alpha != 0) << "alpha channel as Pillow reads it";
            if (!alpha) {
                EXPECT_EQ(CountMismatches(PlanesOf(img), pillow, tolerance), 0u);
                continue;
            }
            ASSERT_TRUE(img.MergeAlpha());
            std::vector<uint8_t> flat(pillow.size());
            for (size_t i = 0; i + 3 < pillow.size(); i += 4) {
                for (int c = 0; c < 3; ++c) flat[i + c] = OnWhite(pillow[i + c], pillow[i + 3]);
                flat[i + 3] = 255;
            }
            EXPECT_EQ(CountMismatches(PlanesOf(img), flat, 0), 0u);
        }
    }
    EXPECT_GE(cases, 30);
}

TEST_F(PillowCases, EncodedBmpReadsBackInPillow)
{
    for (const char* name : {"png_rgb.png", "bmp_P.bmp", "png_1.png", "bmp_4.bmp", "jpg_L.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = ReadBytes(s_dir->File(name));
        KXImage img;
        ASSERT_TRUE(img.Decode(bytes.data(), static_cast<unsigned>(bytes.size()), 0)) << img.GetLastError();
        img.SetXDPI(96);
        img.SetYDPI(300);
        unsigned char* data = nullptr;
        unsigned size = 0;
        ASSERT_TRUE(img.Encode(data, size, 1));
        ASSERT_GT(size, 54u);
        // 96 DPI is stored as 3780 pixels per metre in the information header.
        EXPECT_EQ(data[14 + 24] | (data[14 + 25] << 8), 3780);
        const std::string file = s_dir->File(std::string("out_") + name + ".bmp");
        WriteBytes(file, data, size);
        KXImage::FreeMemory(data);

        const PillowReading r = ReadWithPillow(*s_dir, file);
        EXPECT_EQ(r.w, img.GetWidth());
        EXPECT_EQ(r.h, img.GetHeight());
        EXPECT_EQ(r.xdpi, 96);
        EXPECT_EQ(r.ydpi, 300);
        EXPECT_EQ(CountMismatches(PlanesOf(img), r.rgba, 0), 0u);
    }
}

// The signers' road: seal picture -> 24 bits -> resolution from 42 mm -> DIB,
// then the PDF library's own object decodes that DIB with code 1.
TEST(PillowSeal, SignerSequenceKeepsSizeAndResolution)
{
    TempDir dir;
    ASSERT_TRUE(RunPillow({"seal", dir.Path()}));
    for (const char* name : {"seal_rgba.png", "seal_palette.png"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = ReadBytes(dir.File(name));
        KXImage signer;
        signer.FreeImage();
        ASSERT_TRUE(signer.Decode(bytes.data(), static_cast<unsigned>(bytes.size()), 0)) << signer.GetLastError();
        signer.ChangeBpp(24);
        ASSERT_EQ(signer.GetBitDepth(), 24);
        const double mm = 42.0;
        const int xdpi = static_cast<int>(signer.GetWidth() * 25.4 / mm);
        const int ydpi = static_cast<int>(signer.GetHeight() * 25.4 / mm);
        signer.SetXDPI(xdpi);
        signer.SetYDPI(ydpi);

        KXImage pdfLib;
        ASSERT_TRUE(pdfLib.Decode(static_cast<unsigned char*>(signer.GetDIB()), signer.GetSize(), 1))
            << pdfLib.GetLastError();
        EXPECT_EQ(pdfLib.GetWidth(), 400u);
        EXPECT_EQ(pdfLib.GetHeight(), 380u);
        EXPECT_EQ(pdfLib.GetBitDepth(), 24);
        EXPECT_EQ(pdfLib.GetXDPI(), xdpi);
        EXPECT_EQ(pdfLib.GetYDPI(), ydpi);
        EXPECT_EQ(pdfLib.GetSize(), signer.GetSize());
        // The seal is 42 mm wide: 119 points.
        EXPECT_EQ(static_cast<int>(static_cast<float>(pdfLib.GetWidth()) * 72 / pdfLib.GetXDPI()), 119);

        // The red ring is where Pillow drew it (rows 10..23 at the top centre);
        // quantizing may shift the palette variant's colour.
        if (std::string(name) != "seal_rgba.png") continue;
        unsigned char* px = nullptr;
        unsigned size = 0;
        ASSERT_TRUE(pdfLib.GetImageArrary(px, size));
        ASSERT_EQ(size, 400u * 380 * 3);
        const size_t at = (15 * 400 + 200) * 3;
        EXPECT_EQ(px[at], 220);
        EXPECT_EQ(px[at + 1], 20);
        EXPECT_EQ(px[at + 2], 30);
        KXImage::FreeMemory(px);
    }
}

}  // namespace

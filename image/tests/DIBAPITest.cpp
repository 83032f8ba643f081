// Packed-DIB functions: header facts, resolution rules, planes, new bitmaps,
// and the refusal of headers that do not describe a plain bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DIBAPI.h"

namespace {

// Checks the packed-DIB functions against bitmaps built byte by byte in memory. MakeDib lays out
// header, palette and rows with Put16 and Put32, and the tests then patch single fields or pixels
// and compare what the functions return with values worked out by hand. Row order matters
// throughout: stored rows and the planes run bottom-up, while the arrays from ImageDIB2Array run
// top-down. Buffers handed out by the functions go back through the matching free functions.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // Low byte first, as DIB headers are stored.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A DIB with a zeroed palette and rows; `rows` false leaves only header and palette.
std::vector<uint8_t> MakeDib(int32_t w, int32_t h, uint16_t bits, uint32_t used = 0, uint32_t sizeImage = 0,
                             int32_t ppm = 3780, bool rows = true)
{
    // A count of 0 means the full palette, 256 entries for 8 bits; depths above 8 get none.
    const uint32_t colors = bits <= 8 ? (used ? used : 1u << bits) : 0;
    // Rows are padded to 4 bytes: 33 pixels of 1 bit take (33 + 31) / 32 = 2 words, so 8 bytes. A
    // width of zero or less is laid out as 1, so that bad headers still get a buffer.
    const uint64_t stride = ((uint64_t(w > 0 ? w : 1) * bits + 31) / 32) * 4;
    // Without rows a header may claim 100000 x 100000 at 24 bits without some 30 GB being
    // allocated.
    const uint64_t n = rows ? stride * uint64_t(h > 0 ? h : 1) : 0;
    std::vector<uint8_t> b(40 + 4 * colors + n, 0);
    Put32(b, 0, 40);
    Put32(b, 4, uint32_t(w));
    Put32(b, 8, uint32_t(h));
    Put16(b, 12, 1);
    Put16(b, 14, bits);
    Put32(b, 20, sizeImage);
    Put32(b, 24, uint32_t(ppm));
    Put32(b, 28, uint32_t(ppm));
    Put32(b, 32, used);
    return b;
}

TEST(DibResolution, ConversionTable)
{
    // A metre holds 1 / 0.0254 inches, so 96 DPI is 3779.5, rounded to 3780. Zero and negative
    // values fall back to 96 DPI.
    struct Case { int in; int ppm; } adpi[] = {{0, 3780}, {-5, 3780}, {96, 3780}, {300, 11811}, {72, 2835}};
    for (const auto& c : adpi) EXPECT_EQ(GetADPI(c.in), c.ppm) << c.in;
    // 10 pixels per metre is about 0.25 DPI, which would round to 0, so it also reads as 96.
    struct Back { int ppm; int dpi; } bdpi[] = {{3780, 96}, {11811, 300}, {2835, 72}, {0, 96}, {-100, 96}, {10, 96}};
    for (const auto& c : bdpi) EXPECT_EQ(GetBDPI(c.ppm), c.dpi) << c.ppm;
    // One DPI spans about 39 pixels per metre, so rounding to a whole number cannot shift the way
    // back.
    for (int dpi = 1; dpi <= 2400; ++dpi) ASSERT_EQ(GetBDPI(GetADPI(dpi)), dpi);
}

TEST(DibHeader, EdgeCasesOfLayout)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> dib;
        unsigned offset;
        unsigned size;
    };
    // The offset is 40 plus 4 bytes per palette entry, and the size adds stride times height. In
    // the last case the rows need 24 bytes but the header states 40, so 40 + 40 = 80 is expected.
    const Case cases[] = {
        {"24-bit, 3 wide: stride 12", MakeDib(3, 2, 24), 40, 40 + 2 * 12},
        {"1-bit, 33 wide: stride 8", MakeDib(33, 3, 1), 48, 48 + 3 * 8},
        {"8-bit, 5 wide: stride 8", MakeDib(5, 2, 8), 1064, 1064 + 2 * 8},
        {"8-bit, 16 colours used", MakeDib(5, 2, 8, 16), 104, 104 + 2 * 8},
        {"4-bit full palette", MakeDib(3, 1, 4), 104, 104 + 4},
        {"image size field wins when set", MakeDib(3, 2, 24, 0, 40), 40, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* dib = const_cast<uint8_t*>(c.dib.data());
        EXPECT_EQ(GetDIBOffSet(dib), c.offset);
        EXPECT_EQ(GetDIBSize(dib), c.size);
        EXPECT_EQ(GetDIBBitPtr(dib), static_cast<unsigned char*>(dib) + c.offset);
    }
    // 5906 pixels per metre is 150.01 DPI.
    std::vector<uint8_t> d = MakeDib(7, 4, 8, 0, 0, 5906);
    EXPECT_EQ(GetDIBWidth(d.data()), 7);
    EXPECT_EQ(GetDIBHeight(d.data()), 4);
    EXPECT_EQ(GetDIBBitCount(d.data()), 8);
    EXPECT_EQ(GetDIBXDpi(d.data()), 150);
    std::vector<uint8_t> unset = MakeDib(7, 4, 24, 0, 0, 0);
    EXPECT_EQ(GetDIBXDpi(unset.data()), 96) << "0 pixels per metre reads as 96 DPI";
    EXPECT_EQ(GetDIBYDpi(unset.data()), 96);
}

TEST(DibHeader, RefusedHeadersGiveNothing)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> dib;
    };
    // Some entries are still well formed here and get their bad field from the patches below,
    // which address them by index. Inserting or moving an entry means renumbering those patches.
    // In the last entry 4 rows of 12 bytes need 48, so 47 is one short.
    std::vector<Case> cases = {
        {"header size 12", MakeDib(4, 4, 24)},     {"header size 108", MakeDib(4, 4, 24)},
        {"planes 0", MakeDib(4, 4, 24)},           {"planes 2", MakeDib(4, 4, 24)},
        {"16 bits", MakeDib(4, 4, 16)},            {"32 bits", MakeDib(4, 4, 32)},
        {"2 bits", MakeDib(4, 4, 2)},              {"0 bits", MakeDib(4, 4, 0)},
        {"RLE8", MakeDib(4, 4, 8)},                {"bit fields", MakeDib(4, 4, 24)},
        {"width 0", MakeDib(0, 4, 24)},            {"width -1", MakeDib(-1, 4, 24)},
        {"height 0", MakeDib(4, 0, 24)},           {"top-down height", MakeDib(4, -4, 24)},
        {"width beyond the side limit", MakeDib(40000, 1, 1, 0, 0, 3780, false)},
        {"100000 x 100000", MakeDib(100000, 100000, 24, 0, 0, 3780, false)},
        {"30000 x 30000 beyond the pixel limit", MakeDib(30000, 30000, 8, 0, 0, 3780, false)},
        {"3 colours for 1 bit", MakeDib(4, 4, 1, 3)},
        {"300 colours for 8 bits", MakeDib(4, 4, 8, 256)},
        {"image size shorter than the rows", MakeDib(4, 4, 24, 0, 47)},
    };
    Put32(cases[0].dib, 0, 12);
    Put32(cases[1].dib, 0, 108);
    Put16(cases[2].dib, 12, 0);
    Put16(cases[3].dib, 12, 2);
    Put32(cases[8].dib, 16, 1);
    Put32(cases[9].dib, 16, 3);
    // The buffer holds 256 entries while the header claims 300, more than 8 bits can index.
    Put32(cases[18].dib, 32, 300);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* dib = c.dib.data();
        EXPECT_EQ(GetDIBBitCount(dib), 0);
        EXPECT_EQ(GetDIBWidth(dib), 0);
        EXPECT_EQ(GetDIBHeight(dib), 0);
        EXPECT_EQ(GetDIBXDpi(dib), 0);
        EXPECT_EQ(GetDIBOffSet(dib), 0u);
        EXPECT_EQ(GetDIBSize(dib), 0u);
        EXPECT_EQ(GetDIBBitPtr(dib), nullptr);
        EXPECT_EQ(GetArrayI_OA(dib), nullptr);
        unsigned char *R = nullptr, *G = nullptr, *B = nullptr, *I = nullptr;
        GetArrayRGBI_OA(dib, R, G, B, I, 15);
        EXPECT_TRUE(!R && !G && !B && !I);
        unsigned char **R2 = nullptr, **G2 = nullptr, **B2 = nullptr, **I2 = nullptr;
        GetArrayRGBI(dib, R2, G2, B2, I2);
        EXPECT_TRUE(!R2 && !G2 && !B2 && !I2);
        // A non-null pointer and a non-zero size show that the function clears both outputs itself
        // and does not just leave them alone.
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        int size = 5;
        ImageDIB2Array(static_cast<unsigned char*>(dib), out, size);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(GetDIBSize(nullptr), 0u);
    EXPECT_EQ(GetDIBBitPtr(nullptr), nullptr);
}

TEST(DibPlanes, NewBitmapsFromPlanes)
{
    std::vector<uint8_t> ones(18, 1);
    // Height comes before width: 2 rows of 9 pixels, with a plane value of 1 in each.
    void* one = GetNewDIBByRGBI_OA(2, 9, 96, 96, nullptr, nullptr, nullptr, ones.data(), 1);
    ASSERT_NE(one, nullptr);
    // 40 for the header, 8 for two palette entries and 2 rows of 4 bytes.
    EXPECT_EQ(GetDIBSize(one), 56u);
    const uint8_t* bits = GetDIBBitPtr(one);
    // Nine set bits fill one byte and the top bit of the next; the other two bytes are padding.
    const uint8_t row[4] = {0xFF, 0x80, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bits, row, 4), 0);
    EXPECT_EQ(std::memcmp(bits + 4, row, 4), 0);
    const uint8_t* pal = static_cast<uint8_t*>(one) + 40;
    EXPECT_EQ(pal[0] & pal[1] & pal[2], 255) << "entry 0 white";
    EXPECT_EQ(pal[4] | pal[5] | pal[6], 0) << "entry 1 black";
    EXPECT_EQ(GetDIBXDpi(one), 96);
    FreeDIBHandle(one);

    void* grey = GetNewDIBByRGBI_OA(2, 9, 300, 72, nullptr, nullptr, nullptr, ones.data(), 8);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(GetDIBSize(grey), 40u + 1024 + 2 * 12);
    EXPECT_EQ(GetDIBXDpi(grey), 300);
    EXPECT_EQ(GetDIBYDpi(grey), 72);
    FreeDIBbitHandle(grey);

    // With rgb set all planes are present, so the size or depth alone must cause the refusal. The
    // planes hold 18 bytes, so the huge case also has to be refused before they are read.
    struct Refused { const char* what; int h, w, bits; bool rgb; } refused[] = {
        {"24 bits with only I", 2, 9, 24, false}, {"width 0", 2, 0, 8, true},  {"height -1", -1, 9, 8, true},
        {"4 bits", 2, 9, 4, true},                {"huge", 100000, 100000, 8, true},
    };
    for (const auto& r : refused)
        EXPECT_EQ(GetNewDIBByRGBI_OA(r.h, r.w, 96, 96, r.rgb ? ones.data() : nullptr, r.rgb ? ones.data() : nullptr,
                                     r.rgb ? ones.data() : nullptr, ones.data(), r.bits),
                  nullptr)
            << r.what;
    EXPECT_EQ(GetNewDIBByRGBI_OA(2, 9, 96, 96, nullptr, nullptr, nullptr, nullptr, 8), nullptr);
}

TEST(DibPlanes, PlanesAndArrays)
{
    // 1-bit, 10 x 2, palette (white, black): bottom row 1010..., top row all black.
    std::vector<uint8_t> d = MakeDib(10, 2, 1);
    // Entry 0 becomes white; entry 1 stays zero, which is black.
    std::memset(d.data() + 40, 255, 3);
    uint8_t* rows = d.data() + 48;
    // The first stored row is the bottom one; the top row starts 4 bytes later, after the padding.
    rows[0] = 0xAA, rows[1] = 0x80;
    rows[4] = 0xFF, rows[5] = 0xC0;
    unsigned char* I = GetArrayI_OA(d.data());
    ASSERT_NE(I, nullptr);
    // The plane starts with the bottom row: I[1] is 0, where the top row would give 1. I[19] is
    // the last pixel of the top row, so the plane has no padding.
    EXPECT_EQ(I[0], 1);
    EXPECT_EQ(I[1], 0);
    EXPECT_EQ(I[8], 1);
    EXPECT_EQ(I[9], 0);
    EXPECT_EQ(I[19], 1);
    FreeRGBI(I);

    unsigned char *R = nullptr, *G = nullptr, *B = nullptr;
    I = nullptr;
    GetArrayRGBI_OA(d.data(), R, G, B, I, 8);
    EXPECT_TRUE(!R && !G && !B && I);
    FreeRGBI(I);

    unsigned char* out = nullptr;
    int size = 0;
    ImageDIB2Array(d.data(), out, size);
    // 10 pixels fit in 2 bytes, and two rows without padding make 4.
    ASSERT_EQ(size, 4);
    EXPECT_EQ(out[0], 0xFF) << "top row first, bytes as stored";
    EXPECT_EQ(out[1], 0xC0);
    EXPECT_EQ(out[2], 0xAA);
    FreeImgArray(out);

    // 24-bit 3 x 2: top-down, red first.
    std::vector<uint8_t> c = MakeDib(3, 2, 24);
    for (int i = 0; i < 9; ++i) c[40 + 12 + i] = uint8_t(10 * (i + 1));  // stored row 1 = top row
    ImageDIB2Array(c.data(), out, size);
    ASSERT_EQ(size, 18);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 10);
    FreeImgArray(out);

    std::vector<uint8_t> four = MakeDib(3, 2, 4);
    // Both outputs hold old values here, size still being 18, so the checks prove that they are
    // reset.
    out = reinterpret_cast<unsigned char*>(1);
    ImageDIB2Array(four.data(), out, size);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);
}

TEST(DibPlanes, RectanglePlanes)
{
    // 8-bit grey 4 x 3; pixel value = 10 * top-down row + column.
    std::vector<uint8_t> d = MakeDib(4, 3, 8);
    for (int i = 0; i < 256; ++i) std::memset(d.data() + 40 + 4 * i, i, 3);
    // Row t from the top is stored as row 2 - t, after 40 bytes of header and 1024 of palette.
    for (int t = 0; t < 3; ++t)
        for (int x = 0; x < 4; ++x) d[1064 + (2 - t) * 4 + x] = uint8_t(10 * t + x);
    unsigned char **R = nullptr, **G = nullptr, **B = nullptr, **I = nullptr;
    // Right and bottom are inclusive: columns 1 to 2 and rows 0 to 1, so two rows of two pixels.
    GetArrayRGBI(d.data(), tagRECT{1, 0, 2, 1}, R, G, B, I);
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(I[0][0], 11) << "output row 0 is the rectangle's bottom row";
    EXPECT_EQ(I[0][1], 12);
    EXPECT_EQ(I[1][0], 1);
    EXPECT_EQ(R[1][1], 2);
    // The second argument may be the DIB or a number; both forms are exercised.
    FreeRGBI(R, d.data()), FreeRGBI(G, d.data()), FreeRGBI(B, 2), FreeRGBI(I, 2);

    unsigned char** J = nullptr;
    // In turn: right edge past column 3, negative left, left beyond right, and bottom past row 2.
    for (const tagRECT& bad : {tagRECT{0, 0, 4, 1}, tagRECT{-1, 0, 1, 1}, tagRECT{2, 0, 1, 1}, tagRECT{0, 2, 1, 3}}) {
        GetArrayI(d.data(), bad, J);
        EXPECT_EQ(J, nullptr);
    }
    // The cast picks the overload. Freeing null must do nothing.
    FreeRGBI(static_cast<unsigned char*>(nullptr));
    FreeRGBI(static_cast<unsigned char**>(nullptr), 3);
    FreeDIBHandle(nullptr);
    FreeImgArray(nullptr);
}

}  // namespace

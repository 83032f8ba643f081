// Damaged and hostile pictures: truncated and corrupted BMP, PNG, JPEG and
// packed-DIB bytes, and headers claiming 100000 x 100000 pixels, must all
// give false with an error text, leave no picture and allocate nothing big.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KXImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One input for Decode: a label for failure traces, the bytes, and the format code passed with
// them. Code 0 is used with BMP, PNG, JPEG and packed DIB alike, so the decoder has to tell the
// kind from the bytes.
struct Sample {
    std::string name;
    Bytes bytes;
    unsigned format;
};

// Bit-by-bit CRC-32 as PNG chunks use it, so a hand-made chunk can carry a correct checksum.
uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Most significant byte first, as PNG stores numbers: 100000 (0x000186A0) becomes 00 01 86 A0.
// There is no bounds check; the caller must have at + 4 bytes in b.
void PutBe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
// Least significant byte first, as BMP headers store numbers: 100000 becomes A0 86 01 00. The
// bounds rule of PutBe32 applies here too.
void PutLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

Bytes Encoded(KXImage& img, unsigned format)
{
    unsigned char* data = nullptr;
    unsigned size = 0;
    EXPECT_TRUE(img.Encode(data, size, format)) << img.GetLastError();
    // The encoder's buffer is copied before it goes back through FreeMemory, so the result owns
    // its bytes.
    Bytes out(data, data + size);
    KXImage::FreeMemory(data);
    return out;
}

// Good pictures of every kind, made by the library itself.
std::vector<Sample> GoodSamples()
{
    KXImage img;
    // 37 pixels at 24 bits are 111 bytes, which a DIB pads to 112, so the samples have padded
    // rows. The factor i / 111 is the row number.
    std::vector<uint8_t> px(37 * 23 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + i / 111);
    EXPECT_TRUE(img.CreateFromArray(px.data(), 37, 23, 24, 37 * 3, false));
    std::vector<Sample> s;
    s.push_back({"bmp24", Encoded(img, 1), 0});
    s.push_back({"jpeg", Encoded(img, 2), 0});
    // This points into the picture's own block, so the bytes are copied before the calls below
    // change the picture.
    const auto* dib = static_cast<const uint8_t*>(img.GetDIB());
    s.push_back({"packed dib", Bytes(dib, dib + img.GetSize()), 1});
    img.AlphaCreate(200);
    s.push_back({"png rgba", Encoded(img, 3), 0});
    img.AlphaDelete();
    // One picture is stepped down from 24 to 8 to 1 bit, and each sample is encoded before the
    // next step. Reordering these calls changes what the labels stand for.
    img.ChangeBpp(8);
    s.push_back({"bmp8", Encoded(img, 1), 1});
    s.push_back({"png palette", Encoded(img, 3), 3});
    img.ChangeBpp(1);
    s.push_back({"bmp1", Encoded(img, 1), 0});
    img.Create(9, 7, 4);
    s.push_back({"bmp4", Encoded(img, 1), 1});
    return s;
}

// A new KXImage for each sample, so neither a picture nor an error text can be left over from the
// one before.
void ExpectRefused(const Sample& s)
{
    SCOPED_TRACE(s.name);
    KXImage img;
    Bytes copy = s.bytes;  // exact length, so reading past it is caught
    // A cut to 0 bytes arrives here as an empty vector and is passed as a null pointer with size
    // 0.
    EXPECT_FALSE(img.Decode(copy.empty() ? nullptr : copy.data(), unsigned(copy.size()), s.format));
    EXPECT_FALSE(img.IsValid());
    EXPECT_STRNE(img.GetLastError(), "");
}

TEST(KXImageRobustness, GoodSamplesDecode)
{
    // The refusal tests damage these same samples. If one did not decode whole, its damaged copies
    // would be refused for the wrong reason.
    for (const auto& s : GoodSamples()) {
        KXImage img;
        Bytes copy = s.bytes;
        EXPECT_TRUE(img.Decode(copy.data(), unsigned(copy.size()), s.format)) << s.name << ": " << img.GetLastError();
    }
}

TEST(KXImageRobustness, TruncatedAndCorruptedPicturesAreRefused)
{
    std::vector<Sample> bad;
    for (const auto& s : GoodSamples()) {
        const size_t n = s.bytes.size();
        for (size_t i = 0; i < 25; ++i) {
            // Cuts run from 0 to 24/25 of the length and never reach it: for n = 1000 they are 0,
            // 40, 80 and so on up to 960.
            const size_t len = i * n / 25;
            bad.push_back({s.name + " cut to " + std::to_string(len), Bytes(s.bytes.begin(), s.bytes.begin() + len), s.format});
        }
        bad.push_back({s.name + " without its last byte", Bytes(s.bytes.begin(), s.bytes.end() - 1), s.format});
        if (s.name.rfind("png", 0) == 0) {
            // Every byte of a PNG is covered by the signature or a chunk CRC.
            for (size_t at = 0; at < n; at += n / 17 + 1) {
                Bytes b = s.bytes;
                b[at] ^= 0x5A;
                bad.push_back({s.name + " byte " + std::to_string(at) + " flipped", b, s.format});
            }
        }
        if (s.name.rfind("bmp", 0) == 0) {
            // Offsets count from the start of the file: 14 bytes of file header, then the
            // information header, so width is at 18 and height at 22.
            struct Field { const char* what; size_t at; uint32_t value; } fields[] = {
                {"header size 41", 14, 41},    {"planes 3", 26, 3},         {"bit count 16", 28, 16},
                {"bit count 7", 28, 7},        {"RLE compression", 30, 1},  {"width 0", 18, 0},
                {"width -8", 18, 0xFFFFFFF8},  {"height 0", 22, 0},         {"height INT_MIN", 22, 0x80000000},
                {"pixel offset past the end", 10, 0x7FFFFFF0},              {"pixel offset inside the header", 10, 20},
                {"colours used 1000", 46, 1000}, {"width 40000", 18, 40000},
            };
            for (const auto& f : fields) {
                Bytes b = s.bytes;
                // Planes and bit count are 16-bit fields side by side. A 32-bit write at 26 would
                // also overwrite the bit count at 28.
                if (f.at == 26 || f.at == 28) b[f.at] = uint8_t(f.value), b[f.at + 1] = uint8_t(f.value >> 8);
                else PutLe32(b, f.at, f.value);
                if (s.name == "bmp24" && f.at == 46) continue;  // 24 bits has no palette to overflow
                bad.push_back({s.name + " " + f.what, b, s.format});
            }
        }
        if (s.name == "jpeg") {
            Bytes b = s.bytes;
            b[1] = 0xD9;
            bad.push_back({"jpeg without SOI", b, 2});
            // FF C0 opens a baseline frame header: two length bytes, one precision byte, then
            // height at i + 5 and width at i + 7, two bytes each.
            for (size_t i = 0; i + 8 < n; ++i)
                if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                    Bytes z = s.bytes;
                    z[i + 5] = z[i + 6] = z[i + 7] = z[i + 8] = 0;
                    bad.push_back({"jpeg with a 0 x 0 frame", z, 0});
                    break;
                }
        }
    }
    for (const auto& s : bad) ExpectRefused(s);
    ::testing::Test::RecordProperty("refused_pictures", int(bad.size()));
}

TEST(KXImageRobustness, HugeClaimsAreRefusedBeforeAllocating)
{
    // BMP file header + information header claiming 100000 x 100000 at 24 bits.
    Bytes bmp(54, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    PutLe32(bmp, 2, 54);
    // Pixels start at 54 = 14 + 40, right behind the headers, so the header agrees with itself.
    // The claimed rows would need 300000 * 100000 = 30,000,000,000 bytes, more than 32 bits can
    // count.
    PutLe32(bmp, 10, 54);
    PutLe32(bmp, 14, 40);
    PutLe32(bmp, 18, 100000);
    PutLe32(bmp, 22, 100000);
    bmp[26] = 1, bmp[28] = 24;
    // A packed DIB is the same data without the 14-byte file header.
    Bytes dib(bmp.begin() + 14, bmp.end());

    // PNG signature, an IHDR claiming 100000 x 100000 with a correct CRC, IEND.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0};
    PutBe32(ihdr, 8, 100000);
    PutBe32(ihdr, 12, 100000);
    // The CRC covers the 4 type bytes and 13 data bytes, not the length, and sits at 8 + 13 = 21.
    // With a correct one, the checksum gives no reason to refuse the picture.
    PutBe32(ihdr, 21, Crc32(ihdr.data() + 4, 17));
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    png.insert(png.end(), iend.begin(), iend.end());

    // A real JPEG whose frame header is changed to 65500 x 65500.
    KXImage small;
    ASSERT_TRUE(small.Create(16, 16, 24));
    Bytes jpeg = Encoded(small, 2);
    bool patched = false;
    for (size_t i = 0; i + 8 < jpeg.size() && !patched; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // Height and width both become 0xFFDC = 65500.
            jpeg[i + 5] = jpeg[i + 7] = 0xFF;
            jpeg[i + 6] = jpeg[i + 8] = 0xDC;
            patched = true;
        }
    // Without the patch the JPEG would still be a good 16 x 16 picture and prove nothing.
    ASSERT_TRUE(patched);

    const Sample claims[] = {{"bmp", bmp, 0}, {"bmp as code 1", bmp, 1}, {"packed dib", dib, 1},
                             {"packed dib detected", dib, 0}, {"png", png, 0}, {"jpeg", jpeg, 0}};
    for (const auto& s : claims) ExpectRefused(s);

    KXImage img;
    EXPECT_FALSE(img.Decode(bmp.data(), unsigned(bmp.size()), 0));
    EXPECT_STREQ(img.GetLastError(), "Picture too large.");
    EXPECT_FALSE(img.Decode(jpeg.data(), unsigned(jpeg.size()), 0));
    EXPECT_STREQ(img.GetLastError(), "Picture too large.");
    // This overload gets no length, so the claim has to be refused from the 40 header bytes alone;
    // there are no pixels behind them.
    EXPECT_FALSE(img.LoadImage(dib.data()));
    EXPECT_STRNE(img.GetLastError(), "");
}

}  // namespace

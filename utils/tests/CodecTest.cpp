/*
 * Checks TBuffer's hex and Base64 conversions against fixed tables, in narrow and wide form, along
 * with the block functions beneath them. The decode tests start from a buffer holding "old", so a
 * refused text can be shown to leave the content alone. They also look at m_pCache, where the
 * narrow encoders keep their result: it must survive a failed decode and, for Base64, be gone
 * after a successful one.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "BufferBytes.h"
#include "TBuffer.h"

using TCommon::TBuffer;

namespace {

// Each byte becomes one wide character with no decoding, which is exact for ASCII. Where char is
// signed, a byte from 0x80 up turns into a value outside Unicode, still something a decoder has to
// refuse.
std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

} // namespace

TEST(Codec, EncodersTable)
{
    // The rows cover one, two and no padding signs. "A" is 01000001: its first six bits are 16,
    // "Q", and the remaining 01 filled up with zeros is 16 again, hence "QQ==".
    struct Case {
        std::string bytes;
        const char* hex;
        const char* base64;
    } cases[] = {
        {"A", "41", "QQ=="},
        {"AB", "4142", "QUI="},
        {"ABC", "414243", "QUJD"},
        {"ABCD", "41424344", "QUJDRA=="},
        {std::string("\x00\xff\x10\xfb\xef\xbe", 6), "00ff10fbefbe", "AP8Q++++"},
        {"\xfb\xff", "fbff", "+/8="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base64);
        TBuffer b = Make(c.bytes);
        EXPECT_STREQ(b.HexEncodeA(), c.hex);
        EXPECT_EQ(std::wstring(b.HexEncode()), Widen(c.hex));
        EXPECT_STREQ(b.Base64EncodeA(), c.base64);
        EXPECT_STREQ(b.m_pCache, c.base64);
        EXPECT_EQ(std::wstring(b.Base64Encode()), Widen(c.base64));

        unsigned char out[64];
        // The returned length leaves out the terminator, 8 for "QUJDRA==", yet the next check
        // needs that terminator to be written.
        EXPECT_EQ(TCommon::Base64EncodeBlock(out, b.GetData(), int(b.GetLength())), int(strlen(c.base64)));
        EXPECT_STREQ(reinterpret_cast<char*>(out), c.base64);
    }

    TBuffer empty;
    EXPECT_EQ(empty.HexEncodeA(), nullptr);
    EXPECT_EQ(empty.HexEncode(), nullptr);
    EXPECT_EQ(empty.Base64EncodeA(), nullptr);
    EXPECT_EQ(empty.Base64Encode(), nullptr);
    // The filler shows that even an empty input writes a terminator at out[0].
    unsigned char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(TCommon::Base64EncodeBlock(out, nullptr, 0), 0);
    EXPECT_EQ(out[0], 0);
}

TEST(Codec, HexDecodeTable)
{
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;  // content afterwards (old content "old" on failure)
    } cases[] = {
        {"00ff7f", true, std::string("\x00\xff\x7f", 3)},
        {"ABCDEF", true, "\xab\xcd\xef"},
        {"aBcD", true, "\xab\xcd"},
        {"", true, ""},
        {"abc", false, "old"},
        {"0g", false, "old"},
        {"12 4", false, "old"},
        {"0x12", false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TBuffer narrow = Make("old");
        // Fills the cache with "6f6c64", the hex of "old", so that a failed decode can be seen to
        // keep it.
        narrow.HexEncodeA();
        EXPECT_EQ(narrow.HexDecode(c.text), c.ok);
        EXPECT_EQ(Bytes(narrow), c.bytes);
        if (!c.ok) {
            EXPECT_STREQ(narrow.m_pCache, "6f6c64");
        }

        TBuffer wide = Make("old");
        EXPECT_EQ(wide.HexDecode(Widen(c.text).c_str()), c.ok);
        EXPECT_EQ(Bytes(wide), c.bytes);
    }
    TBuffer b = Make("old");
    EXPECT_FALSE(b.HexDecode(L"4\x0130"));  // a wide character whose low byte is a digit
    EXPECT_EQ(Bytes(b), "old");
}

TEST(Codec, Base64DecodeTable)
{
    // In "QR==" the letters stand for 010000 and 010001. The first eight bits are 01000001, "A",
    // and the four left over, 0001, are the stray ones.
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;  // content afterwards (old content "old" on failure)
    } cases[] = {
        {"QUJD", true, "ABC"},
        {"QQ==", true, "A"},
        {"QUI=", true, "AB"},
        {"QUJDRA==", true, "ABCD"},
        {" \tQUJD", true, "ABC"},          // leading spaces and tabs skipped
        {"QUJD  ", true, "ABC"},           // trailing whitespace ignored
        {"QUJD\r\n", true, "ABC"},
        {"QUJD-", true, "ABC"},
        {"QUJD\n\n\n", true, "ABC"},
        {"   ", true, ""},                 // only spaces: empty and true
        {"QR==", true, "A"},               // stray low bits are tolerated
        {"\nQUJD", false, "old"},          // a leading line feed is not skipped
        {"QUJD QUJD", false, "old"},       // whitespace between groups
        {"QUJD\nQUJD", false, "old"},
        {"QUJ", false, "old"},
        {"QUJDR", false, "old"},
        {"", false, "old"},
        {"QQ==QUJD", false, "old"},        // "=" only as the final padding
        {"Q===", false, "old"},
        {"=QUJ", false, "old"},
        {"QQ=A", false, "old"},
        {"QU=D", false, "old"},
        {"QUJ\xc3\x84", false, "old"},     // bytes >= 0x80 are not Base64
        {"QUJ\xc1", false, "old"},         // 0xC1 & 0x7F would be 'A'
        {"QU*D", false, "old"},
        {"QUJD.", false, "old"},
    };
    for (const Case& c : cases) {
        // The quotes make leading and trailing blanks visible in a failure message.
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        TBuffer b = Make("old");
        b.Base64EncodeA();
        EXPECT_EQ(b.Base64Decode(c.text.c_str()), c.ok);
        EXPECT_EQ(Bytes(b), c.bytes);
        if (c.ok) {
            // The content is new, so the text cached for "old" no longer describes it.
            EXPECT_EQ(b.m_pCache, nullptr);
        } else {
            // "b2xk" is the Base64 of "old", cached by the call before the decode.
            EXPECT_STREQ(b.m_pCache, "b2xk");
        }

        TBuffer w = Make("old");
        EXPECT_EQ(w.Base64Decode(Widen(c.text).c_str()), c.ok);
        EXPECT_EQ(Bytes(w), c.bytes);
    }
    TBuffer b = Make("old");
    EXPECT_FALSE(b.Base64Decode(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(b.Base64Decode(static_cast<const wchar_t*>(nullptr)));
    EXPECT_FALSE(b.Base64Decode(L"QUJ\x00C4"));  // U+00C4 is not Base64 either
    EXPECT_FALSE(b.Base64Decode(L"QUJ\xD800"));  // a surrogate is dropped, leaving 3 characters
    EXPECT_EQ(Bytes(b), "old");
}

// The argument points into the buffer's own cached text. A decoder must therefore finish reading
// before it drops the cache or replaces the content.
TEST(Codec, DecodeItsOwnCachedText)
{
    // The explicit length keeps the zero byte, which would otherwise end the string after four
    // bytes.
    const std::string bytes("\x01\x02\xfe\xff\x00z", 6);
    TBuffer b = Make(bytes);
    EXPECT_TRUE(b.HexDecode(b.HexEncodeA()));
    EXPECT_EQ(Bytes(b), bytes);
    EXPECT_TRUE(b.HexDecode(b.HexEncode()));
    EXPECT_EQ(Bytes(b), bytes);
    EXPECT_TRUE(b.Base64Decode(b.Base64EncodeA()));
    EXPECT_EQ(Bytes(b), bytes);
    EXPECT_TRUE(b.Base64Decode(b.Base64Encode()));
    EXPECT_EQ(Bytes(b), bytes);
}

TEST(Codec, DecodeBlockCounts)
{
    unsigned char out[16];
    const unsigned char* text = reinterpret_cast<const unsigned char*>("QUJDRA==");
    // Two groups give 6 bytes less 2 for the padding, so 4. The first group alone gives 3, six
    // characters are no whole number of groups and give -1, and no input gives 0.
    EXPECT_EQ(TCommon::Base64DecodeBlock(out, text, 8), 4);
    EXPECT_EQ(TCommon::Base64DecodeBlock(out, text, 4), 3);
    EXPECT_EQ(TCommon::Base64DecodeBlock(out, text, 6), -1);
    EXPECT_EQ(TCommon::Base64DecodeBlock(out, text, 0), 0);
}

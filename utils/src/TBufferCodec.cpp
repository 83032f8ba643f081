// Hex and Base64 members of TBuffer and the Base64 block functions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "TBuffer.h"
#include "TextCodec.h"

namespace TCommon {

namespace {

// The position of a character is its six-bit value. EncodeBlock indexes this string and AsciiTable
// inverts it, so encoding and decoding stay in step when both use it.
const char data_bin2ascii[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character classes besides the values 0..63 of the alphabet.
enum : unsigned char {
    // The classes lie above 63, so Base64DecodeBlock can tell a digit from anything else with one
    // comparison.
    B64_WS = 0xE0,    // space, tab
    B64_EOLN = 0xE1,  // line feed
    B64_CR = 0xE2,    // carriage return
    B64_EOF = 0xF2,   // '-'
    B64_PAD = 0xF3,   // '=' (value 0)
    B64_ERROR = 0xFF,
};

// Inverse of data_bin2ascii for seven-bit characters. The table is filled with B64_ERROR first, so
// a character that gets no entry below is refused.
struct AsciiTable {
    unsigned char cls[128];
    AsciiTable()
    {
        memset(cls, B64_ERROR, sizeof cls);
        for (int i = 0; i < 64; ++i)
            cls[static_cast<unsigned char>(data_bin2ascii[i])] = static_cast<unsigned char>(i);
        cls[' '] = cls['\t'] = B64_WS;
        cls['\n'] = B64_EOLN;
        cls['\r'] = B64_CR;
        cls['-'] = B64_EOF;
        cls['='] = B64_PAD;
    }
};
const AsciiTable data_ascii2bin;

// Bytes of 0x80 and above are never Base64 (the table covers seven bits).
unsigned char Classify(unsigned char c)
{
    return c < 0x80 ? data_ascii2bin.cls[c] : static_cast<unsigned char>(B64_ERROR);
}

// A '-' counts as trimmable, so dashes after the last group are dropped along with blanks and line
// ends; '=' does not, because it belongs to its group.
bool Trimmable(unsigned char cls)
{
    return cls == B64_WS || cls == B64_EOLN || cls == B64_CR || cls == B64_EOF;
}

// Writes EncodedSize(n) characters and a terminating zero, so out needs one byte more than that;
// the zero is not counted in the result. The bytes 4D 61 6E form 0x4D616E, which splits into 19,
// 22, 5, 46 and gives "TWFu".
size_t EncodeBlock(unsigned char* out, const unsigned char* in, size_t n)
{
    unsigned char* o = out;
    for (; n >= 3; n -= 3, in += 3) {
        uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
        *o++ = data_bin2ascii[(v >> 18) & 63];
        *o++ = data_bin2ascii[(v >> 12) & 63];
        *o++ = data_bin2ascii[(v >> 6) & 63];
        *o++ = data_bin2ascii[v & 63];
    }
    // One byte left over gives two digits and "==", two bytes give three digits and "=". A lone 4D
    // becomes 0x4D0000, so 19 and 16, and thus "TQ==".
    if (n > 0) {
        uint32_t v = uint32_t(in[0]) << 16;
        if (n == 2)
            v |= uint32_t(in[1]) << 8;
        *o++ = data_bin2ascii[(v >> 18) & 63];
        *o++ = data_bin2ascii[(v >> 12) & 63];
        *o++ = n == 2 ? data_bin2ascii[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = 0;
    return static_cast<size_t>(o - out);
}

// Rounds up to whole groups without adding to n first, which could overflow: 4 bytes give (1 + 1)
// * 4 = 8.
size_t EncodedSize(size_t n)
{
    return (n / 3 + (n % 3 ? 1 : 0)) * 4;
}

// "=" is padding only: third and fourth, or fourth, of the last group.
bool PaddingOk(const unsigned char* cls, bool lastGroup)
{
    if (cls[0] == B64_PAD || cls[1] == B64_PAD)
        return false;
    // The third character may be padding only when the fourth is too, so "TQ=x" is refused even as
    // the last group.
    if (cls[2] == B64_PAD || cls[3] == B64_PAD)
        return lastGroup && !(cls[2] == B64_PAD && cls[3] != B64_PAD);
    return true;
}

// Callers cast a plain char straight to unsigned int; a negative one turns into a huge value,
// matches no range and yields -1.
int Hex(unsigned int c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// Checks the whole text before it allocates, and calls Attach last. A refused text or failed
// allocation therefore leaves buf as it was, and text is no longer needed when Attach runs.
template <typename Ch>
bool DecodeHex(TBuffer& buf, const Ch* text)
{
    if (!text)
        return false;
    size_t n = 0;
    while (text[n])
        ++n;
    if (n % 2 != 0 || n / 2 > std::numeric_limits<unsigned int>::max())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Hex(static_cast<unsigned int>(text[i])) < 0)
            return false;
    // Empty text is a success, handled apart because malloc(0) may return null and would look like
    // a failed allocation.
    if (n == 0) {
        buf.Attach(nullptr, 0);
        return true;
    }
    unsigned char* block = static_cast<unsigned char*>(malloc(n / 2));
    if (!block)
        return false;
    for (size_t i = 0; i < n / 2; ++i)
        block[i] = static_cast<unsigned char>(Hex(static_cast<unsigned int>(text[2 * i])) << 4 |
                                              Hex(static_cast<unsigned int>(text[2 * i + 1])));
    buf.Attach(block, static_cast<unsigned int>(n / 2));
    return true;
}

// Returns zero-terminated text from malloc, or null; the caller takes ownership.
template <typename Ch>
Ch* EncodeHex(const TBuffer& buf)
{
    size_t n = buf.m_nLength;
    Ch* text = static_cast<Ch*>(malloc((2 * n + 1) * sizeof(Ch)));
    if (!text)
        return nullptr;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        text[2 * i] = static_cast<Ch>(digits[buf.m_pData[i] >> 4]);
        text[2 * i + 1] = static_cast<Ch>(digits[buf.m_pData[i] & 15]);
    }
    text[2 * n] = 0;
    return text;
}

} // namespace

// Returns the text length without the terminator, 0 with an empty text for no input, or -1 when
// the length would not fit an int. The largest n accepted with a 32-bit int is 1610612733, which
// gives 2147483644 characters.
int Base64EncodeBlock(unsigned char* out, const unsigned char* in, int n)
{
    if (n <= 0 || !in) {
        if (out)
            *out = 0;
        return 0;
    }
    if (EncodedSize(size_t(n)) > size_t(std::numeric_limits<int>::max()))
        return -1;
    return static_cast<int>(EncodeBlock(out, in, static_cast<size_t>(n)));
}

// Returns the number of bytes decoded, or -1. Groups are written as they are checked, so after -1
// out may already hold the bytes of earlier groups.
int Base64DecodeBlock(unsigned char* out, const unsigned char* in, int n)
{
    if (!in || n < 0)
        return -1;
    while (n > 0 && Classify(*in) == B64_WS) {
        ++in;
        --n;
    }
    // Stops at three characters, so four line feeds shrink to three and fail the length test
    // below, while "TWFu" with a line feed after it decodes. Line ends between groups are not
    // skipped and fail.
    while (n > 3 && Trimmable(Classify(in[n - 1])))
        --n;
    if (n % 4 != 0)
        return -1;
    int written = 0;
    for (int g = 0; g < n; g += 4) {
        unsigned char cls[4];
        for (int k = 0; k < 4; ++k) {
            cls[k] = Classify(in[g + k]);
            if (cls[k] > 63 && cls[k] != B64_PAD)
                return -1;
        }
        if (!PaddingOk(cls, g + 4 == n))
            return -1;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 6) | (cls[k] == B64_PAD ? 0u : cls[k]);
        // Three bytes are stored even for a padded group, so out must have room for them; only the
        // count is reduced. "TQ==" stores 4D 00 00 and adds 3 - 1 - 1 = 1.
        out[written] = static_cast<unsigned char>(v >> 16);
        out[written + 1] = static_cast<unsigned char>(v >> 8);
        out[written + 2] = static_cast<unsigned char>(v);
        written += 3 - (cls[2] == B64_PAD) - (cls[3] == B64_PAD);
    }
    return written;
}

// The text is kept in m_pCache, so the caller must not free it. The old cache is reset only once
// the new text exists; a failed allocation leaves it alone.
const char* TBuffer::HexEncodeA()
{
    if (m_nLength == 0)
        return nullptr;
    char* text = EncodeHex<char>(*this);
    if (!text)
        return nullptr;
    ResetCache();
    m_pCache = text;
    return text;
}

const wchar_t* TBuffer::HexEncode()
{
    if (m_nLength == 0)
        return nullptr;
    wchar_t* text = EncodeHex<wchar_t>(*this);
    if (!text)
        return nullptr;
    ResetCache();
    // Wide and narrow texts share the one cache pointer, so asking for either replaces the other.
    m_pCache = reinterpret_cast<char*>(text);
    return text;
}

bool TBuffer::HexDecode(const char* text)
{
    return DecodeHex(*this, text);
}

bool TBuffer::HexDecode(const wchar_t* text)
{
    return DecodeHex(*this, text);
}

const char* TBuffer::Base64EncodeA()
{
    if (m_nLength == 0)
        return nullptr;
    char* text = static_cast<char*>(malloc(EncodedSize(m_nLength) + 1));
    if (!text)
        return nullptr;
    EncodeBlock(reinterpret_cast<unsigned char*>(text), m_pData, m_nLength);
    ResetCache();
    m_pCache = text;
    return text;
}

const wchar_t* TBuffer::Base64Encode()
{
    if (m_nLength == 0)
        return nullptr;
    size_t n = EncodedSize(m_nLength);
    unsigned char* narrow = static_cast<unsigned char*>(malloc(n + 1));
    wchar_t* text = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
    if (!narrow || !text) {
        free(narrow);
        free(text);
        return nullptr;
    }
    EncodeBlock(narrow, m_pData, m_nLength);
    // Runs to i == n so that the terminator is widened too.
    for (size_t i = 0; i <= n; ++i)
        text[i] = narrow[i];
    free(narrow);
    ResetCache();
    m_pCache = reinterpret_cast<char*>(text);
    return text;
}

// Unlike HexDecode, empty text is a failure here; text of blanks only decodes to zero bytes and
// succeeds.
bool TBuffer::Base64Decode(const char* text)
{
    if (!text || !*text)
        return false;
    size_t n = strlen(text);
    if (n > size_t(std::numeric_limits<int>::max()))
        return false;
    // Covers three bytes for each whole group that trimming can leave. Six characters give 3 + 1 =
    // 4; one character gives 0, which is raised to 1 so that malloc does not return null for a
    // zero size.
    size_t room = n / 4 * 3 + (n % 4) * 3 / 4;
    unsigned char* block = static_cast<unsigned char*>(malloc(room ? room : 1));
    if (!block)
        return false;
    int count = Base64DecodeBlock(block, reinterpret_cast<const unsigned char*>(text), static_cast<int>(n));
    if (count < 0) {
        free(block);
        return false;
    }
    if (count == 0) {
        free(block);
        Attach(nullptr, 0);
        return true;
    }
    Attach(block, static_cast<unsigned int>(count));
    return true;
}

bool TBuffer::Base64Decode(const wchar_t* text)
{
    if (!text || !*text)
        return false;
    // text may be this buffer's own cached text: convert before dropping it.
    std::string narrow = TextCodec::WideToUtf8(text, wcslen(text));
    // This happens before the text is checked, so the cached text is gone even when decoding then
    // fails.
    ResetCache();
    return Base64Decode(narrow.c_str());
}

} // namespace TCommon

#include "PdfLexer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PdfCharacters.h"

namespace PoDoFo {

namespace {

// The grammar's limit on a name and what every reader holds of a token.
const size_t kMaxToken = 127;
// Digits of an integer every reader holds exactly (byte offsets of a file
// this layer reads take ten).
const size_t kMaxIntegerDigits = 10;
// Digits before a real's point that no reader wraps.
const size_t kMaxRealDigits = 9;
// Digits of an integer whose value is kept.
const size_t kMaxValueDigits = 18;

enum Class : unsigned char { kRegular, kSpace, kDelimiter };

const struct Classes {
    unsigned char of[256];
    signed char hex[256];
    bool inHex[256];  // what a hex string may hold: digits and white space
    Classes() {
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            of[c] = PdfCharacters::IsSpace(ch) ? kSpace : PdfCharacters::IsDelimiter(ch) ? kDelimiter : kRegular;
            hex[c] = -1;
        }
        for (int c = '0'; c <= '9'; ++c) hex[c] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) hex[c] = static_cast<signed char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) hex[c] = static_cast<signed char>(c - 'A' + 10);
        for (int c = 0; c < 256; ++c) inHex[c] = hex[c] >= 0 || of[c] == kSpace;
    }
} kClasses;

inline unsigned char ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }
inline int HexOf(char c) { return kClasses.hex[static_cast<unsigned char>(c)]; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a string may escape with a backslash, besides octal digits
// and a line feed: those every reader reads alike.
bool NamedEscape(char c) {
    switch (c) {
        case 'n': case 'r': case 't': case 'b': case 'f': case '(': case ')': case '\\':
            return true;
        default:
            return false;
    }
}

// Every "#" of the name text starts two hexadecimal digits that are not NUL.
bool EscapesComplete(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '#') continue;
        if (i + 2 >= n || HexOf(p[i + 1]) < 0 || HexOf(p[i + 2]) < 0 || (p[i + 1] == '0' && p[i + 2] == '0')) return false;
        i += 2;
    }
    return true;
}

}  // namespace

PdfLexer::Token PdfLexer::Next() {
    while (m_pos < m_to && ClassOf(m_data[m_pos]) == kSpace) ++m_pos;
    Token t;
    t.start = m_pos;
    if (m_pos >= m_to) return t;
    const char c = m_data[m_pos];
    switch (c) {
        case '%':
            while (m_pos < m_to && m_data[m_pos] != '\r' && m_data[m_pos] != '\n') ++m_pos;
            t.kind = Kind::Comment;
            break;
        case '(':
            ReadString(&t);
            break;
        case '<':
            if (m_pos + 1 < m_to && m_data[m_pos + 1] == '<') {
                m_pos += 2;
                t.kind = Kind::DictOpen;
            } else {
                SkipHexString(&t);
            }
            break;
        case '>':
            if (m_pos + 1 < m_to && m_data[m_pos + 1] == '>') {
                m_pos += 2;
                t.kind = Kind::DictClose;
            } else {
                ++m_pos;
                t.kind = Kind::Stray;
                t.wellFormed = false;
            }
            break;
        case '[':
            ++m_pos;
            t.kind = Kind::ArrayOpen;
            break;
        case ']':
            ++m_pos;
            t.kind = Kind::ArrayClose;
            break;
        case '/': {
            ++m_pos;
            SkipRegular();
            t.kind = Kind::Name;
            const char* text = m_data + t.start + 1;
            const size_t len = m_pos - t.start - 1;
            t.escaped = std::memchr(text, '#', len) != nullptr;
            t.wellFormed = len > 0 && len <= kMaxToken && (!t.escaped || EscapesComplete(text, len));
            break;
        }
        case ')': case '{': case '}':
            ++m_pos;
            t.kind = Kind::Stray;
            t.wellFormed = false;
            break;
        default:
            SkipRegular();
            Classify(&t);
            break;
    }
    t.end = m_pos;
    return t;
}

PdfLexer::Token PdfLexer::NextValue() {
    Token t = Next();
    while (t.kind == Kind::Comment) t = Next();
    return t;
}

void PdfLexer::SkipRegular() {
    while (m_pos < m_to && ClassOf(m_data[m_pos]) == kRegular) ++m_pos;
}

// Integers and reals of the grammar's shape; any other run of regular
// characters is a keyword, ill formed where it starts like a number.
void PdfLexer::Classify(Token* t) const {
    const char* p = m_data + t->start;
    const size_t n = m_pos - t->start;
    t->kind = Kind::Keyword;
    if (!IsDigit(*p) && *p != '+' && *p != '-' && *p != '.') {
        t->wellFormed = n <= kMaxToken;
        return;
    }
    const bool sign = *p == '+' || *p == '-';
    size_t i = sign ? 1 : 0;
    size_t before = 0, after = 0;
    long long value = 0;
    for (; i < n && IsDigit(p[i]); ++i, ++before)
        if (before < kMaxValueDigits) value = value * 10 + (p[i] - '0');
    const bool point = i < n && p[i] == '.';
    if (point)
        for (++i; i < n && IsDigit(p[i]); ++i) ++after;
    const bool numeric = sign || point || before > 0;
    if (i != n || before + after == 0) {
        // "1e5", "-1000.5.", "1-2", "--5", ".": read differently by each reader.
        t->wellFormed = !numeric && n <= kMaxToken;
        return;
    }
    if (point) {
        t->kind = Kind::Real;
        t->wellFormed = before <= kMaxRealDigits && n <= kMaxToken;
        return;
    }
    t->kind = Kind::Integer;
    t->wellFormed = before <= kMaxIntegerDigits;
    if (before <= kMaxValueDigits) t->value = *p == '-' ? -value : value;
}

// To the balancing ")"; well formed when closed with only named escapes
// and no bare carriage return (one reader makes it a line feed).
void PdfLexer::ReadString(Token* t) {
    t->kind = Kind::String;
    int depth = 0;
    bool closed = false, strict = true;
    while (m_pos < m_to) {
        const char c = m_data[m_pos++];
        if (c == '\\') {
            t->escaped = true;
            if (m_pos >= m_to) break;
            const char e = m_data[m_pos++];
            if (!NamedEscape(e) && !(e >= '0' && e <= '7') && e != '\n') strict = false;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                closed = true;
                break;
            }
        } else if (c == '\r') {
            strict = false;
        }
    }
    t->closed = closed;
    t->wellFormed = closed && strict;
}

// To ">"; whether only hexadecimal digits and white space lie before it
// is looked at by WellFormed.
void PdfLexer::SkipHexString(Token* t) {
    t->kind = Kind::HexString;
    ++m_pos;
    const void* close = std::memchr(m_data + m_pos, '>', m_to - m_pos);
    m_pos = close ? static_cast<size_t>(static_cast<const char*>(close) - m_data) + 1 : m_to;
    t->closed = close != nullptr;
    t->wellFormed = t->closed;
}

bool PdfLexer::WellFormed(const Token& t) const {
    if (t.kind != Kind::HexString || !t.wellFormed) return t.wellFormed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data + t.start + 1);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(m_data + t.end - 1);
#if defined(__SSE2__)
    // A signature's contents are kilobytes of digits: sixteen bytes at a
    // time while they are all digits or letters A to F (any case); a block
    // holding anything else is looked at byte by byte below.
    const __m128i zero = _mm_set1_epi8('0' - 1), nine = _mm_set1_epi8('9' + 1);
    const __m128i a = _mm_set1_epi8('a' - 1), f = _mm_set1_epi8('f' + 1), lower = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, zero), _mm_cmplt_epi8(v, nine));
        const __m128i folded = _mm_or_si128(v, lower);
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, a), _mm_cmplt_epi8(folded, f));
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) break;
        p += 16;
    }
#endif
    while (p < end && kClasses.inHex[*p]) ++p;
    return p == end;
}

const signed char* PdfLexer::HexDigits() { return kClasses.hex; }

bool PdfLexer::IsUnsigned(const Token& t) const {
    return t.kind == Kind::Integer && IsDigit(m_data[t.start]) && t.end - t.start <= kMaxValueDigits;
}

std::string PdfLexer::NameText(const char* text, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '#' && i + 2 < len && HexOf(text[i + 1]) >= 0 && HexOf(text[i + 2]) >= 0) {
            out += static_cast<char>(HexOf(text[i + 1]) << 4 | HexOf(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string PdfLexer::ReadName(const char* data, size_t size, size_t* at) {
    size_t end = *at;
    while (end < size && ClassOf(data[end]) == kRegular) ++end;
    const std::string name = NameText(data + *at, end - *at);
    *at = end;
    return name;
}

// As three tokens read it, byte by byte (every entry of a table is read so):
// two unsigned integers, the first well formed, each ended by white space.
bool PdfLexer::Header(const char* data, size_t size, size_t at, long long* number, long long* generation,
                      size_t* end) {
    const long long kMaxGeneration = 65535;
    long long fields[2];
    size_t digits[2];
    for (int i = 0; i < 2; ++i) {
        while (at < size && ClassOf(data[at]) == kSpace) ++at;
        const size_t from = at;
        fields[i] = 0;
        while (at < size && IsDigit(data[at]) && at - from < kMaxValueDigits) fields[i] = fields[i] * 10 + (data[at++] - '0');
        digits[i] = at - from;
        if (digits[i] == 0 || at >= size || ClassOf(data[at]) != kSpace) return false;
    }
    while (at < size && ClassOf(data[at]) == kSpace) ++at;
    if (digits[0] > kMaxIntegerDigits || fields[1] > kMaxGeneration || size - at < 3 ||
        std::memcmp(data + at, "obj", 3) != 0 || (at + 3 < size && ClassOf(data[at + 3]) == kRegular))
        return false;
    *number = fields[0];
    *generation = fields[1];
    *end = at + 3;
    return true;
}

bool PdfLexer::DataStart(const char* data, size_t size, size_t keywordEnd, size_t* start) {
    size_t at = keywordEnd;
    if (at < size && data[at] == '\r') ++at;
    if (at >= size || data[at] != '\n') return false;
    *start = at + 1;
    return true;
}

bool PdfLexer::DataEnd(const char* data, size_t size, size_t start, long long length, size_t* end) {
    static const char kEnd[] = "endstream";
    const size_t n = sizeof(kEnd) - 1;
    if (length < 0 || start > size || static_cast<unsigned long long>(length) > size - start) return false;
    size_t at = start + static_cast<size_t>(length);
    while (at < size && ClassOf(data[at]) == kSpace) ++at;
    if (size - at < n || std::memcmp(data + at, kEnd, n) != 0) return false;
    at += n;
    if (at < size && ClassOf(data[at]) == kRegular) return false;
    *end = at;
    return true;
}

}  // namespace PoDoFo

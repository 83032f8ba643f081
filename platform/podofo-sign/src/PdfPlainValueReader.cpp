#include "PdfPlainValueReader.h"

#include "PdfCharacters.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace PoDoFo {

namespace {

// Far below the library's own limit, which also counts the nesting of
// whatever is being read when this object is loaded.
const int kMaxDepth = 32;
// Far below the library's token buffer, so that no token is split.
const size_t kMaxToken = 127;

using PdfCharacters::IsDelimiter;
using PdfCharacters::IsSpace;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digit values; white space the library skips in hex strings; -1 else.
const signed char kHexSpace = -2, kHexOther = -1;
const struct HexTable {
    signed char value[256];
    HexTable() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                       : IsSpace(static_cast<char>(c)) ? kHexSpace
                                                                : kHexOther;
    }
} kHex;

bool AllDigits(const char* p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!IsDigit(p[i])) return false;
    return true;
}

class Reader {
public:
    Reader(const char* data, size_t size, size_t at) : m_data(data), m_size(size), m_pos(at) {}

    bool Object(PdfVariant* value, size_t* streamAt) {
        if (!Value(value, 0)) return false;
        Token t;
        if (!Next(&t) || t.kind != Token::Regular) return false;
        if (Is(t, "endobj")) {
            *streamAt = PdfPlainValueReader::kNoStream;
            return true;
        }
        if (Is(t, "stream") && value->IsDictionary()) {
            *streamAt = m_pos;
            return true;
        }
        return false;
    }

private:
    struct Token {
        enum Kind { Regular, DictOpen, DictClose, ArrayOpen, ArrayClose, Name, HexOpen, StringOpen };
        Kind kind;
        const char* text;  // Regular and Name: the characters (after '/')
        size_t len;
    };

    // As the library makes a name of a token: "#xx" unescaped.
    static PdfName NameOf(const Token& t) {
        if (!std::memchr(t.text, '#', t.len)) return PdfName(t.text, static_cast<long>(t.len));
        return PdfName::FromEscaped(std::string(t.text, t.len));
    }

    static bool Is(const Token& t, const char* word) {
        return t.len == std::strlen(word) && std::memcmp(t.text, word, t.len) == 0;
    }

    // The next token as the library's tokenizer cuts it; false for what
    // it cuts or reads in a way of its own.
    bool Next(Token* t) {
        while (m_pos < m_size && IsSpace(m_data[m_pos])) ++m_pos;
        if (m_pos >= m_size) return false;
        const char c = m_data[m_pos];
        if (c == '<') {
            if (m_pos + 1 < m_size && m_data[m_pos + 1] == '<') {
                m_pos += 2;
                t->kind = Token::DictOpen;
            } else {
                ++m_pos;
                t->kind = Token::HexOpen;
            }
            return true;
        }
        if (c == '>') {
            if (m_pos + 1 >= m_size || m_data[m_pos + 1] != '>') return false;
            m_pos += 2;
            t->kind = Token::DictClose;
            return true;
        }
        if (c == '[' || c == ']' || c == '(') {
            ++m_pos;
            t->kind = c == '[' ? Token::ArrayOpen : c == ']' ? Token::ArrayClose : Token::StringOpen;
            return true;
        }
        if (c == '/') {
            ++m_pos;
            if (!Run(t) || t->len == 0) return false;  // an empty name is read apart
            t->kind = Token::Name;
            return true;
        }
        if (IsDelimiter(c)) return false;  // ) { } %
        if (!Run(t)) return false;
        t->kind = Token::Regular;
        return true;
    }

    // Regular characters from here.
    bool Run(Token* t) {
        t->text = m_data + m_pos;
        while (m_pos < m_size && !PdfCharacters::EndsToken(m_data[m_pos])) ++m_pos;
        t->len = static_cast<size_t>(m_data + m_pos - t->text);
        return t->len <= kMaxToken;
    }

    bool Value(PdfVariant* out, int depth) {
        if (depth > kMaxDepth) return false;
        Token t;
        if (!Next(&t)) return false;
        switch (t.kind) {
            case Token::Regular: return Word(t, out);
            case Token::Name: *out = NameOf(t); return true;
            case Token::DictOpen: return Dictionary(out, depth);
            case Token::ArrayOpen: return Array(out, depth);
            case Token::HexOpen: return HexString(out);
            case Token::StringOpen: return LiteralString(out);
            default: return false;
        }
    }

    bool Word(const Token& t, PdfVariant* out) {
        if (Is(t, "null")) return *out = PdfVariant(), true;
        if (Is(t, "true")) return *out = PdfVariant(true), true;
        if (Is(t, "false")) return *out = PdfVariant(false), true;
        const char* p = t.text;
        size_t n = t.len;
        const bool sign = *p == '+' || *p == '-';
        const char* digits = sign ? p + 1 : p;
        const size_t digitsLen = sign ? n - 1 : n;
        const char* dot = static_cast<const char*>(std::memchr(digits, '.', digitsLen));
        if (dot) {
            const size_t before = static_cast<size_t>(dot - digits), after = digitsLen - before - 1;
            if ((before && !AllDigits(digits, before)) || (after && !AllDigits(dot + 1, after)) || before + after == 0)
                return false;
            // As the library reads reals: a stream in the "C" locale.
            std::istringstream in(std::string(p, n));
            in.imbue(std::locale::classic());
            double d;
            if (!(in >> d)) return false;
            *out = PdfVariant(d);
            return true;
        }
        if (!AllDigits(digits, digitsLen) || digitsLen > 18) return false;
        const long long number = std::strtoll(p, nullptr, 10);
        // "N G R" is a reference; the library looks two tokens ahead.
        const size_t after = m_pos;
        Token second, third;
        // A second token that does not start like a number ends the look.
        if (Next(&second) && second.kind == Token::Regular &&
            (IsDigit(*second.text) || *second.text == '+' || *second.text == '-') && Next(&third) &&
            third.kind == Token::Regular && Is(third, "R")) {
            // The library takes whatever number the second token starts with.
            if (!AllDigits(second.text, second.len) || sign || digitsLen > 10 || number > UINT_MAX || second.len > 5)
                return false;
            const long gen = std::strtol(std::string(second.text, second.len).c_str(), nullptr, 10);
            if (gen > 0xFFFF) return false;
            *out = PdfReference(static_cast<unsigned int>(number), static_cast<pdf_uint16>(gen));
            return true;
        }
        m_pos = after;
        *out = PdfVariant(static_cast<pdf_int64>(number));
        return true;
    }

    // Containers are filled in place: a page tree's kids are not copied
    // item by item as the library's parser copies them.
    bool Dictionary(PdfVariant* out, int depth) {
        *out = PdfDictionary();
        PdfDictionary& dict = out->GetDictionary();
        for (;;) {
            Token t;
            if (!Next(&t)) return false;
            if (t.kind == Token::DictClose) break;
            if (t.kind != Token::Name) return false;
            const PdfName key = NameOf(t);
            // A key named twice is resolved in a way of its own (the last hex
            // "Contents" wins over any later value).
            if (dict.HasKey(key)) return false;
            dict.AddKey(key, PdfObject());
            if (!Value(dict.GetKey(key), depth + 1)) return false;
        }
        return true;
    }

    bool Array(PdfVariant* out, int depth) {
        *out = PdfArray();
        PdfArray& array = out->GetArray();
        for (;;) {
            const size_t before = m_pos;
            Token t;
            if (!Next(&t)) return false;
            if (t.kind == Token::ArrayClose) break;
            m_pos = before;
            array.push_back(PdfObject());
            if (!Value(&array.back(), depth + 1)) return false;
        }
        return true;
    }

    // Hex digits and white space up to '>', decoded as the library decodes
    // them (an odd last digit is followed by a 0). It then makes the string
    // from the bytes as from a literal one, but for the bytes FF FE, which a
    // literal string takes as little-endian text and a hex one does not.
    bool HexString(PdfVariant* out) {
        // Only digits and white space up to '>' (checked before anything
        // is made, however far a '>' may be).
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data + m_pos);
        const unsigned char* end = p;
        const unsigned char* const last = reinterpret_cast<const unsigned char*>(m_data + m_size);
        while (end < last && kHex.value[*end] != kHexOther) ++end;
        if (end == last || *end != '>') return false;
        const char* close = reinterpret_cast<const char*>(end);
        std::string bytes(static_cast<size_t>(end - p) / 2 + 1, '\0');
        size_t n = 0;
        int high = -1;
        for (; p < end; ++p) {
            const signed char v = kHex.value[*p];
            if (v == kHexSpace) continue;
            if (high < 0) {
                high = v;
            } else {
                bytes[n++] = static_cast<char>(high << 4 | v);
                high = -1;
            }
        }
        if (high >= 0) bytes[n++] = static_cast<char>(high << 4);
        bytes.resize(n);
        m_pos = static_cast<size_t>(close - m_data) + 1;
        if (n >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return false;
        *out = PdfString(bytes.data(), static_cast<pdf_long>(n), true);
        return true;
    }

    // Bytes up to the unbalanced ')', none of them an escape.
    bool LiteralString(PdfVariant* out) {
        const size_t start = m_pos;
        int balance = 0;
        for (;;) {
            if (m_pos >= m_size) return false;
            const char c = m_data[m_pos];
            if (c == '\\') return false;
            ++m_pos;
            if (c == ')' && balance == 0) break;
            if (c == '(') ++balance;
            if (c == ')') --balance;
        }
        const size_t len = m_pos - 1 - start;
        *out = len ? PdfString(m_data + start, static_cast<pdf_long>(len)) : PdfString("");
        return true;
    }

    const char* m_data;
    size_t m_size;
    size_t m_pos;
};

}  // namespace

bool PdfPlainValueReader::Read(const char* data, size_t size, size_t at, PdfVariant* value, size_t* streamAt) {
    if (!value || !streamAt) return false;
    return Read(data, size, at, [&](const PdfVariant& read, size_t stream) {
        *value = read;
        *streamAt = stream;
    });
}

bool PdfPlainValueReader::Read(const char* data, size_t size, size_t at,
                               const std::function<void(const PdfVariant& value, size_t streamAt)>& use) {
    if (!data || at > size) return false;
    try {
        PdfVariant read;
        size_t streamAt = kNoStream;
        if (!Reader(data, size, at).Object(&read, &streamAt)) return false;
        use(read, streamAt);
        return true;
    } catch (const PdfError&) {
        return false;  // the library then parses it and reports what it finds
    }
}

}  // namespace PoDoFo

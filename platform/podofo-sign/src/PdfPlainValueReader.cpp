#include "PdfPlainValueReader.h"

#include "PdfLexer.h"

#include <climits>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

namespace PoDoFo {

namespace {

// Far below the library's own limit, which also counts the nesting of
// whatever is being read when this object is loaded.
const int kMaxDepth = 32;
// Far below the library's token buffer, so that no token is split.
const size_t kMaxToken = 127;
// Digits of a generation the library keeps as written.
const size_t kMaxGenerationDigits = 5;

using Kind = PdfLexer::Kind;
using Token = PdfLexer::Token;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Reader {
public:
    Reader(const char* data, size_t size, size_t at) : m_data(data), m_lex(data, at, size) {}

    bool Object(PdfVariant* value, size_t* streamAt) {
        if (!Value(value, 0)) return false;
        Token t;
        if (!Next(&t)) return false;
        if (m_lex.Is(t, "endobj")) {
            *streamAt = PdfPlainValueReader::kNoStream;
            return true;
        }
        if (m_lex.Is(t, "stream") && value->IsDictionary()) {
            *streamAt = t.end;
            return true;
        }
        return false;
    }

private:
    // Integers, reals and keywords: the library's tokens of regular characters.
    static bool Regular(const Token& t) {
        return t.kind == Kind::Integer || t.kind == Kind::Real || t.kind == Kind::Keyword;
    }

    // The next token when it is well formed and the library reads it as
    // this reader does; false for comments, strays and long tokens. A
    // literal string needs only be closed: the library keeps its bytes.
    bool Next(Token* t) {
        *t = m_lex.Next();
        if (t->kind == Kind::String) return t->closed;
        if (t->kind == Kind::End || t->kind == Kind::Comment || !m_lex.WellFormed(*t)) return false;
        return !Regular(*t) || t->end - t->start <= kMaxToken;
    }

    // As the library makes a name of a token: "#xx" unescaped.
    PdfName NameOf(const Token& t) const {
        if (!t.escaped) return PdfName(m_lex.Text(t) + 1, static_cast<long>(t.end - t.start - 1));
        return PdfName(m_lex.NameText(t));
    }

    bool Value(PdfVariant* out, int depth) {
        if (depth > kMaxDepth) return false;
        Token t;
        if (!Next(&t)) return false;
        switch (t.kind) {
            case Kind::Integer: return Integer(t, out);
            case Kind::Real: return Real(t, out);
            case Kind::Keyword: return Word(t, out);
            case Kind::Name: *out = NameOf(t); return true;
            case Kind::DictOpen: return Dictionary(out, depth);
            case Kind::ArrayOpen: return Array(out, depth);
            case Kind::HexString: return HexString(t, out);
            case Kind::String: return LiteralString(t, out);
            default: return false;
        }
    }

    bool Word(const Token& t, PdfVariant* out) {
        if (m_lex.Is(t, "null")) return *out = PdfVariant(), true;
        if (m_lex.Is(t, "true")) return *out = PdfVariant(true), true;
        if (m_lex.Is(t, "false")) return *out = PdfVariant(false), true;
        return false;
    }

    // As the library reads reals: a stream in the "C" locale.
    bool Real(const Token& t, PdfVariant* out) {
        std::istringstream in(std::string(m_lex.Text(t), t.end - t.start));
        in.imbue(std::locale::classic());
        double d;
        if (!(in >> d)) return false;
        *out = PdfVariant(d);
        return true;
    }

    bool Integer(const Token& t, PdfVariant* out) {
        const char* text = m_lex.Text(t);
        const bool sign = !IsDigit(*text);
        // "N G R" is a reference; the library looks two tokens ahead.
        const size_t after = m_lex.Pos();
        Token second, third;
        // A second token that does not start like a number ends the look.
        if (Next(&second) && Regular(second) && (IsDigit(*m_lex.Text(second)) || *m_lex.Text(second) == '+' ||
                                                 *m_lex.Text(second) == '-') &&
            Next(&third) && m_lex.Is(third, "R")) {
            // The library takes whatever number the second token starts with.
            if (!m_lex.IsUnsigned(second) || sign || t.value > UINT_MAX ||
                second.end - second.start > kMaxGenerationDigits || second.value > 0xFFFF)
                return false;
            *out = PdfReference(static_cast<unsigned int>(t.value), static_cast<pdf_uint16>(second.value));
            return true;
        }
        m_lex.Seek(after);
        *out = PdfVariant(static_cast<pdf_int64>(t.value));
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
            if (t.kind == Kind::DictClose) break;
            if (t.kind != Kind::Name) return false;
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
            const size_t before = m_lex.Pos();
            Token t;
            if (!Next(&t)) return false;
            if (t.kind == Kind::ArrayClose) break;
            m_lex.Seek(before);
            array.push_back(PdfObject());
            if (!Value(&array.back(), depth + 1)) return false;
        }
        return true;
    }

    // Hex digits and white space up to '>', decoded as the library decodes
    // them (an odd last digit is followed by a 0). It then makes the string
    // from the bytes as from a literal one, but for the bytes FF FE, which a
    // literal string takes as little-endian text and a hex one does not.
    bool HexString(const Token& t, PdfVariant* out) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data + t.start + 1);
        const unsigned char* end = reinterpret_cast<const unsigned char*>(m_data + t.end - 1);
        std::string bytes(static_cast<size_t>(end - p) / 2 + 1, '\0');
        const signed char* digits = PdfLexer::HexDigits();
        size_t n = 0;
        int high = -1;
        for (; p < end; ++p) {
            const signed char v = digits[*p];
            if (v < 0) continue;  // white space
            if (high < 0) {
                high = v;
            } else {
                bytes[n++] = static_cast<char>(high << 4 | v);
                high = -1;
            }
        }
        if (high >= 0) bytes[n++] = static_cast<char>(high << 4);
        bytes.resize(n);
        if (n >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return false;
        *out = PdfString(bytes.data(), static_cast<pdf_long>(n), true);
        return true;
    }

    // The bytes between the parentheses, none of them an escape.
    bool LiteralString(const Token& t, PdfVariant* out) {
        if (t.escaped) return false;
        const size_t len = t.end - t.start - 2;
        *out = len ? PdfString(m_data + t.start + 1, static_cast<pdf_long>(len)) : PdfString("");
        return true;
    }

    const char* m_data;
    PdfLexer m_lex;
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

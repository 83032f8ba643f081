#ifndef PDF_LEXER_H
#define PDF_LEXER_H

#include <cstddef>
#include <cstring>
#include <string>

namespace PoDoFo {

// The tokens of PDF syntax in bytes held in memory, cut as the grammar
// cuts them. Each token tells whether it is well formed, that is spelt so
// that every reader reads it alike: a number of the grammar's shape within
// what every reader holds exactly, a name whose every "#" starts an escape
// of two hexadecimal digits other than NUL, a string closed and holding
// only the escapes the grammar names and no bare carriage return, a hex
// string of hexadecimal digits and white space, no token of regular
// characters longer than 127 bytes. Readers that must not guess take only
// well formed tokens; scanning readers step over the others as readers do.
class PdfLexer {
public:
    enum class Kind : unsigned char {
        End,        // no byte left
        Integer,    // [+-]digits
        Real,       // [+-]digits.digits, a digit on either side of the point
        Name,       // "/" and its regular characters
        String,     // "(" to its balancing ")"
        HexString,  // "<" to ">"
        ArrayOpen,
        ArrayClose,
        DictOpen,
        DictClose,
        Keyword,    // any other run of regular characters
        Comment,    // "%" to the end of its line
        Stray,      // ")", ">", "{" or "}" standing alone
    };
    struct Token {
        size_t start = 0;
        size_t end = 0;
        long long value = 0;  // an Integer's, when it has at most 18 digits
        Kind kind = Kind::End;
        // For a HexString only whether it is closed: its digits are looked
        // at by WellFormed (scanning readers step over it with no look).
        bool wellFormed = true;
        bool escaped = false;  // a String holding "\", a Name holding "#"
        bool closed = true;    // a String or HexString ended by its delimiter
    };

    // The bytes [from, to) of `data`.
    PdfLexer(const char* data, size_t from, size_t to) : m_data(data), m_pos(from), m_to(to) {}

    // The next token, white space skipped; comments are tokens.
    Token Next();
    // The next token that is not a comment.
    Token NextValue();
    size_t Pos() const { return m_pos; }
    void Seek(size_t at) { m_pos = at < m_to ? at : m_to; }
    size_t Limit() const { return m_to; }

    // `t` is well formed (a hex string's digits looked at now).
    bool WellFormed(const Token& t) const;
    // `t` is the keyword `word`.
    template <size_t N>
    bool Is(const Token& t, const char (&word)[N]) const {
        return t.kind == Kind::Keyword && t.end - t.start == N - 1 && std::memcmp(m_data + t.start, word, N - 1) == 0;
    }
    // `t` is an Integer written with digits only (no sign), its value known.
    bool IsUnsigned(const Token& t) const;
    const char* Text(const Token& t) const { return m_data + t.start; }
    // The name a Name token spells, "#xx" escapes read (a "#" that starts
    // none stays as written).
    std::string NameText(const Token& t) const { return NameText(m_data + t.start + 1, t.end - t.start - 1); }
    static std::string NameText(const char* text, size_t len);

    // The value of each byte as a hexadecimal digit, -1 for other bytes.
    static const signed char* HexDigits();

    // The name whose characters start at `*at` (just after its "/") in
    // `size` bytes, as NameText reads it; `*at` is left where it ends.
    static std::string ReadName(const char* data, size_t size, size_t* at);

    // The header "N G obj" at `at` (after white space), N and G unsigned
    // well formed integers, G at most 65535; `*end` is just after "obj".
    static bool Header(const char* data, size_t size, size_t at, long long* number, long long* generation, size_t* end);

    // Stream data, strictly: the keyword "stream" that ends at `keywordEnd`
    // is followed by CR LF or LF, after which the data starts (`*start`).
    static bool DataStart(const char* data, size_t size, size_t keywordEnd, size_t* start);
    // The `length` bytes of data from `start` are followed by white space
    // and the keyword "endstream", which ends at `*end`.
    static bool DataEnd(const char* data, size_t size, size_t start, long long length, size_t* end);

private:
    void SkipRegular();
    void ReadString(Token* t);
    void SkipHexString(Token* t);
    void Classify(Token* t) const;

    const char* m_data;
    size_t m_pos;
    size_t m_to;
};

}  // namespace PoDoFo

#endif

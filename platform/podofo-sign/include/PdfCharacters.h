#ifndef PDF_CHARACTERS_H
#define PDF_CHARACTERS_H

namespace PoDoFo {

// The character classes of PDF syntax, as the object library's tokenizer
// knows them (NUL and form feed are white space).
namespace PdfCharacters {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

inline bool IsDelimiter(char c) {
    switch (c) {
        case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
            return true;
        default:
            return false;
    }
}

// Ends a token of regular characters.
inline bool EndsToken(char c) { return IsSpace(c) || IsDelimiter(c); }

}  // namespace PdfCharacters

}  // namespace PoDoFo

#endif

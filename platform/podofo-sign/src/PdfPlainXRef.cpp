/*
 * Reads a classic cross-reference table from raw bytes, accepting the fixed layout and returning
 * false for any deviation instead of repairing it. Tail yields the table's offset from the end of
 * the file; Subsections walks from "xref" to "trailer" and hands each run of entries to a
 * callback; Table supplies such a callback, which decodes entries with ReadEntry into the caller's
 * vector. State lives in the arguments, so a caller that gets false must discard what the output
 * vector received.
 */
#include "PdfPlainXRef.h"

#include "PdfCharacters.h"
#include "PdfLexer.h"

#include <algorithm>
#include <cstring>

namespace PoDoFo {

namespace {

// Bytes before the last "%%EOF" in which the library looks for
// "startxref" and for the trailer.
const size_t kTailSearch = 512;
// The window ends a few bytes after where "%%EOF" starts: a keyword this
// close to the window's start could fall outside it, and is not taken.
const size_t kTailMargin = 32;
const size_t kMaxOffsetDigits = 10;
const size_t kMaxGenerationDigits = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
using PdfCharacters::EndsToken;

// Testing `at <= len` first keeps `len - at` from wrapping to a huge size when the position is
// past the end.
bool At(const char* data, size_t len, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    return at <= len && len - at >= n && std::memcmp(data + at, word, n) == 0;
}

// Digits at *at (1 to `max` of them); moves past them.
bool Digits(const char* data, size_t len, size_t* at, size_t max, unsigned long long* value) {
    size_t n = 0;
    unsigned long long v = 0;
    while (*at + n < len && IsDigit(data[*at + n]) && n < max) v = v * 10 + static_cast<unsigned>(data[*at + n++] - '0');
    // A digit left over after `max` fails the read instead of splitting the number: with a limit
    // of 10, "12345678901" is refused, not read as 1234567890.
    if (n == 0 || (*at + n < len && IsDigit(data[*at + n]))) return false;
    *at += n;
    *value = v;
    return true;
}

// Spaces or tabs, then one line end.
bool LineEnd(const char* data, size_t len, size_t* at) {
    while (*at < len && (data[*at] == ' ' || data[*at] == '\t')) ++*at;
    // The pair is tested before a single byte; otherwise "\r" alone would match and leave "\n"
    // where Subsections expects the next digit.
    if (At(data, len, *at, "\r\n")) {
        *at += 2;
        return true;
    }
    if (*at < len && (data[*at] == '\r' || data[*at] == '\n')) {
        ++*at;
        return true;
    }
    return false;
}

// The last `word` in the window the library searches backwards.
bool LastInTail(const char* data, size_t len, const char* word, size_t* found) {
    const size_t n = std::strlen(word);
    const size_t window = len < kTailSearch ? len : kTailSearch;
    const size_t from = len - window;
    // Starts at `len - n`, the last place the word fits, so `len` must not be below `n`; Tail
    // ensures that by refusing files under 16 bytes. For 1000 bytes and "startxref" it tries 991
    // down to 488.
    for (size_t i = len - n + 1; i-- > from;) {
        if (std::memcmp(data + i, word, n) != 0) continue;
        if (from > 0 && i < from + kTailMargin) return false;
        if (i + n < len && !EndsToken(data[i + n])) return false;
        *found = i;
        return true;
    }
    return false;
}

}  // namespace

// The caller must provide 20 readable bytes. "0000000017 00000 n" followed by a space and "\n"
// gives offset 17, generation 0 and type 'n'.
bool PdfPlainXRef::ReadEntry(const char* p, Entry* entry) {
    unsigned long long offset = 0, generation = 0;
    for (size_t i = 0; i < kMaxOffsetDigits; ++i) {
        if (!IsDigit(p[i])) return false;
        offset = offset * 10 + static_cast<unsigned>(p[i] - '0');
    }
    if (p[10] != ' ' || p[16] != ' ') return false;
    for (size_t i = 11; i < 11 + kMaxGenerationDigits; ++i) {
        if (!IsDigit(p[i])) return false;
        generation = generation * 10 + static_cast<unsigned>(p[i] - '0');
    }
    if (p[17] != 'n' && p[17] != 'f') return false;
    const bool end = (p[18] == ' ' && (p[19] == '\r' || p[19] == '\n')) || (p[18] == '\r' && p[19] == '\n');
    // Ten digits can exceed the 32-bit field, so 4294967296 is refused here rather than cut to 0
    // by the cast below.
    if (!end || offset > UINT32_MAX) return false;
    entry->offset = static_cast<uint32_t>(offset);
    entry->generation = static_cast<uint32_t>(generation);
    entry->type = p[17];
    return true;
}

bool PdfPlainXRef::Tail(const char* data, size_t len, size_t* startxref, size_t* trailer, int* version) {
    if (!data || len < 16 || !At(data, len, 0, "%PDF-1.") || data[7] < '0' || data[7] > '7') return false;
    *version = data[7] - '0';
    // "%%EOF" ends the file, with at most its line end after it.
    size_t end = len;
    if (data[end - 1] == '\n') --end;
    if (end > 0 && data[end - 1] == '\r') --end;
    if (end < 5 || std::memcmp(data + end - 5, "%%EOF", 5) != 0) return false;
    size_t at = 0;
    if (!LastInTail(data, len, "startxref", &at) || !LastInTail(data, len, "trailer", trailer)) return false;
    at += 9;
    const size_t digitsAt = at;
    while (at < len && IsBlank(data[at])) ++at;
    unsigned long long value = 0;
    if (at == digitsAt || !Digits(data, len, &at, kMaxOffsetDigits, &value)) return false;
    if (at < len && !IsBlank(data[at]) && data[at] != '%') return false;
    if (value >= len) return false;
    *startxref = static_cast<size_t>(value);
    return true;
}

bool PdfPlainXRef::Subsections(const char* data, size_t len, size_t at, const Take& take, size_t* trailer) {
    if (!At(data, len, at, "xref")) return false;
    at += 4;
    if (!LineEnd(data, len, &at)) return false;
    while (at < len && IsDigit(data[at])) {
        unsigned long long first = 0, count = 0;
        if (!Digits(data, len, &at, kMaxOffsetDigits, &first) || at >= len || data[at] != ' ') return false;
        ++at;
        if (!Digits(data, len, &at, kMaxOffsetDigits, &count) || !LineEnd(data, len, &at)) return false;
        // Dividing the bytes left, rather than multiplying `count`, cannot overflow. It also keeps
        // the callback's reads and the advance below inside the buffer.
        if (count > (len - at) / kEntryBytes || !take(first, count, data + at)) return false;
        at += static_cast<size_t>(count) * kEntryBytes;
    }
    while (at < len && PdfCharacters::IsSpace(data[at])) ++at;
    if (!At(data, len, at, "trailer")) return false;
    *trailer = at;
    return true;
}

bool PdfPlainXRef::Table(const char* data, size_t len, size_t at, std::vector<Entry>* entries, size_t* trailer,
                         size_t* reach) {
    size_t subsections = 0, spans = 0;
    const auto take = [&](uint64_t first, uint64_t count, const char* bytes) {
        // Written as a subtraction so that a large `first + count` cannot wrap. With 10 slots,
        // first 8 and count 2 pass, while count 3 fails.
        if (first > entries->size() || count > entries->size() - first) return false;
        // The end of the furthest subsection, gaps included: "0 3" and "10 2" give 12.
        spans = std::max(spans, static_cast<size_t>(first + count));
        for (uint64_t i = 0; i < count; ++i) {
            Entry entry;
            if (!ReadEntry(bytes + i * kEntryBytes, &entry)) return false;
            Entry& slot = (*entries)[static_cast<size_t>(first + i)];
            // Type 0 marks a slot still empty, so the first entry read for a number stays. Tables
            // read into one vector must therefore come newest first for the newest entries to win.
            if (slot.type == 0) slot = entry;
        }
        ++subsections;
        return true;
    };
    if (!Subsections(data, len, at, take, trailer) || subsections == 0) return false;
    if (reach) *reach = spans;
    return true;
}

bool PdfPlainXRef::Header(const char* data, size_t len, size_t at, uint32_t number, uint32_t generation,
                          size_t* end) {
    long long n = 0, g = 0;
    // The parsed numbers stay 64 bits wide for the comparison, so one beyond 32 bits cannot match
    // by truncation.
    return PdfLexer::Header(data, len, at, &n, &g, end) && n == number && g == generation;
}

}  // namespace PoDoFo

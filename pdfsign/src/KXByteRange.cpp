#include "KXByteRange.h"

#include <cstring>
#include <string>

using namespace PoDoFo;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsPdfSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

}  // namespace

bool CKXByteRange::IsTrusted(const pdf_int64 range[4], const char* file, size_t fileSize, const PdfString& contents) {
    std::string gap;
    if (!contents.IsValid() || !GapBytes(range, file, fileSize, &gap)) return false;
    const size_t wantLen = static_cast<size_t>(contents.GetLength());
    if (wantLen != gap.size()) return false;
    return wantLen == 0 || (contents.GetString() && std::memcmp(contents.GetString(), gap.data(), wantLen) == 0);
}

bool CKXByteRange::GapBytes(const pdf_int64 range[4], const char* file, size_t fileSize, std::string* out) {
    if (!range || !file || !out) return false;
    for (int i = 0; i < 4; ++i)
        if (range[i] < 0) return false;
    const pdf_int64 size = static_cast<pdf_int64>(fileSize);
    if (range[0] != 0) return false;
    // Part 1 is [0, gapStart), part 2 is [range[2], range[2] + range[3]).
    const pdf_int64 gapStart = range[1];
    const pdf_int64 gapEnd = range[2];
    if (gapStart >= gapEnd || gapEnd > size || range[3] > size - gapEnd) return false;
    return DecodeGap(file + gapStart, static_cast<size_t>(gapEnd - gapStart), out);
}

// The gap must read "<hex digits>" (white space allowed between digits); an
// odd final digit counts as followed by 0.
bool CKXByteRange::DecodeGap(const char* gap, size_t gapLen, std::string* out) {
    out->clear();
    if (gapLen < 2 || gap[0] != '<' || gap[gapLen - 1] != '>') return false;
    out->reserve((gapLen - 2) / 2 + 1);
    int high = -1;
    for (size_t i = 1; i + 1 < gapLen; ++i) {
        if (IsPdfSpace(gap[i])) continue;
        const int v = HexValue(gap[i]);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
            continue;
        }
        out->push_back(static_cast<char>(high << 4 | v));
        high = -1;
    }
    if (high >= 0) out->push_back(static_cast<char>(high << 4));
    return true;
}

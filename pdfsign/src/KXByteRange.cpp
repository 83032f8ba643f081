#include "KXByteRange.h"

#include <cstring>
#include <string>

using namespace PoDoFo;

namespace {

// Each byte's hexadecimal value; kSpace for PDF white space, kOther else.
const signed char kSpace = -1;
const signed char kOther = -2;

struct HexTable {
    signed char value[256];
    HexTable() {
        for (int c = 0; c < 256; ++c) value[c] = kOther;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<signed char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<signed char>(c - 'A' + 10);
        for (unsigned char c : {' ', '\t', '\r', '\n', '\f', '\0'}) value[c] = kSpace;
    }
};

const HexTable kHex;

// The gap of a well-formed range, or null.
const char* Gap(const pdf_int64 range[4], const char* file, size_t fileSize, size_t* gapLen) {
    if (!range || !file) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (range[i] < 0) return nullptr;
    const pdf_int64 size = static_cast<pdf_int64>(fileSize);
    if (range[0] != 0) return nullptr;
    // Part 1 is [0, gapStart), part 2 is [range[2], range[2] + range[3]).
    const pdf_int64 gapStart = range[1];
    const pdf_int64 gapEnd = range[2];
    if (gapStart >= gapEnd || gapEnd > size || range[3] > size - gapEnd) return nullptr;
    *gapLen = static_cast<size_t>(gapEnd - gapStart);
    return file + gapStart;
}

}  // namespace

bool CKXByteRange::IsTrusted(const pdf_int64 range[4], const char* file, size_t fileSize, const PdfString& contents) {
    size_t gapLen = 0;
    const char* gap = Gap(range, file, fileSize, &gapLen);
    if (!contents.IsValid() || !gap) return false;
    const size_t wantLen = static_cast<size_t>(contents.GetLength());
    if (wantLen > 0 && !contents.GetString()) return false;
    const unsigned char* want = reinterpret_cast<const unsigned char*>(contents.GetString());
    // Most gaps hold two digits per byte and nothing else: compared pair by
    // pair until something else shows, which the reading below judges.
    if (gapLen == 2 * wantLen + 2 && gap[0] == '<' && gap[gapLen - 1] == '>') {
        const unsigned char* digits = reinterpret_cast<const unsigned char*>(gap) + 1;
        size_t i = 0;
        for (; i < wantLen; ++i) {
            const int high = kHex.value[digits[2 * i]], low = kHex.value[digits[2 * i + 1]];
            if (high < 0 || low < 0) break;
            if ((high << 4 | low) != want[i]) return false;
        }
        if (i == wantLen) return true;
    }
    size_t got = 0;
    const bool read = DecodeGap(gap, gapLen, [&](unsigned char byte) {
        if (got >= wantLen || want[got] != byte) return false;
        ++got;
        return true;
    });
    return read && got == wantLen;
}

bool CKXByteRange::GapBytes(const pdf_int64 range[4], const char* file, size_t fileSize, std::string* out) {
    if (!out) return false;
    out->clear();
    size_t gapLen = 0;
    const char* gap = Gap(range, file, fileSize, &gapLen);
    if (!gap) return false;
    out->reserve(gapLen / 2);
    return DecodeGap(gap, gapLen, [out](unsigned char byte) {
        out->push_back(static_cast<char>(byte));
        return true;
    });
}

// The gap must read "<hex digits>" (white space allowed between digits); an
// odd final digit counts as followed by 0. Stops at the first byte `take`
// refuses.
template <typename Take>
bool CKXByteRange::DecodeGap(const char* gap, size_t gapLen, Take take) {
    if (gapLen < 2 || gap[0] != '<' || gap[gapLen - 1] != '>') return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(gap) + 1;
    const unsigned char* const end = reinterpret_cast<const unsigned char*>(gap) + gapLen - 1;
    int high = -1;
    for (; p < end; ++p) {
        const int v = kHex.value[*p];
        if (v == kSpace) continue;
        if (v < 0) return false;
        if (high < 0) {
            high = v;
            continue;
        }
        if (!take(static_cast<unsigned char>(high << 4 | v))) return false;
        high = -1;
    }
    return high < 0 || take(static_cast<unsigned char>(high << 4));
}

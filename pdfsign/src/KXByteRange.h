// Decides whether a signature's "ByteRange" can be trusted against the file.
#ifndef KX_BYTE_RANGE_H
#define KX_BYTE_RANGE_H

#include <podofo/podofo.h>

#include <cstddef>
#include <string>

class CKXByteRange {
public:
    // True when the range is four non-negative numbers, starts at 0, lies in
    // the file, its two parts do not overlap and the gap between them is
    // exactly the hexadecimal string whose bytes are `contents`. Sums are
    // made in 64 bits; nothing is read outside the file.
    static bool IsTrusted(const PoDoFo::pdf_int64 range[4], const char* file, size_t fileSize,
                          const PoDoFo::PdfString& contents);
    // Offset where the signed bytes end (offset 2 + length 2) of a trusted range.
    static PoDoFo::pdf_int64 End(const PoDoFo::pdf_int64 range[4]) { return range[2] + range[3]; }

    // The bytes the gap of a well-formed range holds as a hexadecimal string
    // (what a signature's contents are in the file, encrypted or not).
    static bool GapBytes(const PoDoFo::pdf_int64 range[4], const char* file, size_t fileSize, std::string* out);

private:
    template <typename Take>
    static bool DecodeGap(const char* gap, size_t gapLen, Take take);
};

#endif

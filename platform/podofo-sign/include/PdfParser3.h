#ifndef PDF_PARSER3_H
#define PDF_PARSER3_H

#include <podofo/podofo.h>

#include <cstddef>
#include <vector>

namespace PoDoFo {

// Finds where the revisions of a file end, from its bytes alone.
class PdfParser3 {
public:
    PdfParser3();
    // End offset (after "%%EOF" and its line end) of the revision before the
    // last one; 0 when the file has only one revision.
    size_t PreviousEOFPos(const PdfRefCountedInputDevice& device);
    // End offsets of every revision along the cross-reference chain, in
    // file order.
    static std::vector<size_t> RevisionEnds(const char* data, size_t len);
    // The number after the last "startxref" in [from, to), or -1.
    static long long StartXref(const char* data, size_t from, size_t to);
};

}  // namespace PoDoFo

#endif

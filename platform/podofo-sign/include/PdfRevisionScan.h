#ifndef PDF_REVISION_SCAN_H
#define PDF_REVISION_SCAN_H

#include <cstddef>
#include <map>
#include <vector>

namespace PoDoFo {

// Reads the bytes of a PDF as a scanning reader does: tokens, with strings,
// comments and stream data (by their /Length, else up to "endstream")
// skipped, so that text inside them is never taken for structure.
class PdfRevisionScan {
public:
    struct Definition {
        long long number;
        long long generation;
        size_t offset;  // of the object number
    };
    struct Entry {
        long long generation;
        size_t offset;
    };
    // One cross-reference section and its trailer.
    struct Section {
        size_t at = 0;         // offset of "xref" or of the stream object
        size_t end = 0;        // after the "%%EOF" that ends it and its line end
        long long prev = -1;   // its "/Prev"; -1 when none
        long long xrefStm = -1;  // a table's "/XRefStm" (entries listed in a stream too)
        bool table = false;    // a classic table (else a stream, not read here)
        bool wellFormed = true;         // a table whose entries all have shape and type n or f
        std::map<long long, Entry> inUse;  // a table's "n" entries
    };

    PdfRevisionScan(const char* data, size_t len);
    // The sections along the "/Prev" chain from the last "startxref", in
    // file order; empty when the chain leads nowhere readable.
    std::vector<Section> Chain() const;
    // Every "N G obj" that starts in [from, to).
    std::vector<Definition> Definitions(size_t from, size_t to) const;
    // The "N G obj" header at `offset`; false when there is none.
    bool HeaderAt(size_t offset, long long* number, long long* generation) const;

private:
    bool ReadSection(size_t at, Section* section) const;

    const char* m_data;
    size_t m_len;
};

}  // namespace PoDoFo

#endif

#ifndef PDF_PARSER2_H
#define PDF_PARSER2_H

#include <podofo/podofo.h>

#include <vector>

namespace PoDoFo {

// Checks the structure of what a file appends after a signed revision.
class PdfParser2 {
public:
    explicit PdfParser2(PdfVecObjects* objects);
    // The signed revision is the bytes [start, end).
    void SetByteRange(pdf_int64 start, pdf_int64 end);
    // True when every update after the signed revision ends in "%%EOF" and
    // its "startxref" points into that update. Reads the bytes in place.
    bool CheckFile(const char* data, size_t size);
    // The same with the revision ends along the chain already known.
    bool CheckFile(const char* data, size_t size, const std::vector<size_t>& ends);

private:
    PdfVecObjects* m_pObjects;
    pdf_int64 m_start;
    pdf_int64 m_end;
};

}  // namespace PoDoFo

#endif

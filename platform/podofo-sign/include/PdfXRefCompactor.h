#ifndef PDF_XREF_COMPACTOR_H
#define PDF_XREF_COMPACTOR_H

#include <cstddef>
#include <functional>
#include <string>

namespace PoDoFo {

// An update that changes objects scattered through a document (a page
// every few numbers) gets a cross-reference table of one subsection per
// object, and some readers look each object up through every subsection.
// Short gaps between subsections are closed by listing the objects between
// them again where they already are: the same objects at the same offsets,
// so the update changes nothing more, in a handful of subsections.
class PdfXRefCompactor {
public:
    // Where object `number` of the document the update was written over
    // already is; false when it cannot be listed again (not held, or held
    // inside an object stream).
    using Listed = std::function<bool(long long number, long long* generation, size_t* offset)>;

    // Subsections apart by at most this many numbers are joined.
    static const long long kMaxGap = 16;

    // `text` holds a classic table from its "xref" to the end of the update
    // (trailer, "startxref", "%%EOF"). Returns the same with the table's
    // gaps closed, never shorter than `text`; empty when the table cannot be
    // read or nothing is joined.
    static std::string Compact(const std::string& text, const Listed& listed);
    // Number of subsections of the classic table at the start of `text`;
    // -1 when it is not one.
    static long long Subsections(const std::string& text);
};

}  // namespace PoDoFo

#endif

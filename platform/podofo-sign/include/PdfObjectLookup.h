#ifndef PDF_OBJECT_LOOKUP_H
#define PDF_OBJECT_LOOKUP_H

#include <podofo/podofo.h>

#include <cstdint>

namespace PoDoFo {

// Finds objects by reference as the object library's lookup does (the
// objects sorted first, as it sorts them), without making an object to
// compare with for each lookup: the library's makes a dictionary, several
// allocations a call, which walks over many objects pay for each time.
class PdfObjectLookup {
public:
    static PdfObject* In(const PdfVecObjects& objects, const PdfReference& ref);
    // The object held under `number` with the lowest generation.
    static PdfObject* Number(const PdfVecObjects& objects, uint32_t number);
    // In `doc`; a revision that shares objects with its whole document
    // (PdfFileDocument::LoadRevision) finds those too.
    static PdfObject* In(PdfMemDocument& doc, const PdfReference& ref);
    static PdfObject* Number(PdfMemDocument& doc, uint32_t number);
    // As In and Number, reading nothing: the object or one standing where
    // it does (PdfFileDocument::Peek).
    static const PdfObject* Peek(PdfMemDocument& doc, const PdfReference& ref);
    static const PdfObject* PeekNumber(PdfMemDocument& doc, uint32_t number);
    // Where `ref` stands among the sorted objects; `objects.GetSize()` when not held.
    static size_t Place(const PdfVecObjects& objects, const PdfReference& ref);
};

}  // namespace PoDoFo

#endif

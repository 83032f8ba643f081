#ifndef PDF_OBJECT_PLACE_H
#define PDF_OBJECT_PLACE_H

#include <podofo/podofo.h>

namespace PoDoFo {

// Where an object of a loaded document was read from, whichever kind of
// object the loader made for it (the library's parser objects or
// PdfFileObject).
class PdfObjectPlace {
public:
    // Read from its own definition in the file's bytes.
    static bool FromFile(const PdfObject* obj);
    // Just after the "obj" keyword of that definition; -1 for an object
    // not read from one (made in memory, or taken out of an object stream).
    static pdf_int64 Offset(const PdfObject* obj);
    // Read already, and "stream" follows its value in the file.
    static bool HasStreamToParse(const PdfObject* obj);
};

}  // namespace PoDoFo

#endif

/*
 * Answers whether an object was read from a file, at which offset, and whether it has a stream to
 * parse, alike for the library's parser objects and for PdfFileObject.
 */
#include "PdfObjectPlace.h"

#include "PdfFileObject.h"

namespace PoDoFo {

bool PdfObjectPlace::FromFile(const PdfObject* obj) {
    return dynamic_cast<const PdfParserObject*>(obj) || dynamic_cast<const PdfFileObject*>(obj);
}

// Any other object gives -1, and so does null, which dynamic_cast passes on as null.
pdf_int64 PdfObjectPlace::Offset(const PdfObject* obj) {
    if (const PdfParserObject* parsed = dynamic_cast<const PdfParserObject*>(obj)) return parsed->GetOffset();
    if (const PdfFileObject* read = dynamic_cast<const PdfFileObject*>(obj)) return read->GetOffset();
    return -1;
}

bool PdfObjectPlace::HasStreamToParse(const PdfObject* obj) {
    if (const PdfParserObject* parsed = dynamic_cast<const PdfParserObject*>(obj)) return parsed->HasStreamToParse();
    if (const PdfFileObject* read = dynamic_cast<const PdfFileObject*>(obj)) return read->HasStreamToParse();
    return false;
}

}  // namespace PoDoFo

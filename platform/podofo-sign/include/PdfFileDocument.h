#ifndef PDF_FILE_DOCUMENT_H
#define PDF_FILE_DOCUMENT_H

#include <podofo/podofo.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "PdfPlainXRef.h"

namespace PoDoFo {

// What the objects of one loaded file read from; lives as long as they do.
struct PdfFileSource {
    PdfRefCountedInputDevice device;
    PdfRefCountedBuffer buffer;
};

// Holds the source so that it outlives the document's objects.
class PdfFileSourceHolder {
protected:
    std::unique_ptr<PdfFileSource> m_source;
};

// A document loaded for update as the object library loads one, with
// objects that read themselves on first use (PdfFileObject) in place of
// the library's parser objects, which cost a tokenizer each. Only files
// whose every cross-reference section is a plainly written table, without
// encryption, are loaded so: Load returns null for any other, and the
// caller asks the library.
class PdfFileDocument : private PdfFileSourceHolder, public PdfMemDocument {
public:
    // The document made of the `len` bytes at `data`, which `device` reads
    // too (both must outlive it); null when the library is to load it.
    // Throws what the library throws on a file it would refuse as well.
    static PdfFileDocument* Load(const char* data, size_t len, const PdfRefCountedInputDevice& device);

    // What the objects read from (null before loading).
    const PdfFileSource* Source() const { return m_source.get(); }

    // Writes what changed as an update after the loaded bytes, as the
    // library writes one for a document it loaded for update (its own
    // WriteUpdate refuses this document).
    void WriteUpdate(PdfOutputDevice* device);

private:
    PdfFileDocument();
    // Fills the document; false, with nothing certain, when the library is to load it.
    bool Fill(const char* data, size_t len, const PdfRefCountedInputDevice& device);
    bool ReadSections(const char* data, size_t len, size_t start, size_t last, PdfObject* trailer,
                      std::vector<PdfPlainXRef::Entry>* entries);
    std::unique_ptr<PdfParserObject> ReadPagesRoot(const PdfObject& trailer,
                                                   const std::vector<PdfPlainXRef::Entry>& entries);
    std::unique_ptr<PdfParserObject> ReadListed(const PdfObject* ref, const std::vector<PdfPlainXRef::Entry>& entries);
    bool AddObjects(const char* data, size_t len, const std::vector<PdfPlainXRef::Entry>& entries);
    static bool CatalogVersion(PdfObject* trailer, EPdfVersion* version);
    void InitFromTrailer(PdfObject* trailer);

    // Where the newest section starts: the update's "Prev".
    pdf_int64 m_prevXRef = 0;
    EPdfVersion m_sourceVersion = ePdfVersion_Default;
};

}  // namespace PoDoFo

#endif
